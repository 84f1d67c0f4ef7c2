/*
 * Reads one environment variable with getenv and copies its value out, into either an ordinary
 * string or a SecretBuffer; an unset variable gives an empty optional.
 */
#include "platform/environment.hpp"

#include <cstdlib>
#include <string_view>

namespace velmor::platform {

std::optional<std::string> env_var(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

std::optional<SecretBuffer> secret_env_var(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  SecretBuffer copy;
  // The bytes go straight from the environment into the wiping buffer, with no intermediate
  // std::string.
  copy.append(std::string_view(value));
  return copy;
}

}  // namespace velmor::platform
