/*
 * Pins the status, text body and Content-Type of each standard rejection builder. A JSON syntax
 * error maps to 400 and a JSON data error to 422. A data error's path goes before its message,
 * followed by ": ", only when the path is not empty. A body over the length limit is 413. Any
 * other body read failure is 400 and keeps the same "Failed to buffer the request body: " prefix.
 */
#include "transport/rejection.hpp"

#include <boost/beast/http/error.hpp>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velmor::transport {
namespace {

// Each standard rejection is plain text with its own status.
TEST(Rejection, StandardRejectionsArePlainTexts) {
  struct Case {
    const char* name;
    // The rejection under test is built once, when the table is made, and only inspected in the
    // loop.
    Response res;
    http::status status;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"not JSON", unsupported_media_type(), http::status::unsupported_media_type,
       "Expected request with `Content-Type: application/json`"},
      {"body over the limit", body_read_failure(http::error::body_limit), http::status::payload_too_large,
       "Failed to buffer the request body: length limit exceeded"},
      {"JSON syntax",
       json_rejection(JsonDecodeError{JsonDecodeError::Kind::Syntax, "", "expected value at line 1 column 1"}),
       http::status::bad_request, "Failed to parse the request body as JSON: expected value at line 1 column 1"},
      {"JSON data at a path",
       json_rejection(JsonDecodeError{JsonDecodeError::Kind::Data, "metadata.volume_id",
                                      "UUID parsing failed at line 1 column 9"}),
       http::status::unprocessable_entity,
       "Failed to deserialize the JSON body into the target type: metadata.volume_id: UUID parsing failed at line 1 "
       "column 9"},
      {"JSON data as a whole",
       json_rejection(JsonDecodeError{JsonDecodeError::Kind::Data, "", "missing field `sealed` at line 1 column 2"}),
       http::status::unprocessable_entity,
       "Failed to deserialize the JSON body into the target type: missing field `sealed` at line 1 column 2"},
      {"path integer", path_integer_rejection("abc"), http::status::bad_request,
       "Invalid URL: Cannot parse `abc` to a `i64`"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.res.result(), c.status);
    EXPECT_EQ(c.res.body(), c.text);
    // Every rejection carries the same UTF-8 plain-text Content-Type, whatever its status.
    EXPECT_EQ(c.res[http::field::content_type], "text/plain; charset=utf-8");
  }
}

// A body cut short, or unreadable in any way but its length, is a 400 that says why.
TEST(Rejection, OtherBodyReadFailuresAre400) {
  const Response cut = body_read_failure(http::error::partial_message);
  EXPECT_EQ(cut.result(), http::status::bad_request);
  // Only the prefix is pinned here; the reason after it is left free for this error.
  EXPECT_TRUE(cut.body().starts_with("Failed to buffer the request body: ")) << cut.body();
}

}  // namespace
}  // namespace velmor::transport
