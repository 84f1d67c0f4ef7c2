#include "web/connection.hpp"

#include <boost/asio/buffer.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core/bind_handler.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/http/read.hpp>

#include <sodium.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <exception>
#include <source_location>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/thread_name.hpp"
#include "secret.hpp"
#include "support/fault.hpp"

namespace velmor::web {

namespace net = boost::asio;
namespace beast = boost::beast;

namespace {

// Slack for the method, version and line ends around the request target.
constexpr std::size_t kRequestLineSlack = 64;
constexpr std::size_t kLingerLimit = 1024 * 1024;
constexpr std::size_t kLingerChunk = 4096;
constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
// The start of the HTTP/2 connection preface; the parser refuses it for its version.
constexpr std::string_view kHttp2Preface = "PRI * HTTP/2.0\r\n";
constexpr std::string_view kChunked = "chunked";
constexpr const char* kSweeperThreadName = "velmor-deadline";

// A request the parser refuses, as opposed to a peer that went away, went quiet or closed before a
// whole header arrived: only the former is answered.
bool is_parse_error(const beast::error_code& ec) {
  if (ec.category() != http::make_error_code(http::error::end_of_stream).category()) return false;
  return ec != http::error::end_of_stream && ec != http::error::partial_message;
}

std::string_view trim_blanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Zeroes the whole storage of a read buffer, the bytes already consumed included, and leaves it empty.
template <class Buffer>
void wipe_storage(Buffer& buffer) noexcept {
  buffer.consume(buffer.size());
  // Once empty, the buffer hands out its whole storage without allocating.
  const auto storage = buffer.prepare(buffer.capacity());
  if (storage.size() != 0) sodium_memzero(storage.data(), storage.size());
}

// A request may carry a password, an answer a recovery key: both are wiped once the answer is written,
// or when the connection ends before that. The read buffer is not, as it may hold the next request.
template <class Exchange>
void wipe_texts(Exchange& exchange) noexcept {
  if (exchange.body_parser) wipe_string(exchange.body_parser->get().body());
  if (exchange.response) wipe_string(exchange.response->body());
}

// Runs a router stage or a handler; a fault or other exception gives false, after its diagnostic.
template <class F>
bool guarded(F&& stage) {
  try {
    stage();
    return true;
  } catch (const Fault&) {
    // fault() has written the diagnostic already.
  } catch (const std::exception& e) {
    report_fault(e.what(), std::source_location::current());
  } catch (...) {
    report_fault("unknown exception", std::source_location::current());
  }
  return false;
}

// Runs the handler and lets go of it, and of the shared state it holds, before the answer travels on.
std::optional<Response> run_call(HandlerCall call) {
  std::optional<Response> res;
  guarded([&] { res.emplace(call()); });
  return res;
}

}  // namespace

void serialize_response_head(const Response& res, std::string& out) {
  const unsigned version = res.version();
  const unsigned code = res.result_int();
  out.assign("HTTP/x.x xxx ");
  out[5] = static_cast<char>('0' + version / 10);
  out[7] = static_cast<char>('0' + version % 10);
  out[9] = static_cast<char>('0' + code / 100);
  out[10] = static_cast<char>('0' + code / 10 % 10);
  out[11] = static_cast<char>('0' + code % 10);
  out += res.reason();
  out += "\r\n";
  for (const auto& field : res) {
    out += field.name_string();
    out += ": ";
    out += field.value();
    out += "\r\n";
  }
  out += "\r\n";
}

bool has_sound_framing(const http::request_parser<http::empty_body>& parser) {
  bool present = false;
  int chunked = 0;
  bool chunked_last = false;
  for (const auto& field : parser.get()) {
    if (field.name() != http::field::transfer_encoding) continue;
    present = true;
    std::string_view list = field.value();
    for (;;) {
      const auto comma = list.find(',');
      const std::string_view coding = trim_blanks(list.substr(0, comma));
      // Empty list elements count for nothing.
      if (!coding.empty()) {
        chunked_last = beast::iequals(coding, kChunked);
        if (chunked_last) ++chunked;
      }
      if (comma == std::string_view::npos) break;
      list.remove_prefix(comma + 1);
    }
  }
  // The parser's own reading must agree, or the body would be framed one way here and another there.
  return !present || (chunked == 1 && chunked_last && parser.chunked());
}

// --- ConnectionSet -------------------------------------------------------------------------------

ConnectionSet::ConnectionSet() : sweeper_([this] { sweep_deadlines(); }) {}

ConnectionSet::~ConnectionSet() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  sweeper_.join();
}

