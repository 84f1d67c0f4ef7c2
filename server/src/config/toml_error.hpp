// The framing of TOML errors: the place in the document, the offending line and a marker under it,
// then the message. Used for the server configuration and for any other TOML file the program reads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace velmor {

// "TOML parse error at line L, column C", a gutter line, "L | <line>", a marker line with `width`
// carets under column C (both 1-based; columns count characters), then the message.
std::string frame_toml_error(std::string_view document, std::uint32_t line, std::uint32_t column, std::size_t width,
                             std::string_view message);

}  // namespace velmor
