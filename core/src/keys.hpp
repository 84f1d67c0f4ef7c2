// Key texts (trimmed, canonical padded base64), recovery keys and key fingerprints.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "result.hpp"
#include "seal.hpp"
#include "secret.hpp"

namespace velmor {

// Removes leading and trailing Unicode White_Space characters.
std::string_view trim_unicode_whitespace(std::string_view text) noexcept;

// Standard-alphabet base64 with "=" padding.
std::string encode_base64(std::span<const std::uint8_t> bytes);
// The same text in a wiping buffer, for the key text of a secret.
SecretBuffer encode_secret_base64(std::span<const std::uint8_t> bytes);

// The key-text rule: trim, then canonical padded base64. Decoded bytes land in a wiping buffer.
// Returns nothing when the text does not decode.
std::optional<SecretBuffer> decode_key_text(std::string_view text);

// 32 decoded bytes or BadPublicKey.
Result<std::array<std::uint8_t, 32>, SealError> decode_public_key(std::string_view text);

// 48 ASCII digits, or nothing. The result is secret: callers wipe it.
std::optional<SecretBuffer> normalize_recovery_key(std::string_view text);

// Eight groups of four uppercase hex digits separated by single spaces (39 characters).
std::string key_fingerprint(std::string_view key_text);

}  // namespace velmor
