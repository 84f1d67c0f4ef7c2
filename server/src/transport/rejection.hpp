// The router's standard rejections: the plain-text answers for a request whose inputs cannot be
// decoded (content type, body size, JSON syntax and fields, path parameter, query string), given before
// any handler step, and the body limit whose excess they answer.
#pragma once

#include <boost/system/error_code.hpp>

#include <cstddef>
#include <string_view>
#include <utility>

#include "json/error.hpp"
#include "result.hpp"
#include "transport/http.hpp"

namespace velmor::transport {

inline constexpr std::size_t REQUEST_BODY_LIMIT = 65536;

inline constexpr std::string_view kUnsupportedMediaText = "Expected request with `Content-Type: application/json`";
inline constexpr std::string_view kBufferBodyText = "Failed to buffer the request body";
inline constexpr std::string_view kLengthLimitText = "length limit exceeded";
inline constexpr std::string_view kJsonSyntaxText = "Failed to parse the request body as JSON";
inline constexpr std::string_view kJsonDataText = "Failed to deserialize the JSON body into the target type";
inline constexpr std::string_view kInvalidUrlText = "Invalid URL";
inline constexpr std::string_view kQueryText = "Failed to deserialize query string";

// A plain-text answer (Content-Type "text/plain; charset=utf-8").
Response plain_text(http::status status, std::string_view text);

// 415, when the content type is not JSON.
Response unsupported_media_type();

// 413 for a body over REQUEST_BODY_LIMIT (the parser's body_limit error), 400 with the read error's
// text for any other failure to read the body to its end.
Response body_read_failure(const boost::system::error_code& ec);

// 400 for bad syntax, 422 for JSON that does not fit the record (the failing value's path first).
Response json_rejection(const JsonDecodeError& error);

// 400 for a path segment that is not a signed 64-bit integer.
Response path_integer_rejection(std::string_view segment);

// 400 for a query string that does not fit the handler's record.
Response query_rejection(std::string_view reason);

// Decodes a JSON body with the record's decoder; a failure becomes its standard rejection.
template <class T>
Result<T, Response> decode_json_body(std::string_view body, Result<T, JsonDecodeError> (*decode)(std::string_view)) {
  auto decoded = decode(body);
  if (!decoded) return err(json_rejection(decoded.error()));
  return std::move(decoded).value();
}

}  // namespace velmor::transport
