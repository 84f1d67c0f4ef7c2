#include "transport/listener.hpp"

#include <boost/asio/post.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <latch>
#include <memory>
#include <thread>
#include <vector>

#include "helpers/http_client.hpp"
#include "support/runtime.hpp"

namespace velmor::transport {
namespace {

namespace net = boost::asio;
using namespace std::chrono_literals;

// Ctrl-C while new connections still wait on a busy worker: the run time ends its contexts in an
// order that leaves nothing of one context to be destroyed after that context (the sanitizers of
// the test build tell).
TEST(Listener, RunTimeShutsDownWithNewConnectionsQueuedOnABusyWorker) {
  ProcessRuntime rt(2, 2);
  net::io_context& main = rt.main_context();
  Router router;
  router.get(
      "/ok",
      [](const PeerRequest&) {
        return Response{http::status::ok, 11};
      },
      Blocking::no);
  auto connections = std::make_shared<ConnectionSet>();
  net::ip::tcp::acceptor acceptor(main, {net::ip::make_address("127.0.0.1"), 0});
  const int port = acceptor.local_endpoint().port();
  auto listener = std::make_shared<Listener>(
      std::move(acceptor), [&rt] { return rt.lease_worker(); }, std::make_shared<const Router>(std::move(router)),
      connections);
  listener->start();

  // One worker is held while the connections arrive, so that about half of them queue behind it.
  WorkerLease busy = rt.lease_worker();
  std::latch holding(1);
  net::post(busy.executor, [&holding] {
    holding.count_down();
    std::this_thread::sleep_for(400ms);
  });
  holding.wait();
  std::vector<test::HttpClient> clients;
  for (int i = 0; i < 16; ++i) {
    clients.emplace_back(port);
    clients.back().send({"GET", "/ok", {}, {}, true});
  }
  main.run_for(100ms);

  // The steps of Ctrl-C: stop listening, drain what has joined, end the run time.
  net::post(main, [&] {
    listener->stop();
    connections->drain([] {});
  });
  main.run_for(100ms);
  listener.reset();
  busy = {};
  rt.shutdown();
}

}  // namespace
}  // namespace velmor::transport
