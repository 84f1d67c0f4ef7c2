/*
 * Decides which log events pass and renders each one that does as a text line. parse turns
 * comma-separated directives into a LogFilter: bare levels set the default, and each target=level
 * piece goes through add, which keeps targets longest first so that enabled can stop at the first
 * matching prefix. format_log_line joins the time stamp, level label, target, message and fields,
 * with styled wrapping a piece in SGR codes only when colours are on.
 */
#include "support/log_format.hpp"

#include <cstdio>

#include "support/text.hpp"

namespace velmor {
namespace {

constexpr std::string_view kReset = "\x1b[0m";
constexpr std::string_view kDim = "\x1b[2m";
constexpr std::string_view kItalic = "\x1b[3m";

// Only ASCII A to Z are folded, so "WARN" gives Warn, while an empty or unknown name gives
// nothing. "off" is one past Error, a threshold no level reaches.
std::optional<int> level_threshold(std::string_view name) {
  static constexpr std::pair<std::string_view, int> kNames[] = {
      {"trace", static_cast<int>(Level::Trace)}, {"debug", static_cast<int>(Level::Debug)},
      {"info", static_cast<int>(Level::Info)},   {"warn", static_cast<int>(Level::Warn)},
      {"error", static_cast<int>(Level::Error)}, {"off", static_cast<int>(Level::Error) + 1},
  };
  for (const auto& [known, threshold] : kNames) {
    // Lengths are compared first, or "inf" would match "info" as a prefix.
    if (known.size() != name.size()) continue;
    bool same = true;
    for (std::size_t i = 0; i < name.size() && same; ++i) {
      char c = name[i];
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      same = c == known[i];
    }
    if (same) return threshold;
  }
  return std::nullopt;
}

bool valid_target(std::string_view target) {
  if (target.empty()) return false;
  for (char c : target) {
    if (c == '=' || c == '[' || c == ']' || c == '{' || c == '}' || c == ' ' || c == '\t' || c == '\n' || c == '\r') {
      return false;
    }
  }
  return true;
}

struct LevelStyle {
  std::string_view text;
  std::string_view colour;
};

// Labels are padded to five characters; Error and any unlisted value give ERROR.
LevelStyle level_style(Level level) {
  switch (level) {
    case Level::Trace: return {"TRACE", "\x1b[35m"};
    case Level::Debug: return {"DEBUG", "\x1b[34m"};
    case Level::Info: return {" INFO", "\x1b[32m"};
    case Level::Warn: return {" WARN", "\x1b[33m"};
    case Level::Error: break;
  }
  return {"ERROR", "\x1b[31m"};
}

void styled(std::string& out, std::string_view style, std::string_view text, bool colours) {
  if (!colours) {
    out += text;
    return;
  }
  out += style;
  out += text;
  out += kReset;
}

}  // namespace

LogFilter LogFilter::from_env(const std::optional<std::string>& value) {
  if (value && is_valid_utf8(*value)) {
    if (auto parsed = parse(*value)) return *std::move(parsed);
  }
  return *parse("info");
}

// Empty pieces from doubled or trailing commas are skipped, so "" yields a filter with no default
// and no targets, which lets nothing pass.
std::optional<LogFilter> LogFilter::parse(std::string_view directives) {
  LogFilter filter;
  while (true) {
    const std::size_t comma = directives.find(',');
    const std::string_view piece = directives.substr(0, comma);
    if (!piece.empty()) {
      const std::size_t eq = piece.find('=');
      if (eq == std::string_view::npos) {
        const auto threshold = level_threshold(piece);
        if (!threshold) return std::nullopt;
        filter.default_threshold_ = threshold;
        // Only ever lowered: "debug,info" keeps debug as the bound while the default ends as info,
        // which enabled checks again.
        if (*threshold < filter.lowest_threshold_) filter.lowest_threshold_ = *threshold;
      } else {
        // The target ends at the first '=', so "a=b=info" leaves "b=info" as the level text, which
        // fails.
        const std::string_view target = piece.substr(0, eq);
        const auto threshold = level_threshold(piece.substr(eq + 1));
        if (!threshold || !valid_target(target)) return std::nullopt;
        filter.add(std::string(target), *threshold);
      }
    }
    if (comma == std::string_view::npos) break;
    directives.remove_prefix(comma + 1);
  }
  return filter;
}

// A repeated target takes the new threshold in its old place. A new one goes after every entry at
// least as long, so adding "db" then "db.pool" gives the order db.pool, db.
void LogFilter::add(std::string target, int threshold) {
  if (threshold < lowest_threshold_) lowest_threshold_ = threshold;
  for (auto& d : targets_) {
    if (d.target == target) {
      d.threshold = threshold;
      return;
    }
  }
  auto at = targets_.begin();
  while (at != targets_.end() && at->target.size() >= target.size()) ++at;
  targets_.insert(at, Directive{std::move(target), threshold});
}

// The first prefix decides even when it refuses, and the default applies only when none matches.
// Matching is by characters, so "db" also covers "dbx".
bool LogFilter::enabled(Level level, std::string_view target) const noexcept {
  const int value = static_cast<int>(level);
  if (value < lowest_threshold_) return false;
  for (const auto& d : targets_) {
    if (target.starts_with(d.target)) return value >= d.threshold;
  }
  return default_threshold_ && value >= *default_threshold_;
}

// Colours stay on when NO_COLOR is unset, empty or not valid UTF-8.
bool colours_from_env(const std::optional<std::string>& no_color) {
  return !(no_color && !no_color->empty() && is_valid_utf8(*no_color));
}

// floor rounds toward the past, so one microsecond before the epoch gives
// 1969-12-31T23:59:59.999999Z, and the time of day is never negative.
std::string format_timestamp(std::chrono::system_clock::time_point when) {
  using namespace std::chrono;
  const auto micros = floor<microseconds>(when);
  const auto day = floor<days>(micros);
  const year_month_day date(day);
  const hh_mm_ss<microseconds> time(micros - day);
  const int y = static_cast<int>(date.year());
  if (!date.ok() || y < 0 || y > 9999) return "<unknown time>";
  char buf[40];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02d:%02d:%02d.%06lldZ", y, static_cast<unsigned>(date.month()),
                static_cast<unsigned>(date.day()), static_cast<int>(time.hours().count()),
                static_cast<int>(time.minutes().count()), static_cast<int>(time.seconds().count()),
                static_cast<long long>(time.subseconds().count()));
  return buf;
}

// The message and field values go in as given, unstyled and unquoted.
std::string format_log_line(std::chrono::system_clock::time_point when, Level level, std::string_view target,
                            std::string_view message, std::initializer_list<LogField> fields, bool colours) {
  std::string out;
  out.reserve(64 + target.size() + message.size());
  styled(out, kDim, format_timestamp(when), colours);
  out += ' ';
  const LevelStyle ls = level_style(level);
  styled(out, ls.colour, ls.text, colours);
  out += ' ';
  styled(out, kDim, target, colours);
  styled(out, kDim, ":", colours);
  out += ' ';
  out += message;
  for (const LogField& f : fields) {
    if (f.name.starts_with("log.")) continue;
    out += ' ';
    styled(out, kItalic, f.name, colours);
    styled(out, kDim, "=", colours);
    out += f.value;
  }
  out += '\n';
  return out;
}

}  // namespace velmor
