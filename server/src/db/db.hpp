// Db: the one SQLite connection of a process, the queue through which its operations reach it one at a
// time, the schema and every statement.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "db/row_fields.hpp"
#include "db/storage_thread.hpp"
#include "escrow.hpp"
#include "support/app_error.hpp"
#include "support/guarded.hpp"

struct sqlite3;

namespace velmor {

struct UserRow {
  std::string username;
  std::string pw_hash;
  std::string role;
};

// The columns of an account row, in the order they are selected.
inline constexpr std::tuple kUserRowFields{
    RowField{"username", &UserRow::username},
    RowField{"pw_hash", &UserRow::pw_hash},
    RowField{"role", &UserRow::role},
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
    RowField{"id", &AuditRow::id},         RowField{"ts", &AuditRow::ts},         RowField{"actor", &AuditRow::actor},
    RowField{"action", &AuditRow::action}, RowField{"target", &AuditRow::target}, RowField{"detail", &AuditRow::detail},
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

// The columns of a stored record read for a disclosure, in the order they are selected.
inline constexpr std::tuple kStoredEscrowFields{
    RowField{"volume_id", &StoredEscrow::volume_id},
    RowField{"sealed", &StoredEscrow::sealed},
};

// Whole seconds since 1970-01-01 UTC, fraction dropped.
std::int64_t now_unix();

// now_unix for a given instant. An instant before 1970 is outside what the system handles: a fault.
std::int64_t unix_seconds(std::chrono::system_clock::time_point t);

// Operations run one at a time, in the order in which they were called, and each returns once its
// statement has finished (a write is committed). One called while the connection is idle runs on its
// caller's thread; those called meanwhile wait in a queue that the Db's storage thread works off back
// to back, so that the connection never waits for a caller's thread to wake while work is queued.
// Whatever thread runs an operation, what it throws (an internal fault) reaches its caller.
class Db {
 public:
  // Opens or creates the file, runs the schema script and starts the storage thread. Errors are
  // storage errors, or the system's refusal of a thread.
  static AppResult<std::unique_ptr<Db>> open(const std::string& path);

  // Ends the storage thread, then closes the connection.
  ~Db() = default;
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
  struct CloseConnection {
    void operator()(sqlite3* connection) const noexcept;
  };
  using Connection = std::unique_ptr<sqlite3, CloseConnection>;

  explicit Db(Connection connection) : connection_(std::move(connection)) {}

  // Runs op(Hold&) in its turn and returns its result (in db/hold.hpp).
  template <class Op>
  auto run(Op&& op);

  Connection connection_;
  // The fields below and the connection are used by the operation whose turn it is only.
  BreakOnFault break_on_fault_;  // broken once a fault unwinds through an operation
  std::chrono::system_clock::time_point (*clock_)() = &std::chrono::system_clock::now;
  // Last: started once the rest is in place, and ended before the connection closes.
  StorageThread storage_;
};

}  // namespace velmor
