#include "transport/request_pipeline.hpp"

#include <boost/asio/ip/address_v4.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

namespace velmor::transport {
namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
using Phase = RequestPipeline::Phase;

const net::ip::tcp::endpoint kPeer(net::ip::make_address_v4("127.0.0.1"), 40000);
constexpr std::size_t kWhole = std::numeric_limits<std::size_t>::max();
// The connection's first read of a request.
constexpr std::size_t kFirstRead = 128;

struct Echo {
  std::string body;
};

Result<Echo, JsonDecodeError> decode_echo(std::string_view body) { return Echo{std::string(body)}; }

Response text(http::status status, std::string body) {
  Response res{status, 11};
  res.body() = std::move(body);
  return res;
}

// A route that reads a JSON body and answers it back, and one that reads none.
Router echo_router() {
  Router router;
  router.get(
      "/health", [](const PeerRequest&) { return text(http::status::ok, "ok"); }, Blocking::no);
  router.post_json<Echo>(
      "/echo", decode_echo, [](const PeerRequest&, Echo e) { return text(http::status::ok, e.body); }, Blocking::no);
  return router;
}

// A peer of the pipeline, driving it as a connection does: what it sends is handed over in reads of
// at most `piece` bytes, handlers run at once, and whatever the pipeline writes is taken whole.
class Peer {
 public:
  explicit Peer(const Router& router) : pipeline_(router, kPeer) {}

  // Sends `bytes` until all are taken or the pipeline stops reading them as requests (its answer is
  // out and it lingers, or it closes).
  void send(std::string_view bytes, std::size_t piece = kWhole) {
    for (;;) {
      switch (pipeline_.phase()) {
        case Phase::idle: {
          if (bytes.empty()) return;
          const std::string_view first = bytes.substr(0, std::min(kFirstRead, piece));
          bytes.remove_prefix(first.size());
          pipeline_.on_first_bytes(first);
          break;
        }
        case Phase::header:
        case Phase::body: {
          if (bytes.empty()) return;
          const net::mutable_buffer space = pipeline_.read_space();
          ASSERT_GT(space.size(), 0u) << "no room to read into";
          const std::size_t n = std::min({space.size(), piece, bytes.size()});
          std::memcpy(space.data(), bytes.data(), n);
          bytes.remove_prefix(n);
          pipeline_.on_read(n);
          most_read_buffer_ = std::max(most_read_buffer_, pipeline_.read_buffer_capacity());
          break;
        }
        case Phase::handler: pipeline_.on_handled(pipeline_.take_handler()()); break;
        case Phase::write: {
          std::size_t written = 0;
          for (const net::const_buffer& out : pipeline_.output()) {
            written_.append(static_cast<const char*>(out.data()), out.size());
            written += out.size();
          }
          pipeline_.on_written(written);
          break;
        }
        case Phase::linger:
        case Phase::closed: return;
      }
    }
  }

  // The answers written so far, in order.
  std::vector<http::response<http::string_body>> answers() const {
    std::vector<http::response<http::string_body>> out;
    std::string_view rest = written_;
    while (!rest.empty()) {
      http::response_parser<http::string_body> parser;
      parser.eager(true);
      beast::error_code ec;
      const std::size_t used = parser.put(net::buffer(rest.data(), rest.size()), ec);
      EXPECT_FALSE(ec) << ec.message();
      EXPECT_TRUE(parser.is_done());
      if (ec || !parser.is_done()) break;
      rest.remove_prefix(used);
      out.push_back(parser.release());
    }
    return out;
  }

  RequestPipeline& pipeline() { return pipeline_; }
  std::size_t most_read_buffer() const { return most_read_buffer_; }

