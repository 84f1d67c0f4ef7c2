// A crash of `serve` in the middle of a stream of uploads: every upload answered 201 is in the
// database with its receipt and content, the file is whole, and the server starts again on it.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "helpers/http_client.hpp"
#include "helpers/server_fixture.hpp"
#include "helpers/store.hpp"
#include "upload_body.hpp"

namespace velmor::test {
namespace {

using namespace client;
using namespace std::chrono_literals;

constexpr int kRounds = 3;
constexpr int kClients = 4;
// Answered uploads to wait for before the kill, so that the kill falls among uploads in flight.
constexpr std::size_t kAnsweredBeforeKill = 8;

struct Answered {
  long long receipt = 0;
  std::string volume;
  std::string sealed;
};

// One volume per upload, so that each stored row can be told apart.
std::string volume_of(int round, int client, int n) {
  char text[37];
  std::snprintf(text, sizeof text, "%08x-%04x-4000-8000-%012x", static_cast<unsigned>(n),
                static_cast<unsigned>(round * 16 + client), static_cast<unsigned>(n));
  return text;
}

// Uploads on one keep-alive connection until the server goes away; what was answered 201 is
// appended to `answered`. Any other answer is a failure of the test.
void upload_until_gone(const ServerFixture& server, int round, int client, std::vector<Answered>& answered,
                       std::atomic<std::size_t>& total, std::atomic<int>& other_answers) {
  try {
    HttpClient connection(server.port());
    for (int n = 0;; ++n) {
      Answered upload{0, volume_of(round, client, n), ""};
      upload.sealed = seal_to(server.public_key(), secret_json(upload.volume, kRecoveryKey));
      HttpRequest request{"POST",
                          "/api/v1/escrow",
                          {{"Content-Type", "application/json"}, {"Authorization", "Bearer " + server.token()}},
                          submission(metadata(upload.volume), upload.sealed),
                          true};
      if (!connection.send(request)) return;
      const auto response = connection.read_response(10s);
      if (!response) return;
      if (response->status != 201) {
        ++other_answers;
        return;
      }
      upload.receipt = json::parse(response->body)["receipt"].get<long long>();
      answered.push_back(std::move(upload));
      ++total;
    }
  } catch (const std::runtime_error&) {
    // Refused or timed out: the server is gone.
  }
}

TEST(CrashSafety, UploadsAnsweredBeforeAKillAreStoredAndTheServerStartsAgain) {
  ServerFixture server;
  std::mt19937 random(std::random_device{}());
  std::vector<Answered> all_answered;

  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(testing::Message() << "round " << round);
    std::vector<std::vector<Answered>> answered(kClients);
    std::atomic<std::size_t> total = 0;
    std::atomic<int> other_answers = 0;
    std::vector<std::thread> clients;
    for (int c = 0; c < kClients; ++c) {
      clients.emplace_back(upload_until_gone, std::cref(server), round, c, std::ref(answered[c]), std::ref(total),
                           std::ref(other_answers));
    }

    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (total < kAnsweredBeforeKill && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
    std::this_thread::sleep_for(std::chrono::milliseconds(std::uniform_int_distribution<int>(0, 500)(random)));
    server.process().signal(SIGKILL);
    EXPECT_EQ(server.process().wait(10s), 128 + SIGKILL);
    for (auto& t : clients) t.join();

    EXPECT_EQ(other_answers, 0);
    EXPECT_GE(total, kAnsweredBeforeKill);
    RecordProperty("answered_before_kill_round_" + std::to_string(round), static_cast<int>(total.load()));
    for (auto& list : answered) all_answered.insert(all_answered.end(), list.begin(), list.end());

    // The next server recovers the file the killed one left.
    ASSERT_NO_THROW(server.start()) << server.err();
    const Store store(server.database_path());
    EXPECT_EQ(store.scalar("PRAGMA integrity_check"), "ok");
    std::set<long long> receipts;
    for (const Answered& a : all_answered) {
      SCOPED_TRACE(a.receipt);
      EXPECT_TRUE(receipts.insert(a.receipt).second) << "receipt given twice";
      const Rows rows = store.query("SELECT volume_id, sealed FROM escrow WHERE id=" + std::to_string(a.receipt));
      ASSERT_EQ(rows.size(), 1u);
      EXPECT_EQ(rows[0], (std::vector<std::string>{a.volume, a.sealed}));
    }
  }

  const HttpResponse after = http_request(
      server.port(), HttpRequest{"POST",
                                 "/api/v1/escrow",
                                 {{"Content-Type", "application/json"}, {"Authorization", "Bearer " + server.token()}},
                                 valid_submission(server.public_key()),
                                 true});
  EXPECT_EQ(after.status, 201) << after.body;
}

}  // namespace
}  // namespace velmor::test
