// What the fuzz targets and the seed generator agree on: the server key the sealed seeds are made
// for, the enrollment token, the operators and sessions the request target starts from, and the
// volume and recovery key inside the sealed seeds.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "seal.hpp"

namespace velmor::fuzz {

inline constexpr std::array<std::uint8_t, 32> kServerKeyBytes = {
    0x5a, 0x31, 0xc4, 0x07, 0x9e, 0x22, 0x6b, 0xf0, 0x13, 0x88, 0x4d, 0xa7, 0x3c, 0xe5, 0x71, 0x0b,
    0xd2, 0x46, 0x9f, 0x18, 0x7a, 0xc3, 0x55, 0xe9, 0x2e, 0x84, 0x61, 0xbd, 0x07, 0xf6, 0x39, 0x90,
};

inline ServerSecretKey server_key() { return ServerSecretKey::from_bytes(kServerKeyBytes); }

// Listed (by its SHA-256) in the request target's configuration.
inline constexpr std::string_view kEnrollmentToken = "token-di-registrazione-fuzz";

// The volume and recovery key of the EscrowSecret sealed in the seeds and in the record the request
// target stores first, and the creation time in that record's description.
inline constexpr std::string_view kVolumeId = "0f8fad5b-d9cb-469f-a165-70867728950e";
inline constexpr std::string_view kRecoveryKey = "123456-234567-345678-456789-567890-678901-789012-890123";
inline constexpr std::uint64_t kCreatedUnix = 1700000000;

// Operators of the request target. Their hashes carry the smallest Argon2 parameters the PHC rules
// allow, so that a login with a known name costs microseconds; the last one starts at the failure limit.
struct Operator {
  std::string_view name;
  std::string_view password;
  std::string_view role;
};
inline constexpr Operator kOperators[] = {
    {"amministratore", "parola-admin", "admin"},
    {"operatore", "parola-operatore", "helpdesk"},
    {"bloccato", "parola-bloccato", "helpdesk"},
};
inline constexpr std::string_view kLockedOperator = "bloccato";

// Live sessions the request target starts with; a seed request sends them as "velmor_session=...".
inline const std::string kAdminSession(64, 'a');
inline const std::string kHelpdeskSession(64, 'b');
// The token of every session that a login in the request target opens.
inline const std::string kLoginSession(64, 'c');

// The clock of the sessions and the login-failure window in the request target: fixed, so that a
// replayed input takes the same path.
inline constexpr std::int64_t kNowUnix = 1700000600;

}  // namespace velmor::fuzz
