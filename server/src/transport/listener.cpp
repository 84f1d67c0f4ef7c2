#include "transport/listener.hpp"

#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include <chrono>
#include <string>
#include <utility>

#include "platform/os_error.hpp"
#include "support/log.hpp"

namespace velmor::web {

namespace net = boost::asio;

namespace {

// At most this many connections are taken without the reactor at a time, so that the main context's
// other work (the SIGINT watcher) is not held up by a flood.
constexpr int kAcceptBatch = 64;

// Failures of one incoming connection, not of the listening socket: skipped without a word.
bool is_connection_error(const boost::system::error_code& ec) {
  return ec == net::error::connection_refused || ec == net::error::connection_aborted ||
         ec == net::error::connection_reset;
}

std::string error_text(const boost::system::error_code& ec) {
  if (ec.category() == boost::system::system_category()) return os_error_text(ec.value());
  return ec.message();
}

// An accepted socket on its way to its worker: closed if it never gets there (a worker stopped
// first).
class HandedSocket {
 public:
  explicit HandedSocket(int descriptor) : descriptor_(descriptor) {}
  HandedSocket(HandedSocket&& other) noexcept : descriptor_(std::exchange(other.descriptor_, -1)) {}
  HandedSocket& operator=(HandedSocket&&) = delete;
  ~HandedSocket() {
    if (descriptor_ >= 0) ::close(descriptor_);
  }
  int get() const { return descriptor_; }
  void release() { descriptor_ = -1; }

 private:
  int descriptor_;
};

}  // namespace

Listener::Listener(net::ip::tcp::acceptor acceptor, WorkerPicker next_worker, std::shared_ptr<const Router> router,
                   std::shared_ptr<ConnectionSet> connections, ConnectionOptions options)
    : acceptor_(std::move(acceptor)),
      next_worker_(std::move(next_worker)),
      router_(std::move(router)),
      connections_(std::move(connections)),
      options_(std::make_shared<const ConnectionOptions>(std::move(options))),
      protocol_(acceptor_.local_endpoint().protocol()),
      pause_(acceptor_.get_executor()) {}

void Listener::start() {
  boost::system::error_code ec;
  acceptor_.non_blocking(true, ec);
  do_accept();
}

void Listener::stop() {
  stopped_ = true;
  boost::system::error_code ec;
  acceptor_.close(ec);
  pause_.cancel();
}

void Listener::do_accept() {
  if (stopped_) return;
  acceptor_.async_accept([self = shared_from_this()](boost::system::error_code ec, net::ip::tcp::socket socket) {
    self->on_accept(ec, std::move(socket));
  });
}

void Listener::on_accept(boost::system::error_code ec, net::ip::tcp::socket socket) {
  if (stopped_) return;
  if (ec) {
    if (is_connection_error(ec)) {
      do_accept();
      return;
    }
    log_event(Level::Error, kHttpTarget, "accept error: " + error_text(ec));
    pause_.expires_after(std::chrono::seconds(1));
    pause_.async_wait([self = shared_from_this()](boost::system::error_code) { self->do_accept(); });
    return;
  }
  // The socket leaves this thread's reactor here and joins its worker's on the worker's own thread.
  boost::system::error_code release_error;
  const int descriptor = socket.release(release_error);
  if (!release_error) hand_over(descriptor);
  accept_waiting();
  do_accept();
}

void Listener::accept_waiting() {
  for (int taken = 0; taken < kAcceptBatch && !stopped_; ++taken) {
    const int descriptor = ::accept4(acceptor_.native_handle(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (descriptor >= 0) {
      hand_over(descriptor);
    } else if (errno != EINTR) {
      // Nothing waiting, or a failure that the next asynchronous accept meets and reports as usual.
      return;
    }
  }
}

void Listener::hand_over(int descriptor) {
  HandedSocket handed(descriptor);
  WorkerLease worker = next_worker_();
  // The task takes nothing of the listener: it may wait on a busy worker past the end of the main
  // context, where the listener's acceptor and timer live.
  net::post(worker.executor, [router = router_, connections = connections_, options = options_, protocol = protocol_,
                              handed = std::move(handed), executor = worker.executor,
                              seat = std::move(worker.seat)]() mutable {
    net::ip::tcp::socket joined(executor);
    boost::system::error_code ec;
    joined.assign(protocol, handed.get(), ec);
    if (ec) return;
    handed.release();
    auto connection = std::make_shared<Connection>(std::move(joined), std::move(router), connections,
                                                   std::move(seat), std::move(options));
    if (connections->add(connection)) connection->start();
  });
}

}  // namespace velmor::web
