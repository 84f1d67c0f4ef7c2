#include "db/storage_thread.hpp"

#include <latch>
#include <utility>

#include "platform/batch_scheduling.hpp"
#include "platform/cpu_relax.hpp"
#include "platform/futex.hpp"
#include "platform/thread_name.hpp"
#include "support/fault.hpp"

namespace velmor {

StorageThread::StorageThread() {
  // Returns once the thread carries its name, so that it shows under that name from the start.
  std::latch named(1);
  thread_ = std::thread([this, &named] {
    set_thread_name(kThreadName);
    platform::set_os_thread_name(kThreadName);
    named.count_down();
    serve();
  });
  named.wait();
}

StorageThread::~StorageThread() {
  {
    const std::lock_guard lock(queue_mutex_);
    stopping_ = true;
  }
  thread_turn_.notify_one();
  thread_.join();
}

void StorageThread::submit(Job& job) {
  bool idle = false;
  {
    const std::lock_guard lock(queue_mutex_);
    idle = turn_ == Turn::kNobody;
    if (idle) {
      turn_ = Turn::kCaller;
    } else {
      (tail_ == nullptr ? head_ : tail_->next) = &job;
      tail_ = &job;
      queue_filled_.store(true, std::memory_order_relaxed);
    }
  }
  if (idle) {
    // Nothing else runs: this thread runs its own task, without waking another.
    try {
      job.invoke(job.task);
    } catch (...) {
      end_caller_turn();
      throw;
    }
    end_caller_turn();
    return;
  }
  await(job);
  if (job.thrown) std::rethrow_exception(job.thrown);
}

void StorageThread::end_caller_turn() {
  const std::lock_guard lock(queue_mutex_);
  const bool queued = head_ != nullptr;
  turn_ = queued ? Turn::kThread : Turn::kNobody;
  // Woken under the lock: once it is let go the thread may take its turn unwoken, and the caller of
  // a task it runs may destroy this object, condition variable and all, before a later wake.
  if (queued) thread_turn_.notify_one();
}

StorageThread::Job* StorageThread::take_queue(bool last_look) {
  const std::lock_guard lock(queue_mutex_);
  Job* queued = std::exchange(head_, nullptr);
  tail_ = nullptr;
  queue_filled_.store(false, std::memory_order_relaxed);
  if (queued == nullptr && last_look) turn_ = Turn::kNobody;
  return queued;
}

void StorageThread::linger() const noexcept {
  const auto until = std::chrono::steady_clock::now() + kLinger;
  while (!queue_filled_.load(std::memory_order_relaxed) && std::chrono::steady_clock::now() < until) {
    platform::cpu_relax();
  }
}

void StorageThread::serve() {
  for (;;) {
    {
      std::unique_lock lock(queue_mutex_);
      thread_turn_.wait(lock, [&] { return turn_ == Turn::kThread || stopping_; });
      if (turn_ != Turn::kThread) return;
    }
    for (;;) {
      Job* batch = take_queue(false);
      if (batch == nullptr) {
        // Callers often come back sooner than a sleep and a wake-up take: while the thread keeps its
        // turn they queue for it instead of starting the hand-over anew.
        linger();
        batch = take_queue(true);
        if (batch == nullptr) break;
      }
      while (batch != nullptr) {
        // Read before the caller may go: from then on the job may be gone.
        Job* next = batch->next;
        run_queued(*batch);
        batch = next;
      }
    }
  }
}

void StorageThread::run_queued(Job& job) noexcept {
  try {
    job.invoke(job.task);
  } catch (...) {
    job.thrown = std::current_exception();
  }
  // The wake needs only the word's address, and a caller that has seen kDone may free the job.
  const std::atomic<std::uint32_t>* const word = &job.state;
  if (job.state.exchange(Job::kDone, std::memory_order_release) == Job::kCallerAsleep) platform::futex_wake_one(word);
}

void StorageThread::await(Job& job) noexcept {
  std::uint32_t state = Job::kQueued;
  if (!job.state.compare_exchange_strong(state, Job::kCallerAsleep, std::memory_order_acquire)) return;
  // Woken as a batch task, the caller waits for a free processor instead of taking the storage
  // thread's, which goes straight on with the next task.
  const platform::BatchScheduling batch;
  while (job.state.load(std::memory_order_acquire) != Job::kDone) platform::futex_wait(job.state, Job::kCallerAsleep);
}

}  // namespace velmor
