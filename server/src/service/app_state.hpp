// AppState: what every request handler shares, reached through one counted pointer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "config/config.hpp"
#include "db/db.hpp"
#include "seal.hpp"
#include "support/guarded.hpp"
#include "support/keyed_hash.hpp"

namespace velmor {

// A portal session, keyed by its token.
struct Session {
  std::string user;
  std::string role;
  std::int64_t expires_unix = 0;  // live while greater than now
};

// A login key (the lower-cased name) as the failure count holds it: its keyed digest, the same size
// whatever the length of the name.
using LoginKeyDigest = KeyedDigest::Digest;

// Failed logins of one login key in the current window.
struct LoginFailure {
  std::uint32_t count = 0;
  std::int64_t first_failure_unix = 0;
};

// The failure counts, and the size they had after the last sweep of the entries whose window passed.
struct LoginFailures {
  std::unordered_map<LoginKeyDigest, LoginFailure, KeyedHash> entries;
  std::size_t size_after_sweep = 0;
};

struct AppState {
  Config config;
  std::vector<std::string> token_hashes;  // enrollment_token_sha256 entries, lower-cased, file order
  std::unique_ptr<Db> db;
  ServerSecretKey secret_key;
  // Never locked together with each other; the Db lock may be taken inside either. Each map draws its
  // own hash key when it is made.
  Guarded<std::unordered_map<std::string, Session, KeyedHash, std::equal_to<>>> sessions;
  Guarded<LoginFailures> login_failures;
  // Draws its key when the state is built; read without a lock, it never changes.
  KeyedDigest login_key_digest{};
  // The clock of the session and login-failure rules; tests set their own.
  std::int64_t (*now)() = &now_unix;
};

}  // namespace velmor
