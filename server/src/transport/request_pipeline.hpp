// What happens to the bytes of one connection's requests, with no socket in sight: the header
// limits and their bare answers, the framing check, the router's two stages, the body and its limit,
// the interim 100 Continue, HEAD, keep-alive, and the lingering close after a last answer. The
// connection feeds it what it reads and writes what it hands back; the request fuzzer drives it the
// same way.
#pragma once

#include <boost/asio/buffer.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "transport/router.hpp"
#include "transport/secret_body.hpp"

namespace velmor::transport {

// A request target longer than kTargetLimit is answered 414; header fields (everything after the
// request line) over kHeaderFieldsLimit are answered 431, and so is a chunked body's trailer section
// over it. A chunk line (its size, extensions and line end) longer than kChunkLineLimit is answered
// 400. Each closes the connection.
inline constexpr std::size_t kTargetLimit = 8 * 1024;
inline constexpr std::size_t kHeaderFieldsLimit = 16 * 1024;
inline constexpr std::size_t kChunkLineLimit = 4 * 1024;

// The most the read buffer holds in any phase, whatever the peer sends: the limits above refuse a
// request before the bytes they wait on could fill it.
inline constexpr std::size_t kReadBufferLimit = 64 * 1024;

// False when the request has a Transfer-Encoding whose codings do not end in one single "chunked",
// the only coding read here, or has one at all in HTTP/1.0, which knows no Transfer-Encoding. The
// length of such a body cannot be known, so its bytes must not be taken for the next request: the
// answer is 400 and the connection closes (RFC 9112, sections 6.1 and 6.3). So is a "chunked" with
// parameters, which it takes none of: a proxy that compares the coding exactly would not read the
// body as chunked (RFC 9112, section 7).
bool has_sound_framing(const http::request_parser<http::empty_body>& parser);

// True when a line of field lines (a request header past its request line, or a chunked body's
// trailer section) begins with a blank or a TAB: a field value folded onto the next line (obs-fold),
// or white space before the first field. The parser joins such a line to the one before it, but a
// proxy in front may take it for a field of its own or drop it, and so frame the request otherwise:
// the answer is 400 and the connection closes (RFC 9112, sections 2.2 and 5.2). `text` is a piece of
// the field lines as the parser takes it, and `line_start` whether a line begins where the piece does.
bool has_folded_line(std::string_view text, bool line_start) noexcept;

class RequestPipeline {
 public:
  // Where the connection stands; each asks one thing of the caller.
  enum class Phase : std::uint8_t {
    idle,     // between requests, nothing buffered: wait for the first bytes of the next one
    header,   // read more of a request header into read_space()
    body,     // read more of a request body into read_space()
    handler,  // run take_handler() (off the I/O threads when handler_may_wait()), then on_handled()
    write,    // write output(), then on_written()
    linger,   // the last answer is out: half-close, read into read_space() and drop, until the peer ends
    closed,   // close the connection without another byte
  };

  // `router` outlives the pipeline.
  RequestPipeline(const Router& router, boost::asio::ip::tcp::endpoint peer);
  ~RequestPipeline();
  RequestPipeline(const RequestPipeline&) = delete;
  RequestPipeline& operator=(const RequestPipeline&) = delete;

  Phase phase() const noexcept { return phase_; }
  const boost::asio::ip::tcp::endpoint& peer() const noexcept { return peer_; }

  // idle: a request begins with these bytes.
  void on_first_bytes(std::string_view bytes);
  // header, body, linger: where the next bytes go, then how many arrived there.
  boost::asio::mutable_buffer read_space();
  void on_read(std::size_t bytes);
  // header, body, linger: the peer has closed its side.
  void on_end_of_stream();

  // handler: the handler bound to its inputs, to be run once; and whether it may wait on storage or
  // a password check.
  HandlerCall take_handler();
  bool handler_may_wait() const noexcept;
  // handler: its answer, or nothing after a fault (the connection then closes without an answer).
  void on_handled(std::optional<Response> res);

  // write: what to write next (at least one byte), then how many bytes of it were taken; true when
  // that ends an answer (not the interim 100 Continue).
  std::span<const boost::asio::const_buffer> output();
  bool on_written(std::size_t bytes);

  // The graceful shutdown: no further request is read, and the answer under way says so. Between
  // requests (idle, or header with the next one begun) the connection closes at once when it has
  // answered nothing, and lingers when it has: its last answer may still be on its way to the peer.
  // A read still under way then goes on into the linger; in idle, on_first_bytes() drops its bytes.
  void stop();

  // write: what goes out is the interim 100 Continue, which belongs to the body that follows it.
  bool writing_interim() const noexcept;

  // handler: the request whose handler is about to run, and its route (for drivers that look first).
  const RequestHeader* request() const noexcept;
  std::string_view request_body() const noexcept;
  const Route* route() const noexcept;

  // The storage held for what has been read, for drivers that check its bounds: the read buffer never
  // grows past kReadBufferLimit, and the body grows with the bytes that arrive.
  std::size_t read_buffer_capacity() const noexcept;
  std::size_t body_capacity() const noexcept;

 private:
  struct Exchange;
  using HeadParser = http::request_parser<http::empty_body>;
  class BodyParser;

  void begin_request();
  void parse_header();
  void on_header(const boost::beast::error_code& ec);
  void dispatch();
  void start_body();
  void parse_body();
  void prepare_handler(const RequestHeader& header, std::string_view body);
  void answer(Response res);
  void refuse_body(const boost::beast::error_code& ec);
  void refuse_unparsed(http::status status);
  void answer_written();
  // After the connection's last answer, or a shutdown between requests once it has answered.
  void linger();

  const Router& router_;
  boost::asio::ip::tcp::endpoint peer_;
  // What one request needs from its first bytes to the end of its answer; an idle connection holds
  // none of it.
  std::unique_ptr<Exchange> exchange_;
  std::size_t linger_bytes_ = 0;
  Phase phase_ = Phase::idle;
  bool first_request_ = true;
  bool stopping_ = false;
  bool keep_alive_ = false;          // after the answer under way
  bool close_after_answer_ = false;  // a refused request, or a body the route never reads, is in the way
  bool head_only_ = false;           // the request is a HEAD: the answer's header goes out alone
  bool answered_ = false;            // an answer has gone out whole
};

}  // namespace velmor::transport
