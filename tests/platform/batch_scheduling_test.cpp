#include "platform/batch_scheduling.hpp"

#include <sched.h>

#include <gtest/gtest.h>

#include <thread>

namespace velmor::platform {
namespace {

// On threads of their own: the test leaves the policies it sets behind with them.
TEST(BatchScheduling, SwitchesAThreadOfTheDefaultPolicyForItsScopeAndNoOtherThread) {
  std::thread([] {
    ASSERT_EQ(::sched_getscheduler(0), SCHED_OTHER);
    {
      const BatchScheduling batch;
      EXPECT_EQ(::sched_getscheduler(0), SCHED_BATCH);
    }
    EXPECT_EQ(::sched_getscheduler(0), SCHED_OTHER);
  }).join();

  std::thread([] {
    const sched_param param{};
    ASSERT_EQ(::sched_setscheduler(0, SCHED_IDLE, &param), 0);
    {
      const BatchScheduling batch;
      EXPECT_EQ(::sched_getscheduler(0), SCHED_IDLE);
    }
    EXPECT_EQ(::sched_getscheduler(0), SCHED_IDLE);
  }).join();
}

}  // namespace
}  // namespace velmor::platform
