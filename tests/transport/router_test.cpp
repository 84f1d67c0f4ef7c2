#include "transport/router.hpp"

#include <boost/beast/http/error.hpp>

#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "helpers/security_headers.hpp"

namespace velmor::transport {
namespace {

using test::kSecurityHeaders;

using boost::asio::ip::make_address;
using boost::asio::ip::tcp;
using Request = http::request<http::empty_body>;

const tcp::endpoint kPeer(make_address("127.0.0.1"), 40000);

void expect_security_headers(const Response& res) {
  for (const auto& [name, value] : kSecurityHeaders) {
    SCOPED_TRACE(name);
    EXPECT_EQ(res.count(name), 1u);
    EXPECT_EQ(res[name], value);
  }
}

Response text(http::status status, std::string body) {
  Response res{status, 11};
  res.body() = std::move(body);
  return res;
}

struct Echo {
  std::string body;
  std::int64_t id = 0;
};

// Stands in for a record decoder: "syntax" and "data..." bodies fail the ways the JSON reader does.
Result<Echo, JsonDecodeError> decode_echo(std::string_view body) {
  if (body == "syntax") return err(JsonDecodeError{JsonDecodeError::Kind::Syntax, "", "expected value at line 1 column 1"});
  if (body == "data-at-path") {
    return err(JsonDecodeError{JsonDecodeError::Kind::Data, "metadata.volume_id", "UUID parsing failed at line 1 column 9"});
  }
  if (body == "data-whole") {
    return err(JsonDecodeError{JsonDecodeError::Kind::Data, "", "missing field `sealed` at line 1 column 2"});
  }
  return Echo{std::string(body)};
}

Router test_router() {
  Router router;
  router.get("/page", [](const PeerRequest&) {
    Response res = text(http::status::ok, "hello");
    res.set(http::field::cache_control, "max-age=60");
    res.insert(http::field::cache_control, "public");
    return res;
  });
  router.post("/logout", [](const PeerRequest&) { return text(http::status::no_content, ""); });
  router.post_json<Echo>("/json", decode_echo,
                         [](const PeerRequest&, Echo e) { return text(http::status::created, e.body); });
  router.post_json_with_id<Echo>("/items/{id}/reveal", decode_echo, [](const PeerRequest&, std::int64_t id, Echo) {
    return text(http::status::ok, std::to_string(id));
  });
  return router;
}

Request request(http::verb method, std::string target, std::string content_type = "") {
  Request req{method, target, 11};
  if (!content_type.empty()) req.set(http::field::content_type, content_type);
  return req;
}

// Runs both stages, the second with `body`.
Response send(const Router& router, const Request& req, std::string_view body = "") {
  auto outcome = router.begin(req, kPeer);
  if (auto* res = std::get_if<Response>(&outcome)) return std::move(*res);
  return router.finish(std::get<Router::Matched>(outcome), req, kPeer, body);
}

TEST(Router, AnswersByMethodAndExactPath) {
  struct Case {
    http::verb method;
    std::string target;
    http::status status;
    std::string allow;  // "" when the header must be absent
    std::string body;
  };
  const std::vector<Case> cases = {
      {http::verb::get, "/page", http::status::ok, "", "hello"},
      {http::verb::get, "/page?x=1&y", http::status::ok, "", "hello"},
      {http::verb::head, "/page", http::status::ok, "", "hello"},
      {http::verb::post, "/page", http::status::method_not_allowed, "GET,HEAD", ""},
      {http::verb::options, "/page", http::status::method_not_allowed, "GET,HEAD", ""},
      {http::verb::get, "/json", http::status::method_not_allowed, "POST", ""},
      {http::verb::head, "/logout", http::status::method_not_allowed, "POST", ""},
      {http::verb::get, "/page/", http::status::not_found, "", ""},
      {http::verb::get, "/Page", http::status::not_found, "", ""},
      {http::verb::get, "/pag%65", http::status::not_found, "", ""},
      {http::verb::get, "/", http::status::not_found, "", ""},
      {http::verb::get, "/items//reveal", http::status::not_found, "", ""},
      {http::verb::get, "/items/1/2/reveal", http::status::not_found, "", ""},
      {http::verb::get, "/items/1/reveal", http::status::method_not_allowed, "POST", ""},
      {http::verb::get, "http://example.test/page?q", http::status::ok, "", "hello"},
  };
  const Router router = test_router();
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(http::to_string(c.method)) + " " + c.target);
    Response res = send(router, request(c.method, c.target));
    EXPECT_EQ(res.result(), c.status);
    EXPECT_EQ(res.body(), c.body);
    if (c.allow.empty()) {
      EXPECT_EQ(res.count(http::field::allow), 0u);
    } else {
      EXPECT_EQ(res[http::field::allow], c.allow);
    }
    expect_security_headers(res);
  }
}

