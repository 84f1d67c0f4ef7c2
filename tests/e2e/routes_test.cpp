// The route table, the answers the router gives by itself and its security headers, end to end.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "helpers/http_client.hpp"
#include "helpers/security_headers.hpp"
#include "helpers/server_fixture.hpp"

namespace velmor::test {
namespace {

using namespace std::chrono_literals;
using Headers = std::vector<std::pair<std::string, std::string>>;

// A JSON text of exactly `size` bytes that decodes as JSON but names none of the upload's fields.
std::string padded_json(std::size_t size) {
  // The precondition is that size is at least 14, the 12 bytes of head plus the 2 of tail.
  const std::string head = R"({"padding":")";
  const std::string tail = R"("})";
  // For 65536 this fills 65536 - 12 - 2 = 65522 'x' bytes, so the text is exactly the body limit
  // and still decodes as JSON.
  return head + std::string(size - head.size() - tail.size(), 'x') + tail;
}

// The text stops at "column " because the reader's column varies with the body, so the tests
// compare only this prefix.
constexpr char kMissingMetadata[] =
    "Failed to deserialize the JSON body into the target type: missing field `metadata` at line 1 column ";
constexpr char kTooLong[] = "Failed to buffer the request body: length limit exceeded";
constexpr char kNotJson[] = "Expected request with `Content-Type: application/json`";

class RoutesTest : public SharedServerTest {};

TEST_F(RoutesTest, MethodsAndPathsWithoutHandlers) {
  struct Case {
    std::string method;
    std::string target;
    int status;
    std::string allow;  // "" when absent
    std::string body;
  };
  // Query strings are ignored, but paths match literally: a trailing slash, upper case or a
  // percent-encoded letter gives 404. On an unknown path even the unknown method BREW gets 404, so
  // the path is judged before the method. Allow lists the accepted methods, comma-separated with
  // no spaces.
  const std::vector<Case> cases = {
      {"GET", "/api/v1/health", 200, "", R"({"status":"ok"})"},
      {"GET", "/api/v1/health?verbose=1", 200, "", R"({"status":"ok"})"},
      {"POST", "/api/v1/health", 405, "GET,HEAD", ""},
      {"GET", "/api/v1/escrow", 405, "POST", ""},
      {"HEAD", "/api/v1/escrow", 405, "POST", ""},
      {"OPTIONS", "/api/v1/escrow", 405, "POST", ""},
      {"DELETE", "/api/v1/health", 405, "GET,HEAD", ""},
      {"GET", "/api/v1/health/", 404, "", ""},
      {"GET", "/API/v1/health", 404, "", ""},
      {"GET", "/api/v1/%68ealth", 404, "", ""},
      {"GET", "/no/such/path", 404, "", ""},
      {"BREW", "/no/such/path", 404, "", ""},
  };
  HttpClient client(port());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + " " + c.target);
    auto res = client.request({c.method, c.target, {}, {}, true});
    EXPECT_EQ(res.status, c.status);
    EXPECT_EQ(res.header("Allow"), c.allow);
    // Checking presence separately catches an Allow header that is sent but empty, which the
    // string comparison alone treats like an absent one.
    EXPECT_EQ(res.has("Allow"), !c.allow.empty());
    EXPECT_EQ(res.body, c.body);
    // The router's own 404 and 405 answers must carry the security headers too.
    expect_security_headers(res);
  }
}

TEST_F(RoutesTest, HeadIsGetWithoutTheBody) {
  HttpClient client(port());
  auto get = client.request({"GET", "/api/v1/health", {}, {}, true});
  auto head = client.request({"HEAD", "/api/v1/health", {}, {}, true});
  EXPECT_EQ(head.status, get.status);
  // The HEAD answer must match GET's header for header and announce GET's body length, while
  // sending no body.
  EXPECT_EQ(head.headers, get.headers);
  EXPECT_EQ(head.header("Content-Length"), std::to_string(get.body.size()));
  // Had any body bytes followed the HEAD answer, this would read them as its status line.
  EXPECT_EQ(client.request({"GET", "/api/v1/health", {}, {}, true}).body, get.body);
}

