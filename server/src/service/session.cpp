/*
 * Helpers for portal sessions kept in the shared state's session map: reading the portal header,
 * computing expiry times and the login-failure window, drawing tokens, and the session check.
 * require_session checks the portal header first, then the cookie. Only then does it lock the map,
 * purge it and renew the session it finds. It copies the user out before the lock is released.
 */
#include "service/session.hpp"

#include <sodium.h>

#include <array>

#include "service/json_answer.hpp"
#include "service/request.hpp"
#include "transport/header_text.hpp"

namespace velmor::web {
namespace {

constexpr std::string_view kMsgLoginRequired = "accesso richiesto";
constexpr std::string_view kMsgSessionExpired = "sessione scaduta";
constexpr std::size_t kTokenBytes = 32;

}  // namespace

bool has_portal_header(const Fields& headers) {
  const auto value = first_header_text(headers, PORTAL_HEADER);
  return value && *value == "1";
}

std::int64_t session_expiry(std::int64_t now, std::uint64_t session_minutes) noexcept {
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(now) + session_minutes * 60u);
}

std::int64_t seconds_since(std::int64_t since, std::int64_t now) noexcept {
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(now) - static_cast<std::uint64_t>(since));
}

bool within_failure_window(std::int64_t first_failure_unix, std::int64_t now) noexcept {
  // For example, with a first failure at 1000, a `now` of 1299 gives 299 and is inside the window,
  // while 1300 is outside. A clock set back gives a negative difference, which still counts as
  // inside.
  return seconds_since(first_failure_unix, now) < LOGIN_FAILURE_WINDOW_SECS;
}

std::string new_session_token() {
  std::array<unsigned char, kTokenBytes> bytes{};
  randombytes_buf(bytes.data(), bytes.size());
  // One spare byte holds the NUL that sodium_bin2hex writes, and pop_back drops it, leaving
  // exactly 64 characters.
  std::string token(kTokenBytes * 2 + 1, '\0');
  sodium_bin2hex(token.data(), token.size(), bytes.data(), bytes.size());
  token.pop_back();
  return token;
}

Result<SessionUser, Response> require_session(AppState& state, const Fields& headers, bool require_portal_header) {
  if (require_portal_header && !has_portal_header(headers)) return err(json_error(403, kMsgForbidden));
  const auto token = session_cookie(headers);
  if (!token) return err(json_error(401, kMsgLoginRequired));

  std::optional<SessionUser> found;
  {
    auto sessions = state.sessions.lock();
    const std::int64_t now = state.now();
    // The purge comes before the lookup, so an expired token is never found. An expiry equal to
    // `now` already counts as expired.
    std::erase_if(*sessions, [now](const auto& entry) { return entry.second.expires_unix <= now; });
    if (auto it = sessions->find(*token); it != sessions->end()) {
      // Each successful check slides the expiry forward. With 30 minutes at now 1000, the new
      // expiry is 2800.
      it->second.expires_unix = session_expiry(now, state.config.session_minutes);
      found.emplace(SessionUser{it->second.user, it->second.role});
    }
  }
  if (!found) return err(json_error(401, kMsgSessionExpired));
  return std::move(*found);
}

}  // namespace velmor::web
