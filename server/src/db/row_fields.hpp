// Row fields: a row type read from the database lists its fields once, in column order, each as its
// column's name and the member it fills. Reading a result row and writing the row out as JSON both walk
// that one list, so they cannot disagree on names or order.
#pragma once

#include <string_view>
#include <tuple>

namespace velmor {

template <class Row, class Value>
struct RowField {
  std::string_view name;  // the column's name, also the key under which the row is written out
  Value Row::*member;
};

template <class Row, class Value>
RowField(std::string_view, Value Row::*) -> RowField<Row, Value>;

// Calls visit(name, value) for each field of `row` in list order; `value` is const when `row` is.
template <class Fields, class Row, class Visit>
constexpr void for_each_field(const Fields& fields, Row& row, Visit&& visit) {
  std::apply([&](const auto&... field) { (visit(field.name, row.*field.member), ...); }, fields);
}

// Whether `list` is the fields' names in list order, separated by ", ": the column list of a
// statement whose rows are read into the fields. A constant expression, so that a statement can be
// checked against the list when it is compiled.
template <class Fields>
constexpr bool is_column_list(const Fields& fields, std::string_view list) {
  bool matches = true;
  bool first = true;
  const auto take = [&](std::string_view name) {
    if (!first) {
      if (!list.starts_with(", ")) return false;
      list.remove_prefix(2);
    }
    first = false;
    if (!list.starts_with(name)) return false;
    list.remove_prefix(name.size());
    return true;
  };
  std::apply([&](const auto&... field) { ((matches = matches && take(field.name)), ...); }, fields);
  return matches && list.empty();
}

// The column list of a "SELECT <columns> FROM ..." statement.
constexpr std::string_view selected_columns(std::string_view sql) {
  constexpr std::string_view kSelect = "SELECT ";
  if (!sql.starts_with(kSelect)) return {};
  sql.remove_prefix(kSelect.size());
  return sql.substr(0, sql.find(" FROM "));
}

}  // namespace velmor
