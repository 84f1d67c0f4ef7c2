// A small blocking HTTP/1.1 client for tests: one TCP connection to a loopback port, requests built
// from parts or sent as raw bytes, responses read one at a time (Content-Length, chunked, or up to
// the close), and a way to see whether the server has closed the connection.
#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velmor::test {

struct CaseInsensitiveLess {
  bool operator()(std::string_view a, std::string_view b) const;
};

using HeaderMap = std::multimap<std::string, std::string, CaseInsensitiveLess>;

struct HttpResponse {
  int status = 0;
  std::string reason;
  HeaderMap headers;  // names as received, looked up without regard to case
  std::string body;   // de-chunked

  bool has(std::string_view name) const { return headers.find(std::string(name)) != headers.end(); }
  // The first value of the header, or "" when absent.
  std::string header(std::string_view name) const;
  std::size_t count(std::string_view name) const { return headers.count(std::string(name)); }
};

struct HttpRequest {
  std::string method = "GET";
  std::string target = "/";
  std::vector<std::pair<std::string, std::string>> headers;  // sent in this order, after Host
  std::string body;
  // Adds "Content-Length" for a non-empty body, or for POST and PUT, unless `headers` already has
  // Content-Length or Transfer-Encoding.
  bool auto_length = true;
};

// Serialises a request exactly as HttpClient::send writes it.
std::string serialize(const HttpRequest& request);

// `body` framed as chunks of at most `chunk_size` bytes, with the closing zero-length chunk.
std::string chunked(std::string_view body, std::size_t chunk_size = 4096);

class HttpClient {
 public:
  using Timeout = std::chrono::milliseconds;
  static constexpr Timeout kDefaultTimeout = std::chrono::seconds(20);

  // Connects to 127.0.0.1:port; throws std::runtime_error when the connection is refused.
  explicit HttpClient(int port);
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;
  HttpClient(HttpClient&& other) noexcept;
  HttpClient& operator=(HttpClient&& other) noexcept;

  // Nothing when nobody accepts on the port.
  static std::optional<HttpClient> try_connect(int port);

  // False when the peer has already gone away (reset or broken pipe); never raises SIGPIPE.
  bool send(const HttpRequest& request);
  bool send_raw(std::string_view bytes);

  // Reads one response. Nothing when the connection closes before a whole response has arrived.
  // The answer to a HEAD request (the last request sent with `send`) is read without a body.
  // Throws std::runtime_error on time-out.
  std::optional<HttpResponse> read_response(Timeout timeout = kDefaultTimeout);

  // send + read_response; throws std::runtime_error when no response arrives.
  HttpResponse request(const HttpRequest& request, Timeout timeout = kDefaultTimeout);

  // Waits for the peer to close (end of stream or reset), discarding any bytes that arrive first.
  // False when the connection is still open after `timeout`.
  bool wait_closed(Timeout timeout = kDefaultTimeout);

  // Every byte that arrives until the peer closes; nothing when it is still open after `timeout`.
  std::optional<std::string> read_until_closed(Timeout timeout = kDefaultTimeout);

  // Half-closes the sending side.
  void shutdown_write();
  void close();
  bool is_open() const { return fd_ >= 0; }

 private:
  explicit HttpClient(int fd, bool) : fd_(fd) {}
  // Appends what the socket has to buffer_; false at end of stream or on error.
  bool fill(std::chrono::steady_clock::time_point deadline);
  std::optional<std::string> read_line(std::chrono::steady_clock::time_point deadline);
  bool read_exact(std::size_t n, std::string& out, std::chrono::steady_clock::time_point deadline);

  int fd_ = -1;
  std::string buffer_;
  std::string last_method_;
};

// One request on a fresh connection.
HttpResponse http_request(int port, const HttpRequest& request);
HttpResponse http_get(int port, const std::string& target);

}  // namespace velmor::test
