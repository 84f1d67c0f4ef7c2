// The server configuration record and its loader.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "support/app_error.hpp"

namespace velmor {

struct Config {
  std::string listen = "127.0.0.1:8080";
  std::string database = "velmor-escrow.db";
  std::string private_key_file;
  std::vector<std::string> enrollment_token_sha256;
  std::uint64_t session_minutes = 30;
  bool trust_forwarded_for = false;
  bool secure_cookies = true;
};

// Reads and checks the whole TOML file; the first failure is the error.
AppResult<Config> load_config(const std::string& path);

}  // namespace velmor
