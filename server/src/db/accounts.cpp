// Operator accounts (table users) and the append-only audit log (table audit).
#include "db/db.hpp"
#include "db/hold.hpp"
#include "db/statement.hpp"

namespace velmor {
namespace {

// On a name that already exists, the stored hash and role are replaced and active is set back to
// 1, so an upsert also re-enables a disabled account; the three placeholders take username,
// pw_hash and role in that order.
constexpr const char* kUpsertUser =
    "INSERT INTO users (username, pw_hash, role, active) VALUES (?1,?2,?3,1)\n"
    "             ON CONFLICT(username) DO UPDATE SET pw_hash=excluded.pw_hash, role=excluded.role, active=1";
// The row is kept with active=0, so a later upsert_user of the same name brings it back.
constexpr const char* kDisableUser = "UPDATE users SET active=0 WHERE username=?1";
// Only active rows match, so a disabled account is found exactly as an unknown name is: no row.
constexpr const char* kFindUser = "SELECT username, pw_hash, role FROM users WHERE username=?1 AND active=1";
constexpr const char* kInsertAudit =
    "INSERT INTO audit (ts, actor, action, target, detail, ip) VALUES (?1,?2,?3,?4,?5,?6)";
// Newest first by id; the limit is bound as ?1, and SQLite treats a negative limit as no limit.
constexpr const char* kListAudit =
    "SELECT id, ts, actor, action, target, detail, ip FROM audit ORDER BY id DESC LIMIT ?1";
// Checked at compile time: kUserRowFields must name the selected columns in the same order, since
// read_row fills field i from column i.
static_assert(is_column_list(kUserRowFields, selected_columns(kFindUser)),
              "account rows are read in the order they are selected");
static_assert(is_column_list(kAuditRowFields, selected_columns(kListAudit)),
              "audit rows are read in the order they are selected");

}  // namespace

AppResult<void> Db::upsert_user(std::string_view username, std::string_view pw_hash, std::string_view role) {
  return run([&](Hold& hold) -> AppResult<void> {
    auto stmt = Statement::prepare(hold.connection(), kUpsertUser);
    if (!stmt) return err(std::move(stmt).error());
    if (auto r = stmt->bind_all(username, pw_hash, role); !r) return r;
    return stmt->run();
  });
}

AppResult<void> Db::disable_user(std::string_view username) {
  return run([&](Hold& hold) -> AppResult<void> {
    auto stmt = Statement::prepare(hold.connection(), kDisableUser);
    if (!stmt) return err(std::move(stmt).error());
    if (auto r = stmt->bind(1, username); !r) return r;
    return stmt->run();
  });
}

AppResult<std::optional<UserRow>> Db::find_user(std::string_view username) {
  return run([&](Hold& hold) -> AppResult<std::optional<UserRow>> {
    auto stmt = Statement::prepare(hold.connection(), kFindUser);
    if (!stmt) return err(std::move(stmt).error());
    if (auto r = stmt->bind(1, username); !r) return err(std::move(r).error());
    return read_row<UserRow>(*stmt, kUserRowFields);
  });
}

// The timestamp is read inside the operation from the Db's clock, so it is taken when the
// operation gets its turn, and entries written one after another get ids and times in that order.
AppResult<void> Db::audit(std::string_view actor, std::string_view action, std::string_view target,
                          std::string_view detail, std::string_view ip) {
  return run([&](Hold& hold) -> AppResult<void> {
    const std::int64_t ts = hold.now();
    auto stmt = Statement::prepare(hold.connection(), kInsertAudit);
    if (!stmt) return err(std::move(stmt).error());
    if (auto r = stmt->bind_all(ts, actor, action, target, detail, ip); !r) return r;
    return stmt->run();
  });
}

// The limit is passed to SQLite as given.
AppResult<std::vector<AuditRow>> Db::list_audit(std::int64_t limit) {
  return run([&](Hold& hold) -> AppResult<std::vector<AuditRow>> {
    auto stmt = Statement::prepare(hold.connection(), kListAudit);
    if (!stmt) return err(std::move(stmt).error());
    if (auto r = stmt->bind(1, limit); !r) return err(std::move(r).error());
    return read_rows<AuditRow>(*stmt, kAuditRowFields);
  });
}

}  // namespace velmor
