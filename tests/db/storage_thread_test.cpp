/*
 * Tests how StorageThread::run shares one turn among its callers: with nothing running, the caller
 * runs its task itself, while tasks given during another's turn are queued and run on the storage
 * thread, their exceptions rethrown to their callers. TurnHolder keeps the turn so that tasks must
 * queue, and the probe's await_queued and await_idle wait on the queue's state instead of on
 * timing. Further tests check the scheduling policy of a waiting caller and that destroying a
 * StorageThread ends its thread.
 */
#include "db/storage_thread.hpp"

#include <gtest/gtest.h>

#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <latch>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "storage_thread_probe.hpp"
#include "support/fault.hpp"

namespace velmor::test {
namespace {

// Keeps the turn with a task, run on a thread of its own, that waits until it is released; every
// task given meanwhile is queued for the storage thread.
class TurnHolder {
 public:
  // The new thread finds the turn free and so runs the task itself; waiting on running_ means the
  // turn is held once the constructor returns.
  explicit TurnHolder(StorageThread& storage)
      : thread_([this, &storage] {
          auto task = [this] {
            ran_on = std::this_thread::get_id();
            running_.count_down();
            release_.wait();
          };
          storage.run(task);
        }) {
    running_.wait();
  }
  // Releasing before joining is required: the held task waits on release_, so a join alone would
  // never return.
  ~TurnHolder() {
    release();
    thread_.join();
  }
  TurnHolder(const TurnHolder&) = delete;
  TurnHolder& operator=(const TurnHolder&) = delete;

  // The flag lets an explicit release and the destructor's both be called while counting the latch
  // down only once.
  void release() {
    if (!released_.exchange(true)) release_.count_down();
  }
  std::thread::id caller() const { return thread_.get_id(); }

  // Set by the held task to the thread it ran on.
  std::thread::id ran_on;

