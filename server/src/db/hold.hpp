// Db::Hold: the Db lock held for one operation. A lock that an internal fault unwound through stays
// broken, and every later operation faults as soon as it has taken the lock, without touching the
// database: the fault may have left the connection mid-statement.
#pragma once

#include <exception>
#include <mutex>

#include "db/db.hpp"

namespace velmor {

class Db::Hold {
 public:
  explicit Hold(Db& db);
  ~Hold();
  Hold(const Hold&) = delete;
  Hold& operator=(const Hold&) = delete;

  sqlite3* connection() const noexcept { return db_.connection_; }
  // now_unix from the Db's clock; called only while the lock is held.
  std::int64_t now() const { return unix_seconds(db_.clock_()); }

 private:
  Db& db_;
  std::unique_lock<std::mutex> lock_;
  int exceptions_on_entry_;
};

}  // namespace velmor
