// Sleeping on a 32-bit word until another thread changes it and wakes the sleeper (the kernel's
// futexes, private to the process).
#pragma once

#include <atomic>
#include <cstdint>

namespace velmor::platform {

// Sleeps while `word` holds `expected`. Returns on a wake, and also at times without one: the caller
// reads the word again.
void futex_wait(const std::atomic<std::uint32_t>& word, std::uint32_t expected) noexcept;

// Wakes one thread asleep on the word at `word`. Only the address reaches the kernel, which reads
// nothing there: the word may already be gone, as it may be once its sleeper has seen it change.
void futex_wake_one(const std::atomic<std::uint32_t>* word) noexcept;

}  // namespace velmor::platform
