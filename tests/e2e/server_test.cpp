// Start-up of `serve` and the HTTP/1.1 connection layer, end to end with the real binary.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "helpers/http_client.hpp"
#include "helpers/server_fixture.hpp"

namespace velmor::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The search resumes at pos + to.size(), just past the inserted text, so a replacement that itself
// contains `from` is not scanned again. For example, putting a path in place of "{key}" replaces
// each placeholder exactly once.
std::string replace_all(std::string text, const std::string& from, const std::string& to) {
  for (auto pos = text.find(from); pos != std::string::npos; pos = text.find(from, pos + to.size())) {
    text.replace(pos, from.size(), to);
  }
  return text;
}

// Each char goes to std::toupper as an unsigned char, because passing a negative char value is
// undefined behaviour.
std::string upper(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::toupper(c); });
  return text;
}

// Starts `serve` expecting it to fail at once; its exit status and standard error.
std::pair<std::optional<int>, std::string> failed_start(ServerFixture& server) {
  // The wait is bounded, so a server that starts serving instead of failing makes the status check
  // fail rather than hang the test.
  auto& process = server.spawn();
  auto status = process.wait(20s);
  return {status, process.err()};
}

// A listening socket on a loopback port, held for the test's length.
class PortHolder {
 public:
  // The address is zero-initialized, so the port is 0 and the kernel picks a free loopback port.
  // getsockname then reads that port back. Because the socket also listens, a later bind of the
  // same address by `serve` fails.
  PortHolder() {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd_, 1) != 0) {
      throw std::runtime_error("cannot hold a port");
    }
    socklen_t len = sizeof addr;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
  }
  // Closing the socket frees the port only when the holder goes out of scope at the end of the
  // test.
  ~PortHolder() { close(fd_); }
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// Each case gets its own fixture, so a key or configuration changed by one case never reaches the
// next.
TEST(ServerStart, FailsAtTheFirstBadStepBeforeServing) {
  struct Case {
    const char* name;
    ServerOptions options;
    std::optional<std::string> key_text;  // replaces the key file; "" with remove_key: no file
    bool remove_key = false;
    std::string expected_err;  // "{key}" stands for the key file's path
    bool database_created = false;
  };
  const std::string good_key_b64(44, 'A');
  const std::vector<Case> cases = {
      {"missing key file",
       {},
       std::nullopt,
       true,
       "Error: lettura chiave privata {key}\n\nCaused by:\n    No such file or directory (os error 2)\n"},
      {"key not UTF-8",
       {},
       std::string("\xff\xfe") + good_key_b64,
       false,
       "Error: lettura chiave privata {key}\n\nCaused by:\n    stream did not contain valid UTF-8\n"},
      {"31 bytes", {}, "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA==", false, "Error: chiave privata non valida\n"},
      {"33 bytes", {}, "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA", false, "Error: chiave privata non valida\n"},
      {"empty key file", {}, "", false, "Error: chiave privata non valida\n"},
      {"byte-order mark", {}, "\xEF\xBB\xBF" + good_key_b64, false, "Error: chiave privata non valida\n"},
      {"not canonical",
       {},
       "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAB=",
       false,
       "Error: chiave privata non valida\n"},
      {"whole keygen output",
       {},
       "private: " + good_key_b64 + "\npublic: " + good_key_b64 + "\n",
       false,
       "Error: chiave privata non valida\n"},
      {"no enrollment digests",
       {.token_list = "[]", .start = false},
       std::nullopt,
       false,
       "Error: configurare almeno un enrollment_token_sha256\n"},
      {"listen without port",
       {.listen = "127.0.0.1", .start = false},
       std::nullopt,
       false,
       "Error: invalid socket address\n",
       true},
      {"port above 16 bits",
       {.listen = "127.0.0.1:99999", .start = false},
       std::nullopt,
       false,
       "Error: invalid port value\n",
       true},
      {"port not a number",
       {.listen = "localhost:http", .start = false},
       std::nullopt,
       false,
       "Error: invalid port value\n",
       true},
      {"host that does not resolve",
       {.listen = ":8080", .start = false},
       std::nullopt,
       false,
       "Error: Name or service not known\n",
       true},
  };
  // Each case is taken by copy, not by reference, because its options are changed before use.
  for (auto c : cases) {
    SCOPED_TRACE(c.name);
    // Start is forced off whatever the case says, so `serve` is launched only by failed_start and
    // never by the fixture.
    c.options.start = false;
    ServerFixture server(c.options);
    // The key file is removed after the fixture has written it. For "missing key file" key_text is
    // empty, so nothing writes it back.
    if (c.remove_key) fs::remove(server.key_path());
    // An engaged key_text overwrites the key file, even when its text is "", which leaves an empty
    // file for the "empty key file" case.
    if (c.key_text) server.dir().write("server.key", *c.key_text);

    auto [status, err] = failed_start(server);
    EXPECT_EQ(status, 1);
    // The fixture's directory differs on each run, so the placeholder is filled with the real key
    // path only here.
    EXPECT_EQ(err, replace_all(c.expected_err, "{key}", server.key_path().string()));
    // The start line must never appear in standard output, which shows `serve` stopped before it
    // began serving.
    EXPECT_EQ(server.out().find(kStartLine), std::string::npos);
    // Only the listen-address cases expect a database file. So the key and the enrollment digests
    // are checked before the database is opened, and the listen address is checked after it.
    EXPECT_EQ(fs::exists(server.database_path()), c.database_created);
  }
}

