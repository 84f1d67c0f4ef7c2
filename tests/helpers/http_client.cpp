/*
 * Serialises requests, opens loopback TCP connections and parses HTTP/1.1 responses from a
 * per-connection byte buffer. Every socket read goes through fill, which polls until a deadline
 * and appends to buffer_. read_line and read_exact consume from buffer_, so bytes past one
 * response stay there for the next read_response on the same connection. One deadline covers a
 * whole response from status line to body. last_method_, set by send, decides whether a body is
 * expected.
 */
#include "helpers/http_client.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <stdexcept>

namespace velmor::test {

namespace {

using Clock = std::chrono::steady_clock;

// The cast to unsigned char keeps tolower defined for bytes above 127.
char lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return lower(x) == lower(y); });
}

// Strips only spaces and tabs, the white space allowed around a header value.
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Returns -1 when nobody accepts on the port but throws when no socket can be made. SOCK_CLOEXEC
// keeps the descriptor out of processes spawned later.
int connect_loopback(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("socket failed");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

int remaining_ms(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  // Clamped to 0, so once the deadline has passed poll returns at once and fill reports a
  // time-out.
  return left < 0 ? 0 : static_cast<int>(left);
}

}  // namespace

// Orders names by their lower-cased bytes, so the multimap treats "content-type" and
// "Content-Type" as the same key.
bool CaseInsensitiveLess::operator()(std::string_view a, std::string_view b) const {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                      [](char x, char y) { return lower(x) < lower(y); });
}

std::string HttpResponse::header(std::string_view name) const {
  auto it = headers.find(std::string(name));
  // An empty string for an absent header, so absent cannot be told from empty here; has() tells
  // them apart.
  return it == headers.end() ? std::string() : it->second;
}

std::string serialize(const HttpRequest& request) {
  // Host always comes first, before the caller's headers.
  std::string out = request.method + " " + request.target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
  bool framed = false;
  for (const auto& [name, value] : request.headers) {
    // Framing headers are detected whatever their case, so a caller-supplied Content-Length or
    // Transfer-Encoding suppresses the automatic one.
    if (iequals(name, "Content-Length") || iequals(name, "Transfer-Encoding")) framed = true;
    out += name + ": " + value + "\r\n";
  }
  if (request.auto_length && !framed &&
      (!request.body.empty() || request.method == "POST" || request.method == "PUT")) {
    out += "Content-Length: " + std::to_string(request.body.size()) + "\r\n";
  }
  out += "\r\n";
  out += request.body;
  return out;
}

std::string chunked(std::string_view body, std::size_t chunk_size) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (std::size_t off = 0; off < body.size(); off += chunk_size) {
    std::size_t n = std::min(chunk_size, body.size() - off);
    std::string size;
    // Hex digits built four bits at a time, most significant first. Example: n = 4096 gives
    // "1000". n is never 0 here because off < body.size().
    for (std::size_t v = n; v != 0; v >>= 4) size.insert(size.begin(), kHex[v & 0xf]);
    out += size + "\r\n";
    out.append(body.substr(off, n));
    out += "\r\n";
  }
  // An empty body yields only this closing chunk.
  out += "0\r\n\r\n";
  return out;
}

HttpClient::HttpClient(int port) : fd_(connect_loopback(port)) {
  if (fd_ < 0) throw std::runtime_error("connection to port " + std::to_string(port) + " refused");
}

HttpClient::~HttpClient() { close(); }

