#include "web/routes.hpp"

#include "records.hpp"
#include "web/client_api.hpp"

namespace velmor::web {

Router make_router(std::shared_ptr<AppState> state) {
  Router router(std::move(state));
  router.get("/api/v1/health", handle_health);
  router.post_json<EscrowSubmission>("/api/v1/escrow", decode_escrow_submission, handle_escrow_submit);
  return router;
}

}  // namespace velmor::web
