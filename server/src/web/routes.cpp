#include "web/routes.hpp"

#include "records.hpp"
#include "web/audit_view.hpp"
#include "web/client_api.hpp"
#include "web/escrow_search.hpp"
#include "web/login.hpp"
#include "web/portal_files.hpp"
#include "web/reveal.hpp"

namespace velmor::web {

// The handlers that take the database lock, wait on its fsyncs, hash a password or take a lock that
// other code holds across one of those are marked as blocking: the session check is one, since a
// logout holds the sessions lock while it writes its audit row. The health check and the portal's
// files answer from memory.
Router make_router(std::shared_ptr<AppState> state) {
  Router router(std::move(state));
  router.get("/api/v1/health", handle_health);
  router.post_json<EscrowSubmission>("/api/v1/escrow", decode_escrow_submission, handle_escrow_submit,
                                     Blocking::yes);
  router.get("/", handle_portal_page);
  router.get("/portal.js", handle_portal_js);
  router.get("/portal.css", handle_portal_css);
  router.get("/emblem.png", handle_emblem);
  router.post_json<LoginReq>("/helpdesk/login", decode_login_req, handle_login, Blocking::yes);
  router.post("/helpdesk/logout", handle_logout, Blocking::yes);
  router.get("/helpdesk/api/me", handle_me, Blocking::yes);
  router.get_query<SearchQuery>("/helpdesk/api/escrows", decode_search_query, handle_escrow_search, Blocking::yes);
  router.post_json_with_id<RevealReq>("/helpdesk/api/escrows/{id}/reveal", decode_reveal_req, handle_reveal,
                                       Blocking::yes);
  router.get("/helpdesk/api/audit", handle_audit_list, Blocking::yes);
  return router;
}

}  // namespace velmor::web
