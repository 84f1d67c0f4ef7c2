#include "json/string_escape.hpp"

#include "hex_digit.hpp"

namespace velmor {

void append_json_string(std::string& out, std::string_view text) {
  out += '"';
  std::size_t copied = 0;  // the bytes before this one are in `out`
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(text.data() + copied, i - copied);
    copied = i + 1;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        out += "\\u00";
        out += hex_digit_char(c >> 4);
        out += hex_digit_char(c & 0x0F);
    }
  }
  out.append(text.data() + copied, text.size() - copied);
  out += '"';
}

}  // namespace velmor
