// Small text helpers shared by the loaders and diagnostics: UTF-8 validity and quoting for display.
#pragma once

#include <string>
#include <string_view>

namespace velmor {

// Whether the bytes are well-formed UTF-8 (no overlong forms, no surrogates, nothing above U+10FFFF).
bool is_valid_utf8(std::string_view bytes) noexcept;

// The text with each maximal ill-formed UTF-8 subsequence replaced by one U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// The text in double quotes with quotes, backslashes and control characters escaped, so that a value
// shown inside a one-line message cannot break the line: "a\"b\n".
std::string display_quoted(std::string_view text);

}  // namespace velmor
