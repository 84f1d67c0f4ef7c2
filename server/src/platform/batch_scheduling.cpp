#include "platform/batch_scheduling.hpp"

#include <sched.h>

namespace velmor::platform {

BatchScheduling::BatchScheduling() noexcept {
  const sched_param param{};
  switched_ = ::sched_getscheduler(0) == SCHED_OTHER && ::sched_setscheduler(0, SCHED_BATCH, &param) == 0;
}

BatchScheduling::~BatchScheduling() {
  if (!switched_) return;
  const sched_param param{};
  static_cast<void>(::sched_setscheduler(0, SCHED_OTHER, &param));
}

}  // namespace velmor::platform