TEST(Router, SecurityHeadersReplaceTheHandlersOwn) {
  Response res = send(test_router(), request(http::verb::get, "/page"));
  expect_security_headers(res);
  EXPECT_EQ(res.count(http::field::cache_control), 1u);
}

TEST(Router, JsonBodyWaitsForTheContentTypeCheck) {
  struct Case {
    std::string content_type;
    bool accepted;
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
  const Router router = test_router();
  for (const auto& c : cases) {
    SCOPED_TRACE("Content-Type: " + c.content_type);
    auto outcome = router.begin(request(http::verb::post, "/json", c.content_type), kPeer);
    if (c.accepted) {
      EXPECT_TRUE(std::holds_alternative<Router::Matched>(outcome));
      continue;
    }
    ASSERT_TRUE(std::holds_alternative<Response>(outcome));
    const auto& res = std::get<Response>(outcome);
    EXPECT_EQ(res.result(), http::status::unsupported_media_type);
    EXPECT_EQ(res.body(), "Expected request with `Content-Type: application/json`");
    EXPECT_EQ(res[http::field::content_type], "text/plain; charset=utf-8");
    expect_security_headers(res);
  }
}

TEST(Router, OnlyTheFirstContentTypeCounts) {
  Request req = request(http::verb::post, "/json", "text/plain");
  req.insert(http::field::content_type, "application/json");
  EXPECT_TRUE(std::holds_alternative<Response>(test_router().begin(req, kPeer)));
}

TEST(Router, BodyRejectionsAreStandardTexts) {
  struct Case {
    std::string body;
    http::status status;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"ok", http::status::created, "ok"},
      {"syntax", http::status::bad_request, "Failed to parse the request body as JSON: expected value at line 1 column 1"},
      {"data-at-path", http::status::unprocessable_entity,
       "Failed to deserialize the JSON body into the target type: metadata.volume_id: UUID parsing failed at line 1 column 9"},
      {"data-whole", http::status::unprocessable_entity,
       "Failed to deserialize the JSON body into the target type: missing field `sealed` at line 1 column 2"},
  };
  const Router router = test_router();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    Response res = send(router, request(http::verb::post, "/json", "application/json"), c.body);
    EXPECT_EQ(res.result(), c.status);
    EXPECT_EQ(res.body(), c.text);
    if (c.status != http::status::created) EXPECT_EQ(res[http::field::content_type], "text/plain; charset=utf-8");
    expect_security_headers(res);
  }
}

TEST(Router, UnreadableBodiesAreRefused) {
  const Router router = test_router();
  Response too_long = router.body_failed(http::error::body_limit);
  EXPECT_EQ(too_long.result(), http::status::payload_too_large);
  EXPECT_EQ(too_long.body(), "Failed to buffer the request body: length limit exceeded");
  expect_security_headers(too_long);

  Response cut = router.body_failed(http::error::partial_message);
  EXPECT_EQ(cut.result(), http::status::bad_request);
  EXPECT_TRUE(cut.body().starts_with("Failed to buffer the request body: ")) << cut.body();
  expect_security_headers(cut);
}

