#include "service/routes.hpp"

#include "records.hpp"
#include "service/audit_view.hpp"
#include "service/client_api.hpp"
#include "service/escrow_search.hpp"
#include "service/login.hpp"
#include "service/portal_files.hpp"
#include "service/reveal.hpp"

namespace velmor::service {
namespace {

// A handler of the service as the router runs it: each call gets its own counted reference to the
// shared state, for the length of its request.
template <class... Inputs>
auto with_state(const std::shared_ptr<AppState>& state, Response (*handler)(const RequestContext&, Inputs...)) {
  return [state, handler](const PeerRequest& request, Inputs... inputs) {
    return handler(RequestContext{state, request.peer, request.headers}, std::move(inputs)...);
  };
}

}  // namespace

// The health check and the portal's files read nothing of the shared state. The handlers that use the
// database (waiting for its turn and its fsyncs), hash a password or take a lock that other code holds
// across one of those are marked as blocking: every one behind the session check is, since the check
// reads the account and a logout holds the sessions lock while it writes its audit row.
transport::Router make_router(std::shared_ptr<AppState> state) {
  transport::Router router;
  router.get("/api/v1/health", handle_health, transport::Blocking::no);
  router.post_json<EscrowSubmission>("/api/v1/escrow", decode_escrow_submission,
                                     with_state(state, handle_escrow_submit), transport::Blocking::yes);
  router.get("/", handle_portal_page, transport::Blocking::no);
  router.get("/portal.js", handle_portal_js, transport::Blocking::no);
  router.get("/portal.css", handle_portal_css, transport::Blocking::no);
  router.get("/emblem.png", handle_emblem, transport::Blocking::no);
  router.post_json<LoginReq>("/helpdesk/login", decode_login_req, with_state(state, handle_login),
                             transport::Blocking::yes);
  router.post("/helpdesk/logout", with_state(state, handle_logout), transport::Blocking::yes);
  router.get("/helpdesk/api/me", with_state(state, handle_me), transport::Blocking::yes);
  router.get_query<SearchQuery>("/helpdesk/api/escrows", decode_search_query, with_state(state, handle_escrow_search),
                                transport::Blocking::yes);
  router.post_json_with_id<RevealReq>("/helpdesk/api/escrows/{id}/reveal", decode_reveal_req,
                                      with_state(state, handle_reveal), transport::Blocking::yes);
  router.get("/helpdesk/api/audit", with_state(state, handle_audit_list), transport::Blocking::yes);
  return router;
}

}  // namespace velmor::service
