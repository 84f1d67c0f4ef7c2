// Structured log events, one line each on standard output, filtered by VELMOR_LOG.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

namespace velmor {

enum class Level { Trace, Debug, Info, Warn, Error };

inline constexpr std::string_view kWebTarget = "velmor_escrow::web";
inline constexpr std::string_view kHttpTarget = "velmor_escrow::http";

struct LogField {
  std::string_view name;
  std::string value;  // display form
};

// Installs the process-wide subscriber (colours from NO_COLOR, filter from VELMOR_LOG). Once.
void init_logging();

// Whether an event of this level and target would be written.
bool log_enabled(Level level, std::string_view target) noexcept;

// Formats one event into its own buffer and writes it to standard output in one piece.
void log_event(Level level, std::string_view target, std::string_view message,
               std::initializer_list<LogField> fields = {});

}  // namespace velmor
