/*
 * Runs the accept loop. do_accept takes a worker lease and accepts on that worker's executor;
 * on_accept wraps the socket and the lease's seat in a Connection, registers it and accepts again.
 * Failures of a single connection retry at once, while other accept errors are logged and retried
 * after a one-second pause. stop sets a flag that both steps check, closes the acceptor and
 * cancels the pause. The handlers capture shared_from_this, so the Listener must already be owned
 * by a shared_ptr when start is called.
 */
#include "web/listener.hpp"

#include <boost/asio/error.hpp>

#include <chrono>
#include <string>

#include "platform/os_error.hpp"
#include "support/log.hpp"

namespace velmor::web {

namespace net = boost::asio;

namespace {

// Failures of one incoming connection, not of the listening socket: skipped without a word.
bool is_connection_error(const boost::system::error_code& ec) {
  return ec == net::error::connection_refused || ec == net::error::connection_aborted ||
         ec == net::error::connection_reset;
}

std::string error_text(const boost::system::error_code& ec) {
  // System-category codes take their text from os_error_text, and others use Boost's own message.
  if (ec.category() == boost::system::system_category()) return os_error_text(ec.value());
  return ec.message();
}

}  // namespace

Listener::Listener(net::ip::tcp::acceptor acceptor, WorkerPicker next_worker, std::shared_ptr<const Router> router,
                   std::shared_ptr<ConnectionSet> connections, ConnectionOptions options)
    : acceptor_(std::move(acceptor)),
      next_worker_(std::move(next_worker)),
      router_(std::move(router)),
      connections_(std::move(connections)),
      options_(std::make_shared<const ConnectionOptions>(std::move(options))),
      pause_(acceptor_.get_executor()) {}

void Listener::start() { do_accept(); }

void Listener::stop() {
  stopped_ = true;
  boost::system::error_code ec;
  // Close errors are ignored. Closing makes the pending accept complete with an error, which
  // on_accept drops because stopped_ is already set.
  acceptor_.close(ec);
  pause_.cancel();
}

void Listener::do_accept() {
  if (stopped_) return;
  WorkerLease worker = next_worker_();
  // The seat moves into the handler and is handed on to the Connection; on a failed accept it is
  // released along with the handler.
  acceptor_.async_accept(worker.executor, [self = shared_from_this(), seat = std::move(worker.seat)](
                                              boost::system::error_code ec, net::ip::tcp::socket socket) mutable {
    self->on_accept(ec, std::move(socket), std::move(seat));
  });
}

void Listener::on_accept(boost::system::error_code ec, net::ip::tcp::socket socket, std::shared_ptr<void> seat) {
  if (stopped_) return;
  if (ec) {
    if (is_connection_error(ec)) {
      do_accept();
      return;
    }
    log_event(Level::Error, kHttpTarget, "accept error: " + error_text(ec));
    pause_.expires_after(std::chrono::seconds(1));
    // The wait's error code is ignored, so a cancel from stop still calls do_accept, which returns
    // at once on stopped_.
    pause_.async_wait([self = shared_from_this()](boost::system::error_code) { self->do_accept(); });
    return;
  }
  auto connection = std::make_shared<Connection>(std::move(socket), router_, connections_, std::move(seat), options_);
  // A connection that add refuses is dropped without being started, and accepting continues either
  // way.
  if (connections_->add(connection)) connection->start();
  do_accept();
}

}  // namespace velmor::web
