// One HTTP/1.1 connection on the worker threads: reads request headers, hands each request to the
// router, reads a JSON body only when the router asks for it, runs the handlers that may wait on the
// handler pool, writes the answer and keeps the connection alive; and the set of open connections,
// which enforces their deadlines and which the graceful shutdown drains.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>

#include "web/router.hpp"

namespace velmor::web {

// Limits of the connection layer. A request target longer than kTargetLimit is answered 414; header
// fields (everything after the request line) over kHeaderFieldsLimit are answered 431.
inline constexpr std::size_t kTargetLimit = 8 * 1024;
inline constexpr std::size_t kHeaderFieldsLimit = 16 * 1024;

// How long a connection waits on its peer in each phase; a phase that runs out closes the connection
// without an answer. No phase is left without one, so a client that goes quiet cannot hold a
// connection, nor the graceful shutdown that waits for it. Only a handler at work has no deadline.
struct ConnectionTimeouts {
  // For a whole request header, from the moment the connection waits for it: the first request, or
  // the next one on a kept-alive connection.
  std::chrono::milliseconds header = std::chrono::seconds(30);
  // For the next bytes of a request body.
  std::chrono::milliseconds body = std::chrono::seconds(30);
  // For the peer to take the next bytes of the interim 100 Continue or of an answer.
  std::chrono::milliseconds write = std::chrono::seconds(30);
  // For the rest of a refused request, read and dropped so that the answer is not lost to a reset.
  std::chrono::milliseconds linger = std::chrono::seconds(2);
};

struct ConnectionOptions {
  // Where the handlers of blocking routes run; their answers are written back on the connection's own
  // executor. Without one, they run on the connection's executor like every other handler.
  boost::asio::any_io_executor handlers;
  ConnectionTimeouts timeouts;
};

class Connection;

// The status line and the header fields of `res`, ending with the empty line, into `out` (replacing
// its text): what goes before the body on the wire.
void serialize_response_head(const Response& res, std::string& out);

// False when the request has a Transfer-Encoding whose codings do not end in one single "chunked",
// the only coding read here. The length of such a body cannot be known, so its bytes must not be
// taken for the next request: the connection answers 400 and closes (RFC 9112, section 6.3).
bool has_sound_framing(const http::request_parser<http::empty_body>& parser);

// The open connections. Once draining has begun no connection joins, every member is told to shut
// down gracefully, and `on_drained` runs (once) when the last one has ended. The set also keeps the
// members' deadlines: a thread of its own looks at them every kDeadlineSweep while the set has
// members, and shuts down the socket of each member whose deadline has passed, so that its read or
// write under way ends with an error and the connection closes on its own thread.
class ConnectionSet {
 public:
  static constexpr std::chrono::milliseconds kDeadlineSweep{100};

  ConnectionSet();
  ~ConnectionSet();
  ConnectionSet(const ConnectionSet&) = delete;
  ConnectionSet& operator=(const ConnectionSet&) = delete;

  // False once draining has begun: the caller drops the connection.
  bool add(const std::shared_ptr<Connection>& connection);
  void remove(const Connection* connection);
  void drain(std::function<void()> on_drained);
  void forget_drained() {
    std::function<void()> forgotten;
    const std::lock_guard lock(mutex_);
    forgotten = std::exchange(on_drained_, nullptr);
  }

 private:
  friend class Connection;
  void sweep_deadlines();