TEST(ServerStart, StorageErrorIsReturnedAsItIs) {
  ServerFixture server({.start = false});
  // The parent directory "missing" is never created, so the database file cannot be opened there.
  const std::string missing_dir_db = (server.dir() / "missing" / "escrow.db").string();
  // The configuration is rewritten by swapping the text of the default database path for the new
  // one.
  server.write_config(replace_all(server.default_config(), server.database_path().string(), missing_dir_db));
  auto [status, err] = failed_start(server);
  EXPECT_EQ(status, 1);
  // Only the start of standard error is checked, since more text may follow the first line.
  EXPECT_TRUE(err.starts_with("Error: unable to open database file: " + missing_dir_db + "\n")) << err;
  EXPECT_EQ(server.out().find(kStartLine), std::string::npos);
}

TEST(ServerStart, PortInUseEndsWithTheSystemError) {
  // The holder must outlive the server start so that the port is still occupied when `serve` tries
  // to bind it.
  PortHolder holder;
  ServerFixture server({.listen = "127.0.0.1:" + std::to_string(holder.port()), .start = false});
  auto [status, err] = failed_start(server);
  EXPECT_EQ(status, 1);
  // On Linux, os error 98 is EADDRINUSE.
  EXPECT_EQ(err, "Error: Address already in use (os error 98)\n");
  EXPECT_EQ(server.out().find(kStartLine), std::string::npos);
}

TEST(ServerStart, StartLineQuotesTheListenTextAsConfigured) {
  // Both texts use port 0. The start line has to repeat each text exactly as configured
  // ("localhost:0"), not a resolved address or the port actually bound.
  for (const std::string listen : {"127.0.0.1:0", "localhost:0"}) {
    SCOPED_TRACE(listen);
    ServerFixture server({.listen = listen, .start = false});
    // Blanks, TABs and a line end around the key text are trimmed.
    server.dir().write("server.key", " \t" + base64_of(server.secret_key().data(), 32) + "\r\n");
    server.start();
    const std::string out = server.out();
    EXPECT_NE(out.find(" INFO velmor_escrow::web: Velmor Escrow in ascolto su " + listen + "\n"), std::string::npos)
        << out;
    // A stop after a normal start must end with exit status 0.
    EXPECT_EQ(server.stop(), 0);
  }
}

TEST(ServerStart, RaisesTheOpenFileLimitToTheHardLimit) {
  rlimit inherited{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &inherited), 0);
  // Lowering the soft limit to 256 only shows a raise if the hard limit is above 256.
  if (inherited.rlim_max <= 256) GTEST_SKIP() << "hard limit on open files too low to lower the soft one";
  // The server inherits a soft limit far below its hard one.
  const rlimit lowered{256, inherited.rlim_max};
  // The lowered limit is set on the test process itself and is inherited by the server when it is
  // spawned.
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &lowered), 0);
  ServerFixture server({.env = {{"VELMOR_LOG", "debug"}}, .start = false});
  server.start();
  // The test process gets its own limit back right after the start, so later tests do not run with
  // 256 descriptors.
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &inherited), 0);

  // In /proc/<pid>/limits the soft limit comes before the hard one. Both must now equal the
  // inherited hard limit.
  const std::string limits = read_file("/proc/" + std::to_string(server.process().pid()) + "/limits");
  std::smatch m;
  ASSERT_TRUE(std::regex_search(limits, m, std::regex(R"(Max open files +(\d+) +(\d+))"))) << limits;
  EXPECT_EQ(m[1].str(), std::to_string(inherited.rlim_max));
  EXPECT_EQ(m[2].str(), std::to_string(inherited.rlim_max));
  // This log line appears only at debug level, which is why VELMOR_LOG is set to debug.
  EXPECT_NE(server.out().find("limite dei descrittori aperti limite=" + std::to_string(inherited.rlim_max)),
            std::string::npos)
      << server.out();
}