 private:
  std::latch running_{1};
  std::latch release_{1};
  std::atomic<bool> released_ = false;
  // Declared after the latches and the flag so that they exist before the thread starts using
  // them.
  std::thread thread_;
};

TEST(StorageThread, TasksFromManyThreadsRunOneAtATimeAndInOrderForEachCaller) {
  constexpr int kCallers = 8;
  constexpr int kTasks = 300;
  StorageThread storage;
  std::atomic<int> running = 0;
  std::atomic<bool> overlapped = false;
  // Tasks write ran without a lock of their own, so its contents rely on tasks never overlapping,
  // which overlapped records.
  std::vector<std::pair<int, int>> ran;  // (caller, task): written by the tasks alone
  std::vector<std::thread> callers;
  for (int c = 0; c < kCallers; ++c) {
    callers.emplace_back([&, c] {
      for (int i = 0; i < kTasks; ++i) {
        auto task = [&] {
          if (running.fetch_add(1) != 0) overlapped = true;
          ran.emplace_back(c, i);
          running.fetch_sub(1);
        };
        storage.run(task);
      }
    });
  }
  for (auto& t : callers) t.join();
  EXPECT_FALSE(overlapped);
  ASSERT_EQ(ran.size(), std::size_t{kCallers} * kTasks);
  // next[c] is the index the next entry of caller c must carry: with 8 callers interleaved, caller
  // 3's entries must still read 0, 1, 2 and so on.
  std::vector<int> next(kCallers, 0);
  for (const auto& [caller, task] : ran) {
    ASSERT_EQ(task, next[caller]) << "caller " << caller;
    ++next[caller];
  }
}

TEST(StorageThread, CallerRunsItsTaskItselfWhenNothingElseRuns) {
  StorageThread storage;
  std::thread::id ran_on;
  auto task = [&] { ran_on = std::this_thread::get_id(); };
  storage.run(task);
  EXPECT_EQ(ran_on, std::this_thread::get_id());

  // A throwing task must not keep the turn; the run after it shows the turn is free again.
  auto failing = [] { throw std::runtime_error("inline"); };
  EXPECT_THROW(storage.run(failing), std::runtime_error);
  // The failure gave the turn back.
  ran_on = {};
  storage.run(task);
  EXPECT_EQ(ran_on, std::this_thread::get_id());
}

TEST(StorageThread, TasksQueuedMeanwhileRunOnTheStorageThreadInQueueOrderAndTheirFailuresReachTheirCallers) {
  StorageThread storage;
  TurnHolder holder(storage);

  struct Caller {
    std::thread::id id;
    std::thread::id ran_on;
    std::string ran_as;
    std::string caught;
    std::thread thread;
  };
  std::vector<int> order;  // written by the tasks alone
  Caller callers[3];
  for (int i = 0; i < 3; ++i) {
    Caller& c = callers[i];
    c.thread = std::thread([&c, &order, &storage, i] {
      c.id = std::this_thread::get_id();
      auto task = [&] {
        c.ran_on = std::this_thread::get_id();
        c.ran_as = thread_name();
        order.push_back(i);
        if (i == 1) fault("fault in a queued task");
        if (i == 2) throw std::runtime_error("failure in a queued task");
      };
      try {
        storage.run(task);
      } catch (const std::exception& e) {
        c.caught = e.what();
      }
    });
    // One at a time, so that the queue order is known.
    await_queued(storage, static_cast<std::size_t>(i) + 1);
  }
  // Ending the held task lets the storage thread work off the three queued tasks.
  holder.release();
  for (auto& c : callers) c.thread.join();

  // The holder's own task ran inline on the thread that called run.
  EXPECT_EQ(holder.ran_on, holder.caller());
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
  for (const auto& c : callers) {
    // Each queued task ran on one shared thread, neither its caller's nor the holder's, named
    // velmor-storage.
    EXPECT_NE(c.ran_on, c.id);
    EXPECT_NE(c.ran_on, holder.caller());
    EXPECT_EQ(c.ran_on, callers[0].ran_on);
    EXPECT_EQ(c.ran_as, "velmor-storage");
  }
  EXPECT_EQ(callers[0].caught, "");
  // Both the fault helper's failure and a plain exception reach the waiting caller as what().
  EXPECT_EQ(callers[1].caught, "fault in a queued task");
  EXPECT_EQ(callers[2].caught, "failure in a queued task");

  // With the queue drained, the thread gives the turn back.
  await_idle(storage);
  // Once idle, a new run goes inline again.
  std::thread::id ran_on;
  auto task = [&] { ran_on = std::this_thread::get_id(); };
  storage.run(task);
  EXPECT_EQ(ran_on, std::this_thread::get_id());
}

TEST(StorageThread, AQueuedCallerSleepsAsABatchTaskAndWakesUnderItsOwnPolicyAgain) {
  StorageThread storage;
  TurnHolder holder(storage);
  // Atomic because the test thread reads it while polling the caller's policy.
  std::atomic<pid_t> caller_tid = 0;
  int policy_after = -1;
  std::thread caller([&] {
    caller_tid = ::gettid();
    auto task = [] {};
    storage.run(task);
    policy_after = ::sched_getscheduler(0);
  });
  await_queued(storage, 1);
  // The caller switches once it has queued its task.
  int policy_asleep = SCHED_OTHER;
  // Polls for up to ten seconds until the waiting caller leaves SCHED_OTHER.
  for (auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
       policy_asleep == SCHED_OTHER && std::chrono::steady_clock::now() < end;
       std::this_thread::sleep_for(std::chrono::milliseconds(1))) {
    policy_asleep = ::sched_getscheduler(caller_tid);
  }
  holder.release();
  caller.join();
  EXPECT_EQ(policy_asleep, SCHED_BATCH);
  EXPECT_EQ(policy_after, SCHED_OTHER);
}

TEST(StorageThread, DestructionEndsTheThreadWhetherItRanTasksOrNot) {
  // The first pass never gives a task; the second queues one behind a TurnHolder so the storage
  // thread has run it.
  for (const bool queue_some : {false, true}) {
    SCOPED_TRACE(queue_some ? "after queued tasks" : "never used");
    {
      StorageThread storage;
      // The thread exists as soon as the StorageThread is built, before any task.
      EXPECT_EQ(storage_threads(), 1u);
      if (queue_some) {
        TurnHolder holder(storage);
        std::thread queued([&] {
          auto task = [] {};
          storage.run(task);
        });
        await_queued(storage, 1);
        holder.release();
        queued.join();
      }
    }
    EXPECT_EQ(storage_threads(), 0u);
  }
}

}  // namespace
}  // namespace velmor::test
