// The pieces of the log subscriber that decide and draw: the VELMOR_LOG filter, the NO_COLOR rule
// and the line format. log.cpp wires them to the environment and to standard output.
#pragma once

#include <chrono>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/log.hpp"

namespace velmor {

// Which events pass. A directive is a level name (trace, debug, info, warn, error, off; any letter
// case) for every target, or "target=level" for that target and every target beginning with it. The
// longest matching target directive wins; a bare level is the default for the rest; a later directive
// for the same target replaces an earlier one. Without a matching directive nothing passes.
class LogFilter {
 public:
  // The filter for the value of VELMOR_LOG (nothing: unset). Unset or not UTF-8: "info". Otherwise
  // the pieces between commas, empty ones skipped; one invalid piece discards the value for "info".
  static LogFilter from_env(const std::optional<std::string>& value);

  // The directives of a value, or nothing when one of them is invalid.
  static std::optional<LogFilter> parse(std::string_view directives);

  bool enabled(Level level, std::string_view target) const noexcept;

 private:
  // Levels at or above the threshold pass; kOff is above every level.
  static constexpr int kOff = static_cast<int>(Level::Error) + 1;
  struct Directive {
    std::string target;
    int threshold;
  };

  void add(std::string target, int threshold);

  std::optional<int> default_threshold_;
  std::vector<Directive> targets_;  // longest target first
  int lowest_threshold_ = kOff;     // the most verbose level any directive lets through
};

// Colours are off only when NO_COLOR holds a non-empty UTF-8 text.
bool colours_from_env(const std::optional<std::string>& no_color);

// "2024-05-01T12:00:00.123456Z" (microseconds truncated), or "<unknown time>" outside years 0-9999.
std::string format_timestamp(std::chrono::system_clock::time_point when);

// One whole line, "\n" included: time stamp, level, target, message, then name=value per field
// (fields named "log.*" left out), with the SGR styling when colours are on.
std::string format_log_line(std::chrono::system_clock::time_point when, Level level, std::string_view target,
                            std::string_view message, std::initializer_list<LogField> fields, bool colours);

}  // namespace velmor
