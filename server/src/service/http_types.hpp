// The transport's HTTP types as the service's handlers take and give them.
#pragma once

#include "transport/http.hpp"

namespace velmor::service {

namespace http = transport::http;
using transport::Fields;
using transport::PeerRequest;
using transport::RequestHeader;
using transport::Response;

}  // namespace velmor::service
