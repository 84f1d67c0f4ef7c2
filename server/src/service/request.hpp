// The portal's session cookie as the handlers read it from a request.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "transport/http.hpp"

namespace velmor::web {

inline constexpr std::string_view SESSION_COOKIE = "velmor_session";

// The portal's session token from the first Cookie header: the first piece that starts with
// "velmor_session=" wins, even with an empty value.
std::optional<std::string> session_cookie(const Fields& headers);

}  // namespace velmor::web
