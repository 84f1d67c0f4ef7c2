// Clients that try to confuse or exhaust the HTTP/1.1 connection layer, end to end with the real
// binary: bodies whose length cannot be known, folded header fields, fields sent in a chunked body's
// trailer section, oversized header fields, many slow headers at once.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <memory>
#include <regex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "helpers/http_client.hpp"
#include "helpers/security_headers.hpp"
#include "helpers/server_fixture.hpp"
#include "helpers/store.hpp"
#include "upload_body.hpp"

namespace velmor::test {
namespace {

using namespace std::chrono_literals;
using Headers = std::vector<std::pair<std::string, std::string>>;

class HostileClients : public SharedServerTest {};

constexpr char kUploadHead[] = "POST /api/v1/escrow HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n";
constexpr char kSmuggled[] = "GET /api/v1/health HTTP/1.1\r\nHost: x\r\n\r\n";

// `body` as chunks, then a trailer section of `fields` (whole field lines) and its end.
std::string chunked_with_trailer(std::string_view body, std::string_view fields) {
  std::string out = chunked(body, 64);
  out.resize(out.size() - 2);  // the line end of an empty trailer section
  return out.append(fields).append("\r\n");
}

// A body whose length cannot be known is refused, and what follows the header is never taken for
// the next request: one bare answer, then the connection closes.
TEST_F(HostileClients, TransferEncodingWithoutOneFinalChunkedIsRefusedAndClosed) {
  struct Case {
    const char* name;
    std::string framing;
  };
  const std::vector<Case> cases = {
      {"identity", "Transfer-Encoding: identity\r\n"},
      {"gzip", "Transfer-Encoding: gzip\r\n"},
      {"xchunked", "Transfer-Encoding: xchunked\r\n"},
      {"chunked twice", "Transfer-Encoding: chunked, chunked\r\n"},
      {"chunked not last", "Transfer-Encoding: chunked, gzip\r\n"},
      {"chunked, then another field", "Transfer-Encoding: chunked\r\nTransfer-Encoding: gzip\r\n"},
      {"gzip with a length", "Transfer-Encoding: gzip\r\nContent-Length: 5\r\n"},
      {"length with chunked", "Content-Length: 5\r\nTransfer-Encoding: chunked\r\n"},
      // The parser would read each as chunked; a proxy in front may not.
      {"chunked with a parameter", "Transfer-Encoding: chunked;q=1\r\n"},
      {"chunked with an empty parameter", "Transfer-Encoding: chunked;\r\n"},
      {"chunked, blank, parameter", "Transfer-Encoding: chunked ;a=b\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HttpClient client(port());
    client.send_raw(kUploadHead + c.framing + "\r\n" + kSmuggled);
    auto res = client.read_response(10s);
    ASSERT_TRUE(res.has_value());
    EXPECT_EQ(res->status, 400);
    EXPECT_EQ(res->header("Connection"), "close");
    EXPECT_FALSE(res->has("Content-Security-Policy"));
    EXPECT_FALSE(res->has("Cache-Control"));
    EXPECT_EQ(client.read_until_closed(10s), std::optional<std::string>(""));
  }
}

// A header field folded onto the next line is refused, also where it would frame the body or where it
// ends a chunked body, and what follows is never taken for the next request: a proxy in front may have
// read the fold otherwise.
TEST_F(HostileClients, FoldedHeaderFieldIsRefusedAndClosed) {
  struct Case {
    const char* name;
    std::string fields;
  };
  const std::string chunked_head = "Transfer-Encoding: chunked\r\n\r\n";
  const std::vector<Case> cases = {
      {"length", "Content-Length:\r\n 2\r\n\r\n{}"},
      {"transfer coding, with a TAB", "Transfer-Encoding: gzip,\r\n\tchunked\r\n\r\n" + chunked("{}", 1)},
      {"another field", "X-Note: a\r\n b\r\nContent-Length: 2\r\n\r\n{}"},
      {"trailer field", chunked_head + chunked_with_trailer("{}", "X-Note: a\r\n b\r\n")},
      {"trailer field after another, with a TAB",
       chunked_head + chunked_with_trailer("{}", "X-Note: a\r\nAuthorization: Bearer\r\n\tx\r\n")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HttpClient client(port());
    client.send_raw(kUploadHead + c.fields + kSmuggled);
    auto res = client.read_response(10s);
    ASSERT_TRUE(res.has_value());
    EXPECT_EQ(res->status, 400);
    EXPECT_EQ(res->header("Connection"), "close");
    for (const auto& [name, value] : kSecurityHeaders) EXPECT_FALSE(res->has(name)) << name;
    EXPECT_EQ(client.read_until_closed(10s), std::optional<std::string>(""));
  }
}

// A field sent in a chunked body's trailer section counts for nothing: the request is answered, audited
// and stored as the same request without the field, never as one that carries it in its header section,
// which is what a proxy in front checks. Each case sends all three over chunked bodies.
TEST(HostileClientsTrailer, FieldsInTheTrailerSectionAreAsIfAbsent) {
  constexpr char kPassword[] = "cavallo-batteria-graffetta";
  ServerFixture server({.extra_config = "trust_forwarded_for = true", .env = {{"VELMOR_ESCROW_PASSWORD", kPassword}}});
  const RunResult added = server.run_command({"user-add", "hugo"});
  ASSERT_EQ(added.status, 0) << added.err;
  const Store store(server.database_path());

  const std::string upload_body = client::submission(
      client::metadata(),
      client::seal_to(server.public_key(), client::secret_json(client::kVolume, client::kRecoveryKey)));
  const Headers json_type = {{"Content-Type", "application/json"}};
  const std::pair<std::string, std::string> bearer = {"Authorization", "Bearer " + server.token()};
  const std::pair<std::string, std::string> portal = {"x-velmor-portal", "1"};

  HttpRequest stored{"POST", "/api/v1/escrow", json_type, upload_body};
  stored.headers.push_back(bearer);
  const HttpResponse first = http_request(server.port(), stored);
  ASSERT_EQ(first.status, 201) << first.body;
  const std::string reveal_target =
      "/helpdesk/api/escrows/" + nlohmann::json::parse(first.body)["receipt"].dump() + "/reveal";

  HttpRequest login{"POST", "/helpdesk/login", json_type,
                    nlohmann::json{{"username", "hugo"}, {"password", kPassword}}.dump()};
  login.headers.push_back(portal);
  const HttpResponse logged_in = http_request(server.port(), login);
  ASSERT_EQ(logged_in.status, 200) << logged_in.body;
  std::smatch m;
  const std::string set_cookie = logged_in.header("Set-Cookie");
  ASSERT_TRUE(std::regex_search(set_cookie, m, std::regex("^velmor_session=([0-9a-f]{64});"))) << set_cookie;
  const std::pair<std::string, std::string> cookie = {"Cookie", "velmor_session=" + m[1].str()};

  struct Case {
    const char* name;
    std::string target;
    Headers kept;   // in the header section every time
    Headers moved;  // left out, in the header section, or in the trailer section
    std::string body;
  };
  const std::string reason = R"({"reason":"utente bloccato","ticket":"INC0012345"})";
  const std::vector<Case> cases = {
      {"bearer token", "/api/v1/escrow", json_type, {bearer}, upload_body},
      {"content type", "/api/v1/escrow", {bearer}, json_type, upload_body},
      {"forwarded-for address",
       "/api/v1/escrow",
       {json_type[0], bearer},
       {{"X-Forwarded-For", "203.0.113.7"}},
       upload_body},
      {"session cookie", reveal_target, {json_type[0], portal}, {cookie}, reason},
      {"portal header", reveal_target, {json_type[0], cookie}, {portal}, reason},
      {"session cookie and portal header", reveal_target, json_type, {cookie, portal}, reason},
  };

  // What a request leaves behind; receipts differ from one stored record to the next.
  struct Seen {
    int status = 0;
    std::string content_type;
    std::string body;
    Rows audit;
    Rows stored;
  };
  enum class Moved { absent, in_header, in_trailer };
  auto send = [&](const Case& c, Moved where) {
    const std::string last_audit = store.scalar("SELECT coalesce(max(id), 0) FROM audit");
    const std::string last_escrow = store.scalar("SELECT coalesce(max(id), 0) FROM escrow");
    HttpRequest request{"POST", c.target, c.kept, {}};
    std::string trailer;
    for (const auto& field : c.moved) {
      if (where == Moved::in_header) request.headers.push_back(field);
      if (where == Moved::in_trailer) trailer += field.first + ": " + field.second + "\r\n";
    }
    request.headers.emplace_back("Transfer-Encoding", "chunked");
    request.body = chunked_with_trailer(c.body, trailer);
    const HttpResponse res = http_request(server.port(), request);
    return Seen{res.status, res.header("Content-Type"),
                std::regex_replace(res.body, std::regex(R"("receipt":[0-9]+)"), R"("receipt":N)"),
                store.query("SELECT actor, action, target, detail, ip FROM audit WHERE id > " + last_audit),
                store.query("SELECT volume_id, client_ip, sealed FROM escrow WHERE id > " + last_escrow)};
  };

  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Seen absent = send(c, Moved::absent);
    const Seen in_header = send(c, Moved::in_header);
    const Seen in_trailer = send(c, Moved::in_trailer);
    // The field matters in the header section, or the comparison below would show nothing.
    EXPECT_TRUE(in_header.status != absent.status || in_header.audit != absent.audit ||
                in_header.stored != absent.stored)
        << in_header.status << " " << in_header.body;

    EXPECT_EQ(in_trailer.status, absent.status) << in_trailer.body;
    EXPECT_EQ(in_trailer.content_type, absent.content_type);
    EXPECT_EQ(in_trailer.body, absent.body);
    EXPECT_EQ(in_trailer.audit, absent.audit);
    EXPECT_EQ(in_trailer.stored, absent.stored);
    EXPECT_EQ(in_trailer.body.find(client::kRecoveryKey), std::string::npos);
  }
}

// The framings that end in one chunked are read as chunked bodies, and the connection goes on.
TEST_F(HostileClients, TransferEncodingEndingInOneChunkedIsRead) {
  for (const std::string framing : {"Transfer-Encoding: chunked\r\n", "Transfer-Encoding: gzip, chunked\r\n",
                                    "Transfer-Encoding: gzip\r\nTransfer-Encoding: Chunked\r\n"}) {
    SCOPED_TRACE(framing);
    HttpClient client(port());
    client.send_raw(kUploadHead + framing + "\r\n" + chunked("{}", 1) + kSmuggled);
    auto refused = client.read_response(10s);
    ASSERT_TRUE(refused.has_value());
    // The router read the body: its decoding refuses it, with the security headers.
    EXPECT_EQ(refused->status, 422);
    EXPECT_TRUE(refused->has("Content-Security-Policy"));
    auto health = client.read_response(10s);
    ASSERT_TRUE(health.has_value());
    EXPECT_EQ(health->status, 200);
  }
}

TEST_F(HostileClients, OnlyALongRequestTargetIs414) {
  struct Case {
    const char* name;
    std::string raw;
    int status;
  };
  const std::vector<Case> cases = {
      {"one 30 KiB field", "GET / HTTP/1.1\r\nX-Big: " + std::string(30 * 1024, 'b') + "\r\n\r\n", 431},
      {"one 30 KiB field after Host", "GET / HTTP/1.1\r\nHost: x\r\nX-Big: " + std::string(30 * 1024, 'b') + "\r\n\r\n",
       431},
      {"one 100 KiB field", "GET / HTTP/1.1\r\nHost: x\r\nCookie: " + std::string(100 * 1024, 'c') + "\r\n\r\n", 431},
      {"one 20 KiB field", "GET / HTTP/1.1\r\nHost: x\r\nX-Big: " + std::string(20 * 1024, 'b') + "\r\n\r\n", 431},
      {"30 KiB target", "GET /" + std::string(30 * 1024, 'a') + " HTTP/1.1\r\nHost: x\r\n\r\n", 414},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HttpClient client(port());
    client.send_raw(c.raw);
    auto res = client.read_response(10s);
    ASSERT_TRUE(res.has_value());
    EXPECT_EQ(res->status, c.status);
    EXPECT_FALSE(res->has("Content-Security-Policy"));
    EXPECT_TRUE(client.wait_closed(10s));
  }
}

// Many clients that send their headers a little at a time hold no worker: one worker thread still
// serves a normal client at once, and the slow ones too once their headers are whole.
TEST(HostileClientsAtScale, SlowHeadersDoNotHoldUpOtherClients) {
  constexpr int kSlowClients = 200;
  ServerFixture server({.env = {{"VELMOR_WORKER_THREADS", "1"}}});
  std::vector<HttpClient> slow;
  slow.reserve(kSlowClients);
  for (int i = 0; i < kSlowClients; ++i) {
    slow.emplace_back(server.port());
    ASSERT_TRUE(slow.back().send_raw("GET /api/v1/health HTTP/1.1\r\n"));
  }
  EXPECT_EQ(http_get(server.port(), "/api/v1/health").status, 200);

  for (auto& client : slow) ASSERT_TRUE(client.send_raw("Host: x\r\n"));
  EXPECT_EQ(http_get(server.port(), "/").status, 200);

  for (auto& client : slow) ASSERT_TRUE(client.send_raw("\r\n"));
  for (auto& client : slow) {
    auto res = client.read_response(10s);
    ASSERT_TRUE(res.has_value());
    EXPECT_EQ(res->status, 200);
  }
}

}  // namespace
}  // namespace velmor::test
