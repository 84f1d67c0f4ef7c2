// The session store against a real database file, with a clock the tests set: the sliding expiry,
// sessions that end with their account, a storage error that keeps a session unrenewed, a logout
// that races the account read, and a fault under its lock.
#include "service/session_store.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "helpers/process.hpp"
#include "helpers/store.hpp"
#include "helpers/test_clock.hpp"
#include "support/fault.hpp"

namespace velmor::service {
namespace {

using test::g_clock_faults;
using test::g_now;
using test::test_clock;

constexpr std::uint64_t kMinutes = 30;
const UserRow kAlice{"alice", "$argon2id$hash-di-alice", "helpdesk"};

using Outcome = std::optional<SessionStore::Refusal>;  // none: live

class Sessions : public ::testing::Test {
 protected:
  void SetUp() override {
    g_now = 50'000;
    g_clock_faults = false;
    auto opened = Db::open(database().string());
    ASSERT_TRUE(opened.ok());
    db_ = std::move(*opened);
    ASSERT_TRUE(db_->upsert_user(kAlice.username, kAlice.pw_hash, kAlice.role).ok());
  }

  std::filesystem::path database() const { return dir_ / "velmor-escrow.db"; }

  Outcome check(const std::string& token) {
    auto session = store_.check(token, [this](std::string_view user) { return db_->find_user(user); });
    if (!session) return session.error();
    EXPECT_EQ(session->user, kAlice.username);
    EXPECT_EQ(session->role, kAlice.role);
    return std::nullopt;
  }

