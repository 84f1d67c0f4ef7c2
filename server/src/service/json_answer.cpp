/*
 * Builds the service's complete JSON responses over HTTP/1.1; json_error wraps its message through
 * json_response.
 */
#include "service/json_answer.hpp"

#include <nlohmann/json.hpp>

#include <utility>

namespace velmor::service {
namespace {

constexpr std::string_view kJsonContentType = "application/json";

}  // namespace

Response json_response(std::uint16_t status, std::string body) {
  Response res;
  res.version(11);
  res.result(status);
  res.set(http::field::content_type, kJsonContentType);
  res.body() = std::move(body);
  // This sets Content-Length from the body, so the body has to be in place first.
  res.prepare_payload();
  return res;
}

Response json_error(std::uint16_t status, std::string_view message) {
  nlohmann::ordered_json body;
  body["error"] = message;
  return json_response(status, body.dump());
}

}  // namespace velmor::service
