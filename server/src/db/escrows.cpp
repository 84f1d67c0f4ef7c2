// Escrow records (table escrow): stored once per accepted upload, never changed.
#include <sqlite3.h>

#include "db/db.hpp"
#include "db/escrow_query.hpp"
#include "db/hold.hpp"
#include "db/statement.hpp"

namespace velmor {

// ESCROW_COLUMNS is pasted into the search statement, so this check ties the search's column order
// to kEscrowRowFields.
static_assert(is_column_list(kEscrowRowFields, ESCROW_COLUMNS), "search rows are read in the order they are selected");

// Built once, on first use, as a function-local static; the reference stays valid for the life of
// the process, so its c_str can be handed to prepare.
const std::string& search_escrows_sql() {
  // ?1 is the raw query: when it is empty the first condition matches every row. Otherwise ?2, the
  // escaped pattern, is matched against six text columns. The sealed column is never selected, and
  // ?3 caps the row count.
  static const std::string sql =
      "SELECT " + std::string(ESCROW_COLUMNS) + " FROM escrow\n" +
      "             WHERE ?1 = '' OR volume_id LIKE ?2 ESCAPE '\\' OR hostname LIKE ?2 ESCAPE '\\'\n"
      "                OR username LIKE ?2 ESCAPE '\\' OR device_serial LIKE ?2 ESCAPE '\\'\n"
      "                OR device_label LIKE ?2 ESCAPE '\\' OR device_model LIKE ?2 ESCAPE '\\'\n"
      "             ORDER BY received_unix DESC LIMIT ?3";
  return sql;
}

namespace {

constexpr const char* kInsertEscrow =
    "INSERT INTO escrow (volume_id, created_unix, received_unix, hostname, username, os,\n"
    "               device_label, device_model, device_serial, device_size, app_version, client_ip, sealed)\n"
    "             VALUES (?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11,?12,?13)";
constexpr const char* kGetEscrow = "SELECT volume_id, sealed FROM escrow WHERE id=?1";
static_assert(is_column_list(kStoredEscrowFields, selected_columns(kGetEscrow)),
              "a disclosure's record is read in the order it is selected");

// Unsigned values keep their 64 bits; those above the signed range come back negative.
std::int64_t same_bits(std::uint64_t value) { return static_cast<std::int64_t>(value); }
}  // namespace

// Each \, % or _ in the query gets a backslash, which the statement's ESCAPE clause turns back
// into a literal character: "a_b" becomes "%a\_b%". An empty query gives "%%".
std::string like_pattern(std::string_view query) {
  std::string pattern = "%";
  pattern.reserve(query.size() + 2);
  for (char c : query) {
    if (c == '\\' || c == '%' || c == '_') pattern += '\\';
    pattern += c;
  }
  pattern += '%';
  return pattern;
}

// The volume id is formatted before run, on the caller's thread; the lambda captures it by
// reference, which holds because run returns only after the lambda has finished.
AppResult<std::int64_t> Db::insert_escrow(const EscrowMetadata& metadata, std::string_view client_ip,
                                          std::string_view sealed) {
  // Only what needs the connection runs on the storage thread.
  const std::string volume_id = uuid_to_string(metadata.volume_id);
  return run([&](Hold& hold) -> AppResult<std::int64_t> {
    const std::int64_t received_unix = hold.now();
    auto stmt = Statement::prepare(hold.connection(), kInsertEscrow);
    if (!stmt) return err(std::move(stmt).error());
    // The arguments follow ?1 to ?13 of kInsertEscrow. The unsigned created_unix and device_size
    // pass through same_bits, so a value above the signed 64-bit range is stored as a negative
    // number.
    auto bound =
        stmt->bind_all(std::string_view(volume_id), same_bits(metadata.created_unix), received_unix,
                       std::string_view(metadata.hostname), std::string_view(metadata.username),
                       std::string_view(metadata.os), std::string_view(metadata.device_label),
                       std::string_view(metadata.device_model), std::string_view(metadata.device_serial),
                       same_bits(metadata.device_size), std::string_view(metadata.app_version), client_ip, sealed);
    if (!bound) return err(std::move(bound).error());
    if (auto r = stmt->run(); !r) return err(std::move(r).error());
    // Read on the same connection within the same turn, so no other insert can run between the
    // step and this call, and the id is this row's.
    return static_cast<std::int64_t>(sqlite3_last_insert_rowid(hold.connection()));
  });
}

AppResult<std::vector<EscrowRow>> Db::search_escrows(std::string_view query, std::int64_t limit) {
  // The pattern is built outside run, so the storage thread does only the database work.
  const std::string pattern = like_pattern(query);
  return run([&](Hold& hold) -> AppResult<std::vector<EscrowRow>> {
    auto stmt = Statement::prepare(hold.connection(), search_escrows_sql().c_str());
    if (!stmt) return err(std::move(stmt).error());
    if (auto r = stmt->bind_all(query, std::string_view(pattern), limit); !r) return err(std::move(r).error());
    return read_rows<EscrowRow>(*stmt, kEscrowRowFields);
  });
}

// This is the one read that returns the sealed text. An unknown id gives an empty optional rather
// than an error.
AppResult<std::optional<StoredEscrow>> Db::get_escrow(std::int64_t id) {
  return run([&](Hold& hold) -> AppResult<std::optional<StoredEscrow>> {
    auto stmt = Statement::prepare(hold.connection(), kGetEscrow);
    if (!stmt) return err(std::move(stmt).error());
    if (auto r = stmt->bind(1, id); !r) return err(std::move(r).error());
    return read_row<StoredEscrow>(*stmt, kStoredEscrowFields);
  });
}

}  // namespace velmor
