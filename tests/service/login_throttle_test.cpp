// The login throttle on its own, with a clock the tests set: the failure window, attempts under way
// counted against the limit (from threads too), the keys, the sweep, and a fault under its lock.
#include "service/login_throttle.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <chrono>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "helpers/test_clock.hpp"
#include "support/fault.hpp"

namespace velmor::service {
namespace {

using test::g_clock_faults;
using test::g_now;
using test::test_clock;

class Throttle : public ::testing::Test {
 protected:
  void SetUp() override {
    g_now = 1000;
    g_clock_faults = false;
  }

  // Whether an attempt for `name` would be let through now; it gives its place back at once.
  bool allowed(const std::string& name) { return throttle_.reserve(name).has_value(); }

  void fail(const std::string& name, int times = 1) {
    for (int i = 0; i < times; ++i) {
      auto attempt = throttle_.reserve(name);
      ASSERT_TRUE(attempt) << name << " refused at failure " << i;
      attempt->fail([] {});
    }
  }

  void succeed(const std::string& name) {
    auto attempt = throttle_.reserve(name);
    ASSERT_TRUE(attempt) << name;
    attempt->succeed();
  }

  LoginThrottle throttle_{&test_clock};
};

TEST_F(Throttle, FailureWindowRunsThreeHundredSecondsFromItsFirstFailure) {
  fail("alice");
  for (const std::int64_t at : {1010, 1020, 1030, 1040}) {
    g_now = at;
    fail("alice");
  }
  for (const std::int64_t at : {1040, 1200, 1299}) {
    SCOPED_TRACE(at);
    g_now = at;
    EXPECT_FALSE(allowed("alice"));
  }
  // A clock set back keeps the limit in force; the key is the lower-cased name.
  g_now = 900;
  EXPECT_FALSE(allowed("ALICE"));

  // At 1300 the window is over: a failure opens a new one at count 1, which four failures fill.
  g_now = 1300;
  fail("alice");
  g_now = 1599;
  fail("Alice", 3);
  EXPECT_TRUE(allowed("alice"));
  fail("alice");
  EXPECT_FALSE(allowed("alice"));
}

TEST_F(Throttle, AFailureInTheLastSecondCountsIntoTheOldWindow) {
  fail("alice", 4);
  g_now = 1299;
  fail("alice");
  EXPECT_FALSE(allowed("alice"));
  g_now = 1300;
  EXPECT_TRUE(allowed("alice"));
}

TEST_F(Throttle, ASuccessForgetsTheFailuresOfItsKey) {
  fail("alice", 4);
  succeed("ALICE");
  EXPECT_EQ(throttle_.keys_tracked(), 0u);
  // The next failure starts at count 1 in a window of its own.
  g_now = 1250;
  fail("alice", 4);
  g_now = 1500;
  EXPECT_TRUE(allowed("alice"));
  fail("alice");
  EXPECT_FALSE(allowed("alice"));
}

TEST_F(Throttle, AttemptsUnderWayCountAgainstTheLimit) {
  std::vector<LoginThrottle::Attempt> under_way;
  for (int i = 0; i < 5; ++i) {
    auto attempt = throttle_.reserve(i % 2 == 0 ? "alice" : "ALICE");
    ASSERT_TRUE(attempt) << i;
    under_way.push_back(std::move(*attempt));
  }
  EXPECT_FALSE(allowed("alice"));
  EXPECT_TRUE(allowed("bob"));

  // Dropped unsettled (a fault on its way), an attempt gives its place back and counts nothing.
  under_way.pop_back();
  EXPECT_TRUE(allowed("alice"));

  // Two failures and the two still under way: one place is left.
  under_way[0].fail([] {});
  under_way[1].fail([] {});
  auto last = throttle_.reserve("alice");
  ASSERT_TRUE(last);
  EXPECT_FALSE(allowed("alice"));

  // A success clears the counted failures, not the places of the others under way.
  under_way[2].succeed();
  EXPECT_TRUE(allowed("alice"));
  last->fail([] {});
  under_way[3].fail([] {});
  under_way.clear();
  EXPECT_EQ(throttle_.keys_tracked(), 1u);
  fail("alice", 3);
  EXPECT_FALSE(allowed("alice"));
}

TEST_F(Throttle, ParallelAttemptsForOneNameNeverPassTheLimit) {
  constexpr int kThreads = 32;
  constexpr int kRounds = 20;
  std::atomic<int> let_through{0};
  std::atomic<int> most_at_once{0};
  std::atomic<int> at_once{0};
  std::barrier start(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      start.arrive_and_wait();
      for (int round = 0; round < kRounds; ++round) {
        auto attempt = throttle_.reserve(t % 2 == 0 ? "alice" : "ALICE");
        if (!attempt) continue;
        ++let_through;
        const int now_checking = ++at_once;
        int seen = most_at_once.load();
        while (seen < now_checking && !most_at_once.compare_exchange_weak(seen, now_checking)) {
        }
        // The password check, while other threads ask for a place.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        --at_once;
        attempt->fail([] {});
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(let_through.load(), 5);
  EXPECT_LE(most_at_once.load(), 5);
  EXPECT_FALSE(allowed("alice"));
}

TEST_F(Throttle, FailuresAreCountedUnderAFixedSizeDigestOfTheWholeLowerCasedName) {
  // Long names that differ only in their last character.
  const std::string lower = std::string(60'000, 'n') + "a";
  const std::string upper = std::string(60'000, 'N') + "A";
  const std::string other = std::string(60'000, 'n') + "b";
  fail(lower, 3);
  fail(upper, 2);
  fail(other, 4);
  fail("alice", 2);
  fail("ALICE", 3);
  EXPECT_EQ(throttle_.keys_tracked(), 3u);
  EXPECT_FALSE(allowed(lower));
  EXPECT_TRUE(allowed(other));
  EXPECT_FALSE(allowed("Alice"));
}

TEST_F(Throttle, FailuresWhoseWindowPassedAreSweptAsNewNamesFailButNotWhileAttemptsAreUnderWay) {
  constexpr int kEarly = 8;
  for (int i = 0; i < kEarly; ++i) fail("presto-" + std::to_string(i));
  EXPECT_EQ(throttle_.keys_tracked(), std::size_t{kEarly});

  // One early name has an attempt under way when the sweep comes.
  g_now = 1300;
  auto held = throttle_.reserve("presto-0");
  ASSERT_TRUE(held);
  // One more new name than the map held doubles it past any sweep: the other early entries go.
  for (int i = 0; i <= kEarly; ++i) fail("tardi-" + std::to_string(i));
  EXPECT_EQ(throttle_.keys_tracked(), std::size_t{kEarly + 2});

  // The held attempt still settles into its entry: a new window at count 1.
  held->fail([] {});
  fail("presto-0", 3);
  EXPECT_TRUE(allowed("presto-0"));
  fail("presto-0");
  EXPECT_FALSE(allowed("presto-0"));
}

TEST_F(Throttle, ANameAtTheLimitStaysRefusedThroughASweepOthersCause) {
  g_now = 700;
  fail("bob");
  g_now = 1000;
  fail("alice", 5);
  // Others fail until a sweep has taken bob's entry, whose window passed at 1000.
  g_now = 1100;
  int others = 0;
  while (others < 4 && throttle_.keys_tracked() != static_cast<std::size_t>(1 + others)) {
    fail("altro-" + std::to_string(others++));
  }
  ASSERT_EQ(throttle_.keys_tracked(), static_cast<std::size_t>(1 + others));
  EXPECT_FALSE(allowed("ALICE"));
  g_now = 1300;
  EXPECT_TRUE(allowed("alice"));
}

TEST_F(Throttle, AFaultUnderItsLockBreaksItForEveryLaterAttempt) {
  auto attempt = throttle_.reserve("alice");
  ASSERT_TRUE(attempt);
  auto dropped = throttle_.reserve("bob");
  ASSERT_TRUE(dropped);
  g_clock_faults = true;
  bool recorded = false;
  EXPECT_THROW(attempt->fail([&] { recorded = true; }), Fault);
  EXPECT_FALSE(recorded);
  g_clock_faults = false;
  EXPECT_THROW((void)throttle_.reserve("carla"), Fault);
  EXPECT_THROW((void)throttle_.keys_tracked(), Fault);
  // An attempt dropped after the fault gives nothing back and does not fault again.
  dropped.reset();
}

TEST(FailureWindow, WrapsInsteadOfOverflowing) {
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
  EXPECT_EQ(seconds_since(kMax, kMin), 1);
  EXPECT_EQ(seconds_since(1300, 1000), -300);
  EXPECT_FALSE(within_failure_window(1000, 1300));
  EXPECT_TRUE(within_failure_window(1000, 1299));
  EXPECT_TRUE(within_failure_window(1000, 900));
}

}  // namespace
}  // namespace velmor::service
