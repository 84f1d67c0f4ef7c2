// The bytes one client sends on one connection, fed to the server's own request pipeline over the
// real route table as a socket would deliver them, with no socket: the first read takes at most as
// much as the connection's first read (128 bytes); the sizes of the later reads follow a rhythm that
// the input's last byte picks, so that the same requests are also met split at other places; the
// peer's end follows the input's last byte. Handlers run at once on this thread, and whatever the
// pipeline writes is taken whole.
//
// Every input starts from the same state, so that a replayed input takes the same path: an in-memory
// database holding three operators and three stored records (one that opens, one sealed for another
// volume, one that does not open), untouched since it was made; two live sessions (admin and
// helpdesk) opened for two of those operators; one operator at the login-failure limit; a fixed
// clock; session tokens drawn from a fixed list. The sessions and the failures are made through the
// session store and the login throttle themselves, on a state built afresh for each input. The
// configuration trusts X-Forwarded-For, so that its reading is reached too.
//
// Logins: every password check would be a full Argon2id computation, which would take most of the
// fuzzer's time. The operators' hashes are stored with the smallest Argon2 parameters instead, and so
// is the hash that a login with an unknown name is checked against, so that every login runs its whole
// path cheaply.
//
// What is checked: each handler's answer as it comes back carries the security headers, once each,
// and a body that parses where the content type says JSON. Everything the pipeline writes is read back
// as a client reads it, one response after another (the interim 100 Continue is one of them, the
// answer to HEAD has no body): it must parse to the last byte, JSON bodies must parse, and every answer
// carries the security headers once each, but 100 and the statuses the pipeline also gives bare,
// before any route is known (400, 414, 431). A pipeline that offers no room to read into, lets
// its read buffer grow past its limit, has nothing to write when it asks for a write, wants more bytes
// after the peer's end or goes on without end is a defect too.
#include <boost/asio/buffer.hpp>
#include <boost/asio/ip/address_v4.hpp>
#include <boost/beast/http.hpp>
#include <nlohmann/json.hpp>

#include <argon2.h>
#include <sodium.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "credentials/password.hpp"
#include "db/db.hpp"
#include "fixture.hpp"
#include "helpers/security_headers.hpp"
#include "sealed_secret.hpp"
#include "service/app_state.hpp"
#include "service/routes.hpp"
#include "support/unicode.hpp"
#include "transport/request_pipeline.hpp"
#include "transport/router.hpp"
#include "uuid.hpp"

namespace {

using namespace velmor;
namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using transport::RequestPipeline;
using transport::Response;
using transport::Router;
using Phase = RequestPipeline::Phase;

// Requests per input; more only repeat what the first ones reached.
constexpr int kMaxRequests = 32;
// The connection's first read of a request.
constexpr std::size_t kFirstRead = 128;
// Steps beyond one per read: what the answers of kMaxRequests requests take, many times over.
constexpr std::size_t kSpareSteps = std::size_t{1} << 16;

const net::ip::tcp::endpoint kPeer(net::ip::make_address_v4("127.0.0.1"), 40000);

std::int64_t fixed_now() { return fuzz::kNowUnix; }

// The session tokens of an input, in the order its sessions are opened: the two it starts with, then
// one for every login.
int g_tokens_drawn = 0;
std::string fixture_token() {
  switch (g_tokens_drawn++) {
    case 0: return fuzz::kAdminSession;
    case 1: return fuzz::kHelpdeskSession;
    default: return fuzz::kLoginSession;
  }
}

[[noreturn]] void defect(const char* what) {
  std::fprintf(stderr, "request_fuzz: %s\n", what);
  std::abort();
}

[[noreturn]] void defect(const char* what, const Response& res) {
  std::fprintf(stderr, "request_fuzz: %s (status %u)\n", what, res.result_int());
  std::abort();
}

std::string cheap_hash(std::string_view password) {
  std::uint8_t salt[16];
  crypto_generichash(salt, sizeof salt, reinterpret_cast<const std::uint8_t*>(password.data()), password.size(),
                     nullptr, 0);
  char encoded[128];
  if (argon2id_hash_encoded(1, 8, 1, password.data(), password.size(), salt, sizeof salt, 32, encoded,
                            sizeof encoded) != ARGON2_OK) {
    std::abort();
  }
  return encoded;
}

// What every input starts from.
struct Start {
  std::vector<UserRow> operators;
  std::string dummy_hash;
  EscrowMetadata metadata;
  std::vector<std::string> stored_sealed;  // ids 1, 2, 3 in this order
  Config config;
  std::vector<std::string> token_hashes;
  std::shared_ptr<service::AppState> state;
  std::unique_ptr<Router> router;
  // Set when a handler that may touch the database has run; the next input then starts from a new one.
  // Opening and filling a database is most of what an input costs, and most inputs never get as far.
  bool db_used = true;

