// Placeholder until the account commands land; replaced wholesale.
#include "main/commands.hpp"

namespace velmor {
AppResult<void> cmd_user_add(const Config&, const Args&) { return err(AppError("not implemented")); }
AppResult<void> cmd_user_disable(const Config&, const Args&) { return err(AppError("not implemented")); }
}  // namespace velmor
