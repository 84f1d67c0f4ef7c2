// The handlers that may wait run on a pool of their own, end to end with the real binary: while one
// waits, the worker thread keeps answering everything that never waits.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <thread>

#include "support/http_client.hpp"
#include "support/server_fixture.hpp"
#include "support/store.hpp"
#include "support/upload_body.hpp"

namespace velmor::test {
namespace {

using namespace std::chrono_literals;

TEST(HandlerPool, WorkerAnswersWhileAnUploadWaitsForTheDatabaseLock) {
  // One worker thread: the upload and the other requests share it.
  ServerFixture server({.env = {{"VELMOR_WORKER_THREADS", "1"}}});
  const Store holder(server.database_path());
  holder.exec("BEGIN EXCLUSIVE");

  HttpClient uploader(server.port());
  ASSERT_TRUE(uploader.send({"POST", "/api/v1/escrow",
                             {{"Content-Type", "application/json"}, {"Authorization", "Bearer " + server.token()}},
                             valid_submission(server.public_key()), true}));
  // Lets the upload reach the database, where it waits (up to the storage's 5 s busy wait) for the
  // lock held above.
  std::this_thread::sleep_for(200ms);

  struct Case {
    const char* target;
    int status;
  };
  for (const Case& c : {Case{"/api/v1/health", 200}, Case{"/", 200}, Case{"/portal.css", 200},
                        Case{"/helpdesk/api/me", 401}, Case{"/nowhere", 404}}) {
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

}  // namespace
}  // namespace velmor::test
