#include "transport/connection.hpp"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/write.hpp>
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <future>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "helpers/http_client.hpp"
#include "support/fault.hpp"
#include "transport/listener.hpp"

namespace velmor::transport {
namespace {

namespace net = boost::asio;
using namespace std::chrono_literals;

// A listener and its connections on a loopback port, served by threads of this process (two unless
// told otherwise). Counts the connections that have ended.
class LocalServer {
 public:
  explicit LocalServer(Router router, ConnectionOptions options = {}, int threads = 2)
      : router_(std::make_shared<const Router>(std::move(router))), work_(net::make_work_guard(context_)) {
    net::ip::tcp::acceptor acceptor(context_, {net::ip::make_address("127.0.0.1"), 0});
    port_ = acceptor.local_endpoint().port();
    auto strand_each = [this] { return WorkerLease{net::make_strand(context_), seat()}; };
    listener_ = std::make_shared<Listener>(std::move(acceptor), strand_each, router_, connections_, std::move(options));
    listener_->start();
    for (int i = 0; i < threads; ++i) threads_.emplace_back([this] { context_.run(); });
  }
  ~LocalServer() {
    if (connections_ && !drained_) drain(std::chrono::hours(1));
    work_.reset();
    if (connections_) context_.stop();
    for (auto& t : threads_) t.join();
  }
  // The graceful shutdown; false when connections are still open after `timeout`.
  bool drain(std::chrono::milliseconds timeout) {
    auto drained = std::make_shared<std::promise<void>>();
    auto done = drained->get_future();
    net::post(context_, [this, drained] {
      listener_->stop();
      connections_->drain([drained] { drained->set_value(); });
    });
    drained_ = done.wait_for(timeout) == std::future_status::ready;
    return drained_;
  }
  int port() const { return port_; }
  // Stops accepting and lets go of the router and the connection set; open connections keep them.
  void release() {
    std::promise<void> stopped;
    net::post(context_, [&] {
      listener_->stop();
      stopped.set_value();
    });
    stopped.get_future().wait();
    listener_.reset();
    router_.reset();
    connections_.reset();
  }
  // Waits until `count` connections have ended, whatever ended them; false when fewer have after
  // `timeout`.
  bool wait_ended(int count, std::chrono::milliseconds timeout) {
    std::unique_lock lock(ended_mutex_);
    return ended_changed_.wait_for(lock, timeout, [&] { return ended_ >= count; });
  }

 private:
  // The seat of one accept; released when its connection ends (or the accept is dropped).
  std::shared_ptr<void> seat() {
    return std::shared_ptr<int>(new int(0), [this](int* p) {
      delete p;
      const std::lock_guard lock(ended_mutex_);
      ++ended_;
      ended_changed_.notify_all();
    });
  }

