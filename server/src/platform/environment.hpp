// Reading environment variables as raw bytes; callers decide what an invalid text means.
#pragma once

#include <optional>
#include <string>

#include "secret.hpp"

namespace velmor::platform {

// The variable's value, or nothing when it is unset.
std::optional<std::string> env_var(const char* name);

// The same for a variable that holds a secret (a password): the copy is a wiping buffer.
std::optional<SecretBuffer> secret_env_var(const char* name);

}  // namespace velmor::platform
