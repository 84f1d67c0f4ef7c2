// JSON strings as this system writes them into its JSON texts: the quotation mark, the backslash and
// the control characters escaped, every other byte (U+007F and non-ASCII UTF-8 included) unchanged.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace velmor {

// What append_json_string may add for `size` bytes of text: the two quotation marks and, at worst,
// six bytes ("\u00XX") for each byte of the text.
constexpr std::size_t json_string_room(std::size_t size) noexcept { return 6 * size + 2; }

// Appends `text` to `out` as a JSON string: "\b", "\f", "\n", "\r" and "\t" for their control
// characters, "\u00" and two lower-case hexadecimal digits for the other ones below U+0020 (the
// escapes of nlohmann's dump()). Nothing but `out` receives the text, and no temporary holds it: a
// caller that reserved json_string_room() in `out` beforehand keeps the bytes in that one block, so a
// secret is never left behind in a block that a reallocation let go.
void append_json_string(std::string& out, std::string_view text);

}  // namespace velmor
