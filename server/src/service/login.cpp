#include "service/login.hpp"

#include <sodium.h>

#include <nlohmann/json.hpp>

#include <optional>
#include <utility>

#include "json/record.hpp"
#include "credentials/password.hpp"
#include "service/client_address.hpp"
#include "service/json_answer.hpp"
#include "service/request.hpp"
#include "service/session.hpp"
#include "support/unicode.hpp"

namespace velmor {

template <>
struct strict_json::Schema<web::LoginReq> {
  static constexpr auto value = record<web::LoginReq>(
      "struct LoginReq", field<&web::LoginReq::username>("username"), field<&web::LoginReq::password>("password"));
};

namespace web {
namespace {

constexpr std::string_view kActionLogin = "login";
constexpr std::string_view kActionLoginFailed = "login-failed";
constexpr std::string_view kActionLogout = "logout";

constexpr std::string_view kMsgTooManyAttempts = "troppi tentativi: riprovare tra qualche minuto";
constexpr std::string_view kMsgBadCredentials = "credenziali non valide";

constexpr std::string_view kCookieAttributes = "; HttpOnly; SameSite=Strict; Path=/";
constexpr std::string_view kSecureAttribute = "; Secure";
constexpr std::string_view kClearingCookie = "velmor_session=; HttpOnly; SameSite=Strict; Path=/; Max-Age=0";

Response user_answer(std::string_view user, std::string_view role) {
  nlohmann::ordered_json body;
  body["role"] = role;
  body["user"] = user;
  return json_response(200, body.dump());
}

// Drops the entries whose window has passed. Such an entry counts exactly as no entry, so no answer
// changes; a clock that later goes back finds it gone, as it would had the same key failed again at
// this reading. The sweep runs once the map has more than doubled since the last one: its cost is
// paid by the failures that grew the map, which never holds more than twice the keys that were still
// in their window at the last sweep, plus one.
void sweep_if_grown(LoginFailures& failures, std::int64_t now) {
  auto& entries = failures.entries;
  if (entries.size() <= 2 * failures.size_after_sweep) return;
  const auto removed = std::erase_if(
      entries, [now](const auto& entry) { return !within_failure_window(entry.second.first_failure_unix, now); });
  // The buckets that a burst of names left behind go back too.
  if (removed > 0) entries.rehash(0);
  failures.size_after_sweep = entries.size();
}

// Counts the failure and writes its audit row under the same lock, so the rows of one key come out
// in the order their failures were counted.
Response count_failure(AppState& state, const LoginKeyDigest& key, std::string_view name, std::string_view ip) {
  auto failures = state.login_failures.lock();
  const std::int64_t now = state.now();
  auto [it, inserted] = failures->entries.try_emplace(key, LoginFailure{0, now});
  LoginFailure& entry = it->second;
  if (!within_failure_window(entry.first_failure_unix, now)) entry = LoginFailure{0, now};
  ++entry.count;
  sweep_if_grown(*failures, now);
  (void)state.db->audit(name, kActionLoginFailed, "", "", ip);
  return json_error(401, kMsgBadCredentials);
}

}  // namespace

Result<LoginReq, JsonDecodeError> decode_login_req(std::string_view body) {
  return strict_json::decode<LoginReq>(body);
}

LoginKeyDigest login_key(const AppState& state, std::string_view username) {
  return state.login_key_digest(unicode_lowercase(username));
}

bool login_limit_reached(AppState& state, const LoginKeyDigest& key) {
  auto failures = state.login_failures.lock();
  const auto it = failures->entries.find(key);
  return it != failures->entries.end() && it->second.count >= MAX_LOGIN_FAILURES &&
         within_failure_window(it->second.first_failure_unix, state.now());
}

Response handle_login(const RequestContext& ctx, LoginReq req) {
  AppState& state = *ctx.state;
  const std::string ip = request_ip(state.config.trust_forwarded_for, ctx.headers, ctx.peer);
  if (!has_portal_header(ctx.headers)) return json_error(403, kMsgForbidden);

  const LoginKeyDigest key = login_key(state, req.username);
  if (login_limit_reached(state, key)) return json_error(429, kMsgTooManyAttempts);

  // A storage error counts as no account. An unknown name costs the same Argon2id computation as a
  // known one, so the time of the answer does not tell them apart.
  auto found = state.db->find_user(req.username);
  std::optional<UserRow> user;
  if (found.ok()) user = std::move(*found);
  bool verified = false;
  if (user) {
    verified = verify_password(req.password, user->pw_hash);
  } else {
    (void)verify_password(req.password, DUMMY_PASSWORD_HASH);
  }
  if (!verified) return count_failure(state, key, req.username, ip);

  state.login_failures.lock()->entries.erase(key);
  std::string token = new_session_token();
  {
    auto sessions = state.sessions.lock();
    (*sessions)[token] = Session{user->username, user->role, session_expiry(state.now(), state.config.session_minutes)};
  }
  (void)state.db->audit(user->username, kActionLogin, "", "", ip);

  Response res = user_answer(user->username, user->role);
  std::string cookie(SESSION_COOKIE);
  cookie += '=';
  cookie += token;
  cookie += kCookieAttributes;
  if (state.config.secure_cookies) cookie += kSecureAttribute;
  res.set(http::field::set_cookie, cookie);
  return res;
}

Response handle_logout(const RequestContext& ctx) {
  AppState& state = *ctx.state;
  if (const auto token = session_cookie(ctx.headers)) {
    auto sessions = state.sessions.lock();
    // An expired session that no check has purged yet is removed, and its logout recorded, all the same.
    if (auto node = sessions->extract(*token)) {
      (void)state.db->audit(node.mapped().user, kActionLogout, "", "", "");
    }
  }
  Response res = json_response(200, "{}");
  res.set(http::field::set_cookie, kClearingCookie);
  return res;
}

Response handle_me(const RequestContext& ctx) {
  auto session = require_session(*ctx.state, ctx.headers, false);
  if (!session) return std::move(session).error();
  return user_answer(session->user, session->role);
}

}  // namespace web
}  // namespace velmor
