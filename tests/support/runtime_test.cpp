#include "support/runtime.hpp"

#include <boost/asio/post.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <latch>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "support/fault.hpp"

namespace velmor {
namespace {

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

const void* context_of(const boost::asio::any_io_executor& executor) {
  return &boost::asio::query(executor, boost::asio::execution::context);
}

TEST(ProcessRuntime, RunsTasksOnEveryWorkerAndSurvivesFaultingTasks) {
  // One context per worker, and more workers than contexts.
  for (const std::size_t max_contexts : {4, 2}) {
    SCOPED_TRACE(max_contexts);
    constexpr std::size_t kWorkers = 4;
    // Outlives the run time, whose workers may still be leaving arrive_and_wait when wait returns.
    std::latch all_running(kWorkers);
    std::mutex m;
    std::set<std::string> names;
    ProcessRuntime rt(kWorkers, max_contexts);
    EXPECT_EQ(&runtime(), &rt);
    EXPECT_EQ(rt.worker_count(), kWorkers);

    // Leases spread evenly, kLeasesPerThread for each thread of a context; a shared context's leases
    // are strands of their own, so as many leases of a context as it has threads run at once.
    constexpr std::size_t kLeasesPerThread = 2;
    std::vector<WorkerLease> leases;
    for (std::size_t i = 0; i < kWorkers * kLeasesPerThread; ++i) leases.push_back(rt.lease_worker());
    std::map<const void*, std::vector<const WorkerLease*>> by_context;
    for (const auto& lease : leases) by_context[context_of(lease.executor)].push_back(&lease);
    ASSERT_EQ(by_context.size(), std::min(kWorkers, max_contexts));
    std::vector<boost::asio::any_io_executor> one_per_thread;
    for (const auto& [context, of_context] : by_context) {
      for (std::size_t i = 0; i < of_context.size() / kLeasesPerThread; ++i) {
        one_per_thread.push_back(of_context[i]->executor);
      }
    }
    ASSERT_EQ(one_per_thread.size(), kWorkers);

    // A task that throws ends only itself.
    for (const auto& executor : one_per_thread) {
      boost::asio::post(executor, [] { throw std::runtime_error("task failure"); });
    }
    // Each task waits for all the others, so this completes only when kWorkers threads run at once.
    for (const auto& executor : one_per_thread) {
      boost::asio::post(executor, [&] {
        {
          const std::lock_guard lock(m);
          names.insert(thread_name());
        }
        all_running.arrive_and_wait();
      });
    }
    all_running.wait();
    EXPECT_EQ(names, std::set<std::string>{"velmor-worker"});
  }
}

// The threads of this process whose name is `name`.
std::size_t threads_named(const std::string& name) {
  std::size_t count = 0;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string line;
    if (std::getline(comm, line) && line == name) ++count;
  }
  return count;
}

TEST(ProcessRuntime, HandlerThreadsStartWhenTheHandlerPoolIsFirstAskedFor) {
  ProcessRuntime rt(3, 2);
  EXPECT_EQ(threads_named("velmor-worker"), 3u);
  EXPECT_EQ(threads_named("velmor-handler"), 0u);
  (void)rt.handler_executor();
  (void)rt.handler_executor();
  EXPECT_EQ(threads_named("velmor-handler"), 3u);
  rt.shutdown();
  EXPECT_EQ(threads_named("velmor-worker") + threads_named("velmor-handler"), 0u);
}

TEST(ProcessRuntime, HandlerPoolRunsAsManyTasksAtOnceAsThereAreWorkers) {
  constexpr std::size_t kWorkers = 3;
  // Outlives the run time, whose threads may still be leaving arrive_and_wait when wait returns.
  std::latch all_running(kWorkers);
  std::mutex m;
  std::set<std::string> names;
  ProcessRuntime rt(kWorkers, 1);
  const auto handlers = rt.handler_executor();
  // A task that throws ends only itself.
  boost::asio::post(handlers, [] { throw std::runtime_error("task failure"); });
  // Each task waits for all the others, so this completes only when kWorkers of them run at once.
  for (std::size_t i = 0; i < kWorkers; ++i) {
    boost::asio::post(handlers, [&] {
      {
        const std::lock_guard lock(m);
        names.insert(thread_name());
      }
      all_running.arrive_and_wait();
    });
  }
  all_running.wait();
  EXPECT_EQ(names, std::set<std::string>{"velmor-handler"});
  rt.shutdown();
  EXPECT_THROW(rt.handler_executor(), Fault);
}

TEST(ProcessRuntime, ConnectionsSpreadEvenlyOverTheWorkers) {
  ProcessRuntime rt(3, 3);
  std::vector<WorkerLease> leases;
  for (int i = 0; i < 3; ++i) leases.push_back(rt.lease_worker());
  const std::set<const void*> contexts{context_of(leases[0].executor), context_of(leases[1].executor),
                                       context_of(leases[2].executor)};
  EXPECT_EQ(contexts.size(), 3u);

  // With every worker equally busy, the first of them; a connection that ends frees its place.
  leases.push_back(rt.lease_worker());
  EXPECT_EQ(context_of(leases[3].executor), context_of(leases[0].executor));
  const void* second = context_of(leases[1].executor);
  leases.erase(leases.begin() + 1);
  EXPECT_EQ(context_of(rt.lease_worker().executor), second);
}

TEST(ProcessRuntime, LeaseOnAWorkerSharedByThreadsRunsOneStepAtATime) {
  std::atomic<int> inside{0};
  std::atomic<bool> overlapped{false};
  std::latch done(200);
  ProcessRuntime rt(4, 1);
  const auto executor = rt.lease_worker().executor;
  for (int i = 0; i < 200; ++i) {
    boost::asio::post(executor, [&] {
      if (inside.fetch_add(1) != 0) overlapped = true;
      std::this_thread::yield();
      inside.fetch_sub(1);
      done.count_down();
    });
  }
  done.wait();
  EXPECT_FALSE(overlapped);
}

TEST(ProcessRuntime, ShutdownDropsTasksThatNeverRan) {
  auto token = std::make_shared<int>(0);
  const std::weak_ptr<int> watch = token;
  bool ran = false;
  {
    ProcessRuntime rt(1);
    const auto executor = rt.lease_worker().executor;
    auto& context =
        static_cast<boost::asio::io_context&>(boost::asio::query(executor, boost::asio::execution::context));
    std::latch started(1);
    boost::asio::post(executor, [&] {
      started.count_down();
      while (!context.stopped()) std::this_thread::yield();
    });
    boost::asio::post(executor, [&ran, token = std::move(token)] { ran = true; });
    started.wait();
    rt.shutdown();
    EXPECT_TRUE(watch.expired());
    rt.shutdown();
    EXPECT_THROW(rt.lease_worker().executor, Fault);
  }
  EXPECT_FALSE(ran);
}

}  // namespace
}  // namespace velmor