// Out of descriptors, the connection that could not be taken stays in the listening queue: the error is
// logged and, once descriptors are free again, that connection is answered without another one
// arriving first.
TEST(ServerStart, AcceptErrorIsLoggedAndTheWaitingConnectionTakenOnceDescriptorsAreFree) {
  // The server runs with a single worker thread.
  ServerFixture server({.env = {{"VELMOR_WORKER_THREADS", "1"}}});
  const pid_t pid = server.process().pid();
  // The server's open descriptors, or only its sockets (the listening one and the connections).
  const auto open_descriptors = [pid](bool sockets_only = false) {
    long count = 0;
    for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd")) {
      std::error_code ec;
      if (!sockets_only || fs::read_symlink(entry.path(), ec).string().starts_with("socket:")) ++count;
    }
    return count;
  };
  // The condition is polled every 10ms for up to 10s. The result is false on timeout, so the
  // ASSERT around it fails instead of waiting forever.
  const auto eventually = [](auto condition) {
    for (auto end = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < end;
         std::this_thread::sleep_for(10ms)) {
      if (condition()) return true;
    }
    return false;
  };
  // One exchange first: the worker opens its reactor's descriptors with its first connection, and the
  // sanitizers of the test build need a free descriptor when they first meet a type at a call, which
  // the server will not have. Then room for two connections more than the server has open.
  const long idle_sockets = open_descriptors(true);
  EXPECT_EQ(http_get(server.port(), "/api/v1/health").status, 200);
  ASSERT_TRUE(eventually([&] { return open_descriptors(true) == idle_sockets; }));
  const long idle = open_descriptors();
  // The limit is set to the idle count plus two. For example, with 12 descriptors open, the limit
  // becomes 14: the two holding connections use 12 and 13, and the third accept fails with EMFILE
  // (os error 24).
  const rlimit tight{static_cast<rlim_t>(idle) + 2, static_cast<rlim_t>(idle) + 2};
  // prlimit changes the limit of the running server process, not of the test process.
  ASSERT_EQ(prlimit(pid, RLIMIT_NOFILE, &tight, nullptr), 0);
  std::vector<HttpClient> holding;
  holding.emplace_back(server.port());
  holding.emplace_back(server.port());
  // Waiting until the server has accepted both held connections ensures the next one cannot be
  // accepted.
  ASSERT_TRUE(eventually([&] { return open_descriptors() == idle + 2; })) << server.err();

  // This connection stays in the kernel's listening queue because the server has no free
  // descriptor to accept it.
  HttpClient waiting(server.port());
  ASSERT_TRUE(waiting.send({"GET", "/api/v1/health"}));
  ASSERT_TRUE(eventually([&] {
    return server.out().find("accept error: Too many open files (os error 24)") != std::string::npos;
  })) << server.out();
  // Destroying the clients closes both held connections, which frees two server descriptors. The
  // waiting connection must then be answered with no further connection arriving to wake the
  // server.
  holding.clear();
  const auto answer = waiting.read_response(5s);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 200);
}

TEST(ServerStart, UpperCaseDigestsMatchTheirTokens) {
  // The digest is listed in upper case, yet it must still match the token "the-token".
  ServerFixture server({.token_list = "[\"" + upper(sha256_hex_of("the-token")) + "\"]"});
  // The metadata is well formed, but "sealed" is not valid sealed content. A request that gets
  // past authentication therefore ends in 400.
  const std::string body =
      R"({"metadata":{"volume_id":"3f2504e0-4f89-11d3-9a0c-0305e82c3301","created_unix":1,"hostname":"h",)"
      R"("username":"u","os":"o","device_label":"l","device_model":"m","device_serial":"s","device_size":1,)"
      R"("app_version":"1"},"sealed":"not sealed"})";
  auto upload = [&](const std::string& token) {
    return http_request(
        server.port(),
        {"POST", "/api/v1/escrow", {{"Content-Type", "application/json"}, {"Authorization", "Bearer " + token}}, body});
  };
  // Past the token check, the content is what is refused.
  EXPECT_EQ(upload("the-token").status, 400);
  // A token whose digest is not in the list is refused before its content is looked at.
  EXPECT_EQ(upload("another-token").status, 401);
}

