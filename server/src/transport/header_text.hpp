// Header values read as text: only values of visible characters are, and of a header given more than
// once only the first.
#pragma once

#include <optional>
#include <string_view>

#include "transport/http.hpp"

namespace velmor::transport {

// A header value is read as text only when every byte is a TAB or lies in 32..126; empty counts.
bool is_visible_text(std::string_view value) noexcept;

// The value of the first occurrence of a header (name matched without regard to case), when that
// value is visible text. Later occurrences are never read, so a second line cannot override the first.
std::optional<std::string_view> first_header_text(const Fields& headers, std::string_view name);

// The text without the blanks and TABs at either end: on visible text, the only white space there is.
std::string_view trim_blanks(std::string_view text) noexcept;

}  // namespace velmor::transport
