// Portal sessions: the session check that every portal call after the login goes through, and the
// rules of the session lifetime and the login-failure window shared with the login.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "result.hpp"
#include "service/request_context.hpp"

namespace velmor::web {

inline constexpr std::string_view PORTAL_HEADER = "x-velmor-portal";
inline constexpr std::uint32_t MAX_LOGIN_FAILURES = 5;
inline constexpr std::int64_t LOGIN_FAILURE_WINDOW_SECS = 300;

inline constexpr std::string_view kMsgForbidden = "richiesta non consentita";

// The user and role of a live session, copied out of the session map.
struct SessionUser {
  std::string user;
  std::string role;
};

// Whether the first x-velmor-portal value is exactly "1".
bool has_portal_header(const Fields& headers);

// now + minutes × 60 in 64-bit arithmetic that wraps: a huge lifetime may land in the past.
std::int64_t session_expiry(std::int64_t now, std::uint64_t session_minutes) noexcept;

// now − since as a signed difference that wraps instead of overflowing; a clock set back gives a
// negative value.
std::int64_t seconds_since(std::int64_t since, std::int64_t now) noexcept;

// Whether a failure counted at `first_failure_unix` still belongs to the window open at `now`.
bool within_failure_window(std::int64_t first_failure_unix, std::int64_t now) noexcept;

// 32 random bytes as 64 lowercase hex digits.
std::string new_session_token();

// Checks the portal header when asked, finds the session cookie, purges every expired session and
// renews the one found. Otherwise the finished refusal (403, 401 "accesso richiesto" or 401 "sessione
// scaduta") that the caller returns as it is.
Result<SessionUser, Response> require_session(AppState& state, const Fields& headers, bool require_portal_header);

}  // namespace velmor::web
