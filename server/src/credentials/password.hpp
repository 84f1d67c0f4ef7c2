// Password hashing (Argon2id PHC strings) and token digests.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "support/app_error.hpp"

namespace velmor {

// SHA-256 as 64 lowercase hex digits.
std::string sha256_hex(std::string_view bytes);

// Argon2id, version 19, m=19456, t=2, p=1, 16 random salt bytes: a 97-character PHC string.
// A failure of the hash computation is an AppError "argon2: " followed by the library's text.
AppResult<std::string> hash_password(std::string_view password);

// Parameters come from the stored string; any malformed string gives false. Constant-time compare.
bool verify_password(std::string_view password, std::string_view phc);

// The Argon2 working memory of the process: checks under way, and the bytes that finished ones left
// for them (all of it goes back to the kernel when the last check under way ends).
struct PasswordMemory {
  std::size_t checks_running = 0;
  std::size_t bytes_kept = 0;
};
PasswordMemory password_memory();

// A valid hash of no account's password, verified against when the name is unknown so that both
// paths take the same time.
extern const std::string_view DUMMY_PASSWORD_HASH;

}  // namespace velmor
