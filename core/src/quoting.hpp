// Texts put between double quotes inside the texts this system writes: one writer, and the three
// styles it writes in, side by side, each with the reason it differs from the others.
#pragma once

#include <array>
#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>

#include "hex_digit.hpp"

namespace velmor {

// How a byte escaped by number is written: "\u001b", or "\u{1b}" with no leading zero.
enum class NumberedEscape : bool { json, braced };

// A byte and the letter written after the backslash in its place; the letter 'u' stands for the
// numbered escape.
struct ShortEscape {
  char byte;
  char letter;
};

struct QuoteStyle {
  std::array<char, 256> letter{};  // per byte: 0 when it is written as it is
  NumberedEscape numbered = NumberedEscape::json;
};

// Every style escapes the quotation mark and the backslash by themselves and the control characters
// below U+0020 by number, but for those that `letters` gives a letter; `letters` may escape more.
constexpr QuoteStyle quote_style(NumberedEscape numbered, std::initializer_list<ShortEscape> letters) {
  QuoteStyle style;
  style.numbered = numbered;
  for (std::size_t c = 0; c < 0x20; ++c) style.letter[c] = 'u';
  style.letter['"'] = '"';
  style.letter['\\'] = '\\';
  for (const ShortEscape& e : letters) style.letter[static_cast<unsigned char>(e.byte)] = e.letter;
  return style;
}

// JSON strings in answers and records: the escapes of nlohmann's dump(), which writes the other answers.
inline constexpr QuoteStyle kJsonStringQuoting =
    quote_style(NumberedEscape::json, {{'\b', 'b'}, {'\f', 'f'}, {'\n', 'n'}, {'\r', 'r'}, {'\t', 't'}});
// A value quoted in a message of the JSON reader: no letters for \b and \f, and U+007F by number, as
// these messages have always read; they are part of the answers.
inline constexpr QuoteStyle kReaderMessageQuoting =
    quote_style(NumberedEscape::json, {{'\n', 'n'}, {'\r', 'r'}, {'\t', 't'}, {'\x7f', 'u'}});
// A value shown in a log or error line, for a person rather than a JSON reader: NUL as "\0" and the
// other controls and U+007F braced.
inline constexpr QuoteStyle kDisplayQuoting =
    quote_style(NumberedEscape::braced, {{'\n', 'n'}, {'\r', 'r'}, {'\t', 't'}, {'\0', '0'}, {'\x7f', 'u'}});

// Appends `text` to `out` between double quotes, escaped as `style` says. Runs of bytes that need no
// escape are copied whole from `text` into `out`; nothing else receives the text, so that a caller
// that reserved room in `out` keeps a secret in that one block.
inline void append_quoted(std::string& out, std::string_view text, const QuoteStyle& style) {
  out += '"';
  std::size_t copied = 0;  // the bytes before this one are in `out`
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    const char letter = style.letter[c];
    if (letter == 0) continue;
    out.append(text.data() + copied, i - copied);
    copied = i + 1;
    if (letter != 'u') {
      out += '\\';
      out += letter;
    } else if (style.numbered == NumberedEscape::json) {
      out += "\\u00";
      out += hex_digit_char(c >> 4);
      out += hex_digit_char(c & 0x0F);
    } else {
      out += "\\u{";
      if (c >= 0x10) out += hex_digit_char(c >> 4);
      out += hex_digit_char(c & 0x0F);
      out += '}';
    }
  }
  out.append(text.data() + copied, text.size() - copied);
  out += '"';
}

}  // namespace velmor
