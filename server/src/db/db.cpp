// Placeholder until the storage work lands; replaced wholesale.
#include "db/db.hpp"

#include <ctime>

namespace velmor {
namespace {
AppError todo() { return AppError("not implemented"); }
}  // namespace
std::int64_t now_unix() { return static_cast<std::int64_t>(std::time(nullptr)); }
AppResult<std::unique_ptr<Db>> Db::open(const std::string&) { return err(todo()); }
Db::Db(sqlite3* connection) : connection_(connection) {}
Db::~Db() = default;
AppResult<void> Db::upsert_user(std::string_view, std::string_view, std::string_view) { return err(todo()); }
AppResult<void> Db::disable_user(std::string_view) { return err(todo()); }
AppResult<std::optional<UserRow>> Db::find_user(std::string_view) { return err(todo()); }
AppResult<void> Db::audit(std::string_view, std::string_view, std::string_view, std::string_view, std::string_view) {
  return err(todo());
}
AppResult<std::vector<AuditRow>> Db::list_audit(std::int64_t) { return err(todo()); }
AppResult<std::int64_t> Db::insert_escrow(const EscrowMetadata&, std::string_view, std::string_view) {
  return err(todo());
}
AppResult<std::vector<EscrowRow>> Db::search_escrows(std::string_view, std::int64_t) { return err(todo()); }
AppResult<std::optional<StoredEscrow>> Db::get_escrow(std::int64_t) { return err(todo()); }
}  // namespace velmor
