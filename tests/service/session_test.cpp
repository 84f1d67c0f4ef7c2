// The clock-bound rules of the portal: the login-failure window, the sweep of the failures whose
// window passed and the sliding session expiry, run in process against a real database file with a
// clock the tests set. Also the keyed hashes of the two maps those rules keep.
#include "service/session.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>

#include "support/process.hpp"
#include "service/login.hpp"
#include "credentials/password.hpp"

namespace velmor::web {
namespace {

constexpr char kPassword[] = "cavallo-batteria-graffetta";

std::int64_t g_now = 0;
std::int64_t test_clock() { return g_now; }

class PortalClock : public ::testing::Test {
 protected:
  void SetUp() override {
    auto db = Db::open((dir_ / "velmor-escrow.db").string());
    ASSERT_TRUE(db.ok());
    const std::array<std::uint8_t, 32> key{1};
    state_ = std::make_shared<AppState>(Config{}, std::vector<std::string>{}, std::move(*db),
                                        ServerSecretKey::from_bytes(key));
    state_->now = &test_clock;
    auto hash = hash_password(kPassword);
    ASSERT_TRUE(hash.ok());
    ASSERT_TRUE(state_->db->upsert_user("alice", *hash, "admin").ok());
  }

  int login(const std::string& name, const std::string& password) {
    Fields headers;
    headers.insert("x-velmor-portal", "1");
    const RequestContext ctx{state_, {}, headers};
    return handle_login(ctx, LoginReq{name, password}).result_int();
  }

  // Puts a session straight into the map, as a login at `at` would.
  void open_session(const std::string& token, std::int64_t at) {
    (*state_->sessions.lock())[token] = Session{"alice", "admin", session_expiry(at, state_->config.session_minutes)};
  }

  std::optional<LoginFailure> failure_of(const std::string& name) {
    auto failures = state_->login_failures.lock();
    const auto it = failures->entries.find(login_key(*state_, name));
    if (it == failures->entries.end()) return std::nullopt;
    return it->second;
  }

  std::size_t failure_entries() { return state_->login_failures.lock()->entries.size(); }

  int check(const std::string& token) {
    Fields headers;
    headers.insert("Cookie", "velmor_session=" + token);
    auto session = require_session(*state_, headers, false);
    return session.ok() ? 200 : session.error().result_int();
  }

