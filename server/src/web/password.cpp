// Placeholder until the password work lands; replaced wholesale.
#include "web/password.hpp"

namespace velmor {
const std::string_view DUMMY_PASSWORD_HASH = "";
std::string sha256_hex(std::string_view) { return {}; }
std::string hash_password(std::string_view) { return {}; }
bool verify_password(std::string_view, std::string_view) { return false; }
}  // namespace velmor
