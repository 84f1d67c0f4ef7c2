// Placeholder until the web-service work lands; replaced wholesale.
#include "web/server.hpp"

namespace velmor {
AppResult<void> run_server(Config) { return err(AppError("not implemented")); }
}  // namespace velmor
