// The bytes one client sends on one connection, through the server's own request path without a
// socket: Beast's parser reads each header under the connection layer's limits, the real route table
// answers it or asks for the body, the body is read under the body limit only then, and requests
// follow one another as long as the connection would be kept alive.
//
// Every input starts from the same state, so that a replayed input takes the same path: an in-memory
// database holding three operators and three stored records (one that opens, one sealed for another
// volume, one that does not open), untouched since it was made; two live sessions (admin and
// helpdesk); one operator at the login-failure limit; a fixed clock. The configuration trusts
// X-Forwarded-For, so that its reading is reached too.
//
// Logins: an unknown name costs the dummy check, a full Argon2id computation (tens of milliseconds,
// more under the sanitizers) that would take most of the fuzzer's time. The operators' hashes are
// stored with the smallest Argon2 parameters instead, so logins of known names run their whole path
// cheaply; a login that would reach the dummy check ends the input before its handler runs (the
// connection would be busy with it anyway). The dummy check itself is the login tests' business.
//
// Every answer of the router is checked for what all of them owe: the five security headers, once
// each, and a well-formed body where the content type says JSON.
#include <argon2.h>
#include <sodium.h>

#include <boost/asio/buffer.hpp>
#include <boost/asio/ip/address_v4.hpp>
#include <boost/beast/http.hpp>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "db/db.hpp"
#include "fixture.hpp"
#include "keys.hpp"
#include "uuid.hpp"
#include "web/app_state.hpp"
#include "web/body.hpp"
#include "web/connection.hpp"
#include "web/login.hpp"
#include "web/password.hpp"
#include "web/routes.hpp"
#include "web/session.hpp"
#include "web/unicode.hpp"

namespace {

using namespace velmor;
namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using web::Response;
using web::Router;

// The connection layer's slack for method, version and line ends around the target.
constexpr std::size_t kRequestLineSlack = 64;
// Pipelined requests per input; more only repeat what the first ones reached.
constexpr int kMaxRequests = 32;
constexpr std::string_view kLoginPath = "/helpdesk/login";

const net::ip::tcp::endpoint kPeer(net::ip::make_address_v4("127.0.0.1"), 40000);

std::int64_t fixed_now() { return fuzz::kNowUnix; }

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

std::string seal_for(const ServerSecretKey& key, std::string_view plaintext) {
  const auto public_key = key.public_key();
  std::vector<std::uint8_t> box(crypto_box_SEALBYTES + plaintext.size());
  crypto_box_seal(box.data(), reinterpret_cast<const std::uint8_t*>(plaintext.data()), plaintext.size(),
                  public_key.data());
  return encode_base64(box);
}

// What every input starts from, prepared once.
struct Start {
  std::vector<UserRow> operators;
  EscrowMetadata metadata;
  std::vector<std::string> stored_sealed;  // ids 1, 2, 3 in this order
  std::shared_ptr<AppState> state;
  std::unique_ptr<Router> router;
  // Set when a handler that may touch the database has run; the next input then starts from a new one.
  // Opening and filling a database is most of what an input costs, and most inputs never get as far.
  bool db_used = true;

  Start() {
    if (sodium_init() < 0) std::abort();
    for (const auto& op : fuzz::kOperators) {
      operators.push_back({std::string(op.name), cheap_hash(op.password), std::string(op.role)});
    }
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

    Config config;
    config.private_key_file = "server.key";
    config.enrollment_token_sha256 = {sha256_hex(fuzz::kEnrollmentToken)};
    config.trust_forwarded_for = true;
    ServerSecretKey key = fuzz::server_key();
    stored_sealed = {
        seal_for(key, fuzz::escrow_plaintext()),
        seal_for(key, fuzz::escrow_plaintext("67e55044-10b1-426f-9247-bb680e5fe0c8")),
        "AAAA",
    };
    std::vector<std::string> token_hashes;
    for (const auto& entry : config.enrollment_token_sha256) token_hashes.push_back(web::unicode_lowercase(entry));
    state.reset(new AppState{std::move(config), std::move(token_hashes), nullptr, std::move(key), {}, {}});
    state->now = &fixed_now;
    router = std::make_unique<Router>(web::make_router(state));
  }

