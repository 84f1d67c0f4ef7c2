// Signed client configuration packages: Ed25519 signing and their JSON file form.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "result.hpp"

namespace velmor {

// Of these values, sign_config returns only BadKey, when the key text does not decode to exactly
// 32 bytes; message() and name() map each of the four values and return an empty view for any
// other.
enum class ProvisionError : std::uint8_t { Format = 0, TooBig = 1, BadKey = 2, BadSignature = 3 };

std::string_view message(ProvisionError e) noexcept;
std::string_view name(ProvisionError e) noexcept;

// signer and signature are padded base64 of the 32-byte Ed25519 public key and the 64-byte
// detached signature over format, issued_unix in decimal, organization and config.
struct SignedConfig {
  std::string format;  // always "velmor-config/1"
  std::uint64_t issued_unix = 0;
  std::string organization;
  std::string config;
  std::string signer;
  std::string signature;

  std::string to_pretty_json() const;
};

std::array<std::uint8_t, 32> signing_public_key(std::span<const std::uint8_t, 32> seed);

// On success, the seed and signing key are already wiped.
Result<SignedConfig, ProvisionError> sign_config(std::string_view config_text, std::string_view organization,
                                                 std::uint64_t issued_unix, std::string_view signing_key_text);

}  // namespace velmor