// exchange leaves the source holding -1, so its destructor closes nothing.
HttpClient::HttpClient(HttpClient&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      buffer_(std::move(other.buffer_)),
      last_method_(std::move(other.last_method_)) {}

HttpClient& HttpClient::operator=(HttpClient&& other) noexcept {
  if (this != &other) {
    // The current socket is closed before taking over the other one.
    close();
    fd_ = std::exchange(other.fd_, -1);
    buffer_ = std::move(other.buffer_);
    last_method_ = std::move(other.last_method_);
  }
  return *this;
}

std::optional<HttpClient> HttpClient::try_connect(int port) {
  int fd = connect_loopback(port);
  if (fd < 0) return std::nullopt;
  // The private (fd, bool) constructor takes an already connected descriptor without connecting
  // again.
  return HttpClient(fd, true);
}

void HttpClient::close() {
  if (fd_ >= 0) ::close(fd_);
  // Idempotent, because fd_ is reset after the first close.
  fd_ = -1;
}

void HttpClient::shutdown_write() {
  if (fd_ >= 0) ::shutdown(fd_, SHUT_WR);
}

bool HttpClient::send(const HttpRequest& request) {
  // Only send records the method; bytes written with send_raw leave last_method_ unchanged.
  last_method_ = request.method;
  return send_raw(serialize(request));
}

bool HttpClient::send_raw(std::string_view bytes) {
  while (!bytes.empty()) {
    // Loops over partial sends. MSG_NOSIGNAL turns a closed peer into an EPIPE return instead of
    // SIGPIPE.
    ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

bool HttpClient::fill(Clock::time_point deadline) {
  if (fd_ < 0) return false;
  for (;;) {
    pollfd p{fd_, POLLIN, 0};
    // The remaining time is recomputed on each pass, so a retry after EINTR still honours the
    // original deadline.
    int r = ::poll(&p, 1, remaining_ms(deadline));
    if (r < 0 && errno == EINTR) continue;
    if (r == 0) throw std::runtime_error("timed out waiting for the server");
    char chunk[16384];
    ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
    if (n < 0 && errno == EINTR) continue;
    // recv returning 0 is end of stream. Each successful call appends one read of up to 16384
    // bytes.
    if (n <= 0) return false;
    buffer_.append(chunk, static_cast<std::size_t>(n));
    return true;
  }
}

std::optional<std::string> HttpClient::read_line(Clock::time_point deadline) {
  for (;;) {
    // Only CRLF ends a line. The line is returned without it, and a partial line stays buffered
    // when the stream ends.
    auto pos = buffer_.find("\r\n");
    if (pos != std::string::npos) {
      std::string line = buffer_.substr(0, pos);
      buffer_.erase(0, pos + 2);
      return line;
    }
    if (!fill(deadline)) return std::nullopt;
  }
}

// Appends to `out` instead of replacing it, so chunk bodies accumulate in one string.
bool HttpClient::read_exact(std::size_t n, std::string& out, Clock::time_point deadline) {
  while (buffer_.size() < n) {
    if (!fill(deadline)) return false;
  }
  out.append(buffer_, 0, n);
  buffer_.erase(0, n);
  return true;
}

std::optional<HttpResponse> HttpClient::read_response(Timeout timeout) {
  const auto deadline = Clock::now() + timeout;
  HttpResponse response;

  auto status_line = read_line(deadline);
  if (!status_line) return std::nullopt;
  // "HTTP/1.1 200 OK"
  std::string_view sl = *status_line;
  // Twelve characters are the least that hold "HTTP/1.x " and a three-digit code. For "HTTP/1.1
  // 200 OK" the code is at offsets 9 to 11 and the reason starts at 13.
  if (sl.size() < 12 || !sl.starts_with("HTTP/1.")) throw std::runtime_error("bad status line: " + *status_line);
  response.status = std::stoi(std::string(sl.substr(9, 3)));
  response.reason = sl.size() > 13 ? std::string(sl.substr(13)) : std::string();

  for (;;) {
    auto line = read_line(deadline);
    if (!line) return std::nullopt;
    if (line->empty()) break;
    auto colon = line->find(':');
    if (colon == std::string::npos) throw std::runtime_error("bad header line: " + *line);
    // Only the value is trimmed; the name is kept exactly as received.
    response.headers.emplace(line->substr(0, colon), std::string(trim(std::string_view(*line).substr(colon + 1))));
  }

  const bool no_body =
      last_method_ == "HEAD" || response.status / 100 == 1 || response.status == 204 || response.status == 304;
  if (no_body) return response;

  if (iequals(response.header("Transfer-Encoding"), "chunked")) {
    for (;;) {
      auto size_line = read_line(deadline);
      if (!size_line) return std::nullopt;
      // stoul stops at the first non-hex character, so a chunk extension after ';' is ignored.
      std::size_t size = std::stoul(*size_line, nullptr, 16);
      if (size == 0) {
        // Trailers, up to the empty line.
        for (;;) {
          auto trailer = read_line(deadline);
          if (!trailer) return std::nullopt;
          if (trailer->empty()) break;
        }
        break;
      }
      if (!read_exact(size, response.body, deadline)) return std::nullopt;
      std::string crlf;
      // Discards the CRLF that ends each chunk's data.
      if (!read_exact(2, crlf, deadline)) return std::nullopt;
    }
  } else if (response.has("Content-Length")) {
    if (!read_exact(std::stoul(response.header("Content-Length")), response.body, deadline)) return std::nullopt;
  } else {
    // With neither framing header, the body is every byte up to the server's close, including any
    // already buffered.
    while (fill(deadline)) {
    }
    response.body = std::move(buffer_);
    buffer_.clear();
  }
  return response;
}

HttpResponse HttpClient::request(const HttpRequest& req, Timeout timeout) {
  // A failed send is not checked here; it shows up as no response, which throws below.
  send(req);
  auto response = read_response(timeout);
  if (!response) throw std::runtime_error("connection closed before a response to " + req.method + " " + req.target);
  return *std::move(response);
}

bool HttpClient::wait_closed(Timeout timeout) {
  const auto deadline = Clock::now() + timeout;
  try {
    while (fill(deadline)) buffer_.clear();
  } catch (const std::runtime_error&) {
    return false;
  }
  return true;
}

std::optional<std::string> HttpClient::read_until_closed(Timeout timeout) {
  const auto deadline = Clock::now() + timeout;
  try {
    while (fill(deadline)) {
    }
  } catch (const std::runtime_error&) {
    return std::nullopt;
  }
  // Returns everything buffered, including leftovers from earlier reads, and leaves the buffer
  // empty.
  return std::exchange(buffer_, std::string());
}

HttpResponse http_request(int port, const HttpRequest& request) {
  // A fresh connection per call, closed when `client` goes out of scope.
  HttpClient client(port);
  return client.request(request);
}

HttpResponse http_get(int port, const std::string& target) {
  // Aggregate order is method, target, headers, body and auto_length.
  return http_request(port, HttpRequest{"GET", target, {}, {}, true});
}

}  // namespace velmor::test