bool ConnectionSet::add(const std::shared_ptr<Connection>& connection) {
  bool wake = false;
  {
    std::lock_guard lock(mutex_);
    if (draining_) return false;
    members_.emplace(connection.get(), connection);
    wake = std::exchange(sweeper_idle_, false);
  }
  if (wake) wake_.notify_all();
  return true;
}

void ConnectionSet::remove(const Connection* connection) {
  std::function<void()> done;
  {
    std::lock_guard lock(mutex_);
    if (members_.erase(connection) == 0) return;
    if (draining_ && members_.empty()) done = std::move(on_drained_);
  }
  if (done) done();
}

void ConnectionSet::drain(std::function<void()> on_drained) {
  std::vector<std::shared_ptr<Connection>> open;
  bool empty = false;
  {
    std::lock_guard lock(mutex_);
    draining_ = true;
    for (const auto& [key, weak] : members_) {
      if (auto connection = weak.lock()) open.push_back(std::move(connection));
    }
    empty = members_.empty();
    if (!empty) on_drained_ = std::move(on_drained);
  }
  if (empty) {
    on_drained();
    return;
  }
  for (const auto& connection : open) connection->shutdown();
}

void ConnectionSet::sweep_deadlines() {
  set_thread_name(kSweeperThreadName);
  platform::set_os_thread_name(kSweeperThreadName);
  std::unique_lock lock(mutex_);
  for (;;) {
    // Without members there is nothing to look at until one arrives.
    if (members_.empty()) {
      sweeper_idle_ = true;
      wake_.wait(lock, [&] { return stopping_ || !sweeper_idle_; });
    }
    if (wake_.wait_for(lock, kDeadlineSweep, [&] { return stopping_; })) return;
    const auto now = Connection::Clock::now().time_since_epoch().count();
    for (const auto& [member, weak] : members_) {
      if (member->deadline_.load(std::memory_order_relaxed) > now) continue;
      auto expected = Connection::Descriptor::open;
      if (!member->descriptor_state_.compare_exchange_strong(expected, Connection::Descriptor::held_open,
                                                              std::memory_order_acquire)) {
        continue;
      }
      // Both directions: a read under way ends at the end of the stream, a write with an error,
      // and the peer receives nothing more.
      ::shutdown(member->descriptor_, SHUT_RDWR);
      member->descriptor_state_.store(Connection::Descriptor::open, std::memory_order_release);
    }
  }
}

// --- Connection ----------------------------------------------------------------------------------

Connection::Connection(net::ip::tcp::socket socket, std::shared_ptr<const Router> router,
                       std::shared_ptr<ConnectionSet> set, std::shared_ptr<void> seat, ConnectionOptions options)
    : Connection(std::move(socket), std::move(router), std::move(set), std::move(seat),
                 std::make_shared<const ConnectionOptions>(std::move(options))) {}

Connection::Connection(net::ip::tcp::socket socket, std::shared_ptr<const Router> router,
                       std::shared_ptr<ConnectionSet> set, std::shared_ptr<void> seat,
                       std::shared_ptr<const ConnectionOptions> options)
    : socket_(std::move(socket)),
      router_(std::move(router)),
      set_(std::move(set)),
      seat_(std::move(seat)),
      options_(std::move(options)) {
  beast::error_code ec;
  if (socket_.is_open()) {
    descriptor_ = socket_.native_handle();
    descriptor_state_.store(Descriptor::open, std::memory_order_relaxed);
  }
  peer_ = socket_.remote_endpoint(ec);
  // Answers are written whole, so holding back a small one for the peer's acknowledgement only adds
  // latency (a pipelined request, the interim 100 Continue).
  socket_.set_option(net::ip::tcp::no_delay(true), ec);
}

