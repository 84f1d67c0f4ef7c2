// Clients that try to confuse or exhaust the HTTP/1.1 connection layer, end to end with the real
// binary: bodies whose length cannot be known, folded header fields, oversized header fields, many
// slow headers at once.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "helpers/http_client.hpp"
#include "helpers/server_fixture.hpp"

namespace velmor::test {
namespace {

using namespace std::chrono_literals;

class HostileClients : public SharedServerTest {};

constexpr char kUploadHead[] = "POST /api/v1/escrow HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n";
constexpr char kSmuggled[] = "GET /api/v1/health HTTP/1.1\r\nHost: x\r\n\r\n";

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

// A header field folded onto the next line is refused, also where it would frame the body, and what
// follows is never taken for the next request: a proxy in front may have read the fold otherwise.
TEST_F(HostileClients, FoldedHeaderFieldIsRefusedAndClosed) {
  struct Case {
    const char* name;
    std::string fields;
  };
  const std::vector<Case> cases = {
      {"length", "Content-Length:\r\n 2\r\n\r\n{}"},
      {"transfer coding, with a TAB", "Transfer-Encoding: gzip,\r\n\tchunked\r\n\r\n" + chunked("{}", 1)},
      {"another field", "X-Note: a\r\n b\r\nContent-Length: 2\r\n\r\n{}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HttpClient client(port());
    client.send_raw(kUploadHead + c.fields + kSmuggled);
    auto res = client.read_response(10s);
    ASSERT_TRUE(res.has_value());
    EXPECT_EQ(res->status, 400);
    EXPECT_EQ(res->header("Connection"), "close");
    EXPECT_FALSE(res->has("Content-Security-Policy"));
    EXPECT_EQ(client.read_until_closed(10s), std::optional<std::string>(""));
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
