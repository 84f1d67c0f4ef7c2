// Upload bodies as a client installation makes them: a recovery key sealed with libsodium's
// crypto_box_seal (an independent sealer) to the server's public key, and the volume's description.
#pragma once

#include <nlohmann/json.hpp>

#include <array>
#include <cstdint>
#include <string>

namespace velmor::test {

using json = nlohmann::ordered_json;

inline constexpr char kVolume[] = "3f2504e0-4f89-11d3-9a0c-0305e82c3301";
inline constexpr char kRecoveryKey[] = "123456-234567-345678-456789-567890-678901-789012-890123";
inline constexpr char kRecoveryDigits[] = "123456234567345678456789567890678901789012890123";

// The base64 sealed text of `plaintext`.
std::string seal_to(const std::array<std::uint8_t, 32>& public_key, const std::string& plaintext);
// The JSON plaintext of a sealed escrow secret.
std::string secret_json(const std::string& volume, const std::string& recovery_key);
// A complete description of volume `volume`.
json metadata(const std::string& volume = kVolume);
// The upload body: metadata and sealed text.
std::string submission(const json& meta, const std::string& sealed);
// A valid upload of kVolume with kRecoveryKey for the server with this public key.
std::string valid_submission(const std::array<std::uint8_t, 32>& public_key);

}  // namespace velmor::test
