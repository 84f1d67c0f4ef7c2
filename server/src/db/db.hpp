// Db: the one SQLite connection of a process behind its lock, with the schema and every statement.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "db/row_fields.hpp"
#include "escrow.hpp"
#include "support/app_error.hpp"

struct sqlite3;

namespace velmor {

struct UserRow {
  std::string username;
  std::string pw_hash;
  std::string role;
};

struct AuditRow {
  std::int64_t id = 0;
  std::int64_t ts = 0;
  std::string actor;
  std::string action;
  std::string target;
  std::string detail;
  std::string ip;
};

// The columns of a listed audit row, in the order they are selected and written.
inline constexpr std::tuple kAuditRowFields{
    RowField{"id", &AuditRow::id},
    RowField{"ts", &AuditRow::ts},
    RowField{"actor", &AuditRow::actor},
    RowField{"action", &AuditRow::action},
    RowField{"target", &AuditRow::target},
    RowField{"detail", &AuditRow::detail},
    RowField{"ip", &AuditRow::ip},
};

struct EscrowRow {
  std::int64_t id = 0;
  std::string volume_id;
  std::int64_t created_unix = 0;
  std::int64_t received_unix = 0;
  std::string hostname;
  std::string username;
  std::string os;
  std::string device_label;
  std::string device_model;
  std::string device_serial;
  std::int64_t device_size = 0;
  std::string app_version;
  std::string client_ip;
};

// The columns of a searched escrow row, in the order they are selected and written; never the sealed
// text.
inline constexpr std::tuple kEscrowRowFields{
    RowField{"id", &EscrowRow::id},
    RowField{"volume_id", &EscrowRow::volume_id},
    RowField{"created_unix", &EscrowRow::created_unix},
    RowField{"received_unix", &EscrowRow::received_unix},
    RowField{"hostname", &EscrowRow::hostname},
    RowField{"username", &EscrowRow::username},
    RowField{"os", &EscrowRow::os},
    RowField{"device_label", &EscrowRow::device_label},
    RowField{"device_model", &EscrowRow::device_model},
    RowField{"device_serial", &EscrowRow::device_serial},
    RowField{"device_size", &EscrowRow::device_size},
    RowField{"app_version", &EscrowRow::app_version},
    RowField{"client_ip", &EscrowRow::client_ip},
};

// What a disclosure needs of one stored record.
struct StoredEscrow {
  std::string volume_id;
  std::string sealed;
};

// Whole seconds since 1970-01-01 UTC, fraction dropped.
std::int64_t now_unix();

// now_unix for a given instant. An instant before 1970 is outside what the system handles: a fault.
std::int64_t unix_seconds(std::chrono::system_clock::time_point t);

class Db {
 public:
  // Opens or creates the file and runs the schema script. Errors are storage errors.
  static AppResult<std::unique_ptr<Db>> open(const std::string& path);

  ~Db();
  Db(const Db&) = delete;
  Db& operator=(const Db&) = delete;

  AppResult<void> upsert_user(std::string_view username, std::string_view pw_hash, std::string_view role);
  AppResult<void> disable_user(std::string_view username);
  AppResult<std::optional<UserRow>> find_user(std::string_view username);
  AppResult<void> audit(std::string_view actor, std::string_view action, std::string_view target,
                        std::string_view detail, std::string_view ip);
  AppResult<std::vector<AuditRow>> list_audit(std::int64_t limit);

  AppResult<std::int64_t> insert_escrow(const EscrowMetadata& metadata, std::string_view client_ip,
                                        std::string_view sealed);
  AppResult<std::vector<EscrowRow>> search_escrows(std::string_view query, std::int64_t limit);
  AppResult<std::optional<StoredEscrow>> get_escrow(std::int64_t id);

 private:
  class Hold;
  friend struct DbTestAccess;

  explicit Db(sqlite3* connection);

  sqlite3* connection_;
  std::mutex lock_;
  bool broken_ = false;  // a fault unwound while the lock was held
  std::chrono::system_clock::time_point (*clock_)() = &std::chrono::system_clock::now;
};

}  // namespace velmor
