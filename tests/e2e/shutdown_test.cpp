// The graceful shutdown that the first SIGINT starts, end to end with real signals.
#include <gtest/gtest.h>

#include <signal.h>

#include <string>
#include <thread>

#include "helpers/http_client.hpp"
#include "helpers/server_fixture.hpp"
#include "upload_body.hpp"

namespace velmor::test {
namespace {

using namespace client;
using namespace std::chrono_literals;

// The listener is closed once the shutdown has begun: wait for connections to be refused.
bool wait_refused(int port) {
  // The port is tried every 10ms for up to 20s. The function gives false if connections are still
  // accepted by then.
  auto deadline = std::chrono::steady_clock::now() + 20s;
  while (std::chrono::steady_clock::now() < deadline) {
    if (!HttpClient::try_connect(port)) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

// Puts an upload under way: its header read (the server asks for the body) and part of its body sent.
void hold_request(HttpClient& client, const ServerFixture& server, const std::string& body) {
  // Content-Length gives the full body size, but only its first 10 bytes are sent. The request
  // therefore stays unfinished until the test sends the rest.
  client.send({"POST",
               "/api/v1/escrow",
               {{"Content-Type", "application/json"},
                {"Authorization", "Bearer " + server.token()},
                {"Expect", "100-continue"},
                {"Content-Length", std::to_string(body.size())}},
               body.substr(0, 10),
               true});
  // Because of Expect: 100-continue, an interim 100 shows that the server has read the header and
  // is waiting for the body.
  auto interim = client.read_response(10s);
  ASSERT_TRUE(interim.has_value());
  ASSERT_EQ(interim->status, 100);
}

TEST(Shutdown, IdleKeepAliveConnectionIsClosedAtOnce) {
  ServerFixture server;
  HttpClient idle(server.port());
  ASSERT_EQ(idle.request({"GET", "/api/v1/health", {}, {}, true}).status, 200);

  // The idle connection has just finished a request, so nothing is in progress when SIGINT
  // arrives.
  server.process().signal(SIGINT);
  EXPECT_TRUE(idle.wait_closed(10s));
  EXPECT_EQ(server.process().wait(20s), 0);
  // After the process exits, nothing listens on the port any more.
  EXPECT_FALSE(HttpClient::try_connect(server.port()).has_value());
}

TEST(Shutdown, UploadUnderWayIsStoredAndAnsweredThenTheProcessEnds) {
  ServerFixture server;
  const std::string body = valid_submission(server.public_key());
  HttpClient busy(server.port());
  hold_request(busy, server, body);

  server.process().signal(SIGINT);
  // The listener is already closed at this point, yet the process must keep running for the upload
  // in progress.
  ASSERT_TRUE(wait_refused(server.port()));
  EXPECT_TRUE(server.running());

  // The rest of the body is sent only after the listener has closed, so the upload finishes during
  // the drain.
  busy.send_raw(body.substr(10));
  auto res = busy.read_response(10s);
  ASSERT_TRUE(res.has_value());
  EXPECT_EQ(res->status, 201);
  // The database is fresh, so this first stored upload gets receipt 1.
  EXPECT_EQ(res->body, R"({"receipt":1})");
  // A response sent during the drain must announce that the connection will close.
  EXPECT_EQ(res->header("Connection"), "close");
  EXPECT_TRUE(busy.wait_closed(10s));
  EXPECT_EQ(server.process().wait(20s), 0);
  EXPECT_NE(server.out().find(std::string("chiave di ripristino archiviata volume=") + kVolume), std::string::npos);
}

TEST(Shutdown, SecondSignalEndsTheProcessDuringTheDrain) {
  ServerFixture server;
  HttpClient busy(server.port());
  hold_request(busy, server, valid_submission(server.public_key()));

  server.process().signal(SIGINT);
  ASSERT_TRUE(wait_refused(server.port()));
  server.process().signal(SIGINT);
  // A second SIGINT ends the process at once, with exit status 128 + SIGINT (130), without
  // finishing the drain.
  EXPECT_EQ(server.process().wait(20s), 128 + SIGINT);
  // The held upload's connection closes without any response being sent.
  EXPECT_EQ(busy.read_until_closed(10s), std::optional<std::string>(""));
}

}  // namespace
}  // namespace velmor::test
