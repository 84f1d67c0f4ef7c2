// One HTTP/1.1 connection on the worker threads: reads request headers, hands each request to the
// router, reads a JSON body only when the router asks for it, writes the answer and keeps the
// connection alive; and the set of open connections that the graceful shutdown drains.
#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include <array>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "web/router.hpp"

namespace velmor::web {

// Limits of the connection layer. A request target longer than kTargetLimit is answered 414; header
// fields (everything after the request line) over kHeaderFieldsLimit are answered 431.
inline constexpr std::size_t kTargetLimit = 8 * 1024;
inline constexpr std::size_t kHeaderFieldsLimit = 16 * 1024;
// Waiting for a request header, the first one or the next on a kept-alive connection.
inline constexpr std::chrono::seconds kHeaderTimeout{30};

class Connection;

// The status line and the header fields of `res`, ending with the empty line, into `out` (replacing
// its text): what goes before the body on the wire.
void serialize_response_head(const Response& res, std::string& out);

// The open connections. Once draining has begun no connection joins, every member is told to shut
// down gracefully, and `on_drained` runs (once) when the last one has ended.
class ConnectionSet {
 public:
  // False once draining has begun: the caller drops the connection.
  bool add(const std::shared_ptr<Connection>& connection);
  void remove(const Connection* connection);
  void drain(std::function<void()> on_drained);

 private:
  std::mutex mutex_;
  std::unordered_map<const Connection*, std::weak_ptr<Connection>> members_;
  bool draining_ = false;
  std::function<void()> on_drained_;
};

class Connection : public std::enable_shared_from_this<Connection> {
 public:
  // The socket's executor must run one step at a time (a strand, or a context that one thread runs):
  // every step of the connection runs on it. The connection shares the router and the set, so that it
  // may outlive whoever accepted it (a fault that unwinds the accept loop leaves open connections to
  // the run time's own shutdown). `seat` is held until the connection ends (WorkerLease).
  Connection(boost::asio::ip::tcp::socket socket, std::shared_ptr<const Router> router,
             std::shared_ptr<ConnectionSet> set, std::shared_ptr<void> seat = nullptr);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  void start();
  // Graceful shutdown: closes the connection at once when it waits for a request header, otherwise
  // after the answer to the request under way. Safe from any thread.
  void shutdown();

 private:
  using HeadParser = http::request_parser<http::empty_body>;
  using BodyParser = http::request_parser<http::string_body>;

  void do_read_header();
  void on_read_header(boost::beast::error_code ec, std::size_t bytes);
  void dispatch();
  void do_continue();
  void do_read_body();
  void on_read_body(boost::beast::error_code ec, std::size_t bytes);
  // `head_only`: the answer to HEAD, its header (with the Content-Length of the full body) alone.
  void do_write(Response res, bool head_only);
  void on_write(boost::beast::error_code ec, std::size_t bytes);
  // Answers a request that could not be parsed (400, 414, 431), without the router's headers.
  void refuse_unparsed(http::status status);
  void close_now();
  // Half-closes and reads what the peer still sends for a short while, so that our answer is not
  // lost to a reset when unread request bytes remain.
  void do_linger();
  void on_linger(boost::beast::error_code ec, std::size_t bytes);
  // Runs a router stage; a fault or other exception ends the connection without an answer.
  template <class F>
  bool guarded(F&& stage);
  void on_shutdown();
  // The connection is closed when `deadline` passes, unless another deadline or none is set first.
  void expire_at(std::chrono::steady_clock::time_point deadline);
  void expire_never();
  void on_timer(boost::beast::error_code ec);

  boost::asio::ip::tcp::socket socket_;
  // Armed at most once at a time and moved only towards an earlier deadline: a deadline that moves
  // later (every kept-alive request) is picked up when the timer fires, not by re-arming it each time.
  boost::asio::steady_timer timer_;
  std::chrono::steady_clock::time_point deadline_ = std::chrono::steady_clock::time_point::max();
  bool timer_armed_ = false;
  boost::asio::ip::tcp::endpoint peer_;
  std::shared_ptr<const Router> router_;
  std::shared_ptr<ConnectionSet> set_;
  std::shared_ptr<void> seat_;
  boost::beast::flat_buffer buffer_;
  std::optional<HeadParser> head_parser_;
  std::optional<BodyParser> body_parser_;
  std::optional<Router::PendingBody> pending_;
  std::optional<Response> response_;
  std::string response_head_;  // status line and fields of response_, as written
  std::array<char, 4096> linger_buffer_{};
  std::size_t linger_bytes_ = 0;
  bool first_request_ = true;
  bool awaiting_header_ = false;  // idle: waiting for the next request header
  bool stopping_ = false;         // graceful shutdown requested
  bool keep_alive_ = false;       // after the answer being written
  bool linger_after_write_ = false;
};

}  // namespace velmor::web
