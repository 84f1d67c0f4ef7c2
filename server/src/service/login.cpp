/*
 * Runs the portal's login, logout and who-am-I handlers. Login checks the portal header and takes
 * a throttle place for the name. It then verifies the password against the account's hash or a
 * dummy one, settles the place and audits it; on success it creates a session and sets its cookie.
 * Logout ends the cookie's session if there is one and always clears the cookie.
 */
#include "service/login.hpp"

#include <nlohmann/json.hpp>

#include <optional>
#include <utility>

#include "credentials/password.hpp"
#include "json/record.hpp"
#include "service/client_address.hpp"
#include "service/json_answer.hpp"
#include "service/session_check.hpp"
#include "service/session_cookie.hpp"

namespace velmor {

template <>
struct strict_json::Schema<service::LoginReq> {
  static constexpr auto value =
      record<service::LoginReq>("struct LoginReq", field<&service::LoginReq::username>("username"),
                                field<&service::LoginReq::password>("password"));
};

namespace service {
namespace {

constexpr std::string_view kActionLogin = "login";
constexpr std::string_view kActionLoginFailed = "login-failed";
constexpr std::string_view kActionLogout = "logout";

constexpr std::string_view kMsgTooManyAttempts = "troppi tentativi: riprovare tra qualche minuto";
constexpr std::string_view kMsgBadCredentials = "credenziali non valide";

// The same body, with "role" before "user", answers both a login and handle_me.
Response user_answer(std::string_view user, std::string_view role) {
  nlohmann::ordered_json body;
  body["role"] = role;
  body["user"] = user;
  return json_response(200, body.dump());
}

}  // namespace

Result<LoginReq, JsonDecodeError> decode_login_req(std::string_view body) {
  return strict_json::decode<LoginReq>(body);
}

Response handle_login(const RequestContext& ctx, LoginReq req) {
  AppState& state = *ctx.state;
  const std::string ip = request_ip(state.config.trust_forwarded_for, ctx.headers, ctx.peer);
  // This is refused before the throttle is touched, so a request without the portal header neither
  // counts a failure nor holds a place.
  if (!has_portal_header(ctx.headers)) return json_error(403, kMsgForbidden);

  auto attempt = state.login_throttle.reserve(req.username);
  // `attempt` holds the place until it is settled or dropped. When the key's counted failures plus
  // its attempts under way reach the limit, the answer is 429 and no hash is computed.
  if (!attempt) return json_error(429, kMsgTooManyAttempts);

  // A storage error counts as no account. An unknown name costs the same Argon2id computation as a
  // known one, so the time of the answer does not tell them apart.
  auto found = state.db->find_user(req.username);
  std::optional<UserRow> user;
  if (found.ok()) user = std::move(*found);
  bool verified = false;
  if (user) {
    verified = verify_password(req.password, user->pw_hash);
  } else {
    (void)verify_password(req.password, state.dummy_password_hash);
  }
  if (!verified) {
    // The failure is counted and its audit row written under the throttle's lock. The 401 is the
    // same for an unknown name and for a wrong password.
    attempt->fail([&] { (void)state.db->audit(req.username, kActionLoginFailed, "", "", ip); });
    return json_error(401, kMsgBadCredentials);
  }

  attempt->succeed();
  // `user` is always set here, since `verified` becomes true only when the account was found.
  const std::string token = state.sessions.create(*user);
  (void)state.db->audit(user->username, kActionLogin, "", "", ip);

  Response res = user_answer(user->username, user->role);
  set_session_cookie(res, token, state.config.secure_cookies);
  return res;
}

Response handle_logout(const RequestContext& ctx) {
  AppState& state = *ctx.state;
  if (const auto token = session_cookie(ctx.headers)) {
    // An expired session that no check has purged yet is ended, and its logout recorded, all the same.
    state.sessions.end(*token,
                       [&state](std::string_view user) { (void)state.db->audit(user, kActionLogout, "", "", ""); });
  }
  Response res = json_response(200, "{}");
  clear_session_cookie(res);
  return res;
}

Response handle_me(const RequestContext& ctx) {
  auto session = require_session(*ctx.state, ctx.headers, PortalHeader::optional);
  if (!session) return std::move(session).error();
  return user_answer(session->user, session->role);
}

}  // namespace service
}  // namespace velmor