Connection::~Connection() {
  set_->remove(this);
  if (exchange_) {
    wipe_texts(*exchange_);
    wipe_storage(exchange_->buffer);
  }
  // The first bytes of the last request, which a short one fills body and all.
  sodium_memzero(first_bytes_.data(), first_bytes_.size());
}

void Connection::start() {
  net::dispatch(socket_.get_executor(), beast::bind_front_handler(&Connection::do_wait_request, shared_from_this()));
}

void Connection::shutdown() {
  net::post(socket_.get_executor(), beast::bind_front_handler(&Connection::on_shutdown, shared_from_this()));
}

void Connection::on_shutdown() {
  stopping_ = true;
  if (awaiting_header_) close_now();
}

void Connection::set_deadline(std::chrono::milliseconds within) {
  deadline_.store((Clock::now() + within).time_since_epoch().count(), std::memory_order_relaxed);
}

void Connection::clear_deadline() { deadline_.store(kNoDeadline, std::memory_order_relaxed); }

bool Connection::past_deadline() const {
  return deadline_.load(std::memory_order_relaxed) <= Clock::now().time_since_epoch().count();
}

void Connection::do_wait_request() {
  if (stopping_) {
    close_now();
    return;
  }
  awaiting_header_ = true;
  // One deadline for the wait and the whole header after it.
  set_deadline(options_->timeouts.header);
  if (exchange_ && exchange_->buffer.size() > 0) {
    // A pipelined request is already here: it keeps the buffer it arrived in.
    auto buffer = std::move(exchange_->buffer);
    exchange_ = std::make_unique<Exchange>();
    exchange_->buffer = std::move(buffer);
    do_read_header();
    return;
  }
  if (exchange_) wipe_storage(exchange_->buffer);
  exchange_.reset();
  socket_.async_read_some(net::buffer(first_bytes_),
                          beast::bind_front_handler(&Connection::on_first_bytes, shared_from_this()));
}

void Connection::on_first_bytes(beast::error_code ec, std::size_t bytes) {
  // The peer closed or went quiet, or the graceful shutdown closed the connection (perhaps just
  // after these bytes arrived: the request must then not reach a handler).
  if (ec || !socket_.is_open()) {
    awaiting_header_ = false;
    close_now();
    return;
  }
  exchange_ = std::make_unique<Exchange>();
  auto& buffer = exchange_->buffer;
  buffer.commit(net::buffer_copy(buffer.prepare(bytes), net::buffer(first_bytes_.data(), bytes)));
  do_read_header();
}

void Connection::do_read_header() {
  auto& parser = exchange_->head_parser.emplace();
  parser.header_limit(static_cast<std::uint32_t>(kTargetLimit + kHeaderFieldsLimit + kRequestLineSlack));
  // The body limit applies only where a JSON body is read, after the content type has been checked.
  parser.body_limit(boost::none);
  http::async_read_header(socket_, exchange_->buffer, parser,
                          beast::bind_front_handler(&Connection::on_read_header, shared_from_this()));
}

void Connection::on_read_header(beast::error_code ec, std::size_t bytes) {
  awaiting_header_ = false;
  // The graceful shutdown closed the connection while this header was on its way to the strand: no
  // answer could be written, so the request must not reach a handler.
  if (!socket_.is_open()) return;
  const bool first = std::exchange(first_request_, false);
  const auto& buffer = exchange_->buffer;
  const std::string_view pending(static_cast<const char*>(buffer.data().data()), buffer.size());
  if (ec && first && pending.starts_with(kHttp2Preface)) {
    // HTTP/2 is not spoken here, and not answered.
    close_now();
    return;
  }
  const auto& parser = *exchange_->head_parser;
  const auto& header = parser.get();
  if (ec == http::error::header_limit) {
    // The parser stores the request line once it has the whole of it: without a target, the line
    // itself is too long; with one, the header fields are.
    refuse_unparsed(header.target().empty() ? http::status::uri_too_long
                                            : http::status::request_header_fields_too_large);
    return;
  }
  if (ec) {
    if (is_parse_error(ec)) {
      refuse_unparsed(http::status::bad_request);
    } else {
      close_now();
    }
    return;
  }

  // method SP target SP "HTTP/1.x" CRLF
  const std::size_t line = header.method_string().size() + header.target().size() + 12;
  if (header.target().size() > kTargetLimit) {
    refuse_unparsed(http::status::uri_too_long);
    return;
  }
  if (bytes > line && bytes - line > kHeaderFieldsLimit) {
    refuse_unparsed(http::status::request_header_fields_too_large);
    return;
  }
  if (!has_sound_framing(parser)) {
    refuse_unparsed(http::status::bad_request);
    return;
  }
  dispatch();
}

