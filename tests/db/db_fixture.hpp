// Shared set-up of the storage tests: a database file in a fresh directory, a second plain SQLite
// connection to the same file, and a settable clock for the Db.
#pragma once

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>

#include "db/db.hpp"
#include "helpers/process.hpp"

namespace velmor {

struct DbTestAccess {
  static void set_clock(Db& db, std::chrono::system_clock::time_point (*clock)()) { db.clock_ = clock; }
  static StorageThread& storage(Db& db) { return db.storage_; }
};

namespace test {

// The instant the fake clock shows, in nanoseconds since 1970.
inline std::int64_t fake_clock_ns = 0;
inline std::chrono::system_clock::time_point fake_clock() {
  return std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::nanoseconds(fake_clock_ns)));
}

// A plain connection to a database file, as any other client of the file would use it.
class RawConnection {
 public:
  explicit RawConnection(const std::string& path) {
    if (sqlite3_open(path.c_str(), &db_) != SQLITE_OK) throw std::runtime_error(sqlite3_errmsg(db_));
  }
  ~RawConnection() { sqlite3_close(db_); }
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;

  // Runs SQL; returns "" on success, else SQLite's message.
  std::string exec(const std::string& sql) {
    char* message = nullptr;
    if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &message) == SQLITE_OK) return "";
    std::string text = message != nullptr ? message : "?";
    sqlite3_free(message);
    return text;
  }

  // The first column of the first row as text ("" when there is no row).
  std::string query(const std::string& sql) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) return sqlite3_errmsg(db_);
    std::string value;
    if (sqlite3_step(stmt) == SQLITE_ROW && sqlite3_column_text(stmt, 0) != nullptr) {
      value = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
    }
    sqlite3_finalize(stmt);
    return value;
  }

  sqlite3* handle() const { return db_; }

 private:
  sqlite3* db_ = nullptr;
};

class DbTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = Db::open(path());
    ASSERT_TRUE(opened.ok()) << opened.error().report();
    db = std::move(*opened);
  }

  std::string path() const { return (dir / "velmor-escrow.db").string(); }
  RawConnection raw() const { return RawConnection(path()); }
  void use_fake_clock(std::int64_t seconds) {
    fake_clock_ns = seconds * 1'000'000'000;
    DbTestAccess::set_clock(*db, &fake_clock);
  }

  TempDir dir;
  std::unique_ptr<Db> db;
};

}  // namespace test
}  // namespace velmor