 private:
  RequestPipeline pipeline_;
  std::string written_;
  std::size_t most_read_buffer_ = 0;
};

constexpr std::string_view kChunkedHead =
    "POST /echo HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n";
constexpr std::string_view kHealth = "GET /health HTTP/1.1\r\nHost: x\r\n\r\n";

// A chunk line of `size` bytes with its line end: a chunk size of 1 and an extension to fill it.
std::string chunk_line(std::size_t size) {
  std::string line = "1;a=";
  line.append(size - line.size() - 2, 'b');
  return line + "\r\n";
}

// A trailer section of `size` bytes with its final line end, in fields of at most 100 bytes.
std::string trailer_section(std::size_t size) {
  std::string section;
  // Each field takes "X: ", one byte of value at least and its line end; the last takes the rest.
  for (std::size_t rest = size - 2; rest > 0;) {
    const std::size_t field = rest >= 106 ? 100 : rest;
    section += "X: " + std::string(field - 5, 'v') + "\r\n";
    rest -= field;
  }
  return section + "\r\n";
}

// Many times what the read buffer may hold.
std::string lots(char c) { return std::string(1024 * 1024, c); }

// The chunk line and the trailer section, unended or ended past their bounds, are refused with
// everything that follows: as a body that cannot be read (400, through the router) for a chunk line,
// as header fields too large (the bare 431) for a trailer section. Bytes sent without end never fill
// the read buffer, and the same answer comes whether they arrive at once or in small reads.
TEST(RequestPipeline, ChunkLinesAndTrailerSectionsHaveBounds) {
  struct Case {
    const char* name;
    std::string body;
    unsigned status;  // 200: read, and the connection goes on with the next request
  };
  std::string fields_without_end = trailer_section(1024 * 1024);
  fields_without_end.resize(fields_without_end.size() - 2);
  // After a body that ends, a request that is answered only when the body was read.
  const std::string next(kHealth);
  const std::vector<Case> cases = {
      {"unended chunk line", "1;a=" + lots('b'), 400},
      {"unended chunk size", lots('0'), 400},
      {"unended extension on a later chunk", "1\r\n{\r\n1;a=" + lots('b'), 400},
      {"unended last chunk line", "1\r\n{\r\n0;a=" + lots('b'), 400},
      {"unended trailer field", "1\r\n{\r\n0\r\nX-T: " + lots('v'), 431},
      {"trailer section without its end", "1\r\n{\r\n0\r\n" + fields_without_end, 431},
      {"first chunk line at its bound", chunk_line(kChunkLineLimit) + "{\r\n0\r\n\r\n" + next, 200},
      {"first chunk line past its bound", chunk_line(kChunkLineLimit + 1) + "{\r\n0\r\n\r\n" + next, 400},
      {"later chunk line at its bound", "1\r\n{\r\n" + chunk_line(kChunkLineLimit) + "}\r\n0\r\n\r\n" + next, 200},
      {"later chunk line past its bound", "1\r\n{\r\n" + chunk_line(kChunkLineLimit + 1) + "}\r\n0\r\n\r\n" + next,
       400},
      {"trailer section at its bound", "1\r\n{\r\n0\r\n" + trailer_section(kHeaderFieldsLimit) + next, 200},
      {"trailer section past its bound", "1\r\n{\r\n0\r\n" + trailer_section(kHeaderFieldsLimit + 1) + next, 431},
  };
  const Router router = echo_router();
  for (const auto& c : cases) {
    for (const std::size_t piece : {kWhole, std::size_t{1500}, std::size_t{7}}) {
      SCOPED_TRACE(std::string(c.name) + ", reads of at most " + std::to_string(piece));
      Peer peer(router);
      peer.send(std::string(kChunkedHead) + c.body, piece);
      EXPECT_LE(peer.most_read_buffer(), kReadBufferLimit);
      const auto answers = peer.answers();
      if (answers.empty()) {
        ADD_FAILURE() << "no answer";
        continue;
      }
      EXPECT_EQ(answers[0].result_int(), c.status);
      if (c.status == 200) {
        EXPECT_EQ(answers.size(), 2u);
        EXPECT_EQ(answers.back().result_int(), 200u);
        EXPECT_EQ(peer.pipeline().phase(), Phase::idle);
        continue;
      }
      EXPECT_EQ(answers.size(), 1u);
      EXPECT_EQ(answers[0][http::field::connection], "close");
      EXPECT_EQ(peer.pipeline().phase(), Phase::linger);
      // The router answers a body it cannot read; header fields too large are the HTTP layer's own.
      EXPECT_EQ(answers[0].count("Content-Security-Policy"), c.status == 400 ? 1u : 0u);
      if (c.status == 400) EXPECT_EQ(answers[0].body(), "Failed to buffer the request body: bad chunk");
    }
  }
}

// A request whose body a proxy in front may frame otherwise is refused with the bare 400, whatever its
// Connection field, and nothing after it is taken for a request, however its bytes arrive: HTTP/1.0
// knows no Transfer-Encoding, and a folded header line may be read as a field of its own or not at all.
TEST(RequestPipeline, FramingAProxyMayReadOtherwiseIsRefusedAndCloses) {
  struct Case {
    const char* name;
    std::string request;
    bool refused;
  };
  const std::string post = "POST /echo HTTP/1.0\r\nHost: x\r\nContent-Type: application/json\r\n";
  const std::string post11 = "POST /echo HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n";
  const std::vector<Case> cases = {
      {"chunked, keep-alive", post + "Transfer-Encoding: chunked\r\nConnection: keep-alive\r\n\r\n2\r\n{}\r\n0\r\n\r\n",
       true},
      {"gzip, chunked", post + "Transfer-Encoding: gzip, chunked\r\nConnection: keep-alive\r\n\r\n2\r\n{}\r\n0\r\n\r\n",
       true},
      {"on a route that reads no body",
       "GET /health HTTP/1.0\r\nTransfer-Encoding: chunked\r\nConnection: keep-alive\r\n\r\n0\r\n\r\n", true},
      {"HTTP/1.1, chunked", std::string(kChunkedHead) + "2\r\n{}\r\n0\r\n\r\n", false},
      {"HTTP/1.0, length, keep-alive", post + "Content-Length: 2\r\nConnection: keep-alive\r\n\r\n{}", false},
      {"folded field", "GET /health HTTP/1.1\r\nHost: x\r\nX-Note: a\r\n b\r\n\r\n", true},
      {"field folded with a TAB", "GET /health HTTP/1.1\r\nHost: x\r\nX-Note: a\r\n\tb\r\n\r\n", true},
      {"folded Content-Length", post11 + "Content-Length:\r\n 2\r\n\r\n{}", true},
      {"folded Transfer-Encoding", post11 + "Transfer-Encoding: gzip,\r\n chunked\r\n\r\n2\r\n{}\r\n0\r\n\r\n", true},
      {"white space before the first field", "GET /health HTTP/1.1\r\n Host: x\r\n\r\n", true},
      {"chunked with a parameter", post11 + "Transfer-Encoding: chunked;q=1\r\n\r\n2\r\n{}\r\n0\r\n\r\n", true},
      {"chunked with an empty parameter", post11 + "Transfer-Encoding: chunked;\r\n\r\n2\r\n{}\r\n0\r\n\r\n", true},
      {"chunked, blank, parameter", post11 + "Transfer-Encoding: chunked ;a=b\r\n\r\n2\r\n{}\r\n0\r\n\r\n", true},
      {"gzip, chunked with a parameter", post11 + "Transfer-Encoding: gzip, CHUNKED\t; a=b\r\n\r\n2\r\n{}\r\n0\r\n\r\n",
       true},
      {"chunked with trailing blanks", post11 + "Transfer-Encoding: chunked \t\r\n\r\n2\r\n{}\r\n0\r\n\r\n", false},
      {"blanks and TABs inside a field", "GET /health HTTP/1.1\r\nHost: x\r\nX-Note: a \t b\t\r\n\r\n", false},
  };
  const Router router = echo_router();
  for (const auto& c : cases) {
    for (const std::size_t piece : {kWhole, std::size_t{1}}) {
      SCOPED_TRACE(std::string(c.name) + ", reads of at most " + std::to_string(piece));
      Peer peer(router);
      peer.send(c.request + std::string(kHealth), piece);
      const auto answers = peer.answers();
      if (answers.empty()) {
        ADD_FAILURE() << "no answer";
        continue;
      }
      if (!c.refused) {
        EXPECT_EQ(answers[0].result_int(), 200u);
        EXPECT_EQ(answers.size(), 2u);
        EXPECT_EQ(answers.back().result_int(), 200u);
        continue;
      }
      EXPECT_EQ(answers.size(), 1u);
      EXPECT_EQ(answers[0].result_int(), 400u);
      EXPECT_EQ(answers[0][http::field::connection], "close");
      EXPECT_EQ(answers[0].count("Content-Security-Policy"), 0u);
      EXPECT_EQ(peer.pipeline().phase(), Phase::linger);
    }
  }
}

// A chunked body's trailer section is read and dropped: the handler sees the header's fields alone,
// never one that came only after the body, nor a second value for one it has. A folded trailer line
// gets the bare 400 that a folded header line gets; a first line that the parser cannot read keeps
// the router's 400 for a body that cannot be read; either however the bytes arrive.
TEST(RequestPipeline, TrailerFieldsNeverReachTheHandler) {
  Router router;
  router.post_json<Echo>(
      "/fields", decode_echo,
      [](const PeerRequest& request, Echo) {
        std::string seen;
        for (const auto& field : request.headers)
          seen += std::string(field.name_string()) + "=" + std::string(field.value()) + ";";
        return text(http::status::ok, seen);
      },
      Blocking::no);
  const std::string head =
      "POST /fields HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n"
      "2\r\n{}\r\n0\r\n";
  const std::string seen_in_header = "Host=x;Content-Type=application/json;Transfer-Encoding=chunked;";
  struct Case {
    const char* name;
    std::string trailer;
    bool refused;
    bool bare = true;  // refused without the security headers, before any route
  };
  const std::vector<Case> cases = {
      {"fields the header lacks",
       "Authorization: Bearer t\r\nCookie: velmor_session=a\r\nX-Velmor-Portal: 1\r\nX-Forwarded-For: 192.0.2.1\r\n",
       false},
      {"a field the header has", "Content-Type: text/plain\r\nHost: y\r\n", false},
      {"no field", "", false},
      {"folded field", "X-Note: a\r\n b\r\n", true},
      {"field folded with a TAB", "X-Note: a\r\n\tb\r\n", true},
      {"white space before the first field", " X-Note: a\r\n", true, false},
  };
  for (const auto& c : cases) {
    for (const std::size_t piece : {kWhole, std::size_t{1}}) {
      SCOPED_TRACE(std::string(c.name) + ", reads of at most " + std::to_string(piece));
      Peer peer(router);
      peer.send(head + c.trailer + "\r\n" + std::string(kHealth), piece);
      const auto answers = peer.answers();
      ASSERT_FALSE(answers.empty());
      if (!c.refused) {
        EXPECT_EQ(answers[0].result_int(), 200u);
        EXPECT_EQ(answers[0].body(), seen_in_header);
        continue;
      }
      EXPECT_EQ(answers.size(), 1u);
      EXPECT_EQ(answers[0].result_int(), 400u);
      EXPECT_EQ(answers[0][http::field::connection], "close");
      EXPECT_EQ(answers[0].count("Content-Security-Policy"), c.bare ? 0u : 1u);
      EXPECT_EQ(peer.pipeline().phase(), Phase::linger);
    }
  }
}

// An answer after which the connection closes is followed by the lingering close, whatever closes
// it; an answer on a kept-alive connection is not.
TEST(RequestPipeline, EveryLastAnswerLingers) {
  struct Case {
    const char* name;
    std::string request;
    bool stop;  // the graceful shutdown comes while the request's body is read
    Phase after;
  };
  const std::string echo =
      "POST /echo HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\nContent-Length: 2\r\n\r\n{}";
  const std::vector<Case> cases = {
      {"Connection: close", "GET /health HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", false, Phase::linger},
      {"HTTP/1.0", "GET /health HTTP/1.0\r\n\r\n", false, Phase::linger},
      {"graceful shutdown", echo, true, Phase::linger},
      {"refused", "GET /health HTTP/1.1\r\nHost: x\r\nX: a\r\n b\r\n\r\n", false, Phase::linger},
      {"kept alive", std::string(kHealth), false, Phase::idle},
  };
  const Router router = echo_router();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Peer peer(router);
    std::string_view request = c.request;
    if (c.stop) {
      peer.send(request.substr(0, request.size() - 1));
      ASSERT_EQ(peer.pipeline().phase(), Phase::body);
      peer.pipeline().stop();
      request.remove_prefix(request.size() - 1);
    }
    // The request after it is not read: its bytes are dropped with the rest.
    peer.send(std::string(request) + (c.after == Phase::linger ? std::string(kHealth) : ""));
    EXPECT_EQ(peer.answers().size(), 1u);
    EXPECT_EQ(peer.pipeline().phase(), c.after);
  }
}

