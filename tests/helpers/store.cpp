/*
 * Opens an existing database read-write, never creating it, so a wrong path fails at once; the
 * busy timeout lets statements wait up to 5 s while the server holds a lock.
 */
#include "helpers/store.hpp"

#include <sqlite3.h>

#include <stdexcept>

namespace velmor::test {

Store::Store(const std::filesystem::path& path) {
  if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
    // sqlite3_open_v2 can hand back a handle even when it fails, and it must still be closed.
    sqlite3_close(db_);
    throw std::runtime_error("cannot open " + path.string());
  }
  sqlite3_busy_timeout(db_, 5000);
}

Store::~Store() { sqlite3_close(db_); }

Rows Store::query(const std::string& sql) const {
  sqlite3_stmt* stmt = nullptr;
  // Only the first statement of `sql` is prepared; exec runs a whole script.
  if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
    throw std::runtime_error(sqlite3_errmsg(db_));
  }
  Rows rows;
  while (sqlite3_step(stmt) == SQLITE_ROW) {
    auto& row = rows.emplace_back();
    for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
      const auto* text = sqlite3_column_text(stmt, i);
      row.emplace_back(text ? reinterpret_cast<const char*>(text) : "");
    }
  }
  sqlite3_finalize(stmt);
  return rows;
}

void Store::exec(const std::string& sql) const {
  if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) {
    throw std::runtime_error(sqlite3_errmsg(db_));
  }
}

}  // namespace velmor::test
