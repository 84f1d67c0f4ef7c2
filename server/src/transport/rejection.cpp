/*
 * Builds the router's plain-text rejection answers. Each one goes through plain_text, which sets
 * the content type and body and calls prepare_payload so Content-Length matches the text.
 */
#include "transport/rejection.hpp"

#include <boost/beast/http/error.hpp>

#include <string>

namespace velmor::transport {
namespace {

constexpr std::string_view kPlainContentType = "text/plain; charset=utf-8";

}  // namespace

Response plain_text(http::status status, std::string_view text) {
  // 11 is HTTP/1.1.
  Response res{status, 11};
  res.set(http::field::content_type, kPlainContentType);
  res.body().assign(text);
  res.prepare_payload();
  return res;
}

Response unsupported_media_type() { return plain_text(http::status::unsupported_media_type, kUnsupportedMediaText); }

Response body_read_failure(const boost::system::error_code& ec) {
  std::string text(kBufferBodyText);
  text += ": ";
  // Only the parser's body_limit error becomes 413, reading "Failed to buffer the request body:
  // length limit exceeded"; any other error puts its own message under 400.
  if (ec == http::error::body_limit) {
    text += kLengthLimitText;
    return plain_text(http::status::payload_too_large, text);
  }
  text += ec.message();
  return plain_text(http::status::bad_request, text);
}

Response json_rejection(const JsonDecodeError& error) {
  if (error.kind == JsonDecodeError::Kind::Syntax) {
    return plain_text(http::status::bad_request, std::string(kJsonSyntaxText) + ": " + error.message);
  }
  std::string text(kJsonDataText);
  text += ": ";
  // With no path, the message follows the fixed text directly.
  if (!error.path.empty()) text += error.path + ": ";
  text += error.message;
  return plain_text(http::status::unprocessable_entity, text);
}

// A segment "abc" gives "Invalid URL: Cannot parse `abc` to a `i64`".
Response path_integer_rejection(std::string_view segment) {
  return plain_text(http::status::bad_request,
                    std::string(kInvalidUrlText) + ": Cannot parse `" + std::string(segment) + "` to a `i64`");
}

Response query_rejection(std::string_view reason) {
  return plain_text(http::status::bad_request, std::string(kQueryText) + ": " + std::string(reason));
}

}  // namespace velmor::transport
