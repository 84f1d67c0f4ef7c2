/*
 * Writes structured log lines to standard output, filtered by level and target. init_logging
 * builds a single subscriber from NO_COLOR and VELMOR_LOG and publishes it through an atomic
 * pointer. Each event loads that pointer, checks the filter and formats its line. It writes that
 * line in a single piece.
 */
#include "support/log.hpp"

#include <atomic>
#include <mutex>

#include "platform/environment.hpp"
#include "platform/os_error.hpp"
#include "platform/standard_streams.hpp"
#include "support/log_format.hpp"

namespace velmor {
namespace {

struct Subscriber {
  LogFilter filter;
  bool colours;
};

// Published once and never replaced or freed, so readers need no lock.
std::atomic<const Subscriber*> g_subscriber{nullptr};

constexpr std::string_view kWriteFailure =
    "velmor-escrow: evento di log scartato, scrittura su standard output non riuscita: ";

}  // namespace

void init_logging() {
  static std::once_flag once;
  // call_once makes concurrent first calls build only one subscriber; later calls do nothing.
  std::call_once(once, [] {
    const bool colours = colours_from_env(platform::env_var("NO_COLOR"));
    auto* subscriber = new Subscriber{LogFilter::from_env(platform::env_var("VELMOR_LOG")), colours};
    // The release store pairs with the acquire loads below, so readers see a fully built filter.
    g_subscriber.store(subscriber, std::memory_order_release);
  });
}

bool log_enabled(Level level, std::string_view target) noexcept {
  const Subscriber* s = g_subscriber.load(std::memory_order_acquire);
  // Before init_logging runs, no event is enabled.
  return s != nullptr && s->filter.enabled(level, target);
}

void log_event(Level level, std::string_view target, std::string_view message, std::initializer_list<LogField> fields) {
  const Subscriber* s = g_subscriber.load(std::memory_order_acquire);
  if (s == nullptr || !s->filter.enabled(level, target)) return;
  const std::string line =
      format_log_line(std::chrono::system_clock::now(), level, target, message, fields, s->colours);
  if (const int error = platform::write_stdout_piece(line); error != 0) {
    // A failed write drops the event and is reported on standard error with the operating-system
    // text; there is no retry.
    platform::write_stderr(std::string(kWriteFailure) + os_error_text(error) + "\n");
  }
}

}  // namespace velmor
