// One HTTP/1.1 connection on a worker thread: reads what its request pipeline asks for, writes what
// it hands back, runs the handlers that may wait on the handler pool, and keeps the deadline of each
// phase of the exchange with its peer.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>

#include "transport/connection_set.hpp"
#include "transport/deadline_keeper.hpp"
#include "transport/request_pipeline.hpp"
#include "transport/router.hpp"

namespace velmor::transport {

// How long a connection waits on its peer; past a deadline the connection closes without an answer.
// A body and an answer go in steps and have two: one for the next step, renewed whenever the peer
// moves, so that a quiet peer is let go early; and one for the whole, so that a peer that moves a byte
// at a time cannot stretch it without end. Every phase has its bound, so no client holds a connection,
// nor the graceful shutdown that waits for it, past them; only a handler at work has no deadline.
// What bounds a slow reader: it is written one answer at a time, however many requests it sends
// ahead, and each answer has its own whole from its own first byte and its step; a reader that keeps
// up is served for as long as it asks, as one that sends its requests one after another is.
struct ConnectionTimeouts {
  // For a whole request header, from the moment the connection waits for it: the first request, or
  // the next one on a kept-alive connection.
  std::chrono::milliseconds header = std::chrono::seconds(30);
  // For the next bytes of a request body.
  std::chrono::milliseconds body = std::chrono::seconds(30);
  // For the rest of a request from the end of its header: the interim 100 Continue and the whole body.
  std::chrono::milliseconds body_total = std::chrono::seconds(60);
  // For the peer to take the next bytes of the interim 100 Continue or of an answer.
  std::chrono::milliseconds write = std::chrono::seconds(30);
  // For a whole answer, from its first byte.
  std::chrono::milliseconds write_total = std::chrono::seconds(60);
  // For the lingering close after a connection's last answer: what the peer still sends is read and
  // dropped until it closes, so that unread bytes do not turn the close into a reset that loses the
  // answer's tail.
  std::chrono::milliseconds linger = std::chrono::seconds(2);
};

struct ConnectionOptions {
  // Where the handlers of blocking routes run; their answers are written back on the connection's own
  // executor. Without one, they run on the connection's executor like every other handler.
  boost::asio::any_io_executor handlers;
  ConnectionTimeouts timeouts;
};

// The two deadlines that a connection holds with its keeper: the step's, and the whole body's or
// answer's. Bases of the connection rather than members, so that neither needs a way back to it.
struct StepDeadline : DeadlineKeeper::Entry {};
struct WholeDeadline : DeadlineKeeper::Entry {};

class Connection final : public std::enable_shared_from_this<Connection>, private StepDeadline, private WholeDeadline {
 public:
  // The socket's executor must run one step at a time (a strand, or a context that one thread runs)
  // on an io_context: every step of the connection, and the judging of its deadlines, runs on it.
  // The connection shares the router and the set, so that it may outlive whoever accepted it. `seat`
  // is held until the connection ends (WorkerLease). `peer` is the address the socket was accepted
  // from.
  Connection(boost::asio::ip::tcp::socket socket, boost::asio::ip::tcp::endpoint peer,
             std::shared_ptr<const Router> router, std::shared_ptr<ConnectionSet> set, std::shared_ptr<void> seat,
             std::shared_ptr<const ConnectionOptions> options);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  void start();
  // Graceful shutdown: the connection ends after the answer to the request under way and its
  // lingering close. Waiting for a request, it closes at once when it has answered none, and
  // otherwise lingers at once. Safe from any thread.
  void shutdown();

 private:
  using Clock = DeadlineKeeper::Clock;
  using Phase = RequestPipeline::Phase;

  // Does what the pipeline asks for next, with the deadline of that phase: one method per phase.
  // `before` is the phase the pipeline was in when the step that led here began.
  void advance(Phase before);
  void do_read_first_bytes();
  void do_read_header(Phase before);
  void do_read_body();
  void run_handler();
  void do_write();
  void do_linger(Phase before);
  // Half-closes and starts the linger's deadline; false when the connection closed instead.
  bool begin_linger();
  // Reads what the pipeline has room for, in the phase it is in.
  void read_more();
  void on_first_bytes(const boost::system::error_code& ec, std::size_t bytes);
  void on_read(const boost::system::error_code& ec, std::size_t bytes);
  void on_written(const boost::system::error_code& ec, std::size_t bytes);
  void on_shutdown();
  void close_now();

  // What the whole deadline is kept for.
  enum class Whole : std::uint8_t {
    none,
    body,    // the rest of a request after its header
    answer,  // an answer
  };

  DeadlineKeeper::Entry& step() noexcept { return static_cast<StepDeadline&>(*this); }
  DeadlineKeeper::Entry& whole() noexcept { return static_cast<WholeDeadline&>(*this); }
  void set_step(std::chrono::milliseconds within);
  void clear_step();
  // Keeps the whole deadline of `kind` running when it already is; otherwise starts it anew.
  void begin_whole(Whole kind);
  void clear_whole();
  // On the connection's executor: ends the connection when a deadline it holds now has passed.
  void judge_deadlines();
  // For either deadline: the connection judges both.
  std::shared_ptr<DeadlineKeeper::Entry> claim() override;
  void deadline_due() override;

  boost::asio::ip::tcp::socket socket_;
  std::shared_ptr<const Router> router_;
  std::shared_ptr<ConnectionSet> set_;
  std::shared_ptr<void> seat_;
  std::shared_ptr<const ConnectionOptions> options_;
  DeadlineKeeper& keeper_;
  RequestPipeline pipeline_;
  Whole whole_ = Whole::none;
  bool wrote_ = false;     // some bytes have gone out already
  bool no_delay_ = false;  // TCP_NODELAY is set
  // The first bytes of a request land here; most requests fit, and the rest is read after them.
  std::array<char, 128> first_bytes_{};
};

}  // namespace velmor::transport
