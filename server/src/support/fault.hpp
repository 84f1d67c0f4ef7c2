// Internal faults: broken invariants. fault() writes the diagnostic at once, on whatever thread, and
// throws Fault, which only the process entry (status 101) and a connection task catch.
#pragma once

#include <exception>
#include <source_location>
#include <string>

namespace velmor {

class Fault : public std::exception {
 public:
  Fault(std::string message, std::source_location where) : message_(std::move(message)), where_(where) {}
  const char* what() const noexcept override { return message_.c_str(); }
  const std::source_location& where() const noexcept { return where_; }

 private:
  std::string message_;
  std::source_location where_;
};

// Writes "thread '<name>' panicked at <file>:<line>:<col>:\n<message>" (plus frames or the one-time
// hint) to standard error, then throws Fault.
[[noreturn]] void fault(std::string message, std::source_location where = std::source_location::current());

// Writes the diagnostic only; used where a fault arrives as a foreign exception.
void report_fault(const std::string& message, const std::source_location& where);

// Runs `task`; false when it ended with a fault or any other exception, whose diagnostic is then
// written. The one place where a task's failure stops short of the process: a request, a run-time
// task, the process entry.
template <class F>
bool run_guarded(F&& task, std::source_location where = std::source_location::current()) {
  try {
    task();
    return true;
  } catch (const Fault&) {
    // fault() has written the diagnostic already.
  } catch (const std::exception& e) {
    report_fault(e.what(), where);
  } catch (...) {
    report_fault("unknown exception", where);
  }
  return false;
}

// The name fault diagnostics show for the calling thread ("main" for the main thread).
void set_thread_name(std::string name);
const std::string& thread_name();

}  // namespace velmor