  Start() {
    if (sodium_init() < 0) std::abort();
    for (const auto& op : fuzz::kOperators) {
      operators.push_back({std::string(op.name), cheap_hash(op.password), std::string(op.role)});
    }
    dummy_hash = cheap_hash("nessun operatore");
    metadata.volume_id = parse_uuid(fuzz::kVolumeId).value();
    metadata.created_unix = fuzz::kCreatedUnix;
    metadata.hostname = "pc-01";
    metadata.username = "mario.rossi";
    metadata.os = "Windows 11";
    metadata.device_label = "C:";
    metadata.device_model = "Disco";
    metadata.device_serial = "S123";
    metadata.device_size = 512110190592;
    metadata.app_version = "1.0.0";

    config.private_key_file = "server.key";
    config.enrollment_token_sha256 = {sha256_hex(fuzz::kEnrollmentToken)};
    config.trust_forwarded_for = true;
    const ServerSecretKey key = fuzz::server_key();
    stored_sealed = {
        client::seal_to(key.public_key(), client::secret_json(fuzz::kVolumeId, fuzz::kRecoveryKey)),
        client::seal_to(key.public_key(),
                        client::secret_json("67e55044-10b1-426f-9247-bb680e5fe0c8", fuzz::kRecoveryKey)),
        "AAAA",
    };
    for (const auto& entry : config.enrollment_token_sha256) token_hashes.push_back(unicode_lowercase(entry));
  }

  void reset() {
    std::unique_ptr<Db> db;
    if (state) db = std::move(state->db);
    router.reset();
    state.reset();
    if (std::exchange(db_used, false) || !db) db = filled_db();

    g_tokens_drawn = 0;
    state.reset(new service::AppState{config, token_hashes, std::move(db), fuzz::server_key(),
                                      service::SessionStore(config.session_minutes, &fixed_now, &fixture_token),
                                      service::LoginThrottle(&fixed_now), dummy_hash});
    for (const UserRow& op : operators) {
      if (op.username == fuzz::kLockedOperator) {
        for (std::uint32_t i = 0; i < service::MAX_LOGIN_FAILURES; ++i) {
          auto attempt = state->login_throttle.reserve(op.username);
          if (!attempt) std::abort();
          attempt->fail([] {});
        }
      } else {
        state->sessions.create(op);
      }
    }
    router = std::make_unique<Router>(service::make_router(state));
  }

  std::unique_ptr<Db> filled_db() const {
    auto db = Db::open(":memory:");
    if (!db) std::abort();
    for (const auto& op : operators) {
      if (!(*db)->upsert_user(op.username, op.pw_hash, op.role)) std::abort();
    }
    for (const auto& sealed : stored_sealed) {
      if (!(*db)->insert_escrow(metadata, "127.0.0.1", sealed)) std::abort();
    }
    return std::move(db).value();
  }
};

Start& start() {
  static Start s;
  return s;
}

// With VELMOR_FUZZ_TRACE set, each answer's status and body go to standard error: for writing seeds.
const bool kTrace = std::getenv("VELMOR_FUZZ_TRACE") != nullptr;

void check_security_headers(const Response& res) {
  for (const auto& [name, value] : test::kSecurityHeaders) {
    if (res.count(name) != 1 || res[name] != value) defect("an answer without its security headers", res);
  }
}

void check_json_body(const Response& res) {
  const auto type = res.find(http::field::content_type);
  if (type != res.end() && type->value().starts_with("application/json") && !nlohmann::json::accept(res.body())) {
    defect("a JSON answer whose body is not JSON", res);
  }
}

// The pipeline's output read back as a client reads it: a sequence of whole HTTP responses.
class AnswerReader {
 public:
  // Bytes the pipeline wrote while `request` was the one under way. A response that begins here is
  // read as the answer to that request: without a body when it is a HEAD.
  void feed(std::string_view bytes, const transport::RequestHeader* request) {
    pending_.append(bytes);
    while (!pending_.empty()) {
      if (!parser_) {
        head_ = request != nullptr && request->method() == http::verb::head;
        parser_.emplace();
        parser_->body_limit(boost::none);
        parser_->skip(head_);
      }
      beast::error_code ec;
      const std::size_t used = parser_->put(net::buffer(pending_), ec);
      pending_.erase(0, used);
      if (ec == http::error::need_more) {
        if (used == 0) return;
        continue;
      }
      if (ec) defect("the pipeline wrote something that is not an HTTP response");
      if (parser_->is_done()) {
        check(parser_->release());
        parser_.reset();
      } else if (used == 0) {
        return;
      }
    }
  }

  // The connection is over: nothing may be left of a response cut short.
  void finish() {
    if (!parser_) return;
    beast::error_code ec;
    parser_->put_eof(ec);
    if (ec || !parser_->is_done()) defect("the pipeline left an answer unfinished");
    check(parser_->release());
    parser_.reset();
  }

