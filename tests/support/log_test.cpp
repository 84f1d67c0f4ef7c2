/*
 * Tests how logging is set up and formatted. It covers the filter built from an environment value,
 * the colour switch read from NO_COLOR, the timestamp format and the layout of a line, plain and
 * coloured. The last test sets real environment variables, runs init_logging and captures the one
 * line that passes the filter from standard output.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "support/log_format.hpp"

namespace velmor {
namespace {

using namespace std::chrono;

// Per the table: unset or the \xff value falls back to info. An empty value or only commas enables
// nothing, not even Error. Blanks after a comma and empty pieces are skipped. A bare level sets
// the default, and target=level covers that target and its ::children. The more specific target
// wins whatever the order. A later directive for the same target wins over an earlier one. With
// only target directives, other targets are off.
TEST(LogFilter, DirectivesFromTheEnvironment) {
  const struct {
    std::optional<std::string> value;
    Level level;
    std::string target;
    bool enabled;
  } cases[] = {
      {std::nullopt, Level::Info, "velmor_escrow::web", true},
      {std::nullopt, Level::Debug, "velmor_escrow::web", false},
      {std::string("\xff"), Level::Info, "a", true},
      {std::string("\xff"), Level::Debug, "a", false},
      {"", Level::Error, "a", false},
      {",", Level::Error, "a", false},
      {",,", Level::Error, "a", false},
      {"warn", Level::Info, "a", false},
      {"warn", Level::Warn, "a", true},
      {"ERROR", Level::Warn, "a", false},
      {"trace", Level::Trace, "a", true},
      {"off", Level::Error, "a", false},
      {"info,nonsense", Level::Info, "a", true},
      {"info,nonsense", Level::Debug, "a", false},
      {"debug,a=verbose", Level::Debug, "a", false},
      {"warn, a=debug", Level::Info, "a", true},
      {"=debug", Level::Info, "a", true},
      {"velmor_escrow=debug", Level::Debug, "velmor_escrow::web", true},
      {"velmor_escrow=debug", Level::Error, "other", false},
      {"velmor_escrow=debug,,warn", Level::Info, "other", false},
      {"velmor_escrow=debug,,warn", Level::Warn, "other", true},
      {"warn,velmor_escrow=debug,velmor_escrow::web=error", Level::Warn, "velmor_escrow::web", false},
      {"warn,velmor_escrow=debug,velmor_escrow::web=error", Level::Debug, "velmor_escrow::http", true},
      {"velmor_escrow::web=error,velmor_escrow=debug", Level::Warn, "velmor_escrow::web", false},
      {"a=trace,a=off", Level::Error, "a", false},
      {"trace,a=off", Level::Error, "a", false},
      {"trace,a=off", Level::Trace, "b", true},
  };
  for (const auto& c : cases) {
    // Names the environment value and target in any failure, showing <unset> for the absent value.
    SCOPED_TRACE(c.value.value_or("<unset>") + " / " + c.target);
    EXPECT_EQ(LogFilter::from_env(c.value).enabled(c.level, c.target), c.enabled);
  }
}

// Colours stay on when NO_COLOR is unset, empty or the \xff value; any other non-empty value turns
// them off, even "0".
TEST(LogColours, OnlyANonEmptyNoColorTurnsThemOff) {
  EXPECT_TRUE(colours_from_env(std::nullopt));
  EXPECT_TRUE(colours_from_env(""));
  EXPECT_TRUE(colours_from_env("\xff"));
  EXPECT_FALSE(colours_from_env("1"));
  EXPECT_FALSE(colours_from_env("0"));
}

// 999,999,700 ns is 999,999.7 µs, which prints as .999999 and does not carry into the next second;
// 1,999 ns prints as .000001.
TEST(LogTimestamp, MicrosecondsAreTruncatedNotRounded) {
  const auto base = sys_days{2024y / 2 / 29} + 23h + 59min + 59s;
  EXPECT_EQ(format_timestamp(base + nanoseconds(999'999'700)), "2024-02-29T23:59:59.999999Z");
  EXPECT_EQ(format_timestamp(sys_days{1970y / 1 / 1} + nanoseconds(1'999)), "1970-01-01T00:00:00.000001Z");
}

// Level names are padded to five characters, so INFO and WARN get a leading space. A field named
// log.target is left out of the line, and a value with a blank is written unquoted. In colour, the
// timestamp, target, colon and equals sign are dim and field names are italic. Levels use the ANSI
// colours green for info, magenta for trace, blue for debug, yellow for warn and red for error.
TEST(LogLine, PlainAndColouredForms) {
  const auto when = sys_days{2024y / 5 / 1} + 8h + 7min + 6s + microseconds(5);
  const struct {
    Level level;
    std::initializer_list<LogField> fields;
    bool colours;
    std::string line;
  } cases[] = {
      {Level::Info, {}, false, "2024-05-01T08:07:06.000005Z  INFO velmor_escrow::web: messaggio\n"},
      {Level::Warn,
       {{"user", "anna"}, {"log.target", "x"}, {"volume", "v 1"}},
       false,
       "2024-05-01T08:07:06.000005Z  WARN velmor_escrow::web: messaggio user=anna volume=v 1\n"},
      {Level::Trace, {}, false, "2024-05-01T08:07:06.000005Z TRACE velmor_escrow::web: messaggio\n"},
      {Level::Debug, {}, false, "2024-05-01T08:07:06.000005Z DEBUG velmor_escrow::web: messaggio\n"},
      {Level::Error, {}, false, "2024-05-01T08:07:06.000005Z ERROR velmor_escrow::web: messaggio\n"},
      {Level::Info,
       {{"volume", "v"}},
       true,
       "\x1b[2m2024-05-01T08:07:06.000005Z\x1b[0m \x1b[32m INFO\x1b[0m \x1b[2mvelmor_escrow::web\x1b[0m"
       "\x1b[2m:\x1b[0m messaggio \x1b[3mvolume\x1b[0m\x1b[2m=\x1b[0mv\n"},
      {Level::Trace,
       {},
       true,
       "\x1b[2m2024-05-01T08:07:06.000005Z\x1b[0m \x1b[35mTRACE\x1b[0m \x1b[2mvelmor_escrow::web\x1b[0m\x1b[2m:\x1b[0m "
       "messaggio\n"},
      {Level::Debug,
       {},
       true,
       "\x1b[2m2024-05-01T08:07:06.000005Z\x1b[0m \x1b[34mDEBUG\x1b[0m \x1b[2mvelmor_escrow::web\x1b[0m\x1b[2m:\x1b[0m "
       "messaggio\n"},
      {Level::Warn,
       {},
       true,
       "\x1b[2m2024-05-01T08:07:06.000005Z\x1b[0m \x1b[33m WARN\x1b[0m \x1b[2mvelmor_escrow::web\x1b[0m\x1b[2m:\x1b[0m "
       "messaggio\n"},
      {Level::Error,
       {},
       true,
       "\x1b[2m2024-05-01T08:07:06.000005Z\x1b[0m \x1b[31mERROR\x1b[0m \x1b[2mvelmor_escrow::web\x1b[0m\x1b[2m:\x1b[0m "
       "messaggio\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(format_log_line(when, c.level, kWebTarget, "messaggio", c.fields, c.colours), c.line);
  }
}

// The variables are set on the whole process and stay set, so later tests in the same run see
// them.
TEST(LogEvent, WritesOneFilteredLineToStandardOutput) {
  ::setenv("NO_COLOR", "1", 1);
  ::setenv("VELMOR_LOG", "warn,velmor_escrow::http=debug", 1);
  init_logging();
  EXPECT_FALSE(log_enabled(Level::Info, kWebTarget));
  EXPECT_TRUE(log_enabled(Level::Debug, kHttpTarget));

  testing::internal::CaptureStdout();
  // Dropped, because the default level from VELMOR_LOG is warn; only the Warn event below reaches
  // the output.
  log_event(Level::Info, kWebTarget, "scartato");
  log_event(Level::Warn, kWebTarget, "chiave di ripristino visualizzata", {{"user", "anna"}, {"volume", "v"}});
  const std::string out = testing::internal::GetCapturedStdout();

  // The timestamp takes 27 characters, for example 2024-05-01T08:07:06.000005Z, so its Z sits at
  // index 26 and the level starts after it.
  ASSERT_GT(out.size(), 27u);
  EXPECT_EQ(out[26], 'Z');
  EXPECT_EQ(out.substr(27), "  WARN velmor_escrow::web: chiave di ripristino visualizzata user=anna volume=v\n");
}

}  // namespace
}  // namespace velmor
