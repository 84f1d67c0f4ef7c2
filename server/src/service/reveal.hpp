// The disclosure of a recovery key to a logged-in operator: the only way a key leaves the server, and
// only once its "reveal" row is in the audit log.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "json/error.hpp"
#include "result.hpp"
#include "service/request_context.hpp"

namespace velmor::service {

struct RevealReq {
  std::string reason;
  std::string ticket;  // absent: empty
};

Result<RevealReq, JsonDecodeError> decode_reveal_req(std::string_view body);

Response handle_reveal(const RequestContext& ctx, std::int64_t id, RevealReq req);

}  // namespace velmor::service
