/*
 * Runs the connection code against a real loopback server. LocalServer owns an io_context run by
 * two threads, a listener that gives each accepted socket its own strand, a shared router and a
 * connection set. Its drain and release post their work onto the context and block on a promise
 * until that work is done. The tests check that the response head matches the HTTP library's own
 * output and that a lingering peer does not hold up the shutdown. They also check that a failing
 * handler ends only its own connection, that connections outlive the server, and that a header
 * arriving during drain is never handled without an answer.
 */
#include "web/connection.hpp"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/strand.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

#include "support/fault.hpp"
#include "support/http_client.hpp"
#include "web/listener.hpp"

namespace velmor::web {
namespace {

namespace net = boost::asio;
using namespace std::chrono_literals;

// A listener and its connections on a loopback port, served by two threads of this process.
class LocalServer {
 public:
  explicit LocalServer(Router router)
      : router_(std::make_shared<const Router>(std::move(router))), work_(net::make_work_guard(context_)) {
    // Binding port 0 lets the system pick a free port, which is read back for the clients.
    net::ip::tcp::acceptor acceptor(context_, {net::ip::make_address("127.0.0.1"), 0});
    port_ = acceptor.local_endpoint().port();
    // A fresh strand for each connection keeps its handlers serial even though two threads run the
    // context.
    auto strand_each = [this] { return WorkerLease{net::make_strand(context_), nullptr}; };
    listener_ = std::make_shared<Listener>(std::move(acceptor), strand_each, router_, connections_);
    listener_->start();
    // The work guard keeps run() from returning while nothing is queued.
    for (int i = 0; i < 2; ++i) threads_.emplace_back([this] { context_.run(); });
  }
  ~LocalServer() {
    // After release() the set is gone, so no drain is attempted.
    if (connections_ && !drained_) drain(std::chrono::hours(1));
    work_.reset();
    // After release() the context is not stopped, so the threads join only once the remaining
    // connections end on their own.
    if (connections_) context_.stop();
    for (auto& t : threads_) t.join();
  }
  // The graceful shutdown; false when connections are still open after `timeout`.
  bool drain(std::chrono::milliseconds timeout) {
    // Shared rather than on the stack, because the completion may fire after a timed-out wait has
    // returned.
    auto drained = std::make_shared<std::promise<void>>();
    auto done = drained->get_future();
    net::post(context_, [this, drained] {
      listener_->stop();
      connections_->drain([drained] { drained->set_value(); });
    });
    // A successful drain here stops the destructor from draining again.
    drained_ = done.wait_for(timeout) == std::future_status::ready;
    return drained_;
  }
  int port() const { return port_; }
  // Stops accepting and lets go of the router and the connection set; open connections keep them.
  void release() {
    // A stack promise is enough here, because the wait below blocks until the posted work sets it.
    std::promise<void> stopped;
    net::post(context_, [&] {
      listener_->stop();
      stopped.set_value();
    });
    stopped.get_future().wait();
    // The listener has already stopped on a context thread, so dropping these references leaves
    // only the ones the open connections hold.
    listener_.reset();
    router_.reset();
    connections_.reset();
  }

