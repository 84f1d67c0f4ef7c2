/*
 * Serves the portal's embedded page, stylesheet, script and emblem as 200 answers. Each handler
 * copies the bytes from assets_data into the body with its own content type, and none of them
 * reads the request.
 */
#include "service/portal_files.hpp"

#include <string_view>

#include "assets_data.hpp"

namespace velmor::service {
namespace {

Response file_answer(std::string_view content_type, std::string_view bytes) {
  Response res{http::status::ok, 11};
  res.set(http::field::content_type, content_type);
  // The bytes are copied by length, so a zero byte in the data does not cut the body short.
  res.body().assign(bytes.data(), bytes.size());
  return res;
}

}  // namespace

Response handle_portal_page(const PeerRequest&) {
  return file_answer("text/html; charset=utf-8", assets_data::index_html);
}

Response handle_portal_css(const PeerRequest&) {
  return file_answer("text/css; charset=utf-8", assets_data::portal_css);
}

Response handle_portal_js(const PeerRequest&) {
  return file_answer("application/javascript; charset=utf-8", assets_data::portal_js);
}

Response handle_emblem(const PeerRequest&) { return file_answer("image/png", assets_data::emblem_png); }

}  // namespace velmor::service
