/*
 * Checks is_json_content_type against a table of Content-Type values and checks that, when two
 * Content-Type fields are present, only the first one decides. The accepted values are
 * application/json and any application/...+json subtype, in any letter case and with well-formed
 * parameters. Near misses are refused: other types, suffix look-alikes, a bare type, a dangling
 * parameter, trailing junk and control bytes.
 */
#include "transport/media_type.hpp"

#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

namespace velmor::transport {
namespace {

TEST(MediaType, JsonIsApplicationJsonOrAPlusJsonSubtype) {
  struct Case {
    std::string content_type;  // "" when the header is absent
    bool json;
  };
  const std::vector<Case> cases = {
      {"application/json", true},
      {"application/json; charset=utf-8", true},
      {"application/json;charset=\"utf-8\"", true},
      {"Application/JSON", true},
      {"application/vnd.velmor.escrow+json", true},
      {"application/problem+JSON; q=1", true},
      {"", false},
      {"text/plain", false},
      {"text/json", false},
      {"application/jsonx", false},
      {"application/x-json", false},
      {"application/json+xml", false},
      {"application/", false},
      {"application/json; charset", false},
      {"application/json garbage", false},
      {"application/json\x01", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("Content-Type: " + c.content_type);
    Fields headers;
    // An empty string stands for no header at all, so the field is left out rather than set to an
    // empty value.
    if (!c.content_type.empty()) headers.set(http::field::content_type, c.content_type);
    EXPECT_EQ(is_json_content_type(headers), c.json);
  }
}

TEST(MediaType, OnlyTheFirstContentTypeCounts) {
  for (const auto& [first, second, json] :
       {std::tuple{"text/plain", "application/json", false}, std::tuple{"application/json", "text/plain", true}}) {
    SCOPED_TRACE(std::string(first) + ", then " + second);
    Fields headers;
    // insert, unlike set, keeps both fields, so the header holds two Content-Type values in the
    // order given.
    headers.insert(http::field::content_type, first);
    headers.insert(http::field::content_type, second);
    EXPECT_EQ(is_json_content_type(headers), json);
  }
}

}  // namespace
}  // namespace velmor::transport
