// The command routines that cli_main dispatches to.
#pragma once

#include <string>
#include <vector>

#include "config/config.hpp"
#include "support/app_error.hpp"

namespace velmor {

// Operands are read by position: args[0] is the command name, args[1] operand 1, and so on.
using Args = std::vector<std::string>;

AppResult<void> cmd_keygen();
AppResult<void> cmd_token();
AppResult<void> cmd_keygen_sign();
AppResult<void> cmd_sign_config(const Args& args);
AppResult<void> cmd_user_add(const Config& config, const Args& args);
AppResult<void> cmd_user_disable(const Config& config, const Args& args);
AppResult<void> cmd_serve(Config config);

}  // namespace velmor
