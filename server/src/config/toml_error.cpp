/*
 * Builds the text of a TOML error: a header with the line and column, a gutter sized to the line
 * number's digits, the offending line with any trailing '\r' dropped, and a caret line whose
 * padding copies that line's tabs and counts characters rather than bytes.
 */
#include "config/toml_error.hpp"

namespace velmor {
namespace {

bool is_continuation_byte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

std::string_view nth_line(std::string_view document, std::uint32_t line) {
  for (std::uint32_t n = 1; n < line; ++n) {
    const std::size_t end = document.find('\n');
    if (end == std::string_view::npos) return {};
    document.remove_prefix(end + 1);
  }
  std::string_view content = document.substr(0, document.find('\n'));
  if (content.ends_with('\r')) content.remove_suffix(1);
  return content;
}

}  // namespace

std::string frame_toml_error(std::string_view document, std::uint32_t line, std::uint32_t column, std::size_t width,
                             std::string_view message) {
  const std::string number = std::to_string(line);
  const std::string gutter(number.size() + 1, ' ');
  const std::string_view content = nth_line(document, line);

  // The marker keeps the line's tabs so that it stays under the right character.
  std::string pad;
  std::uint32_t seen = 1;
  for (char c : content) {
    if (seen >= column) break;
    if (is_continuation_byte(c)) continue;
    pad.push_back(c == '\t' ? '\t' : ' ');
    ++seen;
  }
  // A column past the line's end is padded with spaces: with "ab" and column 5, the loop gives 2
  // pad characters and this adds 2 more, so the caret sits at column 5.
  pad.append(column > seen ? column - seen : 0, ' ');

  std::string out = "TOML parse error at line " + number + ", column " + std::to_string(column) + "\n";
  out += gutter + "|\n";
  out += number + " | ";
  out += content;
  // A width of 0 still draws one caret.
  out += "\n" + gutter + "| " + pad + std::string(width == 0 ? 1 : width, '^') + "\n";
  out += message;
  return out;
}

}  // namespace velmor
