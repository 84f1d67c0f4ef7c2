// AppState: what every request handler shares, reached through one counted pointer.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "config/config.hpp"
#include "db/db.hpp"
#include "seal.hpp"
#include "support/guarded.hpp"

namespace velmor {

// A portal session, keyed by its token.
struct Session {
  std::string user;
  std::string role;
  std::int64_t expires_unix = 0;  // live while greater than now
};

// Failed logins of one login key (the lower-cased name) in the current window.
struct LoginFailure {
  std::uint32_t count = 0;
  std::int64_t first_failure_unix = 0;
};

struct AppState {
  Config config;
  std::vector<std::string> token_hashes;  // enrollment_token_sha256 entries, lower-cased, file order
  std::unique_ptr<Db> db;
  ServerSecretKey secret_key;
  // Never locked together with each other; the Db lock may be taken inside either.
  Guarded<std::unordered_map<std::string, Session>> sessions;
  Guarded<std::unordered_map<std::string, LoginFailure>> login_failures;
  // The clock of the session and login-failure rules; tests set their own.
  std::int64_t (*now)() = &now_unix;
};

}  // namespace velmor
