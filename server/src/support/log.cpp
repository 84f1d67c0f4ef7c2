// Placeholder until the logging work lands; replaced wholesale.
#include "support/log.hpp"

#include <cstdio>

namespace velmor {
void init_logging() {}
bool log_enabled(Level level, std::string_view) noexcept { return level >= Level::Info; }
void log_event(Level level, std::string_view target, std::string_view message, std::initializer_list<LogField> fields) {
  if (!log_enabled(level, target)) return;
  std::string line(target);
  line += ": ";
  line += message;
  for (const auto& f : fields) line += " " + std::string(f.name) + "=" + f.value;
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), stdout);
}
}  // namespace velmor
