/*
 * Writes fault diagnostics and throws Fault. report_fault formats the whole diagnostic first, then
 * holds a process-wide mutex only for the single write to standard error. Each thread keeps its
 * own name for the heading. When frames are disabled, the backtrace hint is added only to the
 * first such diagnostic in the process.
 */
#include "support/fault.hpp"

#include <boost/stacktrace.hpp>

#include <atomic>
#include <mutex>
#include <sstream>

#include "platform/environment.hpp"
#include "platform/standard_streams.hpp"

namespace velmor {
namespace {

// Each thread starts as "<unnamed>" until set_thread_name is called on it.
thread_local std::string t_name = "<unnamed>";

constexpr std::string_view kBacktraceHint =
    "note: run with `VELMOR_BACKTRACE=1` environment variable to display a backtrace\n";

// Any value but "0" shows the frames. Read once, at the first fault.
bool frames_enabled() {
  static const bool enabled = [] {
    const auto value = platform::env_var("VELMOR_BACKTRACE");
    return value.has_value() && *value != "0";
  }();
  return enabled;
}

// Diagnostics of faults on different threads must not interleave.
std::mutex& diagnostic_mutex() {
  static std::mutex m;
  return m;
}

std::atomic<bool> g_hint_written{false};

}  // namespace

void set_thread_name(std::string name) { t_name = std::move(name); }
const std::string& thread_name() { return t_name; }

void report_fault(const std::string& message, const std::source_location& where) {
  // The text is built before the mutex is taken, so formatting and stack walking happen outside
  // the lock.
  std::string text = "thread '" + t_name + "' panicked at " + where.file_name() + ":" + std::to_string(where.line()) +
                     ":" + std::to_string(where.column()) + ":\n" + message + "\n";
  if (frames_enabled()) {
    std::ostringstream frames;
    frames << boost::stacktrace::stacktrace();
    text += "stack backtrace:\n";
    text += frames.str();
    // This keeps each diagnostic ending in a newline, so diagnostics that follow one another never
    // share a line.
    if (!text.ends_with('\n')) text += '\n';
  } else if (!g_hint_written.exchange(true)) {
    text += kBacktraceHint;
  }
  const std::lock_guard lock(diagnostic_mutex());
  platform::write_stderr(text);
}

void fault(std::string message, std::source_location where) {
  report_fault(message, where);
  // The diagnostic is written before the throw, which is why run_guarded does not report a caught
  // Fault again.
  throw Fault(std::move(message), where);
}

}  // namespace velmor
