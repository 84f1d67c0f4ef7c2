// The media type of a request body, read from its Content-Type header as far as the router needs it.
#pragma once

#include "transport/http.hpp"

namespace velmor::transport {

// Whether the first Content-Type names JSON: application/json or an application subtype with the
// "+json" suffix, parameters allowed.
bool is_json_content_type(const Fields& headers);

}  // namespace velmor::transport
