// AppState: what every request handler shares, reached through one counted pointer.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "config/config.hpp"
#include "db/db.hpp"
#include "seal.hpp"

namespace velmor {

struct AppState {
  Config config;
  std::vector<std::string> token_hashes;  // enrollment_token_sha256 entries, lower-cased, file order
  std::unique_ptr<Db> db;
  ServerSecretKey secret_key;
};

using AppStatePtr = std::shared_ptr<const AppState>;

}  // namespace velmor
