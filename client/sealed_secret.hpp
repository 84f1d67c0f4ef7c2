// An escrow secret as a client installation seals it: its JSON text in a libsodium sealed box to the
// server's public key, base64 as uploaded. libsodium is the sealer the server's own opening is held
// against, so nothing here comes from the server's code. The tests, the benchmarks, the fuzz targets
// and the demo's sealer all seal with this one header.
#pragma once

#include <nlohmann/json.hpp>

#include <sodium.h>

#include <array>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace velmor::client {

using PublicKey = std::array<std::uint8_t, crypto_box_PUBLICKEYBYTES>;

inline constexpr char kRecoveryKey[] = "123456-234567-345678-456789-567890-678901-789012-890123";
inline constexpr std::int64_t kSecretCreatedUnix = 1700000000;

// The plaintext of a sealed escrow secret, members in the order a client writes them.
inline std::string secret_json(std::string_view volume, std::string_view recovery_key) {
  nlohmann::ordered_json secret;
  secret["version"] = 1;
  secret["volume_id"] = volume;
  secret["recovery_key"] = recovery_key;
  secret["created_unix"] = kSecretCreatedUnix;
  return secret.dump();
}

// `plaintext` in a sealed box to `public_key`: a fresh one-time key pair per call, so no two boxes of
// the same text are alike.
inline std::vector<std::uint8_t> sealed_box(const PublicKey& public_key, std::string_view plaintext) {
  std::vector<std::uint8_t> box(crypto_box_SEALBYTES + plaintext.size());
  if (crypto_box_seal(box.data(), reinterpret_cast<const unsigned char*>(plaintext.data()), plaintext.size(),
                      public_key.data()) != 0) {
    throw std::runtime_error("crypto_box_seal refused the public key");
  }
  return box;
}

// The sealed text as a client uploads it: the box in padded standard base64.
inline std::string seal_to(const PublicKey& public_key, std::string_view plaintext) {
  const std::vector<std::uint8_t> box = sealed_box(public_key, plaintext);
  std::string text(sodium_base64_ENCODED_LEN(box.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(text.data(), text.size(), box.data(), box.size(), sodium_base64_VARIANT_ORIGINAL);
  text.pop_back();  // the terminating NUL that libsodium writes
  return text;
}

}  // namespace velmor::client
