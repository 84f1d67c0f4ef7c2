// The portal's record list: stored escrow records filtered by one free text, newest first, without
// their sealed content.
#pragma once

#include <string>
#include <string_view>

#include "result.hpp"
#include "service/request_context.hpp"

namespace velmor::service {

struct SearchQuery {
  std::string q;  // absent: empty
};

// The query string decoded by the form rules; `q` given twice is the 400 rejection.
Result<SearchQuery, Response> decode_search_query(std::string_view query);

Response handle_escrow_search(const RequestContext& ctx, SearchQuery query);

}  // namespace velmor::service
