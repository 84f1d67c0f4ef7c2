/*
 * Decides whether a request's Content-Type header names JSON. The value must first be visible
 * text. MediaTypeReader then walks it as a type token, "/", a subtype token and any number of
 * parameters, each a token, "=", and a token or quoted string. Any other shape answers false. Only
 * once the whole value fits is the type and subtype compared, case-insensitively.
 */
#include "transport/media_type.hpp"

#include <boost/beast/core/string.hpp>

#include <cctype>
#include <cstddef>
#include <string_view>

#include "transport/header_text.hpp"

namespace velmor::transport {
namespace {

namespace beast = boost::beast;

bool is_tchar(char c) {
  if (std::isalnum(static_cast<unsigned char>(c)) != 0) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

// A small cursor over a media-type text: type "/" subtype *( OWS ";" OWS name "=" value ).
class MediaTypeReader {
 public:
  explicit MediaTypeReader(std::string_view text) : text_(text) {}

  std::string_view token() {
    std::size_t start = pos_;
    while (pos_ < text_.size() && is_tchar(text_[pos_])) ++pos_;
    return text_.substr(start, pos_ - start);
  }
  bool take(char c) {
    if (pos_ < text_.size() && text_[pos_] == c) {
      ++pos_;
      return true;
    }
    return false;
  }
  void skip_blanks() {
    while (pos_ < text_.size() && (text_[pos_] == ' ' || text_[pos_] == '\t')) ++pos_;
  }
  // A backslash skips the character after it, so an escaped quote does not close the string; a
  // missing closing quote or a trailing backslash gives false.
  bool quoted_string() {
    if (!take('"')) return false;
    while (pos_ < text_.size()) {
      char c = text_[pos_++];
      if (c == '"') return true;
      if (c == '\\') {
        if (pos_ == text_.size()) return false;
        ++pos_;
      }
    }
    return false;
  }
  bool at_end() const { return pos_ == text_.size(); }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
};

}  // namespace

bool is_json_content_type(const Fields& headers) {
  auto it = headers.find(http::field::content_type);
  if (it == headers.end()) return false;
  std::string_view value = it->value();
  if (!is_visible_text(value)) return false;

  MediaTypeReader reader(value);
  reader.skip_blanks();
  std::string_view type = reader.token();
  if (type.empty() || !reader.take('/')) return false;
  std::string_view subtype = reader.token();
  if (subtype.empty()) return false;
  for (;;) {
    reader.skip_blanks();
    // Blanks after the last parameter are allowed, but a ";" with nothing after it is not, since
    // the name token would then be empty.
    if (reader.at_end()) break;
    if (!reader.take(';')) return false;
    reader.skip_blanks();
    if (reader.token().empty() || !reader.take('=')) return false;
    // A value is tried as a quoted string first, then as a token: charset="utf-8" takes the first
    // path, charset=utf-8 the second.
    if (!reader.quoted_string() && reader.token().empty()) return false;
  }

  if (!beast::iequals(type, "application")) return false;
  if (beast::iequals(subtype, "json")) return true;
  // The last "+" decides: "vnd.api+json" gives "json" and true, "json+xml" gives "xml" and false.
  auto plus = subtype.rfind('+');
  return plus != std::string_view::npos && beast::iequals(subtype.substr(plus + 1), "json");
}

}  // namespace velmor::transport
