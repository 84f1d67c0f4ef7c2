// Reading environment variables as raw bytes; callers decide what an invalid text means.
#pragma once

#include <optional>
#include <string>

namespace velmor::platform {

// The variable's value, or nothing when it is unset.
std::optional<std::string> env_var(const char* name);

}  // namespace velmor::platform
