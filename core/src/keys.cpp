// Placeholder until the key-text work lands; replaced wholesale.
#include "keys.hpp"

namespace velmor {
std::string_view trim_unicode_whitespace(std::string_view text) noexcept { return text; }
std::string encode_base64(std::span<const std::uint8_t>) { return {}; }
std::optional<SecretBuffer> decode_key_text(std::string_view) { return std::nullopt; }
Result<std::array<std::uint8_t, 32>, SealError> decode_public_key(std::string_view) { return err(SealError::BadPublicKey); }
std::optional<SecretBuffer> normalize_recovery_key(std::string_view) { return std::nullopt; }
std::string key_fingerprint(std::string_view) { return {}; }
}  // namespace velmor
