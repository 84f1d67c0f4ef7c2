// The portal's files, compiled into the program and served from memory to anyone: the page, its
// stylesheet, its script and its emblem.
#pragma once

#include "service/request_context.hpp"

namespace velmor::service {

Response handle_portal_page(const PeerRequest& request);
Response handle_portal_css(const PeerRequest& request);
Response handle_portal_js(const PeerRequest& request);
Response handle_emblem(const PeerRequest& request);

}  // namespace velmor::service