  std::mutex ended_mutex_;
  std::condition_variable ended_changed_;
  int ended_ = 0;
  net::io_context context_;
  std::shared_ptr<const Router> router_;
  net::executor_work_guard<net::io_context::executor_type> work_;
  std::shared_ptr<ConnectionSet> connections_ = std::make_shared<ConnectionSet>();
  std::shared_ptr<Listener> listener_;
  std::vector<std::thread> threads_;
  int port_ = 0;
  bool drained_ = false;
};

// The peer of a refused request keeps its connection open: the half-closed connection still ends,
// so that the graceful shutdown is not held by it.
TEST(Connection, LingeringAfterARefusalEndsWithoutThePeer) {
  Router router;
  LocalServer server(std::move(router));
  test::HttpClient client(server.port());
  client.send_raw("POST /nowhere HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\n\r\nabc");
  auto res = client.read_response(10s);
  ASSERT_TRUE(res.has_value());
  EXPECT_EQ(res->status, 404);
  EXPECT_TRUE(server.drain(20s));
}

// Whether the handler runs on the connection's thread or on the handler pool.
TEST(Connection, FaultInAHandlerEndsOnlyItsConnectionWithoutAnswer) {
  for (const Blocking blocking : {Blocking::no, Blocking::yes}) {
    SCOPED_TRACE(blocking == Blocking::yes ? "on the handler pool" : "on the connection's thread");
    Router router;
    router.get(
        "/ok",
        [](const PeerRequest&) {
          return Response{http::status::ok, 11};
        },
        Blocking::no);
    router.get(
        "/fault", [](const PeerRequest&) -> Response { fault("broken invariant"); }, blocking);
    router.get(
        "/throw", [](const PeerRequest&) -> Response { throw std::runtime_error("out of luck"); }, blocking);
    net::thread_pool handlers(1);
    {
      LocalServer server(std::move(router), ConnectionOptions{.handlers = handlers.get_executor(), .timeouts = {}});
      test::HttpClient survivor(server.port());
      for (const char* target : {"/fault", "/throw"}) {
        SCOPED_TRACE(target);
        test::HttpClient victim(server.port());
        ASSERT_TRUE(victim.send({"GET", target, {}, {}, true}));
        EXPECT_EQ(victim.read_until_closed(10s), std::optional<std::string>(""));
        EXPECT_EQ(survivor.request({"GET", "/ok", {}, {}, true}).status, 200);
      }
    }
    handlers.join();
  }
}

TEST(Connection, OpenConnectionOutlivesTheServerThatAcceptedIt) {
  Router router;
  router.get(
      "/ok",
      [](const PeerRequest&) {
        return Response{http::status::ok, 11};
      },
      Blocking::no);
  LocalServer server(std::move(router));
  test::HttpClient client(server.port());
  ASSERT_EQ(client.request({"GET", "/ok", {}, {}, true}).status, 200);

  server.release();
  EXPECT_EQ(client.request({"GET", "/ok", {}, {}, true}).status, 200);
  client.close();
}

// A request is either answered or never handed to its handler, also when its header arrives just
// as the graceful shutdown closes the idle connection.
TEST(Connection, HeaderArrivingAsTheShutdownClosesTheConnectionIsNeverHandled) {
  std::atomic<int> runs{0};
  auto router = std::make_shared<Router>();
  router->get(
      "/count",
      [&](const PeerRequest&) {
        ++runs;
        return Response{http::status::ok, 11};
      },
      Blocking::no);
  auto connections = std::make_shared<ConnectionSet>();
  net::io_context context;
  auto work = net::make_work_guard(context);
  std::vector<std::thread> threads;
  for (int i = 0; i < 2; ++i) threads.emplace_back([&] { context.run(); });

  net::ip::tcp::acceptor acceptor(context, {net::ip::make_address("127.0.0.1"), 0});
  test::HttpClient client(acceptor.local_endpoint().port());
  auto strand = net::make_strand(context);
  net::ip::tcp::socket socket(strand);
  acceptor.accept(socket);
  const auto peer = socket.remote_endpoint();
  auto connection = std::make_shared<Connection>(std::move(socket), peer, router, connections, nullptr,
                                                 std::make_shared<const ConnectionOptions>());
  EXPECT_TRUE(connections->add(connection));
  connection->start();
  EXPECT_EQ(client.request({"GET", "/count", {}, {}, true}).status, 200);
  std::this_thread::sleep_for(50ms);  // back to waiting for the next header

  // With the connection's strand held, the shutdown is queued on it first and the next header's read
  // completes behind it.
  std::promise<void> entered, release;
  net::post(strand, [&] {
    entered.set_value();
    release.get_future().wait();
  });
  entered.get_future().wait();
  std::promise<void> drained;
  connections->drain([&] { drained.set_value(); });
  EXPECT_TRUE(client.send({"GET", "/count", {}, {}, true}));
  std::this_thread::sleep_for(200ms);
  release.set_value();
  connection.reset();

  const bool answered = client.read_response(10s).has_value();
  drained.get_future().wait();
  EXPECT_EQ(runs, answered ? 2 : 1);
  work.reset();
  for (auto& t : threads) t.join();
}

// Every deadline of the test servers below that a case does not shorten.
constexpr ConnectionTimeouts kPatient{
    .header = 1h, .body = 1h, .body_total = 1h, .write = 1h, .write_total = 1h, .linger = 1h};

Router phase_router() {
  Router router;
  router.get(
      "/ok",
      [](const PeerRequest&) {
        return Response{http::status::ok, 11};
      },
      Blocking::no);
  const auto large = [](const PeerRequest&) {
    Response res{http::status::ok, 11};
    // More than any pair of socket buffers holds, so that a reader who stops stalls the write.
    res.body().assign(64 * 1024 * 1024, 'x');
    return res;
  };
  router.get("/large", large, Blocking::no);
  router.get("/large-blocking", large, Blocking::yes);
  router.get(
      "/medium",
      [](const PeerRequest&) {
        Response res{http::status::ok, 11};
        // Several times what the small buffers below hold, so that each answer waits for its reader.
        res.body().assign(64 * 1024, 'm');
        return res;
      },
      Blocking::no);
  router.post_json<std::string>(
      "/json", [](std::string_view body) -> Result<std::string, JsonDecodeError> { return std::string(body); },
      [](const PeerRequest&, std::string body) {
        Response res{http::status::ok, 11};
        res.body() = std::move(body);
        return res;
      },
      Blocking::no);
  return router;
}

// One connection made by hand on a loopback socket whose buffers are small, as are its client's, so
// that a client that reads little holds the writes back at once. The server's side of the socket may
// be written to before the connection starts.
class SmallBufferConnection {
 public:
  SmallBufferConnection() {
    net::ip::tcp::acceptor acceptor(context_, {net::ip::make_address("127.0.0.1"), 0});
    client_.open(net::ip::tcp::v4());
    client_.set_option(net::socket_base::receive_buffer_size(4096));
    client_.connect(acceptor.local_endpoint());
    acceptor.accept(server_);
    server_.set_option(net::socket_base::send_buffer_size(4096));
    runner_ = std::thread([this] { context_.run(); });
  }
  ~SmallBufferConnection() {
    // A connection still writing ends when its peer goes.
    client_.close();
    work_.reset();
    runner_.join();
  }
  net::ip::tcp::socket& client() { return client_; }
  // The server's side, until start().
  net::ip::tcp::socket& server() { return server_; }