void Connection::dispatch() {
  auto& parser = *exchange_->head_parser;
  const auto& header = parser.get();
  const bool has_body = parser.chunked() || parser.content_length().value_or(0) > 0;
  keep_alive_ = header.keep_alive();
  linger_after_write_ = false;
  head_only_ = header.method() == http::verb::head;

  std::optional<Router::Outcome> outcome;
  if (!guarded([&] { outcome.emplace(router_->begin(header, peer_)); })) {
    close_now();
    return;
  }
  if (auto* res = std::get_if<Response>(&*outcome)) {
    // A body the route never reads stays in the way of the next request: end the connection.
    linger_after_write_ = has_body;
    do_write(std::move(*res), head_only_);
    return;
  }

  auto& pending = exchange_->pending.emplace(std::get<Router::PendingBody>(std::move(*outcome)));
  if (!pending.route->json_body) {
    linger_after_write_ = has_body;
    run_handler(header, {});
    return;
  }
  if (parser.content_length().value_or(0) > REQUEST_BODY_LIMIT) {
    linger_after_write_ = true;
    do_write(router_->body_failed(http::error::body_limit), false);
    return;
  }
  auto expect = header.find(http::field::expect);
  if (expect != header.end() && header.version() >= 11 && beast::iequals(expect->value(), "100-continue")) {
    do_continue();
    return;
  }
  do_read_body();
}

void Connection::do_continue() {
  exchange_->unwritten = {net::buffer(kContinue.data(), kContinue.size()), net::const_buffer()};
  after_write_ = AfterWrite::read_body;
  do_write_some();
}

void Connection::do_read_body() {
  auto& exchange = *exchange_;
  if (!exchange.body_parser) {
    exchange.body_parser.emplace(std::move(*exchange.head_parser));
    exchange.head_parser.reset();
    exchange.body_parser->body_limit(REQUEST_BODY_LIMIT);
  }
  if (exchange.body_parser->is_done()) {
    const auto& request = exchange.body_parser->get();
    run_handler(request, request.body());
    return;
  }
  // Renewed at every step that brings body bytes: a slow client is served, a silent one is not.
  set_deadline(options_->timeouts.body);
  http::async_read_some(socket_, exchange.buffer, *exchange.body_parser,
                        beast::bind_front_handler(&Connection::on_read_body, shared_from_this()));
}

void Connection::on_read_body(beast::error_code ec, std::size_t) {
  if (ec && past_deadline()) {
    // The sweep has shut the socket down: there is nobody to answer.
    close_now();
    return;
  }
  if (ec) {
    linger_after_write_ = true;
    do_write(router_->body_failed(ec), false);
    return;
  }
  do_read_body();
}

void Connection::run_handler(const RequestHeader& header, std::string_view body) {
  // A handler at work has no deadline; the answer's write sets the next one.
  clear_deadline();
  auto& pending = *exchange_->pending;
  std::optional<Prepared> prepared;
  if (!guarded([&] { prepared.emplace(router_->prepare(pending, header, peer_, body)); })) {
    close_now();
    return;
  }
  if (auto* rejection = std::get_if<Response>(&*prepared)) {
    do_write(std::move(*rejection), head_only_);
    return;
  }
  HandlerCall call = std::get<HandlerCall>(std::move(*prepared));
  if (pending.route->blocking == Blocking::no || !options_->handlers) {
    on_handled(run_call(std::move(call)));
    return;
  }
  // The connection waits without a read or write under way, so nothing touches the request header
  // that the handler reads.
  net::post(options_->handlers,
            [self = shared_from_this(), home = socket_.get_executor(), call = std::move(call)]() mutable {
              auto res = run_call(std::move(call));
              net::post(home, [self = std::move(self), res = std::move(res)]() mutable {
                self->on_handled(std::move(res));
              });
            });
}

