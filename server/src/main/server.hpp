// run_server: starts the HTTP service on the calling (main) thread and serves until the graceful
// shutdown that the first SIGINT starts, or returns the first start-up error.
#pragma once

#include "config/config.hpp"
#include "support/app_error.hpp"

namespace velmor {

AppResult<void> run_server(Config config);

}  // namespace velmor
