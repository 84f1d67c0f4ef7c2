// What the storage tests observe of a StorageThread: the tasks in its queue, whether it is idle, and
// the threads of the process.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>

#include "db/storage_thread.hpp"

namespace velmor {

struct StorageThreadTestAccess {
  // The tasks waiting for their turn.
  static std::size_t queued(StorageThread& storage) {
    const std::lock_guard lock(storage.queue_mutex_);
    std::size_t count = 0;
    for (const StorageThread::Job* job = storage.head_; job != nullptr; job = job->next) ++count;
    return count;
  }
  // Nothing runs and nothing is queued.
  static bool idle(StorageThread& storage) {
    const std::lock_guard lock(storage.queue_mutex_);
    return storage.turn_ == StorageThread::Turn::kNobody;
  }
};

namespace test {

// Waits until `count` tasks are queued.
inline void await_queued(StorageThread& storage, std::size_t count) {
  using namespace std::chrono_literals;
  for (auto end = std::chrono::steady_clock::now() + 10s; StorageThreadTestAccess::queued(storage) < count;) {
    ASSERT_LT(std::chrono::steady_clock::now(), end) << "never queued";
    std::this_thread::sleep_for(1ms);
  }
}

// Waits until the storage thread has given its turn back.
inline void await_idle(StorageThread& storage) {
  using namespace std::chrono_literals;
  for (auto end = std::chrono::steady_clock::now() + 10s; !StorageThreadTestAccess::idle(storage);) {
    ASSERT_LT(std::chrono::steady_clock::now(), end) << "never idle";
    std::this_thread::sleep_for(1ms);
  }
}

// The storage threads of the process, by the name they give the system.
inline std::size_t storage_threads() {
  std::size_t count = 0;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    if (std::getline(comm, name) && name == StorageThread::kThreadName) ++count;
  }
  return count;
}

}  // namespace test
}  // namespace velmor
