// The audit log as administrators see it in the portal: the newest 500 rows.
#pragma once

#include "service/request_context.hpp"

namespace velmor::service {

Response handle_audit_list(const RequestContext& ctx);

}  // namespace velmor::service
