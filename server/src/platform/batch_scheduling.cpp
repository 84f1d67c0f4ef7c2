#include "platform/batch_scheduling.hpp"

#include <sched.h>
#include <unistd.h>

#include <string>
#include <string_view>

#include "platform/os_error.hpp"
#include "platform/standard_streams.hpp"

namespace velmor::platform {
namespace {

constexpr std::string_view kLeftAtBatch = " rimasto in scheduling batch, ritorno alla politica normale non riuscito: ";

// The calling thread was left at the batch policy by a scope that the system did not let switch it
// back; its next scope owns the switch back, and the report is not repeated until one succeeds.
thread_local bool t_left_at_batch = false;

bool switch_to(int policy) noexcept {
  const sched_param param{};
  return ::sched_setscheduler(0, policy, &param) == 0;
}

}  // namespace

BatchScheduling::BatchScheduling() noexcept {
  const int policy = ::sched_getscheduler(0);
  if (t_left_at_batch && policy == SCHED_BATCH) {
    switched_ = true;
    return;
  }
  // Whatever moved the thread off the batch policy meanwhile, it is no longer this module's to undo.
  t_left_at_batch = false;
  switched_ = policy == SCHED_OTHER && switch_to(SCHED_BATCH);
}

BatchScheduling::~BatchScheduling() {
  if (!switched_) return;
  // A thread left at batch priority would wait behind the running thread at each of its wake-ups long
  // after this scope: one more try before giving up on it.
  if (switch_to(SCHED_OTHER) || switch_to(SCHED_OTHER)) {
    t_left_at_batch = false;
    return;
  }
  const int error = last_os_error();
  if (t_left_at_batch) return;
  t_left_at_batch = true;
  try {
    write_stderr("velmor-escrow: thread " + std::to_string(::gettid()) + std::string(kLeftAtBatch) +
                 os_error_text(error) + "\n");
  } catch (...) {
    // No memory for the text: the mark still has the next scope switch the thread back.
  }
}

}  // namespace velmor::platform
