/*
 * Answers the audit listing, for admins only: a valid session whose role is "admin" gets up to
 * kAuditLimit database audit rows as a JSON array, one object per row; other roles get 403.
 */
#include "web/audit_view.hpp"

#include <nlohmann/json.hpp>

#include "web/request.hpp"
#include "web/session.hpp"

namespace velmor::web {
namespace {

constexpr std::int64_t kAuditLimit = 500;
constexpr std::string_view kAdminRole = "admin";
constexpr std::string_view kMsgAdminsOnly = "riservato agli amministratori";
constexpr std::string_view kMsgFailed = "errore";

}  // namespace

Response handle_audit_list(const RequestContext& ctx) {
  AppState& state = *ctx.state;
  auto session = require_session(state, ctx.headers, false);
  // Without a usable session, the error answer built by require_session is returned as is.
  if (!session) return std::move(session).error();
  if (session->role != kAdminRole) return json_error(403, kMsgAdminsOnly);

  auto rows = state.db->list_audit(kAuditLimit);
  if (!rows) return json_error(500, kMsgFailed);

  // ordered_json keeps each object's keys in insertion order, so every entry lists id first and ip
  // last.
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const AuditRow& row : *rows) {
    list.push_back({
        {"id", row.id},
        {"ts", row.ts},
        {"actor", row.actor},
        {"action", row.action},
        {"target", row.target},
        {"detail", row.detail},
        {"ip", row.ip},
    });
  }
  return json_response(200, list.dump());
}

}  // namespace velmor::web
