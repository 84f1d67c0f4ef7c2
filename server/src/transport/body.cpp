/*
 * Builds the plain-text HTTP/1.1 answers that refuse a request, and decides whether a Content-Type
 * names JSON. is_json_content_type first checks the whole value against the media-type grammar
 * with MediaTypeReader, a cursor that only moves forward, and only then compares type and subtype.
 * decode_path_i64 reads a path segment as a signed 64-bit number or yields the 400 answer for it.
 */
#include "transport/body.hpp"

#include <boost/beast/core/string.hpp>
#include <boost/beast/http/error.hpp>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <string>

#include "transport/header_text.hpp"

namespace velmor::web {
namespace {

namespace beast = boost::beast;

constexpr std::string_view kPlainContentType = "text/plain; charset=utf-8";

// The token characters of HTTP; the cast keeps isalnum defined for bytes above 127.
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
  // Without an opening quote it returns false and moves nothing, so the caller can try a token
  // instead. A backslash takes the next byte whatever it is: "a\"b" is one quoted string.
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

// Version 11 is HTTP/1.1; prepare_payload sets Content-Length from the body.
Response plain_text(http::status status, std::string_view text) {
  Response res{status, 11};
  res.set(http::field::content_type, kPlainContentType);
  res.body().assign(text);
  res.prepare_payload();
  return res;
}

// Any grammar error refuses, even with a JSON type: "application/json; charset=utf-8" and
// "application/vnd.api+json" pass, while "application/json;" fails because no parameter name
// follows ';', and "application /json" fails at the blank. Leading and trailing blanks are
// allowed.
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
    if (reader.at_end()) break;
    if (!reader.take(';')) return false;
    reader.skip_blanks();
    if (reader.token().empty() || !reader.take('=')) return false;
    if (!reader.quoted_string() && reader.token().empty()) return false;
  }

  if (!beast::iequals(type, "application")) return false;
  if (beast::iequals(subtype, "json")) return true;
  // rfind takes the last '+', so "a+b+json" ends in json.
  auto plus = subtype.rfind('+');
  return plus != std::string_view::npos && beast::iequals(subtype.substr(plus + 1), "json");
}

Response unsupported_media_type() { return plain_text(http::status::unsupported_media_type, kUnsupportedMediaText); }

Response body_read_failure(const boost::system::error_code& ec) {
  std::string text(kBufferBodyText);
  text += ": ";
  // A body over the limit is 413; any other read error is 400 with its message.
  if (ec == http::error::body_limit) {
    text += kLengthLimitText;
    return plain_text(http::status::payload_too_large, text);
  }
  text += ec.message();
  return plain_text(http::status::bad_request, text);
}

Response json_rejection(const JsonDecodeError& error) {
  if (error.kind == JsonDecodeError::Kind::Syntax) {
    return plain_text(http::status::bad_request, std::string(kJsonSyntaxText) + ": " + error.message);
  }
  std::string text(kJsonDataText);
  text += ": ";
  if (!error.path.empty()) text += error.path + ": ";
  text += error.message;
  return plain_text(http::status::unprocessable_entity, text);
}

// from_chars takes a leading '-' but not '+', so one '+' is stripped first. "+7" gives 7; "", "+",
// "-", "+-7", "7a" and values beyond the int64 range give the 400 answer naming the segment.
Result<std::int64_t, Response> decode_path_i64(std::string_view segment) {
  std::string_view digits = segment;
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  std::int64_t value = 0;
  const char* end = digits.data() + digits.size();
  auto [ptr, ec] = std::from_chars(digits.data(), end, value);
  // from_chars takes a '-' itself; a sign before another sign is refused below.
  bool ok = !digits.empty() && ec == std::errc() && ptr == end && !(segment.front() == '+' && digits.front() == '-');
  if (ok) return value;
  return err(plain_text(http::status::bad_request,
                        std::string(kInvalidUrlText) + ": Cannot parse `" + std::string(segment) + "` to a `i64`"));
}

Response query_rejection(std::string_view reason) {
  return plain_text(http::status::bad_request, std::string(kQueryText) + ": " + std::string(reason));
}

}  // namespace velmor::web
