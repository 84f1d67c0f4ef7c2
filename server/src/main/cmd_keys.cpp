// Placeholder until the key commands land; replaced wholesale.
#include "main/commands.hpp"

namespace velmor {
AppResult<void> cmd_keygen() { return err(AppError("not implemented")); }
AppResult<void> cmd_token() { return err(AppError("not implemented")); }
AppResult<void> cmd_keygen_sign() { return err(AppError("not implemented")); }
}  // namespace velmor
