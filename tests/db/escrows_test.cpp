/*
 * Tests storing and searching escrow records through Db: inserting every metadata column, and
 * fetching the sealed value by id. It also covers searching by a substring that is matched
 * literally and without regard to case in some columns, newest first up to a limit. metadata()
 * builds one fixed record whose hostname the tests vary. hostnames() reduces a search result to
 * its sorted hostnames, so the tests compare sets instead of order. Statement texts are pinned by
 * their sizes, and SQLite failures are checked by their messages.
 */
#include <gtest/gtest.h>

#include "db/escrow_query.hpp"
#include "db_fixture.hpp"

namespace velmor::test {
namespace {

using Escrows = DbTest;

constexpr Uuid kVolume = {0xAB, 0xCD, 0xEF, 0x01, 0x23, 0x45, 0x67, 0x89,
                          0x0A, 0xBC, 0xDE, 0xF0, 0x12, 0x34, 0x56, 0x78};
constexpr std::string_view kVolumeText = "abcdef01-2345-6789-0abc-def012345678";

EscrowMetadata metadata(std::string hostname = "pc-01") {
  EscrowMetadata m;
  m.volume_id = kVolume;
  m.created_unix = 1'690'000'000;
  m.hostname = std::move(hostname);
  m.username = "mrossi";
  m.os = "Windows 11";
  m.device_label = "C:";
  m.device_model = "Disk X";
  m.device_serial = "SN-1";
  m.device_size = 512'000'000'000;
  m.app_version = "1.0.0";
  return m;
}

// Sorting discards the search order. A failed search counts as a test failure and yields an empty
// list.
std::vector<std::string> hostnames(const AppResult<std::vector<EscrowRow>>& rows) {
  EXPECT_TRUE(rows.ok()) << rows.error().report();
  std::vector<std::string> out;
  if (rows.ok()) {
    for (const auto& r : *rows) out.push_back(r.hostname);
  }
  std::sort(out.begin(), out.end());
  return out;
}

TEST(EscrowQuery, StatementTexts) {
  EXPECT_EQ(ESCROW_COLUMNS.size(), 146u);
  EXPECT_EQ(search_escrows_sql().size(), 474u);
  // Each %, _ and backslash gets a backslash in front, and the text is wrapped in %, so wildcards
  // match only themselves. "" becomes %%, which matches every row.
  EXPECT_EQ(like_pattern("a%b_c\\d"), "%a\\%b\\_c\\\\d%");
  EXPECT_EQ(like_pattern(""), "%%");
}

TEST_F(Escrows, InsertStoresEveryColumnAndSearchListsIt) {
  use_fake_clock(1'700'000'123);
  EscrowMetadata m = metadata();
  // UINT64_MAX does not fit a signed 64-bit value, so it is read back below as -1.
  m.created_unix = UINT64_MAX;
  m.device_size = UINT64_MAX;
  auto first = db->insert_escrow(m, "10.0.0.7", "SEALED-1");
  auto second = db->insert_escrow(metadata(), "", "SEALED-2");
  ASSERT_TRUE(first.ok()) << first.error().report();
  ASSERT_TRUE(second.ok());
  // Ids grow with each insert.
  EXPECT_GT(*second, *first);

  // The upper-case query matches the lower-case kVolumeText, so the search ignores ASCII case.
  auto rows = db->search_escrows("ABCDEF01", 200);
  ASSERT_TRUE(rows.ok()) << rows.error().report();
  ASSERT_EQ(rows->size(), 2u);
  const EscrowRow& row = (*rows)[0].id == *first ? (*rows)[0] : (*rows)[1];
  EXPECT_EQ(row.id, *first);
  EXPECT_EQ(row.volume_id, kVolumeText);
  EXPECT_EQ(row.created_unix, -1);
  EXPECT_EQ(row.received_unix, 1'700'000'123);
  EXPECT_EQ(row.hostname, "pc-01");
  EXPECT_EQ(row.username, "mrossi");
  EXPECT_EQ(row.os, "Windows 11");
  EXPECT_EQ(row.device_label, "C:");
  EXPECT_EQ(row.device_model, "Disk X");
  EXPECT_EQ(row.device_serial, "SN-1");
  EXPECT_EQ(row.device_size, -1);
  EXPECT_EQ(row.app_version, "1.0.0");
  EXPECT_EQ(row.client_ip, "10.0.0.7");

  auto stored = db->get_escrow(*second);
  ASSERT_TRUE(stored.ok());
  ASSERT_TRUE(*stored);
  EXPECT_EQ((*stored)->volume_id, kVolumeText);
  EXPECT_EQ((*stored)->sealed, "SEALED-2");
  // An empty client ip concatenated with its type leaves only "text", so it was stored as empty
  // text, not NULL.
  EXPECT_EQ(raw().query("SELECT client_ip || typeof(client_ip) FROM escrow WHERE id=" + std::to_string(*second)),
            "text");
}

TEST_F(Escrows, GetWithAnUnknownIdFindsNothing) {
  ASSERT_TRUE(db->insert_escrow(metadata(), "", "s").ok());
  // Zero, negative, the next unused id and INT64_MIN all return an empty result, not an error.
  for (std::int64_t id : {std::int64_t{0}, std::int64_t{-1}, std::int64_t{2}, INT64_MIN}) {
    SCOPED_TRACE(id);
    auto r = db->get_escrow(id);
    ASSERT_TRUE(r.ok());
    EXPECT_FALSE(*r);
  }
}

TEST_F(Escrows, SearchMatchesWildcardsLiterally) {
  for (const char* host : {"a%b", "axb", "a_b", "a\\b", "ab", "A%B"}) {
    ASSERT_TRUE(db->insert_escrow(metadata(host), "", "s").ok());
  }
  // LIKE ignores ASCII case, so "%" and "a%b" also find "A%B". "mrossi" matches every row through
  // the username column.
  const std::pair<std::string, std::vector<std::string>> cases[] = {
      {"", {"A%B", "a%b", "a\\b", "a_b", "ab", "axb"}},
      {"%", {"A%B", "a%b"}},
      {"a%b", {"A%B", "a%b"}},
      {"_", {"a_b"}},
      {"\\", {"a\\b"}},
      {"a\\b", {"a\\b"}},
      {"xb", {"axb"}},
      {"mrossi", {"A%B", "a%b", "a\\b", "a_b", "ab", "axb"}},
      {"windows", {}},
  };
  for (const auto& [query, expected] : cases) {
    SCOPED_TRACE(query);
    EXPECT_EQ(hostnames(db->search_escrows(query, 200)), expected);
  }
}

TEST_F(Escrows, SearchFindsEachSearchedColumnOnly) {
  EscrowMetadata m = metadata();
  m.username = "user-x";
  m.device_serial = "serial-x";
  m.device_label = "label-x";
  m.device_model = "model-x";
  m.os = "os-x";
  m.app_version = "version-x";
  ASSERT_TRUE(db->insert_escrow(m, "ip-x", "sealed-x").ok());
  for (const char* query : {"pc-0", "user-", "serial-", "label-", "model-", "CDEF01-2345"}) {
    SCOPED_TRACE(query);
    EXPECT_EQ(hostnames(db->search_escrows(query, 200)).size(), 1u);
  }
  // The os, app version, client ip, sealed value and created time are stored but not searched.
  for (const char* query : {"os-", "version-", "ip-", "sealed-", "1690000000"}) {
    SCOPED_TRACE(query);
    EXPECT_TRUE(hostnames(db->search_escrows(query, 200)).empty());
  }
}

TEST_F(Escrows, SearchReturnsTheNewestUpToTheLimit) {
  for (int i = 0; i < 5; ++i) {
    // (i * 7) % 5 runs 0, 2, 4, 1, 3. Hosts go in in that order, with received times 0 to 4 s past
    // the start. Newest first therefore gives h4, h3, h2: received time decides the order, not
    // insertion order.
    use_fake_clock(1'700'000'000 + (i * 7) % 5);  // received out of insertion order
    ASSERT_TRUE(db->insert_escrow(metadata("h" + std::to_string((i * 7) % 5)), "", "s").ok());
  }
  auto rows = db->search_escrows("", 3);
  ASSERT_TRUE(rows.ok());
  ASSERT_EQ(rows->size(), 3u);
  EXPECT_EQ((*rows)[0].hostname, "h4");
  EXPECT_EQ((*rows)[1].hostname, "h3");
  EXPECT_EQ((*rows)[2].hostname, "h2");
}

TEST_F(Escrows, OverlongPatternFailsOnlyWhenThereIsARowToCompare) {
  const std::string query(50'000, 'q');
  // With no rows, the pattern is never compared, so its length causes no error.
  auto none = db->search_escrows(query, 200);
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none->empty());

  ASSERT_TRUE(db->insert_escrow(metadata(), "", "s").ok());
  auto r = db->search_escrows(query, 200);
  ASSERT_FALSE(r.ok());
  // Wrapped in two % signs, the pattern is 50'002 characters long, which exceeds SQLite's default
  // LIKE pattern length limit of 50'000.
  EXPECT_EQ(r.error().message(), "LIKE or GLOB pattern too complex");
}

TEST_F(Escrows, StoredValueOfAnotherKindFailsTheWholeSearch) {
  ASSERT_TRUE(db->insert_escrow(metadata(), "", "s").ok());
  ASSERT_EQ(raw().exec("INSERT INTO escrow (volume_id, created_unix, received_unix, hostname, username, os, "
                       "device_label, device_model, device_serial, device_size, app_version, client_ip, sealed) "
                       "VALUES ('v', 'later', 0, '', '', '', '', '', '', 0, '', '', '')"),
            "");
  auto r = db->search_escrows("", 200);
  ASSERT_FALSE(r.ok());
  // The planted text 'later' in created_unix, column index 2, fails the whole search even though
  // the other row is valid.
  EXPECT_EQ(r.error().chain(), std::vector<std::string>{"Invalid column type Text at index: 2, name: created_unix"});
}

}  // namespace
}  // namespace velmor::test
