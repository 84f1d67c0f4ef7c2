// Placeholder until the sign-config command lands; replaced wholesale.
#include "main/commands.hpp"

namespace velmor {
AppResult<void> cmd_sign_config(const Args&) { return err(AppError("not implemented")); }
}  // namespace velmor
