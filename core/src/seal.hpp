// Opening sealed escrow content with the server's X25519 key, and the SealError values.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "escrow.hpp"
#include "result.hpp"
#include "secret.hpp"

namespace velmor {

enum class SealError : std::uint8_t { BadPublicKey = 0, BadSecretKey = 1, Crypto = 2, Format = 3 };

// Display text ("chiave pubblica non valida", ...) and debug name ("BadPublicKey", ...).
std::string_view message(SealError e) noexcept;
std::string_view name(SealError e) noexcept;

// The server's secret: the 32 bytes of the key file (raw) and clamp(raw) reduced mod l (scalar),
// with the public key derived once from them. Move-only, like the secret arrays it holds.
class ServerSecretKey {
 public:
  static ServerSecretKey from_bytes(std::span<const std::uint8_t, 32> bytes);

  // X25519 public key: [scalar]B converted to the Montgomery u-coordinate.
  const std::array<std::uint8_t, 32>& public_key() const noexcept { return public_key_; }

  const SecretArray<32>& raw() const noexcept { return raw_; }
  const SecretArray<32>& scalar() const noexcept { return scalar_; }

 private:
  ServerSecretKey() = default;
  SecretArray<32> raw_;
  SecretArray<32> scalar_;
  // Derived once: every opening hashes it into its nonce, and deriving it there took about a third
  // of the opening's time.
  std::array<std::uint8_t, 32> public_key_{};
};

// Opens one sealed text. Errors: SealError::Crypto or SealError::Format only.
Result<EscrowSecret, SealError> open_sealed(std::string_view sealed, const ServerSecretKey& key);

}  // namespace velmor
