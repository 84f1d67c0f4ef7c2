// Placeholder until the command line lands; replaced wholesale.
#include "main/commands.hpp"
#include "web/server.hpp"

namespace velmor {
AppResult<void> cmd_serve(Config config) { return run_server(std::move(config)); }
}  // namespace velmor
