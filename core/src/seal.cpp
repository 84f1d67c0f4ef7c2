// Placeholder until the sealing work lands; replaced wholesale.
#include "seal.hpp"

namespace velmor {
std::string_view message(SealError) noexcept { return ""; }
std::string_view name(SealError) noexcept { return ""; }
ServerSecretKey ServerSecretKey::from_bytes(std::span<const std::uint8_t, 32>) { return ServerSecretKey(); }
std::array<std::uint8_t, 32> ServerSecretKey::public_key() const { return {}; }
Result<EscrowSecret, SealError> open_sealed(std::string_view, const ServerSecretKey&) { return err(SealError::Crypto); }
}  // namespace velmor
