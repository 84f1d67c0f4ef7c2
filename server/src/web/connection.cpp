#include "web/connection.hpp"

#include <boost/asio/buffer.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/bind_handler.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/string.hpp>

#include <algorithm>
#include <array>
#include <exception>
#include <source_location>

#include "support/fault.hpp"

namespace velmor::web {

namespace net = boost::asio;
namespace beast = boost::beast;

namespace {

// Slack for the method, version and line ends around the request target.
constexpr std::size_t kRequestLineSlack = 64;
constexpr std::chrono::seconds kLingerTimeout{2};
constexpr std::size_t kLingerLimit = 1024 * 1024;
constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
// The start of the HTTP/2 connection preface; the parser refuses it for its version.
constexpr std::string_view kHttp2Preface = "PRI * HTTP/2.0\r\n";

// A request the parser refuses, as opposed to a peer that went away, went quiet or closed before a
// whole header arrived: only the former is answered.
bool is_parse_error(const beast::error_code& ec) {
  if (ec.category() != http::make_error_code(http::error::end_of_stream).category()) return false;
  return ec != http::error::end_of_stream && ec != http::error::partial_message;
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

// --- ConnectionSet -------------------------------------------------------------------------------

bool ConnectionSet::add(const std::shared_ptr<Connection>& connection) {
  std::lock_guard lock(mutex_);
  if (draining_) return false;
  members_.emplace(connection.get(), connection);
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

// --- Connection ----------------------------------------------------------------------------------

Connection::Connection(net::ip::tcp::socket socket, std::shared_ptr<const Router> router,
                       std::shared_ptr<ConnectionSet> set, std::shared_ptr<void> seat)
    : socket_(std::move(socket)),
      timer_(socket_.get_executor()),
      router_(std::move(router)),
      set_(std::move(set)),
      seat_(std::move(seat)) {
  beast::error_code ec;
  peer_ = socket_.remote_endpoint(ec);
  // Answers are written whole, so holding back a small one for the peer's acknowledgement only adds
  // latency (a pipelined request, the interim 100 Continue).
  socket_.set_option(net::ip::tcp::no_delay(true), ec);
}

Connection::~Connection() { set_->remove(this); }

void Connection::start() {
  net::dispatch(socket_.get_executor(), beast::bind_front_handler(&Connection::do_read_header, shared_from_this()));
}

void Connection::shutdown() {
  net::post(socket_.get_executor(), beast::bind_front_handler(&Connection::on_shutdown, shared_from_this()));
}

void Connection::on_shutdown() {
  stopping_ = true;
  if (awaiting_header_) close_now();
}

void Connection::expire_at(std::chrono::steady_clock::time_point deadline) {
  deadline_ = deadline;
  if (timer_armed_ && timer_.expiry() <= deadline) return;
  timer_armed_ = true;
  // Re-arming cancels the wait under way; its handler sees operation_aborted and leaves the new one be.
  timer_.expires_at(deadline);
  // A weak reference: a connection whose reads and writes have ended is not kept alive by its timer.
  timer_.async_wait([weak = weak_from_this()](beast::error_code ec) {
    if (auto self = weak.lock()) self->on_timer(ec);
  });
}

void Connection::expire_never() { deadline_ = std::chrono::steady_clock::time_point::max(); }

void Connection::on_timer(beast::error_code ec) {
  if (ec == net::error::operation_aborted) return;
  timer_armed_ = false;
  if (deadline_ == std::chrono::steady_clock::time_point::max()) return;
  if (std::chrono::steady_clock::now() < deadline_) {
    expire_at(deadline_);
    return;
  }
  // The read under way ends with operation_aborted and finds the socket closed.
  socket_.close(ec);
}

template <class F>
bool Connection::guarded(F&& stage) {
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

void Connection::do_read_header() {
  if (stopping_) {
    close_now();
    return;
  }
  body_parser_.reset();
  pending_.reset();
  head_parser_.emplace();
  head_parser_->header_limit(static_cast<std::uint32_t>(kTargetLimit + kHeaderFieldsLimit + kRequestLineSlack));
  // The body limit applies only where a JSON body is read, after the content type has been checked.
  head_parser_->body_limit(boost::none);
  awaiting_header_ = true;
  expire_at(std::chrono::steady_clock::now() + kHeaderTimeout);
  http::async_read_header(socket_, buffer_, *head_parser_,
                          beast::bind_front_handler(&Connection::on_read_header, shared_from_this()));
}

void Connection::on_read_header(beast::error_code ec, std::size_t bytes) {
  awaiting_header_ = false;
  // The graceful shutdown closed the connection while this header was on its way to the strand: no
  // answer could be written, so the request must not reach a handler.
  if (!socket_.is_open()) return;
  const bool first = std::exchange(first_request_, false);
  const std::string_view pending(static_cast<const char*>(buffer_.data().data()), buffer_.size());
  if (ec && first && pending.starts_with(kHttp2Preface)) {
    // HTTP/2 is not spoken here, and not answered.
    close_now();
    return;
  }
  if (ec == http::error::header_limit) {
    // Too long a request line (no line end within the target limit) or too many header bytes.
    auto line_end = pending.find('\n');
    bool line_too_long = line_end == std::string_view::npos || line_end > kTargetLimit + kRequestLineSlack;
    refuse_unparsed(line_too_long ? http::status::uri_too_long : http::status::request_header_fields_too_large);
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
  expire_never();

  const auto& header = head_parser_->get();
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
  dispatch();
}

void Connection::dispatch() {
  const auto& header = head_parser_->get();
  const bool has_body = head_parser_->chunked() || head_parser_->content_length().value_or(0) > 0;
  keep_alive_ = header.keep_alive();
  linger_after_write_ = false;

  std::optional<Router::Outcome> outcome;
  if (!guarded([&] { outcome.emplace(router_->begin(header, peer_)); })) {
    close_now();
    return;
  }
  if (auto* res = std::get_if<Response>(&*outcome)) {
    // A body the route never reads stays in the way of the next request: end the connection.
    linger_after_write_ = has_body;
    do_write(std::move(*res), header.method() == http::verb::head);
    return;
  }

  pending_ = std::get<Router::PendingBody>(std::move(*outcome));
  if (head_parser_->content_length().value_or(0) > REQUEST_BODY_LIMIT) {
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
  net::async_write(socket_, net::buffer(kContinue.data(), kContinue.size()),
                   [self = shared_from_this()](beast::error_code ec, std::size_t) {
                     if (ec) {
                       self->close_now();
                       return;
                     }
                     self->do_read_body();
                   });
}

void Connection::do_read_body() {
  body_parser_.emplace(std::move(*head_parser_));
  head_parser_.reset();
  body_parser_->body_limit(REQUEST_BODY_LIMIT);
  http::async_read(socket_, buffer_, *body_parser_,
                   beast::bind_front_handler(&Connection::on_read_body, shared_from_this()));
}

void Connection::on_read_body(beast::error_code ec, std::size_t) {
  if (ec) {
    linger_after_write_ = true;
    do_write(router_->body_failed(ec), false);
    return;
  }
  const auto& request = body_parser_->get();
  std::optional<Response> res;
  if (!guarded([&] { res.emplace(router_->finish(*pending_, request, peer_, request.body())); })) {
    close_now();
    return;
  }
  do_write(std::move(*res), false);
}

void Connection::do_write(Response res, bool head_only) {
  keep_alive_ = keep_alive_ && !stopping_ && !linger_after_write_;
  res.keep_alive(keep_alive_);
  res.prepare_payload();
  response_.emplace(std::move(res));
  serialize_response_head(*response_, response_head_);
  const std::array<net::const_buffer, 2> buffers{
      net::buffer(response_head_),
      head_only ? net::const_buffer() : net::buffer(response_->body()),
  };
  net::async_write(socket_, buffers, beast::bind_front_handler(&Connection::on_write, shared_from_this()));
}

void Connection::on_write(beast::error_code ec, std::size_t) {
  response_.reset();
  if (ec) {
    close_now();
  } else if (linger_after_write_) {
    do_linger();
  } else if (!keep_alive_ || stopping_) {
    close_now();
  } else {
    do_read_header();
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
  socket_.close(ec);
  timer_.cancel();
}

void Connection::do_linger() {
  beast::error_code ec;
  socket_.shutdown(net::ip::tcp::socket::shutdown_send, ec);
  if (ec) {
    close_now();
    return;
  }
  expire_at(std::chrono::steady_clock::now() + kLingerTimeout);
  socket_.async_read_some(net::buffer(linger_buffer_),
                          beast::bind_front_handler(&Connection::on_linger, shared_from_this()));
}

void Connection::on_linger(beast::error_code ec, std::size_t bytes) {
  linger_bytes_ += bytes;
  if (ec || linger_bytes_ > kLingerLimit) {
    close_now();
    return;
  }
  socket_.async_read_some(net::buffer(linger_buffer_),
                          beast::bind_front_handler(&Connection::on_linger, shared_from_this()));
}

}  // namespace velmor::web
