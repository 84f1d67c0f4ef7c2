// Upload bodies as a client installation makes them: a recovery key sealed to the server's public key
// (sealed_secret.hpp), and the volume's description.
#pragma once

#include <nlohmann/json.hpp>

#include <string>

#include "sealed_secret.hpp"

namespace velmor::client {

using json = nlohmann::ordered_json;

inline constexpr char kVolume[] = "3f2504e0-4f89-11d3-9a0c-0305e82c3301";
inline constexpr char kRecoveryDigits[] = "123456234567345678456789567890678901789012890123";

// A complete description of volume `volume`.
json metadata(const std::string& volume = kVolume);
// The upload body: metadata and sealed text.
std::string submission(const json& meta, const std::string& sealed);
// A valid upload of kVolume with kRecoveryKey for the server with this public key.
std::string valid_submission(const PublicKey& public_key);

}  // namespace velmor::client
