#include "web/connection.hpp"

#include <boost/asio/executor_work_guard.hpp>

#include <gtest/gtest.h>

#include <future>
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
  explicit LocalServer(Router router) : router_(std::move(router)), work_(net::make_work_guard(context_)) {
    net::ip::tcp::acceptor acceptor(context_, {net::ip::make_address("127.0.0.1"), 0});
    port_ = acceptor.local_endpoint().port();
    listener_ = std::make_shared<Listener>(std::move(acceptor), context_, router_, connections_);
    listener_->start();
    for (int i = 0; i < 2; ++i) threads_.emplace_back([this] { context_.run(); });
  }
  ~LocalServer() {
    std::promise<void> drained;
    net::post(context_, [&] {
      listener_->stop();
      connections_.drain([&] { drained.set_value(); });
    });
    drained.get_future().wait();
    work_.reset();
    context_.stop();
    for (auto& t : threads_) t.join();
  }
  int port() const { return port_; }

 private:
  net::io_context context_;
  Router router_;
  net::executor_work_guard<net::io_context::executor_type> work_;
  ConnectionSet connections_;
  std::shared_ptr<Listener> listener_;
  std::vector<std::thread> threads_;
  int port_ = 0;
};

TEST(Connection, FaultInAHandlerEndsOnlyItsConnectionWithoutAnswer) {
  Router router(nullptr);
  router.get("/ok", [](const RequestContext&) { return Response{http::status::ok, 11}; });
  router.get("/fault", [](const RequestContext&) -> Response { fault("broken invariant"); });
  router.get("/throw", [](const RequestContext&) -> Response { throw std::runtime_error("out of luck"); });
  LocalServer server(std::move(router));

  test::HttpClient survivor(server.port());
  for (const char* target : {"/fault", "/throw"}) {
    SCOPED_TRACE(target);
    test::HttpClient victim(server.port());
    ASSERT_TRUE(victim.send({"GET", target, {}, {}, true}));
    EXPECT_EQ(victim.read_until_closed(10s), std::optional<std::string>(""));
    EXPECT_EQ(survivor.request({"GET", "/ok", {}, {}, true}).status, 200);
  }
}

}  // namespace
}  // namespace velmor::web
