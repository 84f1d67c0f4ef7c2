#include "transport/request_pipeline.hpp"

#include <boost/beast/core/buffers_range.hpp>
#include <boost/beast/core/read_size.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/http/rfc7230.hpp>

#include <algorithm>
#include <utility>

#include "secret.hpp"
#include "support/fault.hpp"
#include "transport/rejection.hpp"

namespace velmor::transport {

namespace net = boost::asio;
namespace beast = boost::beast;

namespace {

// Slack for the method, version and line ends around the request target.
constexpr std::size_t kRequestLineSlack = 64;
constexpr std::size_t kHeaderLimit = kTargetLimit + kHeaderFieldsLimit + kRequestLineSlack;
// The most a read asks for at once.
constexpr std::size_t kReadChunk = 65536;
constexpr std::size_t kLingerLimit = 1024 * 1024;
constexpr std::size_t kLingerChunk = 4096;
// An answer goes out in at most this many pieces per write; the rest follows in the next write.
constexpr std::size_t kOutputPieces = 16;
constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
// The start of the HTTP/2 connection preface; the parser refuses it for its version.
constexpr std::string_view kHttp2Preface = "PRI * HTTP/2.0\r\n";
constexpr std::string_view kChunked = "chunked";
// The shortest rest of a chunked body: the last chunk and the empty line, "0\r\n\r\n". Beast 1.81
// asserts that a chunk header is parsed with at least this much at hand, which a peer sending the end
// of its body in single bytes would break; until this much has arrived there is nothing to finish.
constexpr std::size_t kShortestChunkedRest = 5;

// The most the parser may hold back in the read buffer while it waits for more, short of a refusal:
// the start of a header, or the line end after chunk data, a chunk line and a trailer section. The
// buffer must keep room for the bytes that complete them.
static_assert(kHeaderLimit < kReadBufferLimit);
static_assert(2 + kChunkLineLimit + kHeaderFieldsLimit < kReadBufferLimit);

// What may be wrong with the framing text of a chunked body: a chunk line longer than kChunkLineLimit,
// a trailer section over kHeaderFieldsLimit, or a folded line in it. `text` is what the parser took
// with one chunk line (the line end of the data before it, then the line) or with the last one (the
// line, then the trailer section and its end), or what it holds back while it waits for the rest of
// such a text. Beast 1.81 bounds neither part (its header limit covers the header alone), and joins a
// folded trailer line as it does a header's. Folds are looked for once the parser has taken the text
// (`taken`): a trailer that it refuses by itself keeps its refusal, however the bytes arrive.
enum class ChunkFraming : std::uint8_t { sound, long_line, large_trailer, folded_trailer };

ChunkFraming check_chunk_framing(std::string_view text, bool taken) {
  // The parser has checked the line end of the data before (none comes before the first chunk line).
  if (text.starts_with("\r\n")) text.remove_prefix(2);
  const std::size_t end = text.substr(0, kChunkLineLimit).find("\r\n");
  const std::size_t line = end == std::string_view::npos ? text.size() : end + 2;
  if (line > kChunkLineLimit) return ChunkFraming::long_line;
  const std::string_view trailer = text.substr(line);
  if (trailer.size() > kHeaderFieldsLimit) return ChunkFraming::large_trailer;
  if (taken && has_folded_line(trailer, true)) return ChunkFraming::folded_trailer;
  return ChunkFraming::sound;
}

// True when an element of a Transfer-Encoding list is "chunked" followed by a parameter, or by a ";"
// alone: the parser reads the coding as chunked all the same.
bool has_chunked_with_parameters(std::string_view value) {
  constexpr std::string_view kBlanks = " \t";
  while (!value.empty()) {
    const std::size_t comma = value.find(',');
    std::string_view element = value.substr(0, comma);
    value = comma == std::string_view::npos ? std::string_view() : value.substr(comma + 1);
    element.remove_prefix(std::min(element.find_first_not_of(kBlanks), element.size()));
    if (element.size() < kChunked.size() || !beast::iequals(element.substr(0, kChunked.size()), kChunked)) continue;
    element.remove_prefix(kChunked.size());
    element.remove_prefix(std::min(element.find_first_not_of(kBlanks), element.size()));
    if (element.starts_with(';')) return true;
  }
  return false;
}

// A request the parser refuses, as opposed to a peer that closed before a whole header arrived: only
// the former is answered.
bool is_parse_error(const beast::error_code& ec) {
  if (ec.category() != http::make_error_code(http::error::end_of_stream).category()) return false;
  return ec != http::error::end_of_stream && ec != http::error::partial_message;
}

}  // namespace

bool has_sound_framing(const http::request_parser<http::empty_body>& parser) {
  bool present = false;
  int chunked = 0;
  bool chunked_last = false;
  for (const auto& field : parser.get()) {
    if (field.name() != http::field::transfer_encoding) continue;
    present = true;
    if (has_chunked_with_parameters(field.value())) return false;
    for (const auto& coding : http::token_list(field.value())) {
      chunked_last = beast::iequals(coding, kChunked);
      if (chunked_last) ++chunked;
    }
  }
  // The parser's own reading must agree, or the body would be framed one way here and another there.
  return !present || (parser.get().version() >= 11 && chunked == 1 && chunked_last && parser.chunked());
}

bool has_folded_line(std::string_view text, bool line_start) noexcept {
  for (const char c : text) {
    if (line_start && (c == ' ' || c == '\t')) return true;
    line_start = c == '\n';
  }
  return false;
}

// Reads a request body after its header. A request body may carry a password: its storage is wiped
// before it is freed, also when it grows. A chunked body's trailer section is read and let go: the
// handlers see the header section alone, which is what a proxy in front checks and rewrites; fields
// sent after the body must not stand in for it (RFC 9110, section 6.5.1). The parser hands this one
// the trailer's fields only, since it begins where the header parser ends.
class RequestPipeline::BodyParser final : public http::request_parser<SecretBody> {
 public:
  explicit BodyParser(HeadParser&& head) : http::request_parser<SecretBody>(std::move(head)) {}

