/*
 * Wraps SQLite's prepare, bind, step and column calls so that each failure returns an AppError.
 * That error is built from the connection's message, or for column reads from the column's index,
 * name and storage class.
 */
#include "db/statement.hpp"

#include <sqlite3.h>

#include "db/sqlite_error.hpp"
#include "support/text.hpp"

namespace velmor {
namespace {

// Names the storage class for column type errors; SQLITE_NULL falls to the default.
std::string_view storage_class_name(int type) {
  switch (type) {
    case SQLITE_INTEGER: return "Integer";
    case SQLITE_FLOAT: return "Real";
    case SQLITE_TEXT: return "Text";
    case SQLITE_BLOB: return "Blob";
    default: return "Null";
  }
}

}  // namespace

AppResult<Statement> Statement::prepare(sqlite3* db, const char* sql, const char** tail) {
  sqlite3_stmt* stmt = nullptr;
  const char* rest = nullptr;
  // A length of -1 reads up to the NUL. When the text holds no statement, the prepare succeeds
  // with stmt left null, which gives an empty Statement.
  const int rc = sqlite3_prepare_v3(db, sql, -1, 0, &stmt, &rest);
  if (rc != SQLITE_OK) {
    // On failure stmt is null or must be discarded; finalizing a null pointer does nothing.
    sqlite3_finalize(stmt);
    return err(prepare_error(db, rc, sql));
  }
  if (tail != nullptr) *tail = rest;
  return Statement(db, stmt);
}

Statement::~Statement() { sqlite3_finalize(stmt_); }

AppResult<void> Statement::bind(int index, std::int64_t value) {
  const int rc = sqlite3_bind_int64(stmt_, index, value);
  if (rc != SQLITE_OK) return err(storage_error(db_, rc));
  return {};
}

AppResult<void> Statement::bind(int index, std::string_view text) {
  // An empty view may have no data pointer at all, which SQLite would bind as NULL.
  const char* data = text.empty() ? "" : text.data();
  // SQLITE_STATIC makes SQLite keep the pointer, not a copy, so the caller's text must stay valid
  // until the parameter is bound again or the statement is finalized.
  const int rc = sqlite3_bind_text64(stmt_, index, data, text.size(), SQLITE_STATIC, SQLITE_UTF8);
  if (rc != SQLITE_OK) return err(storage_error(db_, rc));
  return {};
}

AppResult<bool> Statement::step() {
  const int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return err(storage_error(db_, rc));
}

AppResult<void> Statement::run() {
  auto r = step();
  if (!r) return err(std::move(r).error());
  // A row here means the statement yields rows, which counts as an error; the statement is left
  // unfinished.
  if (*r) return err(AppError("statement returned a row where none was expected"));
  return {};
}

AppResult<std::int64_t> Statement::column_int(int index) {
  const int type = sqlite3_column_type(stmt_, index);
  // No conversion takes place: a NULL or REAL in the column fails instead of reading as a number.
  if (type != SQLITE_INTEGER) return err(column_type_error(index, type));
  return static_cast<std::int64_t>(sqlite3_column_int64(stmt_, index));
}

AppResult<std::string> Statement::column_text(int index) {
  const int type = sqlite3_column_type(stmt_, index);
  if (type != SQLITE_TEXT) return err(column_type_error(index, type));
  const auto* text = sqlite3_column_text(stmt_, index);
  // The byte count is taken after the text, so it is the UTF-8 length of that same text.
  const auto size = static_cast<std::size_t>(sqlite3_column_bytes(stmt_, index));
  const std::string_view value(reinterpret_cast<const char*>(text), size);
  if (!is_valid_utf8(value)) {
    return err(
        AppError("Conversion error from type Text at index: " + std::to_string(index) + ", invalid utf-8 sequence"));
  }
  return std::string(value);
}

AppError Statement::column_type_error(int index, int type) const {
  const char* name = sqlite3_column_name(stmt_, index);
  std::string message = "Invalid column type ";
  message += storage_class_name(type);
  message += " at index: " + std::to_string(index) + ", name: ";
  // sqlite3_column_name may return null, for example when memory runs out; the name is left empty
  // then.
  message += name != nullptr ? name : "";
  return AppError(std::move(message));
}

}  // namespace velmor
