// StorageThread: runs a Db's tasks one at a time, in the order in which they were queued. A caller
// that finds nothing running runs its task itself; the tasks queued meanwhile go to the storage thread,
// which takes each next one as soon as the last ends, so that the connection never waits for a
// caller's thread to wake while work is queued, and which lets go only after a short look for more.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <mutex>
#include <thread>

namespace velmor {

class StorageThread {
 public:
  // The name the thread gives itself and the system.
  static constexpr const char* kThreadName = "velmor-storage";

  // Starts the thread; throws std::system_error when the system refuses one.
  StorageThread();
  // Waits for the thread to end. No task may be running or queued; a caller whose task has ended
  // may still be on its way out of run().
  ~StorageThread();
  StorageThread(const StorageThread&) = delete;
  StorageThread& operator=(const StorageThread&) = delete;

  // Runs `task` after every task queued before it and returns once it has run, on this thread or on
  // the storage thread. What the task throws is thrown here.
  template <class Task>
  void run(Task& task) {
    Job job(&task, [](void* t) { (*static_cast<Task*>(t))(); });
    submit(job);
  }

 private:
  friend struct StorageThreadTestAccess;

  // A queued task and how far it has come. It lives on its caller's stack while the caller waits.
  struct Job {
    static constexpr std::uint32_t kQueued = 0;
    static constexpr std::uint32_t kCallerAsleep = 1;
    static constexpr std::uint32_t kDone = 2;

    Job(void* to_run, void (*invoker)(void*)) : task(to_run), invoke(invoker) {}

    void* task;
    void (*invoke)(void*);
    Job* next = nullptr;
    std::exception_ptr thrown;
    // Once the thread has set kDone it no longer touches the job: the caller may return at once.
    std::atomic<std::uint32_t> state = kQueued;
  };

  // Who runs tasks now: nobody, a caller its own task, or the storage thread those in the queue.
  enum class Turn { kNobody, kCaller, kThread };

  // How long the thread keeps its turn and watches for more work once the queue is empty: about what
  // it would lose to a sleep and a wake-up when work comes back.
  static constexpr std::chrono::microseconds kLinger{50};

  void submit(Job& job);
  // After a caller's own task: the tasks queued meanwhile go to the thread.
  void end_caller_turn();
  void serve();
  // The queued jobs, oldest first. With `last_look`, the thread's turn ends when there are none.
  Job* take_queue(bool last_look);
  // Returns once work is queued or kLinger has passed.
  void linger() const noexcept;
  static void run_queued(Job& job) noexcept;
  static void await(Job& job) noexcept;

  std::mutex queue_mutex_;  // held only to queue, to take the queue and to pass the turn
  std::condition_variable thread_turn_;
  Turn turn_ = Turn::kNobody;
  Job* head_ = nullptr;
  Job* tail_ = nullptr;
  std::atomic<bool> queue_filled_ = false;  // head_ != nullptr, for the thread to watch without the lock
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace velmor
