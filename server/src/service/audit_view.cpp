/*
 * Serves the audit log listing: it requires a session whose role is admin, fetches at most
 * kAuditLimit rows from the database and returns them as JSON rows.
 */
#include "service/audit_view.hpp"

#include "service/json_answer.hpp"
#include "service/json_rows.hpp"
#include "service/session_check.hpp"

namespace velmor::service {
namespace {

constexpr std::int64_t kAuditLimit = 500;
constexpr std::string_view kAdminRole = "admin";
constexpr std::string_view kMsgAdminsOnly = "riservato agli amministratori";
constexpr std::string_view kMsgFailed = "errore";

}  // namespace

Response handle_audit_list(const RequestContext& ctx) {
  AppState& state = *ctx.state;
  // A failed session check already carries its error response, which is returned unchanged.
  auto session = require_session(state, ctx.headers, PortalHeader::optional);
  if (!session) return std::move(session).error();
  if (session->role != kAdminRole) return json_error(403, kMsgAdminsOnly);

  auto rows = state.db->list_audit(kAuditLimit);
  // A database failure is reported only as a generic 500.
  if (!rows) return json_error(500, kMsgFailed);

  return rows_response(std::move(*rows), kAuditRowFields);
}

}  // namespace velmor::service
