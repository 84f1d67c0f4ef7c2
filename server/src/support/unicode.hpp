// Unicode case mapping of UTF-8 texts.
#pragma once

#include <string>
#include <string_view>

namespace velmor {

// The full lower-case mapping (one character may become several; a final capital sigma becomes
// "ς"), independent of any locale.
std::string unicode_lowercase(std::string_view utf8);

}  // namespace velmor
