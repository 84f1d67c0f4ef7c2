/*
 * Drives the Router through its stages. begin matches method and exact path and either answers at
 * once or returns a Matched. For a Matched, finish reads the body and answers, while prepare hands
 * back the handler as a call for the caller to run. The tests check that every answer, whether a
 * refusal or a handler's, carries each security header exactly once. They also check Allow on 405,
 * that the JSON content-type check and the path id come before the body, and that decode failures
 * become their standard rejections.
 */
#include "transport/router.hpp"

#include <boost/beast/http/error.hpp>
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "helpers/security_headers.hpp"
#include "transport/rejection.hpp"

namespace velmor::transport {
namespace {

using test::kSecurityHeaders;

using boost::asio::ip::make_address;
using boost::asio::ip::tcp;
using Request = http::request<http::empty_body>;

const tcp::endpoint kPeer(make_address("127.0.0.1"), 40000);

// Each security header must appear exactly once with its fixed value, so a handler's own copy has
// to be replaced, not joined.
void expect_security_headers(const Response& res) {
  for (const auto& [name, value] : kSecurityHeaders) {
    SCOPED_TRACE(name);
    EXPECT_EQ(res.count(name), 1u);
    EXPECT_EQ(res[name], value);
  }
}

// An HTTP/1.1 response (version 11) with only a status and a body; the router adds everything else
// checked here.
Response text(http::status status, std::string body) {
  Response res{status, 11};
  res.body() = std::move(body);
  return res;
}

struct Echo {
  std::string body;
  // decode_echo never sets id, so it stays 0; routes with an id take it from the path instead.
  std::int64_t id = 0;
};

// Stands in for a record decoder: "syntax" and "data..." bodies fail the ways the JSON reader does.
Result<Echo, JsonDecodeError> decode_echo(std::string_view body) {
  if (body == "syntax")
    return err(JsonDecodeError{JsonDecodeError::Kind::Syntax, "", "expected value at line 1 column 1"});
  if (body == "data-at-path") {
    return err(
        JsonDecodeError{JsonDecodeError::Kind::Data, "metadata.volume_id", "UUID parsing failed at line 1 column 9"});
  }
  if (body == "data-whole") {
    return err(JsonDecodeError{JsonDecodeError::Kind::Data, "", "missing field `sealed` at line 1 column 2"});
  }
  // Any other body, the empty one included, decodes and is carried through unchanged, so the
  // handler's answer echoes it.
  return Echo{std::string(body)};
}

Router test_router() {
  Router router;
  router.get(
      "/page",
      [](const PeerRequest&) {
        Response res = text(http::status::ok, "hello");
        // Two Cache-Control fields: SecurityHeadersReplaceTheHandlersOwn expects a single one
        // after routing, so the router's value replaces both.
        res.set(http::field::cache_control, "max-age=60");
        res.insert(http::field::cache_control, "public");
        return res;
      },
      Blocking::no);
  router.post(
      "/logout", [](const PeerRequest&) { return text(http::status::no_content, ""); }, Blocking::no);
  router.post_json<Echo>(
      "/json", decode_echo, [](const PeerRequest&, Echo e) { return text(http::status::created, e.body); },
      Blocking::no);
  // "{id}" takes exactly one non-empty segment: "/items//reveal" and "/items/1/2/reveal" are 404,
  // and "/items/1/reveal" matches but with the wrong method.
  router.post_json_with_id<Echo>(
      "/items/{id}/reveal", decode_echo,
      [](const PeerRequest&, std::int64_t id, Echo) { return text(http::status::ok, std::to_string(id)); },
      Blocking::no);
  return router;
}

// An empty content_type leaves the field out, which is how the tests send a request with no
// Content-Type.
Request request(http::verb method, std::string target, std::string content_type = "") {
  Request req{method, target, 11};
  if (!content_type.empty()) req.set(http::field::content_type, content_type);
  return req;
}

// Runs both stages, the second with `body`.
Response send(const Router& router, const Request& req, std::string_view body = "") {
  // A Response here is a refusal from the first stage; the body is never looked at for it.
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
  // HEAD is served by the GET route with the same body, and the 405 for that path lists GET,HEAD.
  // A query and an absolute-form target are ignored for matching, while a trailing slash, other
  // letter case or a percent-encoded letter give 404.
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
    // Refusals (404, 405) are checked for the security headers just like handler answers.
    expect_security_headers(res);
  }
}

TEST(Router, SecurityHeadersReplaceTheHandlersOwn) {
  Response res = send(test_router(), request(http::verb::get, "/page"));
  expect_security_headers(res);
  EXPECT_EQ(res.count(http::field::cache_control), 1u);
}

// The media type's own rule and the rejections' texts are tested beside them; here, that the router
// applies them and adds the security headers.
TEST(Router, JsonBodyWaitsForTheContentTypeCheck) {
  const Router router = test_router();
  // With application/json the first stage only matches and leaves the body for later; without it
  // the 415 comes before any body is read.
  EXPECT_TRUE(std::holds_alternative<Router::Matched>(
      router.begin(request(http::verb::post, "/json", "application/json"), kPeer)));
  // The empty string stands for a missing header, through request(), alongside a present but wrong
  // type.
  for (const std::string content_type : {"", "text/plain"}) {
    SCOPED_TRACE("Content-Type: " + content_type);
    auto outcome = router.begin(request(http::verb::post, "/json", content_type), kPeer);
    ASSERT_TRUE(std::holds_alternative<Response>(outcome));
    const auto& res = std::get<Response>(outcome);
    EXPECT_EQ(res.result(), http::status::unsupported_media_type);
    EXPECT_EQ(res.body(), unsupported_media_type().body());
    expect_security_headers(res);
  }
}

TEST(Router, BodyDecodeFailuresAreAnsweredWithTheirRejection) {
  const Router router = test_router();
  // "ok" decodes; the other three hit decode_echo's failure branches, one for each JsonDecodeError
  // shape.
  for (const std::string body : {"ok", "syntax", "data-at-path", "data-whole"}) {
    SCOPED_TRACE(body);
    Response res = send(router, request(http::verb::post, "/json", "application/json"), body);
    const auto decoded = decode_echo(body);
    // The expected answer comes from the same decoder: 201 with the echoed body on success,
    // otherwise json_rejection of that very error.
    const Response expected = decoded ? text(http::status::created, body) : json_rejection(decoded.error());
    EXPECT_EQ(res.result(), expected.result());
    EXPECT_EQ(res.body(), expected.body());
    expect_security_headers(res);
  }
}

TEST(Router, UnreadableBodiesAreAnsweredWithTheirRejection) {
  const Router router = test_router();
  // body_failed takes the read error directly, without a request; these two errors reach the 413
  // and 400 branches of body_read_failure.
  for (const http::error error : {http::error::body_limit, http::error::partial_message}) {
    SCOPED_TRACE(http::make_error_code(error).message());
    Response res = router.body_failed(error);
    const Response expected = body_read_failure(error);
    EXPECT_EQ(res.result(), expected.result());
    EXPECT_EQ(res.body(), expected.body());
    expect_security_headers(res);
  }
}

TEST(Router, PathIdIsDecodedBeforeTheBody) {
  const Router router = test_router();
  Response good = send(router, request(http::verb::post, "/items/42/reveal", "application/json"), "{}");
  EXPECT_EQ(good.result(), http::status::ok);
  EXPECT_EQ(good.body(), "42");
  expect_security_headers(good);
  // A bad id is refused even when the content type would be refused too.
  Response bad = send(router, request(http::verb::post, "/items/abc/reveal", "text/plain"), "{}");
  EXPECT_EQ(bad.result(), http::status::bad_request);
  EXPECT_EQ(bad.body(), path_integer_rejection("abc").body());
  expect_security_headers(bad);
}

// The router hands over the query without its '?' and empty when there is none, so "/search" is
// refused here with 400.
Result<std::string, Response> decode_word(std::string_view query) {
  if (query.empty()) return err(text(http::status::bad_request, "Failed to deserialize query string: empty"));
  return std::string(query);
}

// A blocking route is matched and its early inputs checked on the first stage; its handler runs only
// when the caller runs the call that the second stage gives, and answers with the security headers.
TEST(Router, BlockingRoutesHandTheirHandlerToTheCaller) {
  // Counts handler runs across both routes, showing that neither begin nor prepare runs a handler.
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
  // Both the decoder's 400 and the 405s came from begin alone.
  EXPECT_EQ(runs, 0);

  for (const auto& [method, target, body] :
       {std::tuple{http::verb::get, "/search?word", "word"}, std::tuple{http::verb::head, "/search?word", "word"},
        std::tuple{http::verb::post, "/logout", ""}}) {
    SCOPED_TRACE(target);
    const Request req = request(method, target);
    auto outcome = router.begin(req, kPeer);
    ASSERT_TRUE(std::holds_alternative<Router::Matched>(outcome));
    const auto& matched = std::get<Router::Matched>(outcome);
    // Query and plain POST routes read no JSON body, and the route keeps the Blocking flag it was
    // registered with.
    EXPECT_FALSE(matched.route->json_body);
    EXPECT_EQ(matched.route->blocking, Blocking::yes);
    const int before = runs;
    // prepare decodes the inputs and returns the handler as a call without making it; the caller
    // chooses where that call runs.
    Prepared prepared = router.prepare(matched, req, kPeer, "");
    ASSERT_TRUE(std::holds_alternative<HandlerCall>(prepared));
    EXPECT_EQ(runs, before);
    Response res = std::get<HandlerCall>(prepared)();
    // Only invoking the HandlerCall runs the handler, exactly once, and its answer already has the
    // security headers.
    EXPECT_EQ(runs, before + 1);
    EXPECT_EQ(res.body(), body);
    expect_security_headers(res);
    // finish() is both stages' rest on the calling thread.
    EXPECT_EQ(send(router, req).body(), body);
  }
}

}  // namespace
}  // namespace velmor::transport