  test::TempDir dir_;
  std::shared_ptr<AppState> state_;
};

TEST_F(PortalClock, FailureWindowRunsThreeHundredSecondsFromItsFirstFailure) {
  g_now = 1000;
  EXPECT_EQ(login("alice", "x"), 401);
  for (const std::int64_t at : {1010, 1020, 1030, 1040}) {
    g_now = at;
    EXPECT_EQ(login("alice", "x"), 401);
  }
  for (const std::int64_t at : {1040, 1200, 1299}) {
    SCOPED_TRACE(at);
    g_now = at;
    EXPECT_EQ(login("alice", kPassword), 429);
  }
  // A clock set back keeps the limit in force.
  g_now = 900;
  EXPECT_EQ(login("Alice", kPassword), 429);

  // At 1300 the window is over: a wrong password opens a new one at count 1.
  g_now = 1300;
  EXPECT_EQ(login("alice", "x"), 401);
  const auto entry = failure_of("alice");
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->count, 1u);
  EXPECT_EQ(entry->first_failure_unix, 1300);
  g_now = 1301;
  EXPECT_EQ(login("alice", kPassword), 200);
  EXPECT_EQ(failure_entries(), 0u);
}

TEST_F(PortalClock, AFailureInTheLastSecondCountsIntoTheOldWindow) {
  g_now = 1000;
  for (int i = 0; i < 4; ++i) EXPECT_EQ(login("alice", "x"), 401);
  g_now = 1299;
  EXPECT_EQ(login("alice", "x"), 401);
  EXPECT_EQ(failure_of("alice").value().count, 5u);
  EXPECT_EQ(login("alice", kPassword), 429);
}

TEST_F(PortalClock, FailuresWhoseWindowPassedAreSweptAsNewNamesFail) {
  constexpr int kEarly = 8;
  g_now = 1000;
  for (int i = 0; i < kEarly; ++i) EXPECT_EQ(login("presto-" + std::to_string(i), "x"), 401);
  EXPECT_EQ(failure_entries(), std::size_t{kEarly});

  // One more new name than the map held has doubled it past any sweep: the early entries are gone.
  g_now = 1300;
  for (int i = 0; i <= kEarly; ++i) EXPECT_EQ(login("tardi-" + std::to_string(i), "x"), 401);
  EXPECT_EQ(failure_entries(), std::size_t{kEarly + 1});
  for (int i = 0; i < kEarly; ++i) {
    SCOPED_TRACE(i);
    EXPECT_FALSE(failure_of("presto-" + std::to_string(i)));
  }
}

TEST_F(PortalClock, ANameAtTheLimitStaysRefusedThroughASweepOthersCause) {
  g_now = 700;
  EXPECT_EQ(login("bob", "x"), 401);
  g_now = 1000;
  for (int i = 0; i < 5; ++i) EXPECT_EQ(login("alice", "x"), 401);

  // Others fail until a sweep has taken bob's entry, whose window passed at 1000.
  g_now = 1100;
  for (int i = 0; i < 4 && failure_of("bob"); ++i) EXPECT_EQ(login("altro-" + std::to_string(i), "x"), 401);
  ASSERT_FALSE(failure_of("bob"));
  EXPECT_EQ(failure_of("alice").value().count, 5u);
  EXPECT_EQ(login("ALICE", kPassword), 429);

  g_now = 1300;
  EXPECT_EQ(login("alice", kPassword), 200);
}

TEST_F(PortalClock, FailuresAreCountedUnderAFixedSizeDigestOfTheWholeLowerCasedName) {
  using Key = decltype(LoginFailures::entries)::key_type;
  static_assert(std::is_trivially_copyable_v<Key> && sizeof(Key) == 16);

  // Long names that differ only in their last character.
  const std::string lower = std::string(60'000, 'n') + "a";
  const std::string upper = std::string(60'000, 'N') + "A";
  const std::string other = std::string(60'000, 'n') + "b";
  g_now = 1000;
  for (const std::string& name : {lower, upper, other, std::string("alice"), std::string("ALICE")}) {
    EXPECT_EQ(login(name, "x"), 401);
  }
  EXPECT_EQ(failure_entries(), 3u);
  EXPECT_EQ(failure_of(lower).value().count, 2u);
  EXPECT_EQ(failure_of(other).value().count, 1u);
  EXPECT_EQ(failure_of("Alice").value().count, 2u);
}

TEST_F(PortalClock, SessionsSlideWithEveryCheckAndLapseAfterAPause) {
  const std::int64_t t = 50'000;
  open_session("renewed", t);
  open_session("idle", t);

  g_now = t + 1799;
  EXPECT_EQ(check("renewed"), 200);
  EXPECT_EQ(state_->sessions.lock()->at("renewed").expires_unix, t + 3599);

  // The idle one lapses at T + 1800 and goes at the next check of any session.
  g_now = t + 1800;
  EXPECT_EQ(state_->sessions.lock()->count("idle"), 1u);
  EXPECT_EQ(check("renewed"), 200);
  EXPECT_EQ(state_->sessions.lock()->count("idle"), 0u);
  EXPECT_EQ(check("idle"), 401);

  g_now = t + 1800 + 1800;
  EXPECT_EQ(check("renewed"), 401);
  EXPECT_TRUE(state_->sessions.lock()->empty());
}

TEST(SessionExpiry, WrapsInsteadOfOverflowing) {
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
  EXPECT_EQ(session_expiry(1000, 30), 2800);
  EXPECT_EQ(session_expiry(1000, 0), 1000);
  // The largest lifetime is 2^64 − 1 minutes, which wrap to 60 seconds short of a whole turn.
  EXPECT_EQ(session_expiry(1000, std::numeric_limits<std::uint64_t>::max()), 940);
  EXPECT_LT(session_expiry(kMax - 10, 1), 0);
  EXPECT_EQ(seconds_since(kMax, kMin), 1);
  EXPECT_EQ(seconds_since(1300, 1000), -300);
  EXPECT_FALSE(within_failure_window(1000, 1300));
  EXPECT_TRUE(within_failure_window(1000, 1299));
  EXPECT_TRUE(within_failure_window(1000, 900));
}

TEST(KeyedHash, EachHasherKeepsAKeyOfItsOwn) {
  const KeyedHash first;
  const KeyedHash second;
  const KeyedHash copy = first;
  for (const std::string& text : {std::string(), std::string("alice"), new_session_token()}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(first(text), first(text));
    EXPECT_EQ(copy(text), first(text));
    EXPECT_NE(second(text), first(text));
  }
}

TEST(KeyedHash, TheTwoMapsOfAStateHashUnderDifferentKeys) {
  const std::array<std::uint8_t, 32> key{1};
  // Built as the server builds it, with both maps default-constructed.
  AppState state{Config{}, {}, nullptr, ServerSecretKey::from_bytes(key), {}, {}};
  const KeyedHash sessions = state.sessions.lock()->hash_function();
  const KeyedHash failures = state.login_failures.lock()->entries.hash_function();
  for (const std::string& text : {std::string("alice"), new_session_token()}) {
    SCOPED_TRACE(text);
    EXPECT_NE(sessions(text), failures(text));
  }
}

TEST(SessionToken, Is64LowerCaseHexDigitsAndFresh) {
  const std::string a = new_session_token();
  const std::string b = new_session_token();
  EXPECT_EQ(a.size(), 64u);
  EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(a, b);
}

}  // namespace
}  // namespace velmor::web