  test::TempDir dir_;
  std::unique_ptr<Db> db_;
  SessionStore store_{kMinutes, &test_clock};
};

constexpr Outcome kLive = std::nullopt;
constexpr Outcome kEnded = SessionStore::Refusal::ended;
constexpr Outcome kUnread = SessionStore::Refusal::storage_error;

TEST_F(Sessions, SlideWithEveryCheckAndLapseAfterAPause) {
  const std::int64_t t = g_now;
  const std::string renewed = store_.create(kAlice);
  const std::string idle = store_.create(kAlice);
  ASSERT_NE(renewed, idle);

  g_now = t + 1799;
  EXPECT_EQ(check(renewed), kLive);

  // The idle one lapses at T + 1800 and goes at the next check of any session.
  g_now = t + 1800;
  EXPECT_EQ(store_.size(), 2u);
  EXPECT_EQ(check(renewed), kLive);
  EXPECT_EQ(store_.size(), 1u);
  EXPECT_EQ(check(idle), kEnded);

  // Renewed at T + 1800 by the check above, not at T + 1799.
  g_now = t + 1800 + 1799;
  EXPECT_EQ(check(renewed), kLive);
  g_now = t + 1800 + 1799 + 1800;
  EXPECT_EQ(check(renewed), kEnded);
  EXPECT_EQ(store_.size(), 0u);
}

TEST_F(Sessions, EndWhenTheirAccountIsNoLongerTheOneTheyWereOpenedFor) {
  struct Case {
    const char* name;
    std::function<void(Db&, const test::Store&)> change;
    Outcome outcome;
  };
  const std::vector<Case> cases = {
      {"unchanged", [](Db&, const test::Store&) {}, kLive},
      {"written again as it was",
       [](Db& db, const test::Store&) { (void)db.upsert_user("alice", kAlice.pw_hash, "helpdesk"); }, kLive},
      {"disabled", [](Db& db, const test::Store&) { (void)db.disable_user("alice"); }, kEnded},
      {"another password hash",
       [](Db& db, const test::Store&) { (void)db.upsert_user("alice", "$argon2id$nuova", "helpdesk"); }, kEnded},
      {"another role", [](Db& db, const test::Store&) { (void)db.upsert_user("alice", kAlice.pw_hash, "admin"); },
       kEnded},
      {"row removed", [](Db&, const test::Store& file) { file.exec("DELETE FROM users WHERE username='alice'"); },
       kEnded},
  };
  const test::Store file(database());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(db_->upsert_user(kAlice.username, kAlice.pw_hash, kAlice.role).ok());
    const std::string token = store_.create(kAlice);
    const std::string other = store_.create(kAlice);
    ASSERT_EQ(check(token), kLive);

    c.change(*db_, file);
    EXPECT_EQ(check(token), c.outcome);
    if (c.outcome == kEnded) {
      // The session is gone for good: the account as it was does not bring it back.
      ASSERT_TRUE(db_->upsert_user(kAlice.username, kAlice.pw_hash, kAlice.role).ok());
      EXPECT_EQ(check(token), kEnded);
      // Each session is judged at its own check.
      EXPECT_EQ(check(other), kLive);
    }
    store_.end(token, [](std::string_view) {});
    store_.end(other, [](std::string_view) {});
  }
}

TEST_F(Sessions, AnAccountThatCannotBeReadKeepsTheSessionWithoutRenewingIt) {
  const std::int64_t t = g_now;
  const std::string first = store_.create(kAlice);
  const std::string second = store_.create(kAlice);

  const test::Store file(database());
  file.exec("ALTER TABLE users RENAME COLUMN pw_hash TO parola");
  g_now = t + 1000;
  EXPECT_EQ(check(first), kUnread);
  EXPECT_EQ(check(second), kUnread);
  file.exec("ALTER TABLE users RENAME COLUMN parola TO pw_hash");

  g_now = t + 1001;
  EXPECT_EQ(check(first), kLive);
  // The refused check at T + 1000 did not move the expiry of the second: it lapses at T + 1800.
  g_now = t + 1800;
  EXPECT_EQ(check(second), kEnded);
}

TEST_F(Sessions, ALogoutWhileTheAccountIsReadIsNotUndone) {
  const std::string token = store_.create(kAlice);
  std::vector<std::string> ended;
  // The account is read with no lock held: the logout inside the read takes the lock itself.
  auto session = store_.check(token, [&](std::string_view user) {
    store_.end(token, [&](std::string_view who) { ended.emplace_back(who); });
    return db_->find_user(user);
  });
  ASSERT_FALSE(session);
  EXPECT_EQ(session.error(), SessionStore::Refusal::ended);
  EXPECT_EQ(ended, std::vector<std::string>{"alice"});
  EXPECT_EQ(store_.size(), 0u);
  EXPECT_EQ(check(token), kEnded);
}

TEST_F(Sessions, AnEndedSessionIsReportedOnceWhateverItsExpiry) {
  const std::string token = store_.create(kAlice);
  g_now += 100'000;
  std::vector<std::string> ended;
  const auto record = [&](std::string_view who) { ended.emplace_back(who); };
  store_.end(token, record);
  store_.end(token, record);
  store_.end("", record);
  EXPECT_EQ(ended, std::vector<std::string>{"alice"});
}

TEST_F(Sessions, AFaultUnderTheirLockBreaksThemForEveryLaterCall) {
  const std::string token = store_.create(kAlice);
  g_clock_faults = true;
  EXPECT_THROW((void)store_.create(kAlice), Fault);
  g_clock_faults = false;
  EXPECT_THROW((void)check(token), Fault);
  EXPECT_THROW(store_.end(token, [](std::string_view) {}), Fault);
}

TEST(SessionExpiry, WrapsInsteadOfOverflowing) {
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  EXPECT_EQ(session_expiry(1000, 30), 2800);
  EXPECT_EQ(session_expiry(1000, 0), 1000);
  // The largest lifetime is 2^64 − 1 minutes, which wrap to 60 seconds short of a whole turn.
  EXPECT_EQ(session_expiry(1000, std::numeric_limits<std::uint64_t>::max()), 940);
  EXPECT_LT(session_expiry(kMax - 10, 1), 0);
}

TEST(SessionToken, Is64LowerCaseHexDigitsAndFresh) {
  const std::string a = new_session_token();
  const std::string b = new_session_token();
  EXPECT_EQ(a.size(), 64u);
  EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(a, b);
}

}  // namespace
}  // namespace velmor::service
