#include "platform/futex.hpp"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace velmor::platform {

static_assert(sizeof(std::atomic<std::uint32_t>) == sizeof(std::uint32_t) &&
                  std::atomic<std::uint32_t>::is_always_lock_free,
              "the kernel reads the word as a plain 32-bit integer");

void futex_wait(const std::atomic<std::uint32_t>& word, std::uint32_t expected) noexcept {
  // Every failure (the word changed already, a signal) returns to the caller, which reads it again.
  static_cast<void>(::syscall(SYS_futex, &word, FUTEX_WAIT_PRIVATE, expected, nullptr, nullptr, 0));
}

void futex_wake_one(const std::atomic<std::uint32_t>* word) noexcept {
  static_cast<void>(::syscall(SYS_futex, word, FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0));
}

}  // namespace velmor::platform
