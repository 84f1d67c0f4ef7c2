/*
 * Turns the session store's verdict into the HTTP refusal the caller sends back. The header and
 * cookie checks run before the store is touched. The account reader handed to the store looks the
 * user up through the database.
 */
#include "service/session_check.hpp"

#include "service/json_answer.hpp"
#include "service/session_cookie.hpp"
#include "transport/header_text.hpp"

namespace velmor::service {
namespace {

constexpr std::string_view kMsgLoginRequired = "accesso richiesto";
constexpr std::string_view kMsgSessionExpired = "sessione scaduta";
constexpr std::string_view kMsgAccountUnread = "errore";

}  // namespace

bool has_portal_header(const Fields& headers) {
  const auto value = transport::first_header_text(headers, PORTAL_HEADER);
  return value && *value == "1";
}

Result<SessionUser, Response> require_session(AppState& state, const Fields& headers, PortalHeader portal_header) {
  if (portal_header == PortalHeader::required && !has_portal_header(headers)) {
    return err(json_error(403, kMsgForbidden));
  }
  const auto token = session_cookie(headers);
  if (!token) return err(json_error(401, kMsgLoginRequired));

  // The lambda captures the state by reference. The store calls it with the session's user name
  // and holds no lock while it runs.
  auto session = state.sessions.check(*token, [&state](std::string_view user) { return state.db->find_user(user); });
  if (session) return std::move(*session);
  // A storage error keeps the session, so a later check may still succeed. An ended session falls
  // through to the 401 below.
  switch (session.error()) {
    case SessionStore::Refusal::storage_error: return err(json_error(500, kMsgAccountUnread));
    case SessionStore::Refusal::ended: break;
  }
  return err(json_error(401, kMsgSessionExpired));
}

}  // namespace velmor::service
