#include "platform/futex.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>

namespace velmor::platform {
namespace {

TEST(Futex, WaitReturnsAtOnceOnAChangedWordAndASleeperWakesWhenWoken) {
  std::atomic<std::uint32_t> word = 1;
  futex_wait(word, 0);  // the word holds 1, not 0: no sleep

  word = 0;
  std::atomic<bool> woke = false;
  std::thread sleeper([&] {
    while (word.load() == 0) futex_wait(word, 0);
    woke = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(woke);
  word = 1;
  futex_wake_one(&word);
  sleeper.join();
  EXPECT_TRUE(woke);

  // Nobody sleeps on it: nothing happens.
  futex_wake_one(&word);
}

}  // namespace
}  // namespace velmor::platform