 private:
  net::io_context context_;
  std::shared_ptr<const Router> router_;
  net::executor_work_guard<net::io_context::executor_type> work_;
  std::shared_ptr<ConnectionSet> connections_ = std::make_shared<ConnectionSet>();
  std::shared_ptr<Listener> listener_;
  std::vector<std::thread> threads_;
  int port_ = 0;
  bool drained_ = false;
};

TEST(Connection, ResponseHeadIsWhatTheHttpLibraryWouldWrite) {
  std::vector<Response> cases;
  {
    Response res{http::status::ok, 11};
    res.set(http::field::content_type, "application/json");
    res.set("X-Frame-Options", "DENY");
    res.body() = R"({"status":"ok"})";
    res.keep_alive(true);
    cases.push_back(res);
  }
  {
    Response res{http::status::method_not_allowed, 11};
    res.set(http::field::allow, "GET,HEAD");
    res.keep_alive(false);
    cases.push_back(res);
  }
  {
    Response res{http::status::not_found, 10};
    res.keep_alive(true);
    res.reason("Altrove");
    cases.push_back(res);
  }
  {
    Response res{static_cast<http::status>(299), 11};
    res.insert(http::field::set_cookie, "a=1");
    res.insert(http::field::set_cookie, "b=2");
    res.insert("x-empty", "");
    res.body() = "text";
    cases.push_back(res);
  }
  cases.push_back(Response{http::status::no_content, 11});
  // prepare_payload sets the length fields first, so the stream output and serialize_response_head
  // see the same header.
  for (auto& res : cases) {
    SCOPED_TRACE(res.result_int());
    res.prepare_payload();
    std::ostringstream expected;
    expected << res;
    std::string head;
    serialize_response_head(res, head);
    EXPECT_EQ(head + res.body(), expected.str());
  }
}

// The peer of a refused request keeps its connection open: the half-closed connection still ends,
// so that the graceful shutdown is not held by it.
TEST(Connection, LingeringAfterARefusalEndsWithoutThePeer) {
  // The router has no routes, so the POST is answered 404; the drain must still finish although
  // the client never closes.
  Router router(nullptr);
  LocalServer server(std::move(router));
  test::HttpClient client(server.port());
  client.send_raw("POST /nowhere HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\n\r\nabc");
  auto res = client.read_response(10s);
  ASSERT_TRUE(res.has_value());
  EXPECT_EQ(res->status, 404);
  EXPECT_TRUE(server.drain(20s));
}

TEST(Connection, FaultInAHandlerEndsOnlyItsConnectionWithoutAnswer) {
  Router router(nullptr);
  router.get("/ok", [](const RequestContext&) { return Response{http::status::ok, 11}; });
  // Both handlers end without a response, one through fault and one by throwing.
  router.get("/fault", [](const RequestContext&) -> Response { fault("broken invariant"); });
  router.get("/throw", [](const RequestContext&) -> Response { throw std::runtime_error("out of luck"); });
  LocalServer server(std::move(router));

  test::HttpClient survivor(server.port());
  for (const char* target : {"/fault", "/throw"}) {
    SCOPED_TRACE(target);
    test::HttpClient victim(server.port());
    ASSERT_TRUE(victim.send({"GET", target, {}, {}, true}));
    // An empty string means the connection closed before any byte of a response was written.
    EXPECT_EQ(victim.read_until_closed(10s), std::optional<std::string>(""));
    // A separate connection is still answered after each failure.
    EXPECT_EQ(survivor.request({"GET", "/ok", {}, {}, true}).status, 200);
  }
}

TEST(Connection, OpenConnectionOutlivesTheServerThatAcceptedIt) {
  Router router(nullptr);
  router.get("/ok", [](const RequestContext&) { return Response{http::status::ok, 11}; });
  LocalServer server(std::move(router));
  test::HttpClient client(server.port());
  ASSERT_EQ(client.request({"GET", "/ok", {}, {}, true}).status, 200);

  server.release();
  EXPECT_EQ(client.request({"GET", "/ok", {}, {}, true}).status, 200);
  // Closing ends the last connection, which lets the destructor's thread joins return.
  client.close();
}

// A request is either answered or never handed to its handler, also when its header arrives just
// as the graceful shutdown closes the idle connection.
TEST(Connection, HeaderArrivingAsTheShutdownClosesTheConnectionIsNeverHandled) {
  // Counts handler runs, to tell whether the second request reached its handler.
  std::atomic<int> runs{0};
  auto router = std::make_shared<Router>(nullptr);
  router->get("/count", [&](const RequestContext&) {
    ++runs;
    return Response{http::status::ok, 11};
  });
  auto connections = std::make_shared<ConnectionSet>();
  net::io_context context;
  auto work = net::make_work_guard(context);
  std::vector<std::thread> threads;
  // Two threads are needed, because the blocker posted below occupies one of them.
  for (int i = 0; i < 2; ++i) threads.emplace_back([&] { context.run(); });

  net::ip::tcp::acceptor acceptor(context, {net::ip::make_address("127.0.0.1"), 0});
  test::HttpClient client(acceptor.local_endpoint().port());
  auto strand = net::make_strand(context);
  net::ip::tcp::socket socket(strand);
  // A synchronous accept puts the socket on a strand the test holds.
  acceptor.accept(socket);
  auto connection = std::make_shared<Connection>(std::move(socket), router, connections);
  EXPECT_TRUE(connections->add(connection));
  connection->start();
  EXPECT_EQ(client.request({"GET", "/count", {}, {}, true}).status, 200);
  // The pause gives the connection time to start waiting for the next header.
  std::this_thread::sleep_for(50ms);  // back to waiting for the next header

  // With the connection's strand held, the shutdown is queued on it first and the next header's read
  // completes behind it.
  std::promise<void> entered, release;
  // While this job blocks, everything queued on the strand waits behind it.
  net::post(strand, [&] {
    entered.set_value();
    release.get_future().wait();
  });
  entered.get_future().wait();
  std::promise<void> drained;
  connections->drain([&] { drained.set_value(); });
  EXPECT_TRUE(client.send({"GET", "/count", {}, {}, true}));
  // The pause lets the header arrive, so its read completion queues behind the shutdown.
  std::this_thread::sleep_for(200ms);
  release.set_value();
  // Drops the test's own reference, so the connection lives only as long as its own work keeps it.
  connection.reset();

  const bool answered = client.read_response(10s).has_value();
  drained.get_future().wait();
  // Two runs need an answer; without an answer the handler must have run only once.
  EXPECT_EQ(runs, answered ? 2 : 1);
  work.reset();
  for (auto& t : threads) t.join();
}

}  // namespace
}  // namespace velmor::web
