/*
 * Compares json_rows with an nlohmann dump of the same rows. Both are built through
 * for_each_field, so they visit the field list in one order. The audit and escrow rows carry texts
 * that meet every escape, plus the extreme 64-bit integers. A second test checks that json_rows
 * takes its rows by value and releases the moved-from vector's storage.
 */
#include "service/json_rows.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "db/db.hpp"

namespace velmor::service {
namespace {

// The oracle: the same rows as an nlohmann document, dumped compactly.
template <class Row, class Fields>
std::string dumped(const std::vector<Row>& rows, const Fields& fields) {
  // ordered_json keeps keys in insertion order, so the oracle's keys follow the field list just as
  // json_rows writes them.
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const Row& row : rows) {
    nlohmann::ordered_json& object = list.emplace_back(nlohmann::ordered_json::object());
    for_each_field(fields, row, [&](std::string_view name, const auto& value) { object[std::string(name)] = value; });
  }
  return list.dump();
}

// Bytes 0 to 31, every one of which a JSON string must escape.
std::string every_control_byte() {
  std::string text;
  for (int c = 0; c < 0x20; ++c) text += static_cast<char>(c);
  return text;
}

constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();

// Texts that every escape of the writer meets, and texts that need none.
const std::vector<std::string> kAwkwardTexts = {
    "",
    every_control_byte(),
    "\"",
    "\\",
    "a\"b\\c/d",
    "\x7f",
    "è € 𝄞 ü",
    "riga\r\nseguente\tcol\bf\f",
    std::string(1, '\0') + "dopo lo zero",
    "PC-" + std::string(20000, 'x'),
    // Escapes all through a long text: the answer outgrows the room reserved for the rows as they are.
    [] {
      // 4000 repeats of the 32 control bytes, a quote, a backslash and a two-byte letter, so the
      // escaped answer grows far past the raw text's length.
      std::string text;
      for (int i = 0; i < 4000; ++i) text += every_control_byte() + "\"\\è";
      return text;
    }(),
};

TEST(JsonRows, WritesExactlyWhatNlohmannDumps) {
  std::vector<AuditRow> audit;
  std::int64_t id = 0;
  for (const std::string& text : kAwkwardTexts) {
    audit.push_back({++id, 1700000000, text, "upload", "3f2504e0-4f89-11d3-9a0c-0305e82c3301", text, "127.0.0.1"});
  }
  // Pairs each extreme with its bitwise complement, so kMin meets kMax and -1 meets 0, putting
  // both signs in both number fields of one row.
  for (const std::int64_t number : {kMin, kMin + 1, std::int64_t{-1}, std::int64_t{0}, std::int64_t{9}, kMax}) {
    audit.push_back({number, ~number, "", "", "", "", ""});
  }

  std::vector<EscrowRow> escrows;
  for (const std::string& text : kAwkwardTexts) {
    EscrowRow row;
    row.id = ++id;
    row.volume_id = "00000000-0000-4000-8000-000000000001";
    // A negative number of seconds checks that signed values keep their minus sign.
    row.created_unix = -86400;
    row.received_unix = 1700000000;
    row.hostname = text;
    row.username = text;
    row.os = "Windows 11 Pro 23H2";
    row.device_label = text;
    row.device_model = "Samsung SSD 980";
    row.device_serial = "S64ANX0T000001";
    row.device_size = kMax;
    row.app_version = "2.4.1";
    row.client_ip = "::1";
    escrows.push_back(std::move(row));
  }

  struct AuditCase {
    const char* name;
    std::vector<AuditRow> rows;
  };
  const std::vector<AuditCase> audit_cases = {
      {"no rows", {}},
      {"one row", {audit.front()}},
      {"every awkward text and number", audit},
  };
  for (const auto& c : audit_cases) {
    SCOPED_TRACE(c.name);
    // json_rows consumes its argument, so a copy is moved in and c.rows stays intact for the
    // oracle.
    std::vector<AuditRow> rows = c.rows;
    EXPECT_EQ(json_rows(std::move(rows), kAuditRowFields), dumped(c.rows, kAuditRowFields));
  }

  struct EscrowCase {
    const char* name;
    std::vector<EscrowRow> rows;
  };
  const std::vector<EscrowCase> escrow_cases = {
      {"no rows", {}},
      {"one row", {escrows.front()}},
      {"every awkward text", escrows},
  };
  for (const auto& c : escrow_cases) {
    SCOPED_TRACE(c.name);
    std::vector<EscrowRow> rows = c.rows;
    EXPECT_EQ(json_rows(std::move(rows), kEscrowRowFields), dumped(c.rows, kEscrowRowFields));
  }
}

TEST(JsonRows, LetsTheRowsGo) {
  std::vector<AuditRow> rows(3, AuditRow{1, 2, std::string(1000, 'a'), "b", "c", "d", "e"});
  const std::string text = json_rows(std::move(rows), kAuditRowFields);
  EXPECT_TRUE(text.starts_with(R"([{"id":1,"ts":2,"actor":"aaa)"));
  // Empty with zero capacity afterwards: json_rows took the rows' storage rather than leaving it
  // with the caller.
  EXPECT_TRUE(rows.empty());
  EXPECT_EQ(rows.capacity(), 0u);
}

}  // namespace
}  // namespace velmor::service