TEST(Router, PathIdIsDecodedBeforeTheBody) {
  struct Case {
    std::string id;
    std::string answer;  // the id the handler saw, or the 400 text
  };
  const std::vector<Case> cases = {
      {"42", "42"},
      {"-7", "-7"},
      {"+7", "7"},
      {"9223372036854775807", "9223372036854775807"},
      {"-9223372036854775808", "-9223372036854775808"},
      {"9223372036854775808", "Invalid URL: Cannot parse `9223372036854775808` to a `i64`"},
      {"abc", "Invalid URL: Cannot parse `abc` to a `i64`"},
      {"1e3", "Invalid URL: Cannot parse `1e3` to a `i64`"},
      {"+-1", "Invalid URL: Cannot parse `+-1` to a `i64`"},
      {"%31", "Invalid URL: Cannot parse `%31` to a `i64`"},
  };
  const Router router = test_router();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    // A bad id is refused even when the content type would be refused too.
    const bool good = !c.answer.starts_with("Invalid");
    Response res = send(router, request(http::verb::post, "/items/" + c.id + "/reveal",
                                        good ? "application/json" : "text/plain"),
                        "{}");
    EXPECT_EQ(res.result(), good ? http::status::ok : http::status::bad_request);
    EXPECT_EQ(res.body(), c.answer);
    expect_security_headers(res);
  }
}


Result<std::string, Response> decode_word(std::string_view query) {
  if (query.empty()) return err(text(http::status::bad_request, "Failed to deserialize query string: empty"));
  return std::string(query);
}

// A blocking route is matched and its early inputs checked on the first stage; its handler runs only
// when the caller runs the call that the second stage gives, and answers with the security headers.
TEST(Router, BlockingRoutesHandTheirHandlerToTheCaller) {
  int runs = 0;
  Router router;
  router.get_query<std::string>(
      "/search", decode_word,
      [&](const PeerRequest&, std::string word) {
        ++runs;
        return text(http::status::ok, word);
      },
      Blocking::yes);
  router.post(
      "/logout",
      [&](const PeerRequest&) {
        ++runs;
        return text(http::status::no_content, "");
      },
      Blocking::yes);

  // Refusals come from the first stage, before any handler.
  for (const auto& [method, target, status] :
       {std::tuple{http::verb::get, "/search", http::status::bad_request},
        std::tuple{http::verb::post, "/search?x", http::status::method_not_allowed},
        std::tuple{http::verb::get, "/logout", http::status::method_not_allowed}}) {
    SCOPED_TRACE(target);
    auto outcome = router.begin(request(method, target), kPeer);
    ASSERT_TRUE(std::holds_alternative<Response>(outcome));
    EXPECT_EQ(std::get<Response>(outcome).result(), status);
    expect_security_headers(std::get<Response>(outcome));
  }
  EXPECT_EQ(runs, 0);

  for (const auto& [method, target, body] : {std::tuple{http::verb::get, "/search?word", "word"},
                                             std::tuple{http::verb::head, "/search?word", "word"},
                                             std::tuple{http::verb::post, "/logout", ""}}) {
    SCOPED_TRACE(target);
    const Request req = request(method, target);
    auto outcome = router.begin(req, kPeer);
    ASSERT_TRUE(std::holds_alternative<Router::Matched>(outcome));
    const auto& matched = std::get<Router::Matched>(outcome);
    EXPECT_FALSE(matched.route->json_body);
    EXPECT_EQ(matched.route->blocking, Blocking::yes);
    const int before = runs;
    Prepared prepared = router.prepare(matched, req, kPeer, "");
    ASSERT_TRUE(std::holds_alternative<HandlerCall>(prepared));
    EXPECT_EQ(runs, before);
    Response res = std::get<HandlerCall>(prepared)();
    EXPECT_EQ(runs, before + 1);
    EXPECT_EQ(res.body(), body);
    expect_security_headers(res);
    // finish() is both stages' rest on the calling thread.
    EXPECT_EQ(send(router, req).body(), body);
  }
}

}  // namespace
}  // namespace velmor::transport