TEST_F(RoutesTest, UploadBodyIsRefusedByStandardRejections) {
  struct Case {
    const char* name;
    Headers headers;
    std::string body;
    bool chunk_it;
    int status;
    std::string text;  // the whole body, or its start for the reader's positions
  };
  const Headers json = {{"Content-Type", "application/json"}};
  // Content-Type is judged first, so 70000 bytes of text/plain get 415, not 413. Parameters and
  // +json subtypes are accepted. The 65536-byte limit is inclusive, and the rest follows from
  // where reading fails: a syntax error gives 400, a missing field or wrong type gives 422.
  const std::vector<Case> cases = {
      {"no content type", {}, "{}", false, 415, kNotJson},
      {"text/plain", {{"Content-Type", "text/plain"}}, "{}", false, 415, kNotJson},
      {"too long and not JSON", {{"Content-Type", "text/plain"}}, padded_json(70000), false, 415, kNotJson},
      {"charset parameter", {{"Content-Type", "application/json; charset=utf-8"}}, "{}", false, 422, kMissingMetadata},
      {"+json subtype", {{"Content-Type", "application/vnd.velmor+json"}}, "{}", false, 422, kMissingMetadata},
      {"limit exactly", json, padded_json(65536), false, 422, kMissingMetadata},
      {"one byte over", json, padded_json(65537), false, 413, kTooLong},
      {"limit exactly, chunked", json, padded_json(65536), true, 422, kMissingMetadata},
      {"one byte over, chunked", json, padded_json(65537), true, 413, kTooLong},
      {"empty", json, "", false, 400, "Failed to parse the request body as JSON: "},
      {"cut short", json, "{\"metadata\":", false, 400, "Failed to parse the request body as JSON: "},
      {"null", json, "null", false, 422,
       "Failed to deserialize the JSON body into the target type: invalid type: null"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HttpRequest req{"POST", "/api/v1/escrow", c.headers, c.body, true};
    if (c.chunk_it) {
      req.headers.emplace_back("Transfer-Encoding", "chunked");
      // Cut into 1000-byte chunks, 65536 bytes make 65 full chunks and one of 536, so no length is
      // announced and the limit must apply while the body is read.
      req.body = chunked(c.body, 1000);
    }
    auto res = http_request(port(), req);
    EXPECT_EQ(res.status, c.status);
    // The comparison is by prefix because the messages go on with reader positions.
    EXPECT_TRUE(res.body.starts_with(c.text)) << res.body;
    // Every rejection is plain UTF-8 text, whatever Content-Type the request named.
    EXPECT_EQ(res.header("Content-Type"), "text/plain; charset=utf-8");
    expect_security_headers(res);
  }
}

TEST_F(RoutesTest, ContentTypeAndLengthAreJudgedBeforeAnyBodyArrives) {
  struct Case {
    const char* name;
    Headers headers;
    int status;
  };
  const std::vector<Case> cases = {
      {"not JSON", {{"Content-Type", "text/plain"}, {"Content-Length", "1000000"}}, 415},
      {"announced too long", {{"Content-Type", "application/json"}, {"Content-Length", "65537"}}, 413},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh connection per case, since each one is left with an announced body unsent.
    HttpClient client(port());
    // Only the head is sent, announcing a body that never follows, so an answer within the 10s
    // wait shows that the server judged type and length from the headers alone.
    client.send({"POST", "/api/v1/escrow", c.headers, {}, true});
    auto res = client.read_response(10s);
    ASSERT_TRUE(res.has_value());
    EXPECT_EQ(res->status, c.status);
    expect_security_headers(*res);
  }
}

TEST_F(RoutesTest, BodyCutByTheClientIsABufferingFailure) {
  HttpClient client(port());
  // Content-Length promises 100 bytes, but only the 11 bytes of {"metadata" follow.
  client.send_raw(
      serialize(
          {"POST", "/api/v1/escrow", {{"Content-Type", "application/json"}, {"Content-Length", "100"}}, {}, true}) +
      "{\"metadata\"");
  // Closing the sending half lets the server see the body end early instead of waiting for the
  // missing bytes.
  client.shutdown_write();
  auto res = client.read_response(10s);
  ASSERT_TRUE(res.has_value());
  EXPECT_EQ(res->status, 400);
  // The cut is reported as a failure to buffer the body, not as a JSON parse error.
  EXPECT_TRUE(res->body.starts_with("Failed to buffer the request body: ")) << res->body;
  expect_security_headers(*res);
}

}  // namespace
}  // namespace velmor::test