// The graceful shutdown between requests, waiting for the next one or with its header begun: a
// connection that has answered lingers, dropping what arrives, so that its last answer is not lost to
// a reset; one that has answered nothing closes. The request never reaches its handler.
TEST(RequestPipeline, ShutdownBetweenRequestsLingersOnlyAfterAnAnswer) {
  const Router router = echo_router();
  for (const bool answered : {true, false}) {
    for (const bool begun : {true, false}) {
      SCOPED_TRACE(std::string(answered ? "answered before" : "nothing answered") +
                   (begun ? ", next header begun" : ", waiting"));
      Peer peer(router);
      if (answered) peer.send(kHealth);
      if (begun) peer.send(kHealth.substr(0, 10));
      ASSERT_EQ(peer.pipeline().phase(), begun ? Phase::header : Phase::idle);
      peer.pipeline().stop();
      if (!answered) {
        EXPECT_EQ(peer.pipeline().phase(), Phase::closed);
        continue;
      }
      ASSERT_EQ(peer.pipeline().phase(), Phase::linger);
      // The read under way when the shutdown came ends in the linger, whichever it was.
      const std::string rest = std::string(kHealth.substr(begun ? 10 : 0)) + std::string(kHealth);
      if (begun) {
        const net::mutable_buffer space = peer.pipeline().read_space();
        const std::size_t n = std::min(space.size(), rest.size());
        std::memcpy(space.data(), rest.data(), n);
        peer.pipeline().on_read(n);
      } else {
        peer.pipeline().on_first_bytes(rest);
      }
      EXPECT_EQ(peer.pipeline().phase(), Phase::linger);
      EXPECT_EQ(peer.answers().size(), 1u);
      peer.pipeline().on_end_of_stream();
      EXPECT_EQ(peer.pipeline().phase(), Phase::closed);
    }
  }
}

