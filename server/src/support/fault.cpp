// Placeholder until the process-entry work lands; replaced wholesale.
#include "support/fault.hpp"

#include <cstdio>

namespace velmor {
namespace {
thread_local std::string t_name = "<unnamed>";
}
void set_thread_name(std::string name) { t_name = std::move(name); }
const std::string& thread_name() { return t_name; }
void report_fault(const std::string& message, const std::source_location& where) {
  std::fprintf(stderr, "thread '%s' panicked at %s:%u:%u:\n%s\n", t_name.c_str(), where.file_name(), where.line(),
               where.column(), message.c_str());
}
void fault(std::string message, std::source_location where) {
  report_fault(message, where);
  throw Fault(std::move(message), where);
}
}  // namespace velmor
