#include "db/row_fields.hpp"

#include <gtest/gtest.h>

#include <string>
#include <type_traits>

#include "db_fixture.hpp"

namespace velmor::test {
namespace {

using RowFields = DbTest;

// Every field of a row read through Db against the column of the field's name in the same stored row,
// read by a plain connection. The stored values differ from column to column, so a field bound to
// another column's member shows up.
template <class Row, class Fields>
void expect_each_field_holds_its_column(RawConnection raw, const std::string& table, const Row& row,
                                        const Fields& fields) {
  const std::string where = " FROM " + table + " WHERE id=" + std::to_string(row.id);
  for_each_field(fields, row, [&](std::string_view name, const auto& value) {
    SCOPED_TRACE(name);
    std::string text;
    if constexpr (std::is_same_v<std::decay_t<decltype(value)>, std::string>) {
      text = value;
    } else {
      text = std::to_string(value);
    }
    EXPECT_EQ(text, raw.query("SELECT " + std::string(name) + where));
  });
}

TEST_F(RowFields, EachSearchFieldHoldsTheColumnOfItsName) {
  ASSERT_EQ(raw().exec("INSERT INTO escrow (id, volume_id, created_unix, received_unix, hostname, username, os, "
                       "device_label, device_model, device_serial, device_size, app_version, client_ip, sealed) "
                       "VALUES (41, 'vol', -2, 3, 'host', 'user', 'os', 'label', 'model', 'serial', 5, 'version', "
                       "'ip', 'sealed')"),
            "");
  auto rows = db->search_escrows("", 10);
  ASSERT_TRUE(rows.ok()) << rows.error().report();
  ASSERT_EQ(rows->size(), 1u);
  expect_each_field_holds_its_column(raw(), "escrow", rows->front(), kEscrowRowFields);
}

TEST_F(RowFields, EachAuditFieldHoldsTheColumnOfItsName) {
  ASSERT_EQ(raw().exec("INSERT INTO audit (id, ts, actor, action, target, detail, ip) "
                       "VALUES (77, -9, 'actor', 'action', 'target', 'detail', 'ip')"),
            "");
  auto rows = db->list_audit(10);
  ASSERT_TRUE(rows.ok()) << rows.error().report();
  ASSERT_EQ(rows->size(), 1u);
  expect_each_field_holds_its_column(raw(), "audit", rows->front(), kAuditRowFields);
}

}  // namespace
}  // namespace velmor::test