  void reset() {
    if (std::exchange(db_used, false)) {
      auto db = Db::open(":memory:");
      if (!db) std::abort();
      state->db = std::move(db).value();
      for (const auto& op : operators) {
        if (!state->db->upsert_user(op.username, op.pw_hash, op.role)) std::abort();
      }
      for (const auto& sealed : stored_sealed) {
        if (!state->db->insert_escrow(metadata, "127.0.0.1", sealed)) std::abort();
      }
    }
    const std::int64_t expires = fuzz::kNowUnix + 600;
    *state->sessions.lock() = {
        {fuzz::kAdminSession, Session{"amministratore", "admin", expires}},
        {fuzz::kHelpdeskSession, Session{"operatore", "helpdesk", expires}},
    };
    *state->login_failures.lock() = LoginFailures{{
        {web::login_key(*state, fuzz::kLockedOperator), LoginFailure{web::MAX_LOGIN_FAILURES, fuzz::kNowUnix - 10}},
    }};
  }
};

Start& start() {
  static Start s;
  return s;
}

// With VELMOR_FUZZ_TRACE set, each answer's status and body go to standard error: for writing seeds.
const bool kTrace = std::getenv("VELMOR_FUZZ_TRACE") != nullptr;

void check_answer(const Response& res) {
  if (kTrace) std::fprintf(stderr, "%u %.200s\n", res.result_int(), res.body().c_str());
  static constexpr std::string_view kSecurityHeaders[] = {
      "Content-Security-Policy", "X-Content-Type-Options", "X-Frame-Options", "Referrer-Policy", "Cache-Control",
  };
  for (std::string_view name : kSecurityHeaders) {
    if (res.count(name) != 1) defect("an answer without its security headers", res);
  }
  const auto type = res.find(http::field::content_type);
  if (type != res.end() && type->value().starts_with("application/json") && !nlohmann::json::accept(res.body())) {
    defect("a JSON answer whose body is not JSON", res);
  }
  std::string head;
  web::serialize_response_head(res, head);
}

// Whether the login handler would go on to the dummy check: its body decodes, the portal header is
// there, the name is not held back by the failure limit, and no operator has that name.
bool reaches_dummy_check(AppState& state, const web::RequestHeader& header, std::string_view body) {
  auto req = web::decode_login_req(body);
  if (!req || !web::has_portal_header(header)) return false;
  if (web::login_limit_reached(state, web::login_key(state, req->username))) return false;
  auto user = state.db->find_user(req->username);
  return user.ok() && !user->has_value();
}

// Feeds what is left of the input to `parser` until it is done; the end of the input is the peer's
// half-close. Returns the parse error, if any, and consumes what the parser used.
template <class Parser>
beast::error_code read_into(Parser& parser, std::string_view& rest) {
  beast::error_code ec;
  for (;;) {
    const std::size_t used = parser.put(net::buffer(rest.data(), rest.size()), ec);
    rest.remove_prefix(used);
    if (ec == http::error::need_more || (!ec && used == 0 && !parser.is_done())) {
      if (used > 0) continue;
      parser.put_eof(ec);
      return ec;
    }
    if (ec || parser.is_done()) return ec;
  }
}

// One request from the front of `rest`. False when the connection would end after it.
bool one_request(Start& s, std::string_view& rest) {
  using HeadParser = http::request_parser<http::empty_body>;
  using BodyParser = http::request_parser<http::string_body>;

  HeadParser head;
  head.header_limit(static_cast<std::uint32_t>(web::kTargetLimit + web::kHeaderFieldsLimit + kRequestLineSlack));
  head.body_limit(boost::none);
  beast::error_code ec;
  const std::size_t before = rest.size();
  for (;;) {
    const std::size_t used = head.put(net::buffer(rest.data(), rest.size()), ec);
    rest.remove_prefix(used);
    if (ec == http::error::need_more && used > 0) continue;
    break;
  }
  // A header cut short, or one the parser refuses: the connection answers 400, 414 or 431 itself and
  // closes, or just closes.
  if (ec || !head.is_header_done()) return false;
  const std::size_t bytes = before - rest.size();

  const auto& header = head.get();
  const std::size_t line = header.method_string().size() + header.target().size() + 12;
  if (header.target().size() > web::kTargetLimit) return false;
  if (bytes > line && bytes - line > web::kHeaderFieldsLimit) return false;

  // Transfer codings that do not end in one "chunked": 400 and the connection closes.
  if (!web::has_sound_framing(head)) return false;

  const bool has_body = head.chunked() || head.content_length().value_or(0) > 0;
  const bool keep_alive = header.keep_alive();
  Router::Outcome outcome = s.router->begin(header, kPeer);
  if (auto* res = std::get_if<Response>(&outcome)) {
    check_answer(*res);
    // A body the route never reads ends the connection after the answer.
    return keep_alive && !has_body;
  }

  const auto pending = std::get<Router::PendingBody>(std::move(outcome));
  if (!pending.route->json_body) {
    // A route that reads no body but may wait: its handler runs without one.
    s.db_used = true;
    check_answer(s.router->finish(pending, header, kPeer, {}));
    return keep_alive && !has_body;
  }
  if (head.content_length().value_or(0) > web::REQUEST_BODY_LIMIT) {
    check_answer(s.router->body_failed(http::error::body_limit));
    return false;
  }
  BodyParser body(std::move(head));
  body.body_limit(web::REQUEST_BODY_LIMIT);
  if (!body.is_done()) ec = read_into(body, rest);
  if (ec) {
    check_answer(s.router->body_failed(ec));
    return false;
  }
  const auto& request = body.get();
  if (pending.route->path == kLoginPath && reaches_dummy_check(*s.state, request, request.body())) {
    if (kTrace) std::fprintf(stderr, "login with an unknown name: the input ends\n");
    return false;
  }
  s.db_used = true;
  check_answer(s.router->finish(pending, request, kPeer, request.body()));
  return keep_alive;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Start& s = start();
  s.reset();
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  for (int n = 0; n < kMaxRequests && !rest.empty(); ++n) {
    if (!one_request(s, rest)) break;
  }
  return 0;
}