  int answers() const noexcept { return answers_; }

 private:
  void check(const Response& res) {
    if (kTrace) std::fprintf(stderr, "%u %.200s\n", res.result_int(), res.body().c_str());
    switch (res.result()) {
      case http::status::continue_: return;
      case http::status::bad_request:
      case http::status::uri_too_long:
      case http::status::request_header_fields_too_large: break;
      default: check_security_headers(res);
    }
    if (!head_) check_json_body(res);
    ++answers_;
  }

  std::string pending_;
  std::optional<http::response_parser<http::string_body>> parser_;
  bool head_ = false;  // the response under way answers a HEAD
  int answers_ = 0;
};

// The input as the peer sends it. The last byte sets the rhythm of the reads: its low three bits the
// largest read, the others a stride by which the reads below it vary. It is sent like the rest, where
// it usually ends the last request or follows it.
class Peer {
 public:
  explicit Peer(std::string_view bytes) : rest_(bytes) {
    static constexpr std::size_t kLargestReads[] = {
        std::numeric_limits<std::size_t>::max(), 1, 2, 5, 16, 64, 300, 1500,
    };
    const auto rhythm = bytes.empty() ? std::uint8_t{0} : static_cast<std::uint8_t>(bytes.back());
    largest_ = kLargestReads[rhythm & 7u];
    stride_ = std::size_t{rhythm} >> 3;
  }

  bool done() const noexcept { return rest_.empty(); }

  // The next read, into at most `room` bytes.
  std::string_view read(std::size_t room) {
    const std::size_t size = largest_ - (reads_++ * stride_) % largest_;
    const std::string_view bytes = rest_.substr(0, std::min(size, room));
    rest_.remove_prefix(bytes.size());
    return bytes;
  }

 private:
  std::string_view rest_;
  std::size_t largest_ = 0;
  std::size_t stride_ = 0;
  std::size_t reads_ = 0;
};

// Hands the pipeline the next read, or the peer's end once the input is all sent.
void read_into(RequestPipeline& pipeline, Peer& peer) {
  if (peer.done()) {
    pipeline.on_end_of_stream();
    const Phase phase = pipeline.phase();
    if (phase == Phase::header || phase == Phase::body || phase == Phase::linger) {
      defect("the pipeline asks for more bytes after the peer's end");
    }
    return;
  }
  const net::mutable_buffer space = pipeline.read_space();
  if (space.size() == 0) defect("the pipeline asks for bytes and offers no room for them");
  const std::string_view bytes = peer.read(space.size());
  std::memcpy(space.data(), bytes.data(), bytes.size());
  pipeline.on_read(bytes.size());
  if (pipeline.read_buffer_capacity() > transport::kReadBufferLimit) defect("the read buffer grows past its limit");
}

// Runs the handler the pipeline hands over.
void run_handler(Start& s, RequestPipeline& pipeline) {
  if (pipeline.handler_may_wait()) s.db_used = true;
  Response res = pipeline.take_handler()();
  check_security_headers(res);
  check_json_body(res);
  pipeline.on_handled(std::move(res));
}

void write_out(RequestPipeline& pipeline, AnswerReader& reader) {
  std::size_t written = 0;
  for (const net::const_buffer& piece : pipeline.output()) {
    reader.feed(std::string_view(static_cast<const char*>(piece.data()), piece.size()), pipeline.request());
    written += piece.size();
  }
  if (written == 0) defect("the pipeline asks for a write and has nothing to write");
  pipeline.on_written(written);
}

// One connection's exchange: until it closes, the input ends, or kMaxRequests have been answered.
void converse(Start& s, RequestPipeline& pipeline, Peer& peer, AnswerReader& reader, std::size_t max_steps) {
  for (std::size_t step = 0; step < max_steps; ++step) {
    switch (pipeline.phase()) {
      case Phase::idle:
        // The peer's end while the connection waits for a request closes it without a word.
        if (peer.done() || reader.answers() >= kMaxRequests) return;
        pipeline.on_first_bytes(peer.read(kFirstRead));
        break;
      case Phase::header:
      case Phase::body:
      case Phase::linger:
        if (reader.answers() >= kMaxRequests) return;
        read_into(pipeline, peer);
        break;
      case Phase::handler: run_handler(s, pipeline); break;
      case Phase::write: write_out(pipeline, reader); break;
      case Phase::closed: return;
    }
  }
  defect("the exchange goes on without end");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Start& s = start();
  s.reset();
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  RequestPipeline pipeline(*s.router, kPeer);
  Peer peer(input);
  AnswerReader reader;
  converse(s, pipeline, peer, reader, size + kSpareSteps);
  reader.finish();
  return 0;
}
