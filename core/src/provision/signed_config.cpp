// Placeholder until the signing work lands; replaced wholesale.
#include "provision/signed_config.hpp"

namespace velmor {
std::string_view message(ProvisionError) noexcept { return ""; }
std::string_view name(ProvisionError) noexcept { return ""; }
std::string SignedConfig::to_pretty_json() const { return {}; }
std::array<std::uint8_t, 32> signing_public_key(std::span<const std::uint8_t, 32>) { return {}; }
Result<SignedConfig, ProvisionError> sign_config(std::string_view, std::string_view, std::uint64_t, std::string_view) {
  return err(ProvisionError::BadKey);
}
}  // namespace velmor
