// The login handler in process, against a real database file with a clock the tests set: what a
// client sees of logins one after another across the failure window, and the audit rows they leave.
#include "service/login.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "credentials/password.hpp"
#include "helpers/process.hpp"
#include "helpers/store.hpp"
#include "helpers/test_clock.hpp"

namespace velmor::service {
namespace {

constexpr char kPassword[] = "cavallo-batteria-graffetta";

using test::g_now;
using test::test_clock;

class LoginClock : public ::testing::Test {
 protected:
  void SetUp() override {
    auto db = Db::open((dir_ / "velmor-escrow.db").string());
    ASSERT_TRUE(db.ok());
    const std::array<std::uint8_t, 32> key{1};
    state_.reset(new AppState{Config{},
                              {},
                              std::move(*db),
                              ServerSecretKey::from_bytes(key),
                              SessionStore(30, &test_clock),
                              LoginThrottle(&test_clock)});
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

  std::string failures_recorded() {
    return test::Store(dir_ / "velmor-escrow.db").scalar("SELECT count(*) FROM audit WHERE action='login-failed'");
  }

  test::TempDir dir_;
  std::shared_ptr<AppState> state_;
};

TEST_F(LoginClock, TheWindowExampleAnswersAsItAlwaysHas) {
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
  // A clock set back keeps the limit in force, for the name in any case.
  g_now = 900;
  EXPECT_EQ(login("ALICE", kPassword), 429);
  EXPECT_EQ(failures_recorded(), "5");

  // At 1300 the window is over: a wrong password opens a new one, the right one clears it.
  g_now = 1300;
  EXPECT_EQ(login("alice", "x"), 401);
  g_now = 1301;
  EXPECT_EQ(login("alice", kPassword), 200);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(login("Alice", "x"), 401);
  EXPECT_EQ(login("alice", kPassword), 200);
  EXPECT_EQ(failures_recorded(), "10");
}

}  // namespace
}  // namespace velmor::service
