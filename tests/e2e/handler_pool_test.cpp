// The handlers that may wait run on a pool of their own, end to end with the real binary: while one
// waits, the worker thread keeps answering everything that never waits.
#include <gtest/gtest.h>

#include <regex>
#include <stdexcept>
#include <string>
#include <thread>

#include "helpers/http_client.hpp"
#include "helpers/server_fixture.hpp"
#include "helpers/store.hpp"
#include "upload_body.hpp"

namespace velmor::test {
namespace {

using namespace client;
using namespace std::chrono_literals;

TEST(HandlerPool, WorkerAnswersWhileAnUploadWaitsForTheDatabaseLock) {
  // One worker thread: the upload and the other requests share it.
  ServerFixture server({.env = {{"VELMOR_WORKER_THREADS", "1"}}});
  const Store holder(server.database_path());
  holder.exec("BEGIN EXCLUSIVE");

  HttpClient uploader(server.port());
  ASSERT_TRUE(uploader.send({"POST",
                             "/api/v1/escrow",
                             {{"Content-Type", "application/json"}, {"Authorization", "Bearer " + server.token()}},
                             valid_submission(server.public_key()),
                             true}));
  // Lets the upload reach the database, where it waits (up to the storage's 5 s busy wait) for the
  // lock held above.
  std::this_thread::sleep_for(200ms);

  struct Case {
    const char* target;
    int status;
  };
  for (const Case& c : {Case{"/api/v1/health", 200}, Case{"/", 200}, Case{"/portal.css", 200}, Case{"/nowhere", 404}}) {
    SCOPED_TRACE(c.target);
    EXPECT_EQ(http_get(server.port(), c.target).status, c.status);
  }
  // Those were answered while the upload still waited.
  EXPECT_THROW(uploader.read_response(0ms), std::runtime_error);

  holder.exec("COMMIT");
  auto stored = uploader.read_response(10s);
  ASSERT_TRUE(stored.has_value());
  EXPECT_EQ(stored->status, 201) << stored->body;
  EXPECT_EQ(holder.scalar("SELECT count(*) FROM escrow"), "1");
}

// A logout writes its audit row while it holds the sessions lock, and the session check takes that
// lock: the check must wait on a handler thread, never on the I/O thread that answers everyone else.
TEST(HandlerPool, WorkerAnswersWhileALogoutWaitsForTheDatabaseLock) {
  constexpr char kPassword[] = "cavallo-batteria-graffetta";
  ServerFixture server({.env = {{"VELMOR_WORKER_THREADS", "1"}, {"VELMOR_ESCROW_PASSWORD", kPassword}}});
  ASSERT_EQ(server.run_command({"user-add", "alice"}).status, 0);
  const auto session = [&] {
    const HttpResponse res =
        http_request(server.port(), {"POST",
                                     "/helpdesk/login",
                                     {{"x-velmor-portal", "1"}, {"Content-Type", "application/json"}},
                                     std::string(R"({"username":"alice","password":")") + kPassword + "\"}"});
    std::smatch m;
    const std::string cookie = res.header("Set-Cookie");
    EXPECT_TRUE(std::regex_search(cookie, m, std::regex("^(velmor_session=[0-9a-f]{64});"))) << cookie;
    return m[1].str();
  };
  const std::string leaving = session();
  const std::string staying = session();

  const Store holder(server.database_path());
  holder.exec("BEGIN EXCLUSIVE");
  HttpClient logout(server.port());
  ASSERT_TRUE(logout.send({"POST", "/helpdesk/logout", {{"Cookie", leaving}}}));
  // Lets the logout reach its audit row, where it waits with the sessions lock held.
  std::this_thread::sleep_for(200ms);
  HttpClient me(server.port());
  ASSERT_TRUE(me.send({"GET", "/helpdesk/api/me", {{"Cookie", staying}}}));
  std::this_thread::sleep_for(100ms);

  // One worker thread serves every connection; the session check queues behind the logout on the one
  // handler thread.
  EXPECT_EQ(http_get(server.port(), "/api/v1/health").status, 200);
  EXPECT_THROW(logout.read_response(0ms), std::runtime_error);
  EXPECT_THROW(me.read_response(0ms), std::runtime_error);

  holder.exec("COMMIT");
  const auto out = logout.read_response(10s);
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(out->status, 200);
  const auto who = me.read_response(10s);
  ASSERT_TRUE(who.has_value());
  EXPECT_EQ(who->status, 200);
  EXPECT_EQ(who->body, R"({"role":"helpdesk","user":"alice"})");
}

}  // namespace
}  // namespace velmor::test
