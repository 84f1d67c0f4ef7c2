// One prepared SQLite statement, finalized when it goes out of scope. Every failure comes back as a
// storage error; column readers refuse a value of another storage class than the field expects.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/row_fields.hpp"
#include "support/app_error.hpp"

struct sqlite3;
struct sqlite3_stmt;

namespace velmor {

class Statement {
 public:
  // Prepares the first statement of `sql`, which must be NUL-terminated. When `tail` is given it
  // receives the text after that statement. A text holding only blanks and comments yields an empty
  // Statement.
  static AppResult<Statement> prepare(sqlite3* db, const char* sql, const char** tail = nullptr);

  Statement(Statement&& other) noexcept : db_(other.db_), stmt_(other.stmt_) { other.stmt_ = nullptr; }
  Statement& operator=(Statement&&) = delete;
  Statement(const Statement&) = delete;
  ~Statement();

  bool empty() const noexcept { return stmt_ == nullptr; }

  // Parameters are numbered from 1. Texts are bound as UTF-8 and never as NULL.
  AppResult<void> bind(int index, std::int64_t value);
  AppResult<void> bind(int index, std::string_view text);

  // Binds the values to ?1, ?2, ... in order; the first failure ends the binding.
  template <class... Values>
  AppResult<void> bind_all(const Values&... values) {
    AppResult<void> result;
    int index = 0;
    (void)((result = bind(++index, values), result.ok()) && ...);
    return result;
  }

  // true: a row is ready; false: the statement has finished.
  AppResult<bool> step();
  // Runs a statement that must finish without yielding a row.
  AppResult<void> run();

  // Columns are numbered from 0.
  AppResult<std::int64_t> column_int(int index);
  AppResult<std::string> column_text(int index);

 private:
  Statement(sqlite3* db, sqlite3_stmt* stmt) : db_(db), stmt_(stmt) {}
  AppError column_type_error(int index, int type) const;

  sqlite3* db_;
  sqlite3_stmt* stmt_;
};

// Reads the columns of the current row into fields, one column after the other from column 0. After
// the first failure it reads nothing more; finish() reports that failure.
class RowReader {
 public:
  explicit RowReader(Statement& stmt) : stmt_(stmt) {}

  RowReader& operator()(std::int64_t& field) { return read(field, &Statement::column_int); }
  RowReader& operator()(std::string& field) { return read(field, &Statement::column_text); }

  AppResult<void> finish() {
    if (failure_) return err(std::move(*failure_));
    return {};
  }

 private:
  template <class T>
  RowReader& read(T& field, AppResult<T> (Statement::*column)(int)) {
    if (failure_) return *this;
    auto value = (stmt_.*column)(index_++);
    if (value) {
      field = std::move(*value);
    } else {
      failure_ = std::move(value).error();
    }
    return *this;
  }

  Statement& stmt_;
  int index_ = 0;
  std::optional<AppError> failure_;
};

// Steps the statement once: no row gives nothing, a row fills one Row from its columns, from column 0,
// in list order.
template <class Row, class Fields>
AppResult<std::optional<Row>> read_row(Statement& stmt, const Fields& fields) {
  auto more = stmt.step();
  if (!more) return err(std::move(more).error());
  if (!*more) return std::optional<Row>();
  Row row;
  RowReader read(stmt);
  for_each_field(fields, row, [&](std::string_view, auto& value) { read(value); });
  if (auto r = read.finish(); !r) return err(std::move(r).error());
  return std::optional<Row>(std::move(row));
}

// Steps the statement to its end; the columns of each row, from column 0, fill the fields of one Row in
// list order. The first failure fails the whole reading.
template <class Row, class Fields>
AppResult<std::vector<Row>> read_rows(Statement& stmt, const Fields& fields) {
  std::vector<Row> rows;
  for (;;) {
    auto row = read_row<Row>(stmt, fields);
    if (!row) return err(std::move(row).error());
    if (!*row) return rows;
    rows.push_back(std::move(**row));
  }
}

}  // namespace velmor