  std::mutex mutex_;
  std::condition_variable wake_;
  // A member is alive while it is here: its destructor waits for the lock to leave.
  std::unordered_map<const Connection*, std::weak_ptr<Connection>> members_;
  bool draining_ = false;
  bool stopping_ = false;
  bool sweeper_idle_ = false;  // waiting for a first member: the next one wakes it
  std::function<void()> on_drained_;
  std::thread sweeper_;  // last, so that it starts once the members above exist
};

class Connection : public std::enable_shared_from_this<Connection> {
 public:
  // The socket's executor must run one step at a time (a strand, or a context that one thread runs):
  // every step of the connection runs on it. The connection shares the router and the set, so that it
  // may outlive whoever accepted it (a fault that unwinds the accept loop leaves open connections to
  // the run time's own shutdown). `seat` is held until the connection ends (WorkerLease).
  Connection(boost::asio::ip::tcp::socket socket, std::shared_ptr<const Router> router,
             std::shared_ptr<ConnectionSet> set, std::shared_ptr<void> seat = nullptr,
             ConnectionOptions options = {});
  // The same, with options shared by every connection of a listener.
  Connection(boost::asio::ip::tcp::socket socket, std::shared_ptr<const Router> router,
             std::shared_ptr<ConnectionSet> set, std::shared_ptr<void> seat,
             std::shared_ptr<const ConnectionOptions> options);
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
  using Clock = std::chrono::steady_clock;
  enum class AfterWrite { read_body, next_request };
  // What one request needs from its first bytes to the end of its answer; an idle connection holds
  // none of it.
  struct Exchange {
    boost::beast::flat_buffer buffer;
    std::optional<HeadParser> head_parser;
    std::optional<BodyParser> body_parser;
    std::optional<Router::PendingBody> pending;
    std::optional<Response> response;
    std::string response_head;                        // status line and fields of response, as written
    std::array<boost::asio::const_buffer, 2> unwritten;  // what is left of the write under way
  };

  // Waits for the next request; until its first bytes arrive, the connection holds no read buffer,
  // parser or answer.
  void do_wait_request();
  void on_first_bytes(boost::beast::error_code ec, std::size_t bytes);
  void do_read_header();
  void on_read_header(boost::beast::error_code ec, std::size_t bytes);
  void dispatch();
  void do_continue();
  void do_read_body();
  void on_read_body(boost::beast::error_code ec, std::size_t bytes);
  // Decodes the remaining inputs and runs the handler, on the handler pool when its route may wait.
  void run_handler(const RequestHeader& header, std::string_view body);
  // Back on the connection's executor with the handler's answer; nothing after a fault.
  void on_handled(std::optional<Response> res);
  // `head_only`: the answer to HEAD, its header (with the Content-Length of the full body) alone.
  void do_write(Response res, bool head_only);
  void do_write_some();
  void on_write_some(boost::beast::error_code ec, std::size_t bytes);
  void on_answer_written();
  // Answers a request that could not be parsed (400, 414, 431), without the router's headers.
  void refuse_unparsed(http::status status);
  void close_now();
  // Half-closes and reads what the peer still sends for a short while, so that our answer is not
  // lost to a reset when unread request bytes remain.
  void do_linger();
  void on_linger(boost::beast::error_code ec, std::size_t bytes);
  void on_shutdown();

  // The deadline of the phase under way, which the set's sweep enforces.
  void set_deadline(std::chrono::milliseconds within);
  void clear_deadline();
  bool past_deadline() const;

  friend class ConnectionSet;
  static constexpr Clock::rep kNoDeadline = Clock::time_point::max().time_since_epoch().count();

  boost::asio::ip::tcp::socket socket_;
  boost::asio::ip::tcp::endpoint peer_;
  std::shared_ptr<const Router> router_;
  std::shared_ptr<ConnectionSet> set_;
  std::shared_ptr<void> seat_;
  std::shared_ptr<const ConnectionOptions> options_;
  std::unique_ptr<Exchange> exchange_;
  // Read by the set's sweep: the deadline (steady clock ticks) and the descriptor. The sweep shuts the
  // descriptor down only while it holds it open, so that it never touches one that has been closed
  // and perhaps given to another connection.
  enum class Descriptor : std::uint8_t { open, held_open, closed };
  std::atomic<Clock::rep> deadline_{kNoDeadline};
  mutable std::atomic<Descriptor> descriptor_state_{Descriptor::closed};
  int descriptor_ = -1;
  std::size_t linger_bytes_ = 0;
  AfterWrite after_write_ = AfterWrite::next_request;
  bool first_request_ = true;
  bool awaiting_header_ = false;  // idle or reading a header: the graceful shutdown closes at once
  bool stopping_ = false;         // graceful shutdown requested
  bool keep_alive_ = false;       // after the answer being written
  bool linger_after_write_ = false;
  bool head_only_ = false;  // the request under way is a HEAD
  // The first bytes of a request land here; most requests fit, and the rest is read after them.
  std::array<char, 128> first_bytes_{};
};

}  // namespace velmor::web