// One server for the connection-layer tests.
class ConnectionTest : public SharedServerTest {};

TEST_F(ConnectionTest, UnparseableRequestsGetBareAnswersAndAClose) {
  struct Case {
    const char* name;
    std::string raw;
    int status;
  };
  // Each line is about 1014 bytes, so 20 lines make about 20 KB of header fields. The "endless"
  // case doubles that to about 40 KB.
  std::string many_fields;
  for (int i = 0; i < 20; ++i) many_fields += "X-Filler-" + std::to_string(i) + ": " + std::string(1000, 'f') + "\r\n";
  const std::vector<Case> cases = {
      {"malformed header line", "GET / HTTP/1.1\r\nHost: x\r\nno colon here\r\n\r\n", 400},
      {"malformed request line", "GET\r\n\r\n", 400},
      {"bad Content-Length", "POST /api/v1/escrow HTTP/1.1\r\nContent-Length: ten\r\n\r\n", 400},
      {"long target", "GET /" + std::string(9000, 'a') + " HTTP/1.1\r\nHost: x\r\n\r\n", 414},
      {"endless target", "GET /" + std::string(40000, 'a') + " HTTP/1.1\r\nHost: x\r\n\r\n", 414},
      {"large header fields", "GET / HTTP/1.1\r\nHost: x\r\n" + many_fields + "\r\n", 431},
      {"endless header fields", "GET / HTTP/1.1\r\nHost: x\r\n" + many_fields + many_fields + "\r\n", 431},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HttpClient client(port());
    client.send_raw(c.raw);
    auto res = client.read_response();
    ASSERT_TRUE(res.has_value());
    EXPECT_EQ(res->status, c.status);
    // Answers to requests that could not be parsed carry neither of these two headers.
    EXPECT_FALSE(res->has("Content-Security-Policy"));
    EXPECT_FALSE(res->has("Cache-Control"));
    // After each error answer the server must close the connection itself.
    EXPECT_TRUE(client.wait_closed(10s));
  }
}

TEST_F(ConnectionTest, Http2PrefaceIsClosedWithoutAnswer) {
  HttpClient client(port());
  client.send_raw(std::string("PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n") +
                  std::string("\x00\x00\x00\x04\x00\x00\x00\x00\x00", 9));
  // An empty string, not an empty optional, means the connection closed without a single byte sent
  // back.
  EXPECT_EQ(client.read_until_closed(10s), std::optional<std::string>(""));
}

TEST_F(ConnectionTest, KeepAliveServesRequestsInTurn) {
  HttpClient client(port());
  for (const char* method : {"GET", "HEAD", "GET"}) {
    SCOPED_TRACE(method);
    // All three requests use one connection, so the connection is still open after HEAD and after
    // each GET.
    auto res = client.request({method, "/api/v1/health", {}, {}, true});
    EXPECT_EQ(res.status, 200);
  }
  // Two requests in one write are answered in order.
  client.send_raw(serialize({"GET", "/nowhere", {}, {}, true}) + serialize({"GET", "/api/v1/health", {}, {}, true}));
  EXPECT_EQ(client.read_response()->status, 404);
  EXPECT_EQ(client.read_response()->status, 200);
}

TEST_F(ConnectionTest, CloseIsHonoured) {
  struct Case {
    const char* name;
    std::string raw;
  };
  const std::vector<Case> cases = {
      {"Connection: close", "GET /api/v1/health HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"},
      {"HTTP/1.0", "GET /api/v1/health HTTP/1.0\r\n\r\n"},
      {"body on a route that reads none", "POST /nowhere HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\n\r\nabc"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HttpClient client(port());
    client.send_raw(c.raw);
    auto res = client.read_response();
    ASSERT_TRUE(res.has_value());
    // In every case the response itself announces the close.
    EXPECT_EQ(res->header("Connection"), "close");
    EXPECT_TRUE(client.wait_closed(10s));
  }
}

}  // namespace
}  // namespace velmor::test