// What a request holds grows with the bytes that arrive: a body declared at the limit and begun
// with one byte holds little, and the rest, however it is cut, arrives whole.
TEST(RequestPipeline, ADeclaredLengthReservesNothing) {
  const Router router = echo_router();
  std::string body(REQUEST_BODY_LIMIT, ' ');
  body.front() = '"';
  body.back() = '"';
  for (std::size_t i = 1; i + 1 < body.size(); ++i) body[i] = static_cast<char>('a' + i % 26);
  const std::string head = "POST /echo HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\nContent-Length: " +
                           std::to_string(body.size()) + "\r\n\r\n";
  for (const std::size_t piece : {kWhole, std::size_t{1500}, std::size_t{1}}) {
    SCOPED_TRACE("reads of at most " + std::to_string(piece));
    Peer peer(router);
    peer.send(head + body.substr(0, 1), piece);
    ASSERT_EQ(peer.pipeline().phase(), Phase::body);
    EXPECT_LT(peer.pipeline().body_capacity(), 1024u);
    EXPECT_LT(peer.pipeline().read_buffer_capacity(), 1024u);
    peer.send(std::string_view(body).substr(1), piece);
    const auto answers = peer.answers();
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].result_int(), 200u);
    EXPECT_EQ(answers[0].body(), body);
  }
}

}  // namespace
}  // namespace velmor::transport
