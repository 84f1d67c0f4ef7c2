// AppState: what every request handler shares, reached through one counted pointer.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "config/config.hpp"
#include "credentials/password.hpp"
#include "db/db.hpp"
#include "seal.hpp"
#include "service/login_throttle.hpp"
#include "service/session_store.hpp"

namespace velmor::service {

struct AppState {
  Config config;
  std::vector<std::string> token_hashes;  // enrollment_token_sha256 entries, lower-cased, file order
  std::unique_ptr<Db> db;
  ServerSecretKey secret_key;
  // Never locked together with each other; either may wait for a Db operation while it holds its lock,
  // never the reverse. Each draws its own hash and digest keys when it is made.
  SessionStore sessions{config.session_minutes};
  LoginThrottle login_throttle{};
  // What a login with no matching account checks its password against, so that it costs what a
  // known name costs. The fuzzer sets a cheap one.
  std::string_view dummy_password_hash = DUMMY_PASSWORD_HASH;
};

}  // namespace velmor::service