 private:
  void on_field_impl(http::field, beast::string_view, beast::string_view, beast::error_code& ec) override { ec = {}; }
};

// A request may carry a password, an answer a recovery key. The read buffer's allocator and the body
// wipe their own storage; the answer's text is wiped when the exchange ends.
struct RequestPipeline::Exchange {
  Exchange() = default;
  Exchange(const Exchange&) = delete;
  Exchange& operator=(const Exchange&) = delete;
  ~Exchange() {
    if (response) wipe_string(response->body());
  }

  // Never past kReadBufferLimit. Its storage grows only with the bytes that wait in it (a read asks
  // for the room there is, or a little more), and the allocator wipes it as it grows or is freed.
  beast::basic_flat_buffer<WipingAllocator<char>> buffer{kReadBufferLimit};
  std::size_t header_bytes = 0;    // taken by the header parser
  bool header_line_start = false;  // what it took so far ends a line (past the request line)
  bool header_folded = false;      // what it took has a folded line
  std::optional<HeadParser> head;
  std::optional<BodyParser> body;  // the head parser moves here when a body is read
  std::optional<Router::Matched> pending;
  std::optional<HandlerCall> call;
  std::optional<Response> response;
  std::optional<http::response_serializer<http::string_body>> serializer;
  std::string_view interim;  // what is left of the 100 Continue under way
  std::array<net::const_buffer, kOutputPieces> pieces;
};

RequestPipeline::RequestPipeline(const Router& router, net::ip::tcp::endpoint peer) : router_(router), peer_(peer) {}

RequestPipeline::~RequestPipeline() = default;

void RequestPipeline::on_first_bytes(std::string_view bytes) {
  // Stopped while the connection waited for them: they are dropped with the rest.
  if (phase_ == Phase::linger) {
    on_read(bytes.size());
    return;
  }
  exchange_ = std::make_unique<Exchange>();
  auto& buffer = exchange_->buffer;
  buffer.commit(net::buffer_copy(buffer.prepare(bytes.size()), net::buffer(bytes)));
  begin_request();
}

net::mutable_buffer RequestPipeline::read_space() {
  auto& buffer = exchange_->buffer;
  // A lingering connection reads into the same space again and again: what arrives is dropped.
  if (phase_ == Phase::linger) return buffer.prepare(kLingerChunk);
  return buffer.prepare(beast::read_size(buffer, kReadChunk));
}

void RequestPipeline::on_read(std::size_t bytes) {
  if (phase_ == Phase::linger) {
    linger_bytes_ += bytes;
    if (linger_bytes_ > kLingerLimit) phase_ = Phase::closed;
    return;
  }
  exchange_->buffer.commit(bytes);
  if (phase_ == Phase::header) {
    parse_header();
  } else if (phase_ == Phase::body) {
    parse_body();
  }
}

void RequestPipeline::on_end_of_stream() {
  if (phase_ == Phase::body) {
    // The body stopped short: the parser tells how, and the answer says so.
    beast::error_code ec;
    exchange_->body->put_eof(ec);
    if (ec) {
      refuse_body(ec);
      return;
    }
    const auto& request = exchange_->body->get();
    prepare_handler(request, request.body().view());
    return;
  }
  // Before a whole header, or while lingering: nothing to answer.
  phase_ = Phase::closed;
}

void RequestPipeline::begin_request() {
  auto& parser = exchange_->head.emplace();
  parser.header_limit(static_cast<std::uint32_t>(kHeaderLimit));
  // The body limit applies only where a JSON body is read, after the content type has been checked.
  parser.body_limit(boost::none);
  phase_ = Phase::header;
  parse_header();
}

void RequestPipeline::parse_header() {
  auto& ex = *exchange_;
  auto& parser = *ex.head;
  beast::error_code ec;
  while (!parser.is_header_done()) {
    if (ex.buffer.size() == 0) return;
    const std::size_t used = parser.put(ex.buffer.data(), ec);
    const std::string_view taken(static_cast<const char*>(ex.buffer.data().data()), used);
    ex.header_folded = ex.header_folded || has_folded_line(taken, ex.header_line_start);
    if (used > 0) ex.header_line_start = taken.back() == '\n';
    ex.header_bytes += used;
    ex.buffer.consume(used);
    if (ec == http::error::need_more) {
      if (used == 0) return;
      ec = {};
    } else if (ec) {
      break;
    }
  }
  on_header(ec);
}

void RequestPipeline::on_header(const beast::error_code& ec) {
  const bool first = std::exchange(first_request_, false);
  auto& ex = *exchange_;
  const auto& parser = *ex.head;
  const auto& header = parser.get();
  if (ec) {
    const std::string_view pending(static_cast<const char*>(ex.buffer.data().data()), ex.buffer.size());
    if (first && pending.starts_with(kHttp2Preface)) {
      // HTTP/2 is not spoken here, and not answered.
      phase_ = Phase::closed;
    } else if (ec == http::error::header_limit) {
      // The parser stores the request line once it has the whole of it: without a target, the line
      // itself is too long; with one, the header fields are.
      refuse_unparsed(header.target().empty() ? http::status::uri_too_long
                                              : http::status::request_header_fields_too_large);
    } else if (is_parse_error(ec)) {
      refuse_unparsed(http::status::bad_request);
    } else {
      phase_ = Phase::closed;
    }
    return;
  }
  // method SP target SP "HTTP/1.x" CRLF
  const std::size_t line = header.method_string().size() + header.target().size() + 12;
  if (header.target().size() > kTargetLimit) {
    refuse_unparsed(http::status::uri_too_long);
  } else if (ex.header_bytes > line && ex.header_bytes - line > kHeaderFieldsLimit) {
    refuse_unparsed(http::status::request_header_fields_too_large);
  } else if (ex.header_folded || !has_sound_framing(parser)) {
    refuse_unparsed(http::status::bad_request);
  } else {
    dispatch();
  }
}

void RequestPipeline::dispatch() {
  auto& ex = *exchange_;
  auto& parser = *ex.head;
  const auto& header = parser.get();
  const bool has_body = parser.chunked() || parser.content_length().value_or(0) > 0;
  keep_alive_ = header.keep_alive();
  close_after_answer_ = false;
  head_only_ = header.method() == http::verb::head;

  std::optional<Router::Outcome> outcome;
  if (!run_guarded([&] { outcome.emplace(router_.begin(header, peer_)); })) {
    phase_ = Phase::closed;
    return;
  }
  if (auto* res = std::get_if<Response>(&*outcome)) {
    // A body the route never reads stays in the way of the next request: end the connection.
    close_after_answer_ = has_body;
    answer(std::move(*res));
    return;
  }
  auto& pending = ex.pending.emplace(std::get<Router::Matched>(std::move(*outcome)));
  if (!pending.route->json_body) {
    close_after_answer_ = has_body;
    prepare_handler(header, {});
    return;
  }
  if (parser.content_length().value_or(0) > REQUEST_BODY_LIMIT) {
    refuse_body(http::error::body_limit);
    return;
  }
  ex.body.emplace(std::move(parser));
  ex.head.reset();
  ex.body->body_limit(REQUEST_BODY_LIMIT);
  const auto& request = ex.body->get();
  const auto expect = request.find(http::field::expect);
  if (expect != request.end() && request.version() >= 11 && beast::iequals(expect->value(), "100-continue")) {
    ex.interim = kContinue;
    phase_ = Phase::write;
    return;
  }
  parse_body();
}

void RequestPipeline::parse_body() {
  auto& ex = *exchange_;
  auto& parser = *ex.body;
  phase_ = Phase::body;
  const bool chunked = parser.chunked();
  const std::size_t least = chunked ? kShortestChunkedRest : 1;
  beast::error_code ec;
  while (!parser.is_done()) {
    if (ex.buffer.size() < least) return;
    const std::string_view held(static_cast<const char*>(ex.buffer.data().data()), ex.buffer.size());
    const std::size_t data_before = parser.get().body().size();
    const std::size_t used = parser.put(ex.buffer.data(), ec);
    if (chunked && (!ec || ec == http::error::need_more)) {
      // A put takes one element (the parser is not eager): chunk data, or the framing text of one
      // chunk line, or that of the last one with the trailer section. Taking nothing, the parser
      // waits for the end of such a text, and holds back what it has of it.
      const std::size_t framing = used - (parser.get().body().size() - data_before);
      switch (check_chunk_framing(used == 0 ? held : held.substr(0, framing), used > 0)) {
        case ChunkFraming::sound: break;
        case ChunkFraming::long_line: ec = http::error::bad_chunk; break;
        case ChunkFraming::large_trailer: ec = http::error::header_limit; break;
        // Field lines have one rule, in the trailer as in the header.
        case ChunkFraming::folded_trailer: refuse_unparsed(http::status::bad_request); return;
      }
    }
    ex.buffer.consume(used);
    if (ec == http::error::need_more) {
      if (used == 0) return;
      ec = {};
    } else if (ec) {
      refuse_body(ec);
      return;
    }
  }
  const auto& request = parser.get();
  prepare_handler(request, request.body().view());
}

void RequestPipeline::prepare_handler(const RequestHeader& header, std::string_view body) {
  auto& ex = *exchange_;
  std::optional<Prepared> prepared;
  if (!run_guarded([&] { prepared.emplace(router_.prepare(*ex.pending, header, peer_, body)); })) {
    phase_ = Phase::closed;
    return;
  }
  if (auto* rejection = std::get_if<Response>(&*prepared)) {
    answer(std::move(*rejection));
    return;
  }
  ex.call.emplace(std::get<HandlerCall>(std::move(*prepared)));
  phase_ = Phase::handler;
}

HandlerCall RequestPipeline::take_handler() {
  HandlerCall call = std::move(*exchange_->call);
  exchange_->call.reset();
  return call;
}

bool RequestPipeline::handler_may_wait() const noexcept { return exchange_->pending->route->blocking == Blocking::yes; }

void RequestPipeline::on_handled(std::optional<Response> res) {
  if (!res) {
    // A fault in the handler: its diagnostic is written, the connection ends without an answer.
    phase_ = Phase::closed;
    return;
  }
  answer(std::move(*res));
}

void RequestPipeline::refuse_body(const beast::error_code& ec) {
  // A trailer section is header fields: past their limit it gets the bare 431 that header fields get.
  if (ec == http::error::header_limit) {
    refuse_unparsed(http::status::request_header_fields_too_large);
    return;
  }
  close_after_answer_ = true;
  answer(router_.body_failed(ec));
}

void RequestPipeline::refuse_unparsed(http::status status) {
  keep_alive_ = false;
  close_after_answer_ = true;
  head_only_ = false;
  answer(Response{status, 11});
}

void RequestPipeline::answer(Response res) {
  auto& ex = *exchange_;
  keep_alive_ = keep_alive_ && !stopping_ && !close_after_answer_;
  res.keep_alive(keep_alive_);
  res.prepare_payload();
  ex.serializer.reset();
  ex.response.emplace(std::move(res));
  auto& serializer = ex.serializer.emplace(*ex.response);
  // The answer to HEAD: its header alone, with the Content-Length of the full body.
  serializer.split(head_only_);
  phase_ = Phase::write;
}

std::span<const net::const_buffer> RequestPipeline::output() {
  auto& ex = *exchange_;
  if (!ex.interim.empty()) {
    ex.pieces[0] = net::buffer(ex.interim);
    return {ex.pieces.data(), 1};
  }
  std::size_t count = 0;
  beast::error_code ec;
  ex.serializer->next(ec, [&](beast::error_code&, const auto& buffers) {
    for (const net::const_buffer piece : beast::buffers_range_ref(buffers)) {
      if (count == ex.pieces.size()) break;
      if (piece.size() > 0) ex.pieces[count++] = piece;
    }
  });
  return {ex.pieces.data(), count};
}

bool RequestPipeline::on_written(std::size_t bytes) {
  auto& ex = *exchange_;
  if (!ex.interim.empty()) {
    ex.interim.remove_prefix(bytes);
    if (ex.interim.empty()) parse_body();
    return false;
  }
  ex.serializer->consume(bytes);
  if (!(head_only_ ? ex.serializer->is_header_done() : ex.serializer->is_done())) return false;
  answer_written();
  return true;
}

void RequestPipeline::answer_written() {
  auto& ex = *exchange_;
  ex.serializer.reset();
  wipe_string(ex.response->body());
  ex.response.reset();
  answered_ = true;
  if (!keep_alive_ || stopping_) {
    linger();
  } else if (ex.buffer.size() > 0) {
    // A pipelined request is already here: it keeps the buffer it arrived in.
    auto buffer = std::move(ex.buffer);
    exchange_ = std::make_unique<Exchange>();
    exchange_->buffer = std::move(buffer);
    begin_request();
  } else {
    exchange_.reset();
    phase_ = Phase::idle;
  }
}

void RequestPipeline::stop() {
  stopping_ = true;
  if (phase_ != Phase::idle && phase_ != Phase::header) return;
  if (!answered_) {
    phase_ = Phase::closed;
    return;
  }
  if (!exchange_) exchange_ = std::make_unique<Exchange>();
  linger();
}

void RequestPipeline::linger() {
  // What is left of the requests is dropped, and so is what the peer still sends. A read under way
  // (the shutdown in header) goes into the buffer's free space: it is cleared, never freed.
  exchange_->buffer.clear();
  phase_ = Phase::linger;
}

bool RequestPipeline::writing_interim() const noexcept { return exchange_ && !exchange_->interim.empty(); }

const RequestHeader* RequestPipeline::request() const noexcept {
  if (!exchange_) return nullptr;
  if (exchange_->body) return &exchange_->body->get();
  if (exchange_->head) return &exchange_->head->get();
  return nullptr;
}

std::string_view RequestPipeline::request_body() const noexcept {
  if (!exchange_ || !exchange_->body) return {};
  return exchange_->body->get().body().view();
}

const Route* RequestPipeline::route() const noexcept {
  if (!exchange_ || !exchange_->pending) return nullptr;
  return exchange_->pending->route;
}

std::size_t RequestPipeline::read_buffer_capacity() const noexcept {
  return exchange_ ? exchange_->buffer.capacity() : 0;
}

std::size_t RequestPipeline::body_capacity() const noexcept {
  if (!exchange_ || !exchange_->body) return 0;
  return exchange_->body->get().body().capacity();
}

}  // namespace velmor::transport
