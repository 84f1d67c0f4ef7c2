// Volume identifiers: 16-byte UUIDs, read in four text forms and written in one.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "result.hpp"

namespace velmor {

using Uuid = std::array<std::uint8_t, 16>;

// The 36-character lowercase hyphenated form (8-4-4-4-12).
std::string uuid_to_string(const Uuid& id);

// Accepts 32 hex digits, the hyphenated form, the braced form and "urn:uuid:" (any case) followed by
// the hyphenated form; digits in either case. The error is the parser's reason, in English.
Result<Uuid, std::string> parse_uuid(std::string_view text);

}  // namespace velmor
