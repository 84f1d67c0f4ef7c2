#include "db/db.hpp"

#include <sqlite3.h>

#include <system_error>

#include "db/hold.hpp"
#include "db/owner_only_vfs.hpp"
#include "db/schema.hpp"
#include "db/sqlite_error.hpp"
#include "db/statement.hpp"
#include "platform/os_error.hpp"
#include "support/fault.hpp"

namespace velmor {
namespace {

constexpr int kOpenFlags =
    SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_EXRESCODE;
constexpr int kBusyTimeoutMs = 5000;
constexpr std::string_view kNoStorageThread = "Failed starting the storage thread: ";
constexpr const char* kBrokenByFault = "database connection broken by an earlier fault";

// The journal-mode pragma answers with a row; it is not examined, so a file that cannot switch to
// write-ahead logging keeps its mode without an error.
AppResult<void> run_schema(sqlite3* db) {
  const char* rest = SCHEMA.data();
  while (*rest != '\0') {
    const char* tail = nullptr;
    auto stmt = Statement::prepare(db, rest, &tail);
    if (!stmt) return err(std::move(stmt).error());
    if (stmt->empty()) break;
    if (auto r = stmt->step(); !r) return err(std::move(r).error());
    rest = tail;
  }
  return {};
}

}  // namespace

std::int64_t unix_seconds(std::chrono::system_clock::time_point t) {
  const auto since_epoch = t.time_since_epoch();
  if (since_epoch < std::chrono::system_clock::duration::zero()) fault("system time is before 1970-01-01");
  return std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count();
}

std::int64_t now_unix() { return unix_seconds(std::chrono::system_clock::now()); }

AppResult<std::unique_ptr<Db>> Db::open(const std::string& path) {
  if (const auto nul = path.find('\0'); nul != std::string::npos) {
    return err(AppError("nul byte found in provided data at position: " + std::to_string(nul)));
  }
  sqlite3* opened = nullptr;
  const int rc = sqlite3_open_v2(path.c_str(), &opened, kOpenFlags, owner_only_vfs());
  Connection connection(opened);
  if (rc != SQLITE_OK) {
    AppError error = storage_error(opened, rc);
    if ((rc & 0xff) == SQLITE_CANTOPEN) error = storage_error(error.message() + ": " + path, rc);
    return err(std::move(error));
  }
  // SQLite opens a file it may not write read-only without a word, and on a database that already
  // has its schema nothing below would write. Such a database could serve nothing but failures, so
  // it is refused here, with the error that SQLite gives any write to it.
  if (sqlite3_db_readonly(opened, "main") == 1) {
    return err(storage_error(sqlite3_errstr(SQLITE_READONLY), SQLITE_READONLY));
  }
  if (const int brc = sqlite3_busy_timeout(opened, kBusyTimeoutMs); brc != SQLITE_OK) {
    return err(storage_error(opened, brc));
  }
  if (auto r = run_schema(opened); !r) return err(std::move(r).error());
  try {
    return std::unique_ptr<Db>(new Db(std::move(connection)));
  } catch (const std::system_error& e) {
    return err(AppError(std::string(kNoStorageThread) + os_error_text(e.code().value())));
  }
}

// Every statement is finalized before its operation returns, so the close cannot be refused.
void Db::CloseConnection::operator()(sqlite3* connection) const noexcept { sqlite3_close(connection); }

Db::Hold::Hold(Db& db) : db_(db), scope_(db.break_on_fault_, kBrokenByFault) {}

}  // namespace velmor
