/*
 * Tests the account and audit operations of Db: creating, overwriting, disabling and finding
 * users, and listing audit rows newest first up to a limit. Most tests run on the DbTest fixture's
 * fresh database and check results through Db. They also cross-check stored values with a second
 * raw SQLite connection. The last test builds its own database per case and plants rows that Db
 * did not write.
 */
#include <gtest/gtest.h>

#include "db_fixture.hpp"

namespace velmor::test {
namespace {

using Accounts = DbTest;

// A failed lookup counts as a test failure, reported with the error's report, and then yields
// nullopt. Callers therefore only see whether an active user was found.
std::optional<UserRow> find(Db& db, std::string_view name) {
  auto r = db.find_user(name);
  EXPECT_TRUE(r.ok()) << r.error().report();
  return r.ok() ? *r : std::nullopt;
}

TEST_F(Accounts, UpsertCreatesOverwritesAndReactivates) {
  ASSERT_TRUE(db->upsert_user("alice", "hash1", "admin").ok());
  ASSERT_TRUE(db->disable_user("alice").ok());
  // A disabled user is not returned by find_user, yet its row stays, since the count below finds a
  // single row after the next upsert.
  EXPECT_FALSE(find(*db, "alice"));

  ASSERT_TRUE(db->upsert_user("alice", "hash2", "helpdesk").ok());
  auto row = find(*db, "alice");
  ASSERT_TRUE(row);
  EXPECT_EQ(row->username, "alice");
  EXPECT_EQ(row->pw_hash, "hash2");
  EXPECT_EQ(row->role, "helpdesk");
  // One row with active 1 shows the upsert overwrote and reactivated the disabled row instead of
  // adding a second one.
  EXPECT_EQ(raw().query("SELECT count(*) || ' ' || max(active) FROM users"), "1 1");
}

TEST_F(Accounts, NamesAreExactAndUnknownNamesAreNoError) {
  ASSERT_TRUE(db->upsert_user("Alice", "h", "helpdesk").ok());
  ASSERT_TRUE(db->upsert_user("", "h", "helpdesk").ok());
  // Names compare exactly: case and a trailing space both count, and the empty name is a valid
  // user.
  EXPECT_FALSE(find(*db, "alice"));
  EXPECT_FALSE(find(*db, "Alice "));
  EXPECT_TRUE(find(*db, ""));

  EXPECT_TRUE(db->disable_user("alice").ok());
  // Disabling a name that has no row still succeeds, and disabling "alice" left "Alice" active.
  EXPECT_TRUE(db->disable_user("nobody").ok());
  EXPECT_TRUE(find(*db, "Alice"));
}

TEST_F(Accounts, AuditListIsNewestFirstAndCutAtTheLimit) {
  auto empty = db->list_audit(500);
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty->empty());

  use_fake_clock(1'700'000'000);
  for (int i = 0; i < 5; ++i) {
    fake_clock_ns += 1'500'000'000;  // the fraction is dropped
    ASSERT_TRUE(db->audit("cli", "user-add", "u" + std::to_string(i), "helpdesk", "").ok());
  }
  auto rows = db->list_audit(3);
  ASSERT_TRUE(rows.ok()) << rows.error().report();
  ASSERT_EQ(rows->size(), 3u);
  const AuditRow& newest = (*rows)[0];
  // Five steps of 1.5 s put the clock 7.5 s past the start. Only whole seconds are kept, so the
  // newest row has 1'700'000'007.
  EXPECT_EQ(newest.ts, 1'700'000'007);
  EXPECT_EQ(newest.target, "u4");
  EXPECT_EQ(newest.actor, "cli");
  EXPECT_EQ(newest.action, "user-add");
  EXPECT_EQ(newest.detail, "helpdesk");
  EXPECT_EQ(newest.ip, "");
  EXPECT_EQ((*rows)[1].target, "u3");
  EXPECT_EQ((*rows)[2].target, "u2");
  // Ids grow with insertion, so newest first is also descending id.
  EXPECT_GT((*rows)[0].id, (*rows)[1].id);
  EXPECT_GT((*rows)[1].id, (*rows)[2].id);
  // The empty ip argument is stored as text, not as NULL.
  EXPECT_EQ(raw().query("SELECT group_concat(DISTINCT typeof(ip)) FROM audit"), "text");
}

// Each case writes one valid row and then a row whose ts or actor holds a kind the reader rejects.
// Listing then fails as a whole instead of skipping the bad row, and the error names the column
// index and name.
TEST(AccountsStored, ValuesOfAnotherKindFailTheWholeListing) {
  // Column affinity turns numbers in text columns into text, so only these kinds can appear.
  const std::pair<std::string, std::string> cases[] = {
      {"'soon', 'a'", "Invalid column type Text at index: 1, name: ts"},
      {"2.5, 'a'", "Invalid column type Real at index: 1, name: ts"},
      {"1, X'61'", "Invalid column type Blob at index: 2, name: actor"},
      {"1, CAST(X'61FF62' AS TEXT)", "Conversion error from type Text at index: 2, invalid utf-8 sequence"},
  };
  for (const auto& [values, message] : cases) {
    SCOPED_TRACE(values);
    TempDir dir;
    const std::string path = (dir / "x.db").string();
    auto db = Db::open(path);
    ASSERT_TRUE(db.ok());
    // The raw connection writes without going through Db. exec returning "" means both inserts
    // succeeded.
    ASSERT_EQ(RawConnection(path).exec(
                  "INSERT INTO audit (ts, actor, action, target, detail, ip) VALUES (1, 'ok', '', '', '', '');"
                  "INSERT INTO audit (ts, actor, action, target, detail, ip) VALUES (" +
                  values + ", '', '', '', '')"),
              "");
    auto r = (*db)->list_audit(10);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().chain(), std::vector<std::string>{message});
  }
}

}  // namespace
}  // namespace velmor::test
