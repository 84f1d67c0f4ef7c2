// The portal's login, logout and "who am I": the failure limit per login key, the account check
// (with the dummy check for unknown names), the session and its cookie.
#pragma once

#include <string>
#include <string_view>

#include "json/error.hpp"
#include "result.hpp"
#include "web/http.hpp"

namespace velmor::web {

struct LoginReq {
  std::string username;
  std::string password;
};

Result<LoginReq, JsonDecodeError> decode_login_req(std::string_view body);

Response handle_login(const RequestContext& ctx, LoginReq req);
Response handle_logout(const RequestContext& ctx);
Response handle_me(const RequestContext& ctx);

}  // namespace velmor::web
