#include "transport/deadline_keeper.hpp"

#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <memory>

namespace velmor::transport {
namespace {

using namespace std::chrono_literals;
using Clock = DeadlineKeeper::Clock;

// A member with one deadline that counts how often it is told, and whether ever too early.
class Member final : public DeadlineKeeper::Entry, public std::enable_shared_from_this<Member> {
 public:
  std::atomic<int> told{0};
  std::atomic<bool> told_early{false};

 private:
  std::shared_ptr<Entry> claim() override {
    auto self = weak_from_this().lock();
    if (!self) return nullptr;
    return {std::move(self), this};
  }
  void deadline_due() override {
    if (Clock::now() < deadline()) told_early = true;
    ++told;
  }
};

// Entries leave a queue from its head, its middle or its tail, or move to its tail when set again: the
// ones left are each told once, not before their deadline, and the others never.
TEST(DeadlineKeeper, TellsEachEntryLeftSetOnceAtItsDeadline) {
  boost::asio::io_context context;
  auto& keeper = DeadlineKeeper::of(context.get_executor());
  std::array<std::shared_ptr<Member>, 6> members;
  for (auto& m : members) m = std::make_shared<Member>();

  for (int i = 0; i < 5; ++i) keeper.set(*members[i], 50ms);
  keeper.set(*members[5], 20ms);
  keeper.clear(*members[0]);
  keeper.clear(*members[2]);
  keeper.clear(*members[4]);
  keeper.set(*members[1], 50ms);
  keeper.clear(*members[5]);
  keeper.set(*members[5], 20ms);
  EXPECT_EQ(members[0]->deadline(), Clock::time_point::max());

  // Runs until nothing is left to wait for: the timer is not kept once every entry is told.
  context.run_for(20s);
  EXPECT_TRUE(context.stopped());
  const std::array<int, 6> expected{0, 1, 0, 1, 0, 1};
  for (std::size_t i = 0; i < members.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(members[i]->told, expected[i]);
    EXPECT_FALSE(members[i]->told_early);
  }
  EXPECT_LE(members[1]->deadline(), Clock::now());
}

// With every deadline cleared before it comes, the timer does not keep the io_context running.
TEST(DeadlineKeeper, NoTimerIsLeftWaitingOnceEveryEntryIsCleared) {
  boost::asio::io_context context;
  auto& keeper = DeadlineKeeper::of(context.get_executor());
  auto a = std::make_shared<Member>();
  auto b = std::make_shared<Member>();
  keeper.set(*a, 1h);
  keeper.set(*b, 2h);
  keeper.clear(*b);
  keeper.clear(*a);

  context.run_for(20s);
  EXPECT_TRUE(context.stopped());
  EXPECT_EQ(a->told + b->told, 0);
}

}  // namespace
}  // namespace velmor::transport
