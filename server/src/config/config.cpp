// Placeholder until the configuration work lands; replaced wholesale.
#include "config/config.hpp"

namespace velmor {
AppResult<Config> load_config(const std::string& path) {
  return err(AppError("lettura configurazione " + path));
}
}  // namespace velmor
