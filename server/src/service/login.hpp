// The portal's login, logout and "who am I": the login throttle's place, the account check (with the
// dummy check for unknown names), the session and its cookie.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "json/error.hpp"
#include "result.hpp"
#include "secret.hpp"
#include "service/app_state.hpp"
#include "service/request_context.hpp"
#include "transport/rejection.hpp"

namespace velmor::service {

// The password is wiped wherever a copy of it could end: in the destructor, in the source of a move
// (a short text is copied out of the string object, not handed over) and in the target of a move
// before it takes the new one. Room for the longest password a request body can carry is reserved
// first, so the JSON reader's appends never move a part of it to a new block and free the old one.
struct LoginReq {
  std::string username;
  std::string password;

  LoginReq() { password.reserve(transport::REQUEST_BODY_LIMIT); }
  LoginReq(std::string username_text, std::string_view password_text) : LoginReq() {
    username = std::move(username_text);
    password.assign(password_text);
  }
  LoginReq(LoginReq&& other) noexcept : username(std::move(other.username)), password(std::move(other.password)) {
    wipe_string(other.password);
  }
  LoginReq& operator=(LoginReq&& other) noexcept {
    if (this != &other) {
      wipe_string(password);
      username = std::move(other.username);
      password = std::move(other.password);
      wipe_string(other.password);
    }
    return *this;
  }
  ~LoginReq() { wipe_string(password); }
};

Result<LoginReq, JsonDecodeError> decode_login_req(std::string_view body);

Response handle_login(const RequestContext& ctx, LoginReq req);
Response handle_logout(const RequestContext& ctx);
Response handle_me(const RequestContext& ctx);

}  // namespace velmor::service