void Connection::on_handled(std::optional<Response> res) {
  if (!res) {
    // A fault in the handler: its diagnostic is written, the connection ends without an answer.
    close_now();
    return;
  }
  do_write(std::move(*res), head_only_);
}

void Connection::do_write(Response res, bool head_only) {
  auto& exchange = *exchange_;
  keep_alive_ = keep_alive_ && !stopping_ && !linger_after_write_;
  res.keep_alive(keep_alive_);
  res.prepare_payload();
  const auto& response = exchange.response.emplace(std::move(res));
  serialize_response_head(response, exchange.response_head);
  exchange.unwritten = {
      net::buffer(exchange.response_head),
      head_only ? net::const_buffer() : net::buffer(response.body()),
  };
  after_write_ = AfterWrite::next_request;
  do_write_some();
}

void Connection::do_write_some() {
  // Renewed at every step that the peer takes bytes: a slow reader is served, a stalled one is not.
  set_deadline(options_->timeouts.write);
  socket_.async_write_some(exchange_->unwritten,
                           beast::bind_front_handler(&Connection::on_write_some, shared_from_this()));
}

void Connection::on_write_some(beast::error_code ec, std::size_t bytes) {
  if (ec) {
    close_now();
    return;
  }
  auto& unwritten = exchange_->unwritten;
  for (auto& buffer : unwritten) {
    const std::size_t taken = std::min(bytes, buffer.size());
    buffer += taken;
    bytes -= taken;
  }
  if (net::buffer_size(unwritten) > 0) {
    do_write_some();
  } else if (after_write_ == AfterWrite::read_body) {
    do_read_body();
  } else {
    on_answer_written();
  }
}

void Connection::on_answer_written() {
  wipe_texts(*exchange_);
  exchange_->response.reset();
  if (linger_after_write_) {
    do_linger();
  } else if (!keep_alive_ || stopping_) {
    close_now();
  } else {
    do_wait_request();
  }
}

void Connection::refuse_unparsed(http::status status) {
  Response res{status, 11};
  keep_alive_ = false;
  linger_after_write_ = true;
  do_write(std::move(res), false);
}

void Connection::close_now() {
  beast::error_code ec;
  socket_.shutdown(net::ip::tcp::socket::shutdown_send, ec);
  // The sweep holds the descriptor open for as long as a shutdown takes.
  for (auto state = Descriptor::open;
       !descriptor_state_.compare_exchange_weak(state, Descriptor::closed, std::memory_order_acquire);
       state = Descriptor::open) {
    if (state == Descriptor::closed) break;
    std::this_thread::yield();
  }
  socket_.close(ec);
}

void Connection::do_linger() {
  beast::error_code ec;
  socket_.shutdown(net::ip::tcp::socket::shutdown_send, ec);
  if (ec) {
    close_now();
    return;
  }
  // One deadline for the whole linger; what arrives is dropped.
  set_deadline(options_->timeouts.linger);
  // The request may be there still, and the dropped bytes take its place.
  auto& buffer = exchange_->buffer;
  wipe_storage(buffer);
  socket_.async_read_some(buffer.prepare(kLingerChunk),
                          beast::bind_front_handler(&Connection::on_linger, shared_from_this()));
}

void Connection::on_linger(beast::error_code ec, std::size_t bytes) {
  linger_bytes_ += bytes;
  if (ec || linger_bytes_ > kLingerLimit) {
    close_now();
    return;
  }
  socket_.async_read_some(exchange_->buffer.prepare(kLingerChunk),
                          beast::bind_front_handler(&Connection::on_linger, shared_from_this()));
}

}  // namespace velmor::web
