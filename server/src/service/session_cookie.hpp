// The portal's session cookie: how a request carries it, and the two Set-Cookie values that open and
// clear it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "service/http_types.hpp"

namespace velmor::service {

inline constexpr std::string_view SESSION_COOKIE = "velmor_session";

// The session token from the first Cookie header: the first piece that starts with "velmor_session="
// wins, even with an empty value. None when that header is missing or not visible text.
std::optional<std::string> session_cookie(const Fields& headers);

// The cookie of a new session. It carries no lifetime: the browser keeps it for its own session, the
// server's expiry is the session's.
void set_session_cookie(Response& res, std::string_view token, bool secure);

// The cookie that a logout answers with, whatever the configuration: never marked Secure.
void clear_session_cookie(Response& res);

}  // namespace velmor::service
