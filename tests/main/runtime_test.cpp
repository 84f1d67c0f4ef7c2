/*
 * Tests parse_worker_count on accepted and refused texts, and ProcessRuntime. A runtime registers
 * itself as the process-wide runtime() and runs posted tasks on threads named "velmor-worker". It
 * keeps running after a task throws. On shutdown it drops queued tasks, accepts a second shutdown,
 * and then refuses worker_context with Fault.
 */
#include "support/runtime.hpp"

#include <gtest/gtest.h>

#include <boost/asio/post.hpp>

#include <latch>
#include <mutex>
#include <set>

#include "support/fault.hpp"

namespace velmor {
namespace {

// Only decimal digits are accepted, after at most one "+". Leading zeros are fine, while zero,
// spaces and anything above the uint64 maximum (18446744073709551615) are refused.
TEST(WorkerCount, DigitsAfterAtMostOnePlus) {
  const struct {
    std::string text;
    std::optional<std::uint64_t> count;
  } cases[] = {
      {"1", 1},
      {"+4", 4},
      {"0004", 4},
      {"18446744073709551615", 18446744073709551615u},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"0", std::nullopt},
      {"+0", std::nullopt},
      {"-1", std::nullopt},
      {"++4", std::nullopt},
      {"1 ", std::nullopt},
      {" 1", std::nullopt},
      {"a", std::nullopt},
      {"18446744073709551616", std::nullopt},
      {"99999999999999999999", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_worker_count(c.text), c.count);
  }
}

TEST(ProcessRuntime, RunsTasksOnEveryWorkerAndSurvivesFaultingTasks) {
  constexpr std::size_t kWorkers = 4;
  ProcessRuntime rt(kWorkers);
  EXPECT_EQ(&runtime(), &rt);
  EXPECT_EQ(rt.worker_count(), kWorkers);

  // A task that throws ends only itself.
  boost::asio::post(rt.worker_context(), [] { throw std::runtime_error("task failure"); });

  // Each task waits for all the others, so this completes only when kWorkers threads run at once.
  std::latch all_running(kWorkers);
  std::mutex m;
  std::set<std::string> names;
  for (std::size_t i = 0; i < kWorkers; ++i) {
    boost::asio::post(rt.worker_context(), [&] {
      {
        const std::lock_guard lock(m);
        names.insert(thread_name());
      }
      all_running.arrive_and_wait();
    });
  }
  // Returns only once all four tasks have met at the latch, proving four workers ran at the same
  // time.
  all_running.wait();
  EXPECT_EQ(names, std::set<std::string>{"velmor-worker"});
}

TEST(ProcessRuntime, ShutdownDropsTasksThatNeverRan) {
  auto token = std::make_shared<int>(0);
  const std::weak_ptr<int> watch = token;
  bool ran = false;
  {
    ProcessRuntime rt(1);
    boost::asio::io_context& context = rt.worker_context();
    std::latch started(1);
    // The first task holds the only worker until the context stops, so the second task can never
    // start.
    boost::asio::post(context, [&] {
      started.count_down();
      while (!context.stopped()) std::this_thread::yield();
    });
    boost::asio::post(context, [&ran, token = std::move(token)] { ran = true; });
    started.wait();
    rt.shutdown();
    // The dropped task's handler is destroyed at shutdown, which releases the token it captured.
    EXPECT_TRUE(watch.expired());
    rt.shutdown();
    EXPECT_THROW(rt.worker_context(), Fault);
  }
  EXPECT_FALSE(ran);
}

}  // namespace
}  // namespace velmor