  void start(std::shared_ptr<const Router> router, ConnectionTimeouts timeouts) {
    std::shared_ptr<void> seat(new int(0), [this](int* p) {
      delete p;
      ended_.set_value();
    });
    const auto peer = server_.remote_endpoint();
    auto connection = std::make_shared<Connection>(
        std::move(server_), peer, std::move(router), connections_, std::move(seat),
        std::make_shared<const ConnectionOptions>(ConnectionOptions{.handlers = {}, .timeouts = timeouts}));
    ASSERT_TRUE(connections_->add(connection));
    connection->start();
  }
  // False when the connection is still open after `timeout`.
  bool wait_ended(std::chrono::milliseconds timeout) {
    return ended_future_.wait_for(timeout) == std::future_status::ready;
  }
  // The graceful shutdown, begun from this thread.
  void drain() {
    connections_->drain([] {});
  }

 private:
  net::io_context context_;
  net::executor_work_guard<net::io_context::executor_type> work_ = net::make_work_guard(context_);
  net::io_context client_context_;
  net::ip::tcp::socket client_{client_context_};
  net::ip::tcp::socket server_{net::make_strand(context_)};
  std::shared_ptr<ConnectionSet> connections_ = std::make_shared<ConnectionSet>();
  std::promise<void> ended_;
  std::future<void> ended_future_ = ended_.get_future();
  std::thread runner_;
};

// Sends `bytes` one at a time, each soon after the one before, until all are out or the server has
// ended the connection; how many went out.
std::size_t trickle(test::HttpClient& client, LocalServer& server, std::string_view bytes) {
  std::size_t sent = 0;
  while (sent < bytes.size() && !server.wait_ended(1, 20ms)) {
    if (!client.send_raw(bytes.substr(sent, 1))) break;
    ++sent;
  }
  return sent;
}

std::string json_post_head(std::size_t length) {
  return "POST /json HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\nContent-Length: " +
         std::to_string(length) + "\r\n";
}

// A client that goes quiet in some phase holds its connection only until that phase's deadline,
// and nothing is answered after it.
TEST(Connection, EveryPhaseEndsAQuietPeerAtItsDeadline) {
  struct Case {
    const char* name;
    ConnectionTimeouts timeouts;
    // What the client does before it goes quiet.
    std::function<void(test::HttpClient&)> act;
    // Part of an answer may still be on its way when the connection ends.
    bool partly_answered = false;
  };
  constexpr auto kShort = 50ms;
  const std::string post_head =
      "POST /json HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\nContent-Length: 10\r\n";
  const std::vector<Case> cases = {
      {"nothing sent", {.header = kShort, .body = 1h, .write = 1h, .linger = 1h}, [](test::HttpClient&) {}},
      {"header cut short",
       {.header = kShort, .body = 1h, .write = 1h, .linger = 1h},
       [](test::HttpClient& c) { c.send_raw("GET /ok HTTP/1.1\r\nHost: x\r\n"); }},
      {"idle after an answer",
       {.header = kShort, .body = 1h, .write = 1h, .linger = 1h},
       [](test::HttpClient& c) {
         ASSERT_EQ(c.request({"GET", "/ok", {}, {}, true}).status, 200);
       }},
      {"body cut short",
       {.header = 1h, .body = kShort, .write = 1h, .linger = 1h},
       [&](test::HttpClient& c) { c.send_raw(post_head + "\r\n{\"a\""); }},
      {"chunked body cut short",
       {.header = 1h, .body = kShort, .write = 1h, .linger = 1h},
       [](test::HttpClient& c) {
         c.send_raw(
             "POST /json HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n"
             "Transfer-Encoding: chunked\r\n\r\n4\r\n{\"a\"");
       }},
      {"body awaited after 100 Continue",
       {.header = 1h, .body = kShort, .write = 1h, .linger = 1h},
       [&](test::HttpClient& c) {
         c.send_raw(post_head + "Expect: 100-continue\r\n\r\n");
         auto interim = c.read_response(10s);
         ASSERT_TRUE(interim.has_value());
         ASSERT_EQ(interim->status, 100);
       }},
      {"large answer never read",
       {.header = 1h, .body = 1h, .write = kShort, .linger = 1h},
       [](test::HttpClient& c) { c.send_raw("GET /large HTTP/1.1\r\nHost: x\r\n\r\n"); },
       true},
      {"peer that never closes after its last answer",
       {.header = 1h, .body = 1h, .write = 1h, .linger = kShort},
       [](test::HttpClient& c) {
         ASSERT_EQ(c.request({"GET", "/ok", {{"Connection", "close"}}, {}, true}).status, 200);
       }},
      {"rest of a refused request never sent",
       {.header = 1h, .body = 1h, .write = 1h, .linger = kShort},
       [](test::HttpClient& c) {
         c.send_raw("POST /nowhere HTTP/1.1\r\nHost: x\r\nContent-Length: 100\r\n\r\n");
         auto res = c.read_response(10s);
         ASSERT_TRUE(res.has_value());
         ASSERT_EQ(res->status, 404);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LocalServer server(phase_router(), ConnectionOptions{.handlers = {}, .timeouts = c.timeouts});
    test::HttpClient client(server.port());
    c.act(client);
    // Nothing more is read from the client until the server has ended the connection by itself.
    EXPECT_TRUE(server.wait_ended(1, 20s));
    const auto rest = client.read_until_closed(10s);
    EXPECT_TRUE(rest.has_value());
    if (rest && !c.partly_answered) EXPECT_EQ(*rest, "");
  }
}

// A peer that asks for 100 Continue and reads nothing: the interim answer's write has a deadline too.
TEST(Connection, StalledReaderOfTheInterimAnswerIsClosed) {
  std::atomic<int> runs{0};
  auto router = std::make_shared<Router>();
  router->post_json<std::string>(
      "/json", [](std::string_view body) -> Result<std::string, JsonDecodeError> { return std::string(body); },
      [&](const PeerRequest&, std::string) {
        ++runs;
        return Response{http::status::ok, 11};
      },
      Blocking::no);
  SmallBufferConnection connection;

  // Fill both socket buffers from the server's side, so that the connection's first write stalls.
  // Acknowledgements that come late (a delayed one within 200 ms) free a little more room, so the
  // filling goes on until a round after such a wait finds none.
  auto& socket = connection.server();
  socket.non_blocking(true);
  const std::string filler(4096, 'f');
  std::size_t filled_in_round = 1;
  for (int round = 0; filled_in_round > 0; ++round) {
    ASSERT_LT(round, 20);
    filled_in_round = 0;
    for (;;) {
      boost::system::error_code ec;
      filled_in_round += socket.write_some(net::buffer(filler), ec);
      if (ec == net::error::would_block) break;
      ASSERT_FALSE(ec) << ec.message();
      ASSERT_LT(filled_in_round, 64u * 1024 * 1024);
    }
    std::this_thread::sleep_for(250ms);
  }
  socket.non_blocking(false);

  connection.start(router, {.header = 1h, .body = 1h, .write = 50ms, .linger = 1h});
  const std::string request = json_post_head(2) + "Expect: 100-continue\r\n\r\n";
  net::write(connection.client(), net::buffer(request));

  EXPECT_TRUE(connection.wait_ended(20s));
  EXPECT_EQ(runs, 0);
}

// Each answer has its own whole deadline, from its own first byte, and its step's. A reader that
// keeps up is served for as long as it asks, even with requests always sent ahead, so that the
// answers go out back to back; one that takes an answer slower than its whole allows is cut at the
// whole, whether the answer came at once or from a handler that the connection waited for; one that
// stops reading is cut at the step. In each case only the deadline named can cut.
TEST(Connection, EachAnswerHasItsOwnWholeAndStepDeadlines) {
  enum class Reader : std::uint8_t { keeps_up, slow, stalled };
  struct Case {
    const char* name;
    const char* target;
    Reader reader;
    ConnectionTimeouts timeouts;
  };
  constexpr auto kWhole = 1s;
  const std::vector<Case> cases = {
      {"two requests in flight, read for longer than two wholes",
       "/medium",
       Reader::keeps_up,
       {.header = 1h, .body = 1h, .body_total = 1h, .write = 1h, .write_total = kWhole, .linger = 1h}},
      {"read slower than the whole allows",
       "/large",
       Reader::slow,
       {.header = 1h, .body = 1h, .body_total = 1h, .write = 1h, .write_total = 500ms, .linger = 1h}},
      {"read slower than the whole allows, from a waiting handler",
       "/large-blocking",
       Reader::slow,
       {.header = 1h, .body = 1h, .body_total = 1h, .write = 1h, .write_total = 500ms, .linger = 1h}},
      {"stalled",
       "/large",
       Reader::stalled,
       {.header = 1h, .body = 1h, .body_total = 1h, .write = 200ms, .write_total = 1h, .linger = 1h}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SmallBufferConnection connection;
    connection.start(std::make_shared<const Router>(phase_router()), c.timeouts);
    auto& client = connection.client();
    const std::string request = "GET " + std::string(c.target) + " HTTP/1.1\r\nHost: x\r\n\r\n";
    const int in_flight = c.reader == Reader::keeps_up ? 2 : 1;
    for (int i = 0; i < in_flight; ++i) net::write(client, net::buffer(request));
    client.non_blocking(true);
    // Every answer to the same target is the same bytes: its length is known from the first header.
    std::string head;
    std::size_t answer_bytes = 0;
    std::size_t taken = 0;
    std::size_t answered = 0;
    bool closed = false;
    const auto start = std::chrono::steady_clock::now();
    const auto stop = start + (c.reader == Reader::keeps_up ? 2 * kWhole + 500ms : 20s);
    while (!closed && std::chrono::steady_clock::now() < stop) {
      std::array<char, 4096> piece{};
      boost::system::error_code ec;
      const std::size_t n =
          c.reader == Reader::stalled
              ? 0
              : client.read_some(net::buffer(piece, c.reader == Reader::slow ? 256 : piece.size()), ec);
      taken += n;
      if (answer_bytes == 0 && head.size() < 1024) {
        head.append(piece.data(), n);
        if (const auto end = head.find("\r\n\r\n"); end != std::string::npos)
          answer_bytes = end + 4 + std::stoul(head.substr(head.find("Content-Length: ") + 16));
      }
      // One more request for each answer out whole, so that two stay in flight.
      while (answer_bytes > 0 && taken >= (answered + 1) * answer_bytes) {
        ++answered;
        if (c.reader == Reader::keeps_up) net::write(client, net::buffer(request));
      }
      closed =
          (ec && ec != net::error::would_block) || connection.wait_ended(n > 0 && c.reader != Reader::slow ? 0ms : 2ms);
    }
    if (c.reader == Reader::keeps_up) {
      EXPECT_FALSE(closed);
      EXPECT_GE(answered, 3u);
      continue;
    }
    EXPECT_TRUE(closed);
    EXPECT_TRUE(connection.wait_ended(10s));
    EXPECT_EQ(answered, 0u);
    EXPECT_LT(taken, 64u * 1024 * 1024);
  }
}

// The last answer of a connection that closes reaches a slow reader whole, although the reader sends
// more after its request: the bytes that the connection will never read as a request do not reset
// the socket, and with it the answer's tail still waiting in the socket's buffer. Whatever closes the
// connection: the request's own Connection: close, or the graceful shutdown begun while its answer
// goes out.
TEST(Connection, LastAnswerReachesASlowReaderWholeThoughMoreBytesFollow) {
  struct Case {
    const char* name;
    const char* connection;  // the request's Connection field
    bool drain;              // the graceful shutdown begins after the answer's first bytes
  };
  const std::vector<Case> cases = {
      {"Connection: close, then a later request", "close", false},
      {"graceful shutdown, then a later request", "keep-alive", true},
  };
  constexpr std::size_t kAnswer = 8 * 1024 * 1024;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Router router;
    router.get(
        "/big",
        [](const PeerRequest&) {
          Response res{http::status::ok, 11};
          res.body().assign(kAnswer, 'b');
          return res;
        },
        Blocking::no);
    router.get(
        "/ok",
        [](const PeerRequest&) {
          return Response{http::status::ok, 11};
        },
        Blocking::no);
    LocalServer server(std::move(router), ConnectionOptions{.handlers = {}, .timeouts = kPatient});
    net::io_context context;
    net::ip::tcp::socket client(context);
    client.open(net::ip::tcp::v4());
    // A small window, so that much of the answer still waits in the server's buffer when it is out.
    client.set_option(net::socket_base::receive_buffer_size(16 * 1024));
    client.connect({net::ip::make_address("127.0.0.1"), static_cast<unsigned short>(server.port())});
    net::write(client,
               net::buffer("GET /big HTTP/1.1\r\nHost: x\r\nConnection: " + std::string(c.connection) + "\r\n\r\n"));

    std::future<bool> drained;
    std::string received;
    boost::system::error_code ec;
    for (bool more_sent = false; !ec;) {
      std::array<char, 16 * 1024> piece{};
      received.append(piece.data(), client.read_some(net::buffer(piece), ec));
      if (!more_sent && received.size() >= 64 * 1024) {
        if (c.drain) {
          drained = std::async(std::launch::async, [&server] { return server.drain(20s); });
          // The shutdown reaches the connection while it writes.
          std::this_thread::sleep_for(50ms);
        }
        net::write(client, net::buffer(std::string_view("GET /ok HTTP/1.1\r\nHost: x\r\n\r\n")));
        more_sent = true;
      }
      std::this_thread::sleep_for(1ms);
    }
    EXPECT_EQ(ec, net::error::eof) << ec.message();
    const std::size_t head = received.find("\r\n\r\n");
    ASSERT_NE(head, std::string::npos);
    EXPECT_EQ(received.size(), head + 4 + kAnswer);
    EXPECT_EQ(received.find("HTTP/1.1", 1), std::string::npos) << "the later request was answered";
    client.close();
    if (c.drain) EXPECT_TRUE(drained.get());
    EXPECT_TRUE(server.wait_ended(1, 20s));
  }
}

// The graceful shutdown that finds a connection waiting for its next request closes it in stages too:
// its last answer may still wait in the socket's buffer, and a request that the peer sends after it
// must not reset the connection. A connection that has answered nothing closes at once.
TEST(Connection, ShutdownBetweenRequestsLetsTheLastAnswerArriveWhole) {
  for (const bool answered : {true, false}) {
    SCOPED_TRACE(answered ? "an answer still in the socket's buffer" : "nothing answered");
    SmallBufferConnection connection;
    // The whole answer fits in the server's buffer at once: its write is over while the reader, with
    // its small window, has taken little of it.
    connection.server().set_option(net::socket_base::send_buffer_size(1024 * 1024));
    connection.start(std::make_shared<const Router>(phase_router()), kPatient);
    auto& client = connection.client();
    if (answered) net::write(client, net::buffer(std::string_view("GET /medium HTTP/1.1\r\nHost: x\r\n\r\n")));
    std::this_thread::sleep_for(200ms);
    connection.drain();
    std::this_thread::sleep_for(50ms);
    boost::system::error_code ec;
    net::write(client, net::buffer(std::string_view("GET /ok HTTP/1.1\r\nHost: x\r\n\r\n")), ec);
    std::string received;
    while (!ec) {
      std::array<char, 4096> piece{};
      received.append(piece.data(), client.read_some(net::buffer(piece), ec));
    }
    if (!answered) {
      EXPECT_EQ(received, "");
      EXPECT_TRUE(connection.wait_ended(10s));
      continue;
    }
    EXPECT_EQ(ec, net::error::eof) << ec.message();
    const std::size_t head = received.find("\r\n\r\n");
    ASSERT_NE(head, std::string::npos);
    EXPECT_EQ(received.size(), head + 4 + 64 * 1024);
    EXPECT_EQ(received.find("HTTP/1.1", 1), std::string::npos) << "the later request was answered";
    client.close();
    EXPECT_TRUE(connection.wait_ended(10s));
  }
}

// A client that sends a body a byte at a time, often enough for every step's deadline, is cut at the
// whole body's deadline, counted from the end of the header, and nothing is answered.
TEST(Connection, TrickledBodyIsCutAtItsWholeDeadline) {
  struct Case {
    const char* name;
    // Sends what comes before the body and reads what is answered before it.
    std::function<void(test::HttpClient&, const std::string& body)> begin;
    // The body as sent.
    std::function<std::string(const std::string& body)> framed;
  };
  const auto as_is = [](const std::string& body) { return body; };
  const std::vector<Case> cases = {
      {"declared length",
       [](test::HttpClient& c, const std::string& body) { c.send_raw(json_post_head(body.size()) + "\r\n"); }, as_is},
      {"chunked",
       [](test::HttpClient& c, const std::string&) {
         c.send_raw(
             "POST /json HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n"
             "Transfer-Encoding: chunked\r\n\r\n");
       },
       [](const std::string& body) { return test::chunked(body, 16); }},
      {"after 100 Continue",
       [](test::HttpClient& c, const std::string& body) {
         c.send_raw(json_post_head(body.size()) + "Expect: 100-continue\r\n\r\n");
         auto interim = c.read_response(10s);
         ASSERT_TRUE(interim.has_value());
         ASSERT_EQ(interim->status, 100);
       },
       as_is},
      {"behind an answer",
       [](test::HttpClient& c, const std::string& body) {
         c.send_raw("GET /ok HTTP/1.1\r\nHost: x\r\n\r\n" + json_post_head(body.size()) + "\r\n");
         auto res = c.read_response(10s);
         ASSERT_TRUE(res.has_value());
         ASSERT_EQ(res->status, 200);
       },
       as_is},
  };
  const ConnectionTimeouts timeouts{
      .header = 1h, .body = 2s, .body_total = 500ms, .write = 1h, .write_total = 1h, .linger = 1h};
  const std::string body = '"' + std::string(200, 'a') + '"';
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LocalServer server(phase_router(), ConnectionOptions{.handlers = {}, .timeouts = timeouts});
    test::HttpClient client(server.port());
    c.begin(client, body);
    const std::string framed = c.framed(body);
    EXPECT_LT(trickle(client, server, framed), framed.size());
    EXPECT_TRUE(server.wait_ended(1, 20s));
    EXPECT_EQ(client.read_until_closed(10s), std::optional<std::string>(""));
  }
}

// A drain that meets a request whose body has stopped coming completes at the body's deadline.
TEST(Connection, ShutdownWithAStalledBodyUnderWayCompletes) {
  const ConnectionTimeouts timeouts{.header = 1h, .body = 300ms, .write = 1h, .linger = 1h};
  LocalServer server(phase_router(), ConnectionOptions{.handlers = {}, .timeouts = timeouts});
  test::HttpClient client(server.port());
  client.send_raw(
      "POST /json HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\nContent-Length: 10\r\n"
      "Expect: 100-continue\r\n\r\n{\"a\"");
  auto interim = client.read_response(10s);
  ASSERT_TRUE(interim.has_value());
  ASSERT_EQ(interim->status, 100);

  EXPECT_TRUE(server.drain(20s));
  EXPECT_EQ(client.read_until_closed(10s), std::optional<std::string>(""));
}

// A drain that meets a body coming a byte at a time completes at the whole body's deadline, however
// long the client would go on.
TEST(Connection, ShutdownWithATrickledBodyUnderWayCompletes) {
  const ConnectionTimeouts timeouts{
      .header = 1h, .body = 2s, .body_total = 1s, .write = 1h, .write_total = 1h, .linger = 1h};
  LocalServer server(phase_router(), ConnectionOptions{.handlers = {}, .timeouts = timeouts});
  test::HttpClient client(server.port());
  const std::string body = '"' + std::string(1000, 'a') + '"';
  client.send_raw(json_post_head(body.size()) + "Expect: 100-continue\r\n\r\n");
  auto interim = client.read_response(10s);
  ASSERT_TRUE(interim.has_value());
  ASSERT_EQ(interim->status, 100);

  std::size_t sent = 0;
  std::thread trickler([&] { sent = trickle(client, server, body); });
  EXPECT_TRUE(server.drain(10s));
  trickler.join();
  EXPECT_LT(sent, body.size());
}

// The first bytes of each request are read before its buffer and parser exist; a request that
// arrives in pieces, or behind another in the same bytes, is still read whole.
TEST(Connection, RequestsArrivingInPiecesOrTogetherAreReadWhole) {
  LocalServer server(phase_router(), ConnectionOptions{.handlers = {}, .timeouts = kPatient});
  test::HttpClient client(server.port());
  const std::string get = "GET /ok HTTP/1.1\r\nHost: x\r\nX-Padding: " + std::string(2000, 'p') + "\r\n\r\n";
  const std::string post =
      "POST /json HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\nContent-Length: 7\r\n\r\n\"hello\"";

  // One byte, then the rest.
  client.send_raw(get.substr(0, 1));
  std::this_thread::sleep_for(20ms);
  client.send_raw(get.substr(1));
  EXPECT_EQ(client.read_response(10s)->status, 200);
  // Three requests in one write, the last one longer than the first read.
  client.send_raw(post + get + get);
  auto echoed = client.read_response(10s);
  ASSERT_TRUE(echoed.has_value());
  EXPECT_EQ(echoed->body, "\"hello\"");
  EXPECT_EQ(client.read_response(10s)->status, 200);
  EXPECT_EQ(client.read_response(10s)->status, 200);
  // A request split inside its body, and the next one's start sent with the end of this one.
  client.send_raw(post.substr(0, post.size() - 3));
  std::this_thread::sleep_for(20ms);
  client.send_raw(post.substr(post.size() - 3) + get.substr(0, 10));
  EXPECT_EQ(client.read_response(10s)->body, "\"hello\"");
  client.send_raw(get.substr(10));
  EXPECT_EQ(client.read_response(10s)->status, 200);
}

TEST(Connection, TransferEncodingMustEndInOneChunked) {
  struct Case {
    std::string fields;
    bool sound;
  };
  const std::vector<Case> cases = {
      {"", true},
      {"Content-Length: 3\r\n", true},
      {"Transfer-Encoding: chunked\r\n", true},
      {"Transfer-Encoding: CHUNKED\r\n", true},
      {"Transfer-Encoding: gzip, chunked\r\n", true},
      {"Transfer-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n", true},
      {"Transfer-Encoding: identity\r\n", false},
      {"Transfer-Encoding: gzip\r\n", false},
      {"Transfer-Encoding: xchunked\r\n", false},
      {"Transfer-Encoding: chunked, chunked\r\n", false},
      {"Transfer-Encoding: chunked, gzip\r\n", false},
      {"Transfer-Encoding: gzip\r\nContent-Length: 3\r\n", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fields);
    http::request_parser<http::empty_body> parser;
    const std::string head = "POST /json HTTP/1.1\r\nHost: x\r\n" + c.fields + "\r\n";
    boost::system::error_code ec;
    parser.put(net::buffer(head), ec);
    ASSERT_FALSE(ec) << ec.message();
    ASSERT_TRUE(parser.is_header_done());
    EXPECT_EQ(has_sound_framing(parser), c.sound);
  }
}

// Handlers that may wait run on the handler pool: the I/O thread keeps answering meanwhile, and the
// held request still gets its answer, also through a graceful shutdown.
TEST(Connection, BlockingHandlerRunsOnThePoolWhileOthersAreAnswered) {
  std::promise<void> entered;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  Router router;
  router.get(
      "/ok",
      [](const PeerRequest&) {
        return Response{http::status::ok, 11};
      },
      Blocking::no);
  router.get(
      "/held",
      [&](const PeerRequest&) {
        entered.set_value();
        released.wait();
        Response res{http::status::ok, 11};
        res.body() = "waited";
        return res;
      },
      Blocking::yes);
  net::thread_pool handlers(1);
  {
    // One I/O thread: had the held handler run there, nothing else would be answered.
    LocalServer server(std::move(router), ConnectionOptions{.handlers = handlers.get_executor(), .timeouts = {}}, 1);
    test::HttpClient held(server.port());
    ASSERT_TRUE(held.send({"GET", "/held", {}, {}, true}));
    entered.get_future().wait();

    test::HttpClient other(server.port());
    EXPECT_EQ(other.request({"GET", "/ok", {}, {}, true}).status, 200);
    EXPECT_EQ(other.request({"GET", "/nowhere", {}, {}, true}).status, 404);

    // The drain closes the idle connection at once and waits for the held answer.
    std::atomic<bool> drained{false};
    std::thread drainer([&] { drained = server.drain(20s); });
    EXPECT_TRUE(other.wait_closed(10s));
    ASSERT_TRUE(server.wait_ended(1, 20s));
    EXPECT_FALSE(drained);
    release.set_value();
    auto res = held.read_response(10s);
    ASSERT_TRUE(res.has_value());
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(res->body, "waited");
    EXPECT_EQ(res->header("Connection"), "close");
    drainer.join();
    EXPECT_TRUE(drained);
  }
  handlers.join();
}

TEST(Connection, BlockingHandlersAnswerHeadAndRejectionsLikeTheOthers) {
  Router router;
  router.get(
      "/page",
      [](const PeerRequest&) {
        Response res{http::status::ok, 11};
        res.body() = "page";
        return res;
      },
      Blocking::yes);
  router.post_json<std::string>(
      "/json",
      [](std::string_view body) -> Result<std::string, JsonDecodeError> {
        if (body == "bad") {
          return err(JsonDecodeError{JsonDecodeError::Kind::Syntax, "", "expected value at line 1 column 1"});
        }
        return std::string(body);
      },
      [](const PeerRequest&, std::string body) {
        Response res{http::status::created, 11};
        res.body() = std::move(body);
        return res;
      },
      Blocking::yes);
  net::thread_pool handlers(1);
  {
    LocalServer server(std::move(router), ConnectionOptions{.handlers = handlers.get_executor(), .timeouts = {}});
    test::HttpClient client(server.port());
    auto head = client.request({"HEAD", "/page", {}, {}, true});
    EXPECT_EQ(head.status, 200);
    EXPECT_EQ(head.header("Content-Length"), "4");
    EXPECT_EQ(head.body, "");
    auto get = client.request({"GET", "/page", {}, {}, true});
    EXPECT_EQ(get.body, "page");
    EXPECT_EQ(get.header("X-Frame-Options"), "DENY");
    auto bad = client.request({"POST", "/json", {{"Content-Type", "application/json"}}, "bad", true});
    EXPECT_EQ(bad.status, 400);
    EXPECT_EQ(bad.header("X-Frame-Options"), "DENY");
    auto good = client.request({"POST", "/json", {{"Content-Type", "application/json"}}, "{}", true});
    EXPECT_EQ(good.status, 201);
    EXPECT_EQ(good.body, "{}");
    EXPECT_EQ(good.header("X-Frame-Options"), "DENY");
  }
  handlers.join();
}

// The deadlines are for the peer: a handler that takes longer than any of them still has its answer
// written, and the connection then waits for the next request under the header deadline again.
TEST(Connection, HandlerOutlastingEveryDeadlineIsAnswered) {
  Router router;
  router.get(
      "/slow",
      [](const PeerRequest&) {
        std::this_thread::sleep_for(300ms);
        return Response{http::status::ok, 11};
      },
      Blocking::yes);
  net::thread_pool handlers(1);
  {
    const ConnectionTimeouts quick{.header = 100ms, .body = 100ms, .write = 100ms, .linger = 100ms};
    LocalServer server(std::move(router), ConnectionOptions{.handlers = handlers.get_executor(), .timeouts = quick});
    test::HttpClient client(server.port());
    for (int i = 0; i < 2; ++i) EXPECT_EQ(client.request({"GET", "/slow", {}, {}, true}).status, 200);
    EXPECT_TRUE(server.wait_ended(1, 10s));
    EXPECT_EQ(client.read_until_closed(10s), std::optional<std::string>(""));
  }
  handlers.join();
}

// A handler that answers on the connection's own thread is at work, not waiting on its peer: its
// answer is written however long it takes, past the deadline of the header it answers too.
TEST(Connection, InlineAnswerSlowerThanTheHeaderDeadlineIsWritten) {
  Router router;
  router.get(
      "/slow",
      [](const PeerRequest&) {
        std::this_thread::sleep_for(150ms);
        return Response{http::status::ok, 11};
      },
      Blocking::no);
  const ConnectionTimeouts quick{.header = 20ms, .body = 1h, .write = 1h, .linger = 1h};
  LocalServer server(std::move(router), ConnectionOptions{.handlers = {}, .timeouts = quick});
  test::HttpClient client(server.port());
  EXPECT_EQ(client.request({"GET", "/slow", {}, {}, true}, 10s).status, 200);
}

// A request whose last bytes arrive as its header deadline passes is either answered or never
// handled: a deadline looked at late cannot cut an exchange that has moved on to its handler.
TEST(Connection, RequestCompletedAsItsDeadlinePassesIsAnsweredOrNeverHandled) {
  std::atomic<int> handled{0};
  Router router;
  router.get(
      "/count",
      [&handled](const PeerRequest&) {
        ++handled;
        std::this_thread::sleep_for(2ms);
        return Response{http::status::ok, 11};
      },
      Blocking::no);
  constexpr auto kDeadline = 20ms;
  const ConnectionTimeouts quick{.header = kDeadline, .body = 1h, .write = 1h, .linger = 1h};
  LocalServer server(std::move(router), ConnectionOptions{.handlers = {}, .timeouts = quick});
  int answered = 0;
  for (int i = 0; i < 40; ++i) {
    test::HttpClient client(server.port());
    client.send_raw("GET /count HTTP/1.1\r\nHost: x\r\nConnection: close\r\n");
    // The rest of the header around the deadline: a little before, at, or a little after it.
    std::this_thread::sleep_for(kDeadline - 4ms + std::chrono::milliseconds(i % 9));
    client.send_raw("\r\n");
    const auto rest = client.read_until_closed(10s);
    ASSERT_TRUE(rest.has_value());
    if (rest->starts_with("HTTP/1.1 200 OK\r\n")) ++answered;
  }
  EXPECT_TRUE(server.wait_ended(40, 10s));
  EXPECT_EQ(answered, handled.load());
}

}  // namespace
}  // namespace velmor::transport
