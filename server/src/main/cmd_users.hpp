// The operator account commands' password source, beside cmd_user_add and cmd_user_disable
// (declared with the other commands in commands.hpp).
#pragma once

#include <string>
#include <string_view>

#include "secret.hpp"
#include "support/app_error.hpp"

namespace velmor {

inline constexpr const char* kPasswordVariable = "VELMOR_ESCROW_PASSWORD";

// The new password of an account: VELMOR_ESCROW_PASSWORD when it is set and valid UTF-8, without a
// prompt or confirmation; otherwise typed twice at hidden console prompts. Refused when the two
// differ (tested first) or when it has fewer than 12 code points. Every copy of the password is a
// wiping buffer.
AppResult<SecretBuffer> read_new_password(std::string_view username);

}  // namespace velmor
