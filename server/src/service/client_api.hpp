// The client API: the health check and the escrow upload, the only way into the escrow table.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "escrow.hpp"
#include "service/request_context.hpp"

namespace velmor::service {

Response handle_health(const PeerRequest& request);
Response handle_escrow_submit(const RequestContext& ctx, EscrowSubmission submission);

// The detail of a stored upload's audit row: "username@hostname device_label".
std::string stored_upload_detail(const EscrowMetadata& m);

// The enrollment token: what follows "Bearer " in the first Authorization header when that value is
// visible text; empty in every other case. Points into the header's value.
std::string_view bearer_token(const Fields& headers);

// Whether the digest equals an entry of the list, compared in constant time per entry.
bool digest_listed(std::string_view digest, const std::vector<std::string>& token_hashes);

}  // namespace velmor::service
