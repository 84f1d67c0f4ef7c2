// The portal's four files, compiled into the program and served from memory to anyone: the page, its
// stylesheet, its script and its emblem.
#pragma once

#include "web/http.hpp"

namespace velmor::web {

Response handle_portal_page(const RequestContext& ctx);
Response handle_portal_css(const RequestContext& ctx);
Response handle_portal_js(const RequestContext& ctx);
Response handle_emblem(const RequestContext& ctx);

}  // namespace velmor::web
