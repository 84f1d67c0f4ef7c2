#include "transport/listener.hpp"

#include <boost/asio/post.hpp>

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "platform/os_error.hpp"
#include "support/log.hpp"

namespace velmor::transport {

namespace net = boost::asio;

namespace {

// At most this many connections are taken at a time, so that the main context's other work (the SIGINT
// watcher) is not held up by a flood.
constexpr std::size_t kAcceptBatch = 64;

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

// An accepted socket and its place on the worker it goes to.
struct Arrival {
  HandedSocket socket;
  net::ip::tcp::endpoint peer;
  std::shared_ptr<void> seat;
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
  take_waiting();
}

void Listener::stop() {
  stopped_ = true;
  boost::system::error_code ec;
  acceptor_.close(ec);
  pause_.cancel();
}

void Listener::wait_for_connections() {
  if (stopped_) return;
  acceptor_.async_wait(net::socket_base::wait_read, [self = shared_from_this()](boost::system::error_code ec) {
    if (self->stopped_) return;
    if (ec) {
      self->pause_after(error_text(ec));
      return;
    }
    self->take_waiting();
  });
}

void Listener::take_waiting() {
  if (stopped_) return;
  // The accepted sockets never join this thread's reactor: each goes to its worker as a bare
  // descriptor, and joins the worker's reactor on the worker's own thread.
  arrived_.clear();
  int failure = 0;
  bool drained = false;
  while (!drained && failure == 0 && arrived_.size() < kAcceptBatch) {
    net::ip::tcp::endpoint peer;
    socklen_t length = static_cast<socklen_t>(peer.capacity());
    const int descriptor = ::accept4(acceptor_.native_handle(), peer.data(), &length, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (descriptor >= 0) {
      peer.resize(length);
      arrived_.push_back({descriptor, peer});
      continue;
    }
    switch (errno) {
      case EAGAIN:
#if EWOULDBLOCK != EAGAIN
      case EWOULDBLOCK:
#endif
        drained = true;
        break;
      // A connection that failed before it was taken (refused, reset or aborted by the peer, or a
      // protocol error on it): skipped without a word.
      case EINTR:
      case ECONNABORTED:
      case ECONNREFUSED:
      case ECONNRESET:
      case EPROTO: break;
      default: failure = errno;
    }
  }
  hand_over(arrived_);
  if (failure != 0) {
    pause_after(os_error_text(failure));
  } else if (drained) {
    wait_for_connections();
  } else {
    // A full batch: the main context's other work (the SIGINT watcher) gets its turn, then the rest.
    net::post(acceptor_.get_executor(), [self = shared_from_this()] { self->take_waiting(); });
  }
}

void Listener::pause_after(const std::string& error) {
  log_event(Level::Error, kHttpTarget, "accept error: " + error);
  pause_.expires_after(std::chrono::seconds(1));
  // The connection that met the error may still be waiting: after the pause, accept before waiting.
  pause_.async_wait([self = shared_from_this()](boost::system::error_code) { self->take_waiting(); });
}

void Listener::hand_over(const std::vector<Accepted>& arrived) {
  // One task for each worker that takes some of them, rather than one for each connection: on a busy
  // accept loop every task is a wake-up of a worker and a trip through its queue.
  struct Batch {
    net::any_io_executor executor;
    std::vector<Arrival> arrivals;
  };
  std::vector<Batch> batches;
  for (const auto& [descriptor, peer] : arrived) {
    HandedSocket handed(descriptor);
    WorkerLease worker = next_worker_();
    auto batch =
        std::find_if(batches.begin(), batches.end(), [&](const Batch& b) { return b.executor == worker.executor; });
    if (batch == batches.end()) batch = batches.insert(batches.end(), Batch{worker.executor, {}});
    batch->arrivals.push_back(Arrival{std::move(handed), peer, std::move(worker.seat)});
  }
  for (Batch& batch : batches) {
    // The task takes nothing of the listener: it may wait on a busy worker past the end of the main
    // context, where the listener's acceptor and timer live.
    net::post(batch.executor, [router = router_, connections = connections_, options = options_, protocol = protocol_,
                               executor = batch.executor, arrivals = std::move(batch.arrivals)]() mutable {
      for (Arrival& arrival : arrivals) {
        net::ip::tcp::socket joined(executor);
        boost::system::error_code ec;
        joined.assign(protocol, arrival.socket.get(), ec);
        if (ec) continue;
        arrival.socket.release();
        auto connection = std::make_shared<Connection>(std::move(joined), arrival.peer, router, connections,
                                                       std::move(arrival.seat), options);
        if (connections->add(connection)) connection->start();
      }
    });
  }
}

}  // namespace velmor::transport
