#include "transport/connection.hpp"

#include <boost/asio/dispatch.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core/bind_handler.hpp>

#include <sodium.h>

#include <optional>
#include <utility>

#include "support/fault.hpp"

namespace velmor::transport {

namespace net = boost::asio;
namespace beast = boost::beast;

namespace {

// Runs the handler and lets go of it, and of whatever it holds (the state it shares), before the answer
// travels on.
std::optional<Response> run_call(HandlerCall call) {
  std::optional<Response> res;
  run_guarded([&] { res.emplace(call()); });
  return res;
}

}  // namespace

Connection::Connection(net::ip::tcp::socket socket, net::ip::tcp::endpoint peer, std::shared_ptr<const Router> router,
                       std::shared_ptr<ConnectionSet> set, std::shared_ptr<void> seat,
                       std::shared_ptr<const ConnectionOptions> options)
    : socket_(std::move(socket)),
      router_(std::move(router)),
      set_(std::move(set)),
      seat_(std::move(seat)),
      options_(std::move(options)),
      keeper_(DeadlineKeeper::of(socket_.get_executor())),
      pipeline_(*router_, peer) {
  // Writes are tried at once and must never wait for room (see do_write).
  boost::system::error_code ec;
  socket_.non_blocking(true, ec);
  // A write could then hold the I/O thread: the connection ends instead, at its first read.
  if (ec) socket_.close(ec);
}

Connection::~Connection() {
  clear_step();
  clear_whole();
  set_->remove(this);
  // The first bytes of the last request, which a short one fills body and all.
  sodium_memzero(first_bytes_.data(), first_bytes_.size());
}

void Connection::start() {
  net::dispatch(socket_.get_executor(), [self = shared_from_this()] { self->advance(Phase::closed); });
}

void Connection::shutdown() {
  net::post(socket_.get_executor(), beast::bind_front_handler(&Connection::on_shutdown, shared_from_this()));
}

void Connection::on_shutdown() {
  const Phase before = pipeline_.phase();
  pipeline_.stop();
  // Any other phase ends after its answer.
  if (before != Phase::idle && before != Phase::header) return;
  if (pipeline_.phase() == Phase::closed) {
    close_now();
    return;
  }
  // The read under way goes on, into the linger.
  begin_linger();
}

void Connection::advance(Phase before) {
  switch (pipeline_.phase()) {
    case Phase::idle: do_read_first_bytes(); return;
    case Phase::header: do_read_header(before); return;
    case Phase::body: do_read_body(); return;
    case Phase::handler: run_handler(); return;
    case Phase::write: do_write(); return;
    case Phase::linger: do_linger(before); return;
    case Phase::closed: close_now(); return;
  }
}

void Connection::do_read_first_bytes() {
  // One deadline for the wait and the whole header after it. Until the first bytes arrive, the
  // connection holds no read buffer, parser or answer.
  clear_whole();
  set_step(options_->timeouts.header);
  socket_.async_read_some(net::buffer(first_bytes_),
                          beast::bind_front_handler(&Connection::on_first_bytes, shared_from_this()));
}

void Connection::do_read_header(Phase before) {
  // A pipelined request that was already here starts its header deadline now.
  if (before != Phase::idle && before != Phase::header) {
    clear_whole();
    set_step(options_->timeouts.header);
  }
  read_more();
}

void Connection::do_read_body() {
  // The whole body's deadline runs from the end of its header: now, or when the interim 100
  // Continue began, which the body keeps.
  begin_whole(Whole::body);
  // Renewed at every step that brings body bytes: a slow client is served, a silent one is not.
  set_step(options_->timeouts.body);
  read_more();
}

void Connection::do_write() {
  // Answers are written whole, so holding back a small one for the peer's acknowledgement of
  // earlier bytes only adds latency (a pipelined request, the answer after 100 Continue). The
  // first write has nothing before it to wait for: most connections never need the option.
  if (wrote_ && !no_delay_) {
    boost::system::error_code ec;
    // Without the option the answers still go out whole, only later: not worth ending the connection.
    socket_.set_option(net::ip::tcp::no_delay(true), ec);
    no_delay_ = true;
  }
  {
    // Most answers fit in the socket's buffer at once. Written here, the connection moves on in the
    // same turn: a last answer is followed by the half-close before the peer has read it, so the
    // peer is not the one left holding the closed connection's port.
    boost::system::error_code ec;
    const std::size_t bytes = socket_.write_some(pipeline_.output(), ec);
    if (ec != net::error::would_block && ec != net::error::try_again) {
      on_written(ec, bytes);
      return;
    }
  }
  // The answer's whole deadline runs from its first byte, tried in this same turn or before; the
  // interim 100 Continue is within the body's.
  begin_whole(pipeline_.writing_interim() ? Whole::body : Whole::answer);
  // Renewed at every step that the peer takes bytes: a slow reader is served, a stalled one is not.
  set_step(options_->timeouts.write);
  socket_.async_write_some(pipeline_.output(), beast::bind_front_handler(&Connection::on_written, shared_from_this()));
}

void Connection::do_linger(Phase before) {
  if (before != Phase::linger && !begin_linger()) return;
  read_more();
}

bool Connection::begin_linger() {
  // Half-closes and reads what the peer still sends for a while: closed with unread bytes, or
  // meeting bytes that arrive after it, the socket would be reset and the tail of the answer that
  // the peer has not taken yet lost (RFC 9112, section 9.6). One deadline for the whole linger.
  boost::system::error_code ec;
  socket_.shutdown(net::ip::tcp::socket::shutdown_send, ec);
  // The peer is gone already: there is nothing left to linger for.
  if (ec) {
    close_now();
    return false;
  }
  clear_whole();
  set_step(options_->timeouts.linger);
  return true;
}

void Connection::read_more() {
  socket_.async_read_some(pipeline_.read_space(), beast::bind_front_handler(&Connection::on_read, shared_from_this()));
}

void Connection::on_first_bytes(const boost::system::error_code& ec, std::size_t bytes) {
  // The peer closed or went quiet, or the graceful shutdown or a deadline closed the connection
  // (perhaps just after these bytes arrived: the request must then not reach a handler).
  if (ec || !socket_.is_open()) {
    close_now();
    return;
  }
  // Idle, or lingering when the graceful shutdown came while the connection waited.
  const Phase before = pipeline_.phase();
  pipeline_.on_first_bytes(std::string_view(first_bytes_.data(), bytes));
  advance(before);
}

void Connection::on_read(const boost::system::error_code& ec, std::size_t bytes) {
  // Closed by the graceful shutdown or at a deadline while these bytes were on their way: nobody is
  // left to answer.
  if (!socket_.is_open()) return;
  const Phase before = pipeline_.phase();
  if (ec == net::error::eof) {
    pipeline_.on_end_of_stream();
  } else if (ec) {
    close_now();
    return;
  } else {
    pipeline_.on_read(bytes);
  }
  advance(before);
}

void Connection::run_handler() {
  // A handler at work has no deadline; the answer's write sets the next one.
  clear_step();
  clear_whole();
  HandlerCall call = pipeline_.take_handler();
  const auto answered = [self = shared_from_this()](std::optional<Response> res) {
    if (!self->socket_.is_open()) return;
    self->pipeline_.on_handled(std::move(res));
    self->advance(Phase::handler);
  };
  if (!pipeline_.handler_may_wait() || !options_->handlers) {
    answered(run_call(std::move(call)));
    return;
  }
  // The connection waits without a read or write under way, so nothing touches the request that the
  // handler reads.
  net::post(options_->handlers, [home = socket_.get_executor(), answered, call = std::move(call)]() mutable {
    auto res = run_call(std::move(call));
    net::post(home, [answered = std::move(answered), res = std::move(res)]() mutable { answered(std::move(res)); });
  });
}

void Connection::on_written(const boost::system::error_code& ec, std::size_t bytes) {
  if (ec || !socket_.is_open()) {
    close_now();
    return;
  }
  wrote_ = true;
  // An answer out whole takes its whole deadline with it: the next one has its own.
  if (pipeline_.on_written(bytes)) clear_whole();
  advance(Phase::write);
}

void Connection::close_now() {
  clear_step();
  clear_whole();
  boost::system::error_code ec;
  // The descriptor is let go whatever the system reports: nothing is left to do about it.
  socket_.close(ec);
}

void Connection::set_step(std::chrono::milliseconds within) { keeper_.set(step(), within); }

void Connection::clear_step() {
  if (step().deadline() != Clock::time_point::max()) keeper_.clear(step());
}

void Connection::begin_whole(Whole kind) {
  if (whole_ == kind) return;
  // What went before (a refused body, an earlier answer) is over: this phase has its own.
  clear_whole();
  whole_ = kind;
  keeper_.set(whole(), kind == Whole::body ? options_->timeouts.body_total : options_->timeouts.write_total);
}

void Connection::clear_whole() {
  whole_ = Whole::none;
  if (whole().deadline() != Clock::time_point::max()) keeper_.clear(whole());
}

void Connection::judge_deadlines() {
  // A deadline that a later phase has moved or cleared since the keeper looked cuts nothing.
  const auto now = Clock::now();
  if (socket_.is_open() && (step().deadline() <= now || whole().deadline() <= now)) close_now();
}

std::shared_ptr<DeadlineKeeper::Entry> Connection::claim() {
  auto self = weak_from_this().lock();
  if (!self) return nullptr;
  return {std::move(self), &step()};
}

void Connection::deadline_due() {
  net::post(socket_.get_executor(), [self = shared_from_this()] { self->judge_deadlines(); });
}

}  // namespace velmor::transport
