// The grammar of the pull reader. Each step looks at one character at a time and fails on the first
// one that cannot continue the text, so the position in a message is that character's.
#include "json/reader.hpp"

#include "hex_digit.hpp"

namespace velmor::strict_json {
namespace {

bool is_digit(unsigned char c) noexcept { return c >= '0' && c <= '9'; }

// The sink skip_value uses: the string is still checked, but its bytes are dropped.
struct Discard {
  void append(const char*, std::size_t) noexcept {}
};

// Keeps a view of the input for as long as the string's bytes are the input's own, and copies into
// the wiping scratch buffer from the first escape on.
struct ViewOrScratch {
  // The first content byte, just past the opening quote.
  const char* begin;
  std::size_t length = 0;
  bool copying = false;
  SecretBuffer& scratch;

  void append(const char* bytes, std::size_t n) {
    // An append that starts exactly where the view ends is more of the input, so only the length
    // grows. Any other append switches to copying.
    if (!copying && bytes == begin + length) {
      length += n;
      return;
    }
    if (!copying) {
      // On the switch, scratch is emptied and given the bytes viewed so far, so it holds the whole
      // string from its start. Every later append goes to scratch.
      scratch.truncate(0);
      scratch.append(begin, length);
      copying = true;
    }
    scratch.append(bytes, n);
  }
};

}  // namespace

// The constants that let next_member serve both objects and lists: the closing bracket, and the
// messages for end of text and for a missing comma.
struct Reader::Container {
  char close;
  std::string_view eof;
  std::string_view expected_comma;
  // Whether the end of the text right after a comma is this container's to report: an object still
  // owes a key, while a list's next element is a value, which reports it.
  bool owes_after_comma;
};

const Reader::Container Reader::kObject{'}', "EOF while parsing an object", "expected `,` or `}`", true};
const Reader::Container Reader::kList{']', "EOF while parsing a list", "expected `,` or `]`", false};

// Only the first failure is recorded; later calls return false and leave error_ as it is. Line and
// column are 1-based and counted up to `at`. UTF-8 continuation bytes are skipped, so a two-byte
// "é" moves the column by one.
bool Reader::fail(JsonDecodeError::Kind kind, std::string_view message, std::size_t at) {
  if (failed_) return false;
  failed_ = true;
  std::size_t line = 1;
  std::size_t column = 1;
  for (std::size_t i = 0; i < at && i < text_.size(); ++i) {
    const auto c = static_cast<unsigned char>(text_[i]);
    if (c == '\n') {
      ++line;
      column = 1;
    } else if ((c & 0xC0) != 0x80) {
      ++column;
    }
  }
  error_.kind = kind;
  error_.path.clear();
  error_.message.assign(message);
  error_.message += " at line " + std::to_string(line) + " column " + std::to_string(column);
  return false;
}

bool Reader::fail_syntax(std::string_view message, std::size_t at) {
  return fail(JsonDecodeError::Kind::Syntax, message, at);
}

bool Reader::fail_data(std::string_view message, std::size_t at) {
  return fail(JsonDecodeError::Kind::Data, message, at);
}

void Reader::skip_white_space() noexcept {
  while (pos_ < text_.size()) {
    const unsigned char c = current();
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return;
    ++pos_;
  }
}

// Picks the token from its first byte without consuming it. A bad literal such as "nul" is caught
// later by read_literal. Any other byte fails here with "expected value".
bool Reader::peek(Token& token) {
  if (failed_) return false;
  skip_white_space();
  if (at_end()) return fail_syntax("EOF while parsing a value", pos_);
  switch (current()) {
    case '{': token = Token::Object; return true;
    case '[': token = Token::Array; return true;
    case '"': token = Token::String; return true;
    case 't': token = Token::True; return true;
    case 'f': token = Token::False; return true;
    case 'n': token = Token::Null; return true;
    default:
      if (current() == '-' || is_digit(current())) {
        token = Token::Number;
        return true;
      }
      return fail_syntax("expected value", pos_);
  }
}

// Depth is checked before the bracket is consumed, so the limit error points at the bracket. A
// single first_ flag serves every level: set here, then cleared by the first member or the close,
// so after a nested container closes its parent needs a comma.
bool Reader::open_container() {
  if (failed_) return false;
  if (depth_ == kMaxDepth) return fail_syntax("recursion limit exceeded", pos_);
  ++depth_;
  ++pos_;
  first_ = true;
  return true;
}

bool Reader::begin_object() { return open_container(); }

bool Reader::begin_array() { return open_container(); }

// Inlined into its two callers so that each reads with its own brackets as constants, as fast as when
// each had a copy of its own.
[[gnu::always_inline]] inline bool Reader::next_member(const Container& container, bool& more, std::size_t& at) {
  // On success pos_ is at the next member, or just past the closing bracket when more is false.
  // `at` holds the member's start or the bracket's position.
  if (failed_) return false;
  skip_white_space();
  if (at_end()) return fail_syntax(container.eof, pos_);
  more = current() != container.close;
  if (!more) {
    first_ = false;
    at = pos_++;
    --depth_;
    return true;
  }
  if (first_) {
    first_ = false;
  } else {
    // Every member after the first needs a comma, and "[1,]" fails as "trailing comma" at the
    // bracket. If the text ends after a comma, an object reports its own EOF, while a list returns
    // and lets the value's peek report it.
    if (current() != ',') return fail_syntax(container.expected_comma, pos_);
    ++pos_;
    skip_white_space();
    if (at_end()) {
      if (container.owes_after_comma) return fail_syntax(container.eof, pos_);
    } else if (current() == container.close) {
      return fail_syntax("trailing comma", pos_);
    }
  }
  at = pos_;
  return true;
}

// A key that was copied is a view of scratch_, so it stays valid only until the next string that
// needs copying.
bool Reader::next_key(bool& more, std::string_view& key, std::size_t& at) {
  bool key_follows = false;  // a local: `more` would be read back after every store that might alias it
  if (!next_member(kObject, key_follows, at)) return false;
  more = key_follows;
  if (!key_follows) return true;
  if (current() != '"') return fail_syntax("key must be a string", pos_);
  if (!read_string(key)) return false;
  skip_white_space();
  if (at_end()) return fail_syntax(kObject.eof, pos_);
  if (current() != ':') return fail_syntax("expected `:`", pos_);
  ++pos_;
  return true;
}

bool Reader::next_element(bool& more, std::size_t& at) { return next_member(kList, more, at); }

// Closes a list where no further element is allowed. "]" succeeds. A comma fails as "trailing
// comma" when "]" follows it and as "trailing characters" otherwise.
bool Reader::end_array() {
  if (failed_) return false;
  first_ = false;
  skip_white_space();
  if (at_end()) return fail_syntax(kList.eof, pos_);
  if (current() == kList.close) {
    ++pos_;
    --depth_;
    return true;
  }
  if (current() != ',') return fail_syntax(kList.expected_comma, pos_);
  ++pos_;
  skip_white_space();
  if (at_end()) return fail_syntax(kList.eof, pos_);
  if (current() == kList.close) return fail_syntax("trailing comma", pos_);
  return fail_syntax("trailing characters", pos_);
}

bool Reader::read_string(std::string_view& text) {
  // pos_ is on the opening quote, so the view starts one byte later. The result is a view of
  // either the input or scratch_.
  ViewOrScratch sink{text_.data() + pos_ + 1, 0, false, scratch_};
  if (!read_string(sink)) return false;
  text = sink.copying ? scratch_.view() : std::string_view(sink.begin, sink.length);
  return true;
}

// Entered with pos_ on the backslash. Decodes one escape into out as up to four UTF-8 bytes and
// leaves pos_ just past it.
bool Reader::read_escape(char (&out)[4], std::size_t& length) {
  const std::size_t backslash = pos_++;
  if (at_end()) return fail_syntax("EOF while parsing a string", pos_);
  const unsigned char c = current();
  ++pos_;
  length = 1;
  switch (c) {
    case '"':
    case '\\':
    case '/': out[0] = static_cast<char>(c); return true;
    case 'b': out[0] = '\b'; return true;
    case 'f': out[0] = '\f'; return true;
    case 'n': out[0] = '\n'; return true;
    case 'r': out[0] = '\r'; return true;
    case 't': out[0] = '\t'; return true;
    case 'u': break;
    // Reported at the letter after the backslash.
    default: return fail_syntax("invalid escape", pos_ - 1);
  }

  auto hex4 = [this](std::uint32_t& unit) {
    unit = 0;
    for (int i = 0; i < 4; ++i) {
      if (at_end()) return fail_syntax("EOF while parsing a string", pos_);
      const int v = hex_digit_value(current());
      if (v < 0) return fail_syntax("invalid escape", pos_);
      unit = unit << 4 | static_cast<std::uint32_t>(v);
      ++pos_;
    }
    return true;
  };

  std::uint32_t cp = 0;
  if (!hex4(cp)) return false;
  // A low surrogate may only follow a high one, so on its own it fails at its backslash.
  if (cp >= 0xDC00 && cp <= 0xDFFF) return fail_syntax("lone surrogate in hex escape", backslash);
  if (cp >= 0xD800 && cp <= 0xDBFF) {
    if (at_end() || (current() == '\\' && pos_ + 1 == text_.size())) {
      return fail_syntax("EOF while parsing a string", text_.size());
    }
    if (current() != '\\' || text_[pos_ + 1] != 'u') return fail_syntax("lone surrogate in hex escape", backslash);
    pos_ += 2;
    std::uint32_t low = 0;
    if (!hex4(low)) return false;
    if (low < 0xDC00 || low > 0xDFFF) return fail_syntax("lone surrogate in hex escape", backslash);
    cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
  }

  // Encodes the code point as UTF-8 by range; for example, U+00E9 takes the two-byte form 0xC3
  // 0xA9.
  if (cp < 0x80) {
    out[0] = static_cast<char>(cp);
  } else if (cp < 0x800) {
    out[0] = static_cast<char>(0xC0 | cp >> 6);
    out[1] = static_cast<char>(0x80 | (cp & 0x3F));
    length = 2;
  } else if (cp < 0x10000) {
    out[0] = static_cast<char>(0xE0 | cp >> 12);
    out[1] = static_cast<char>(0x80 | (cp >> 6 & 0x3F));
    out[2] = static_cast<char>(0x80 | (cp & 0x3F));
    length = 3;
  } else {
    out[0] = static_cast<char>(0xF0 | cp >> 18);
    out[1] = static_cast<char>(0x80 | (cp >> 12 & 0x3F));
    out[2] = static_cast<char>(0x80 | (cp >> 6 & 0x3F));
    out[3] = static_cast<char>(0x80 | (cp & 0x3F));
    length = 4;
  }
  return true;
}

// Returns the length of a well-formed UTF-8 sequence at pos_, or 0. It rejects overlong forms (C0,
// C1, E0 below A0, F0 below 90), surrogates (ED above 9F) and values past U+10FFFF. pos_ must be
// inside the text.
std::size_t Reader::utf8_sequence() const noexcept {
  const std::size_t left = text_.size() - pos_;
  auto byte = [this](std::size_t i) { return static_cast<unsigned char>(text_[pos_ + i]); };
  auto continuation = [&](std::size_t i) { return i < left && (byte(i) & 0xC0) == 0x80; };
  const unsigned char lead = byte(0);
  if (lead < 0xC2) return 0;
  if (lead <= 0xDF) return continuation(1) ? 2 : 0;
  // The second byte is read directly from here on, so at least two bytes must remain.
  if (left < 2) return 0;
  if (lead <= 0xEF) {
    const unsigned char low = lead == 0xE0 ? 0xA0 : 0x80;
    const unsigned char high = lead == 0xED ? 0x9F : 0xBF;
    return byte(1) >= low && byte(1) <= high && continuation(2) ? 3 : 0;
  }
  if (lead <= 0xF4) {
    const unsigned char low = lead == 0xF0 ? 0x90 : 0x80;
    const unsigned char high = lead == 0xF4 ? 0x8F : 0xBF;
    return byte(1) >= low && byte(1) <= high && continuation(2) && continuation(3) ? 4 : 0;
  }
  return 0;
}

// "-" with no digit, "01", "1." and "1e" each fail at the byte that breaks the grammar.
// number.text is a view of the input.
bool Reader::read_number(Number& number) {
  if (failed_) return false;
  const std::size_t start = pos_;
  number.negative = current() == '-';
  number.integral = true;
  if (number.negative) ++pos_;

  auto need_digit = [this] {
    if (at_end()) return fail_syntax("EOF while parsing a value", pos_);
    if (!is_digit(current())) return fail_syntax("invalid number", pos_);
    return true;
  };
  auto more_digits = [this] {
    while (!at_end() && is_digit(current())) ++pos_;
  };

  if (!need_digit()) return false;
  if (current() == '0') {
    ++pos_;
    if (!at_end() && is_digit(current())) return fail_syntax("invalid number", pos_);
  } else {
    more_digits();
  }
  if (!at_end() && current() == '.') {
    number.integral = false;
    ++pos_;
    if (!need_digit()) return false;
    more_digits();
  }
  if (!at_end() && (current() == 'e' || current() == 'E')) {
    number.integral = false;
    ++pos_;
    if (!at_end() && (current() == '+' || current() == '-')) ++pos_;
    if (!need_digit()) return false;
    more_digits();
  }
  number.text = text_.substr(start, pos_ - start);
  return true;
}

// Matches the word byte by byte. "tru" at the end fails as EOF, and "trux" fails as "expected
// ident" at the x. Whatever follows the word is left to the caller.
bool Reader::read_literal(Token token) {
  if (failed_) return false;
  const std::string_view word = token == Token::True ? "true" : token == Token::False ? "false" : "null";
  for (char expected : word) {
    if (at_end()) return fail_syntax("EOF while parsing a value", pos_);
    if (text_[pos_] != expected) return fail_syntax("expected ident", pos_);
    ++pos_;
  }
  return true;
}

// Checks one whole value and moves past it, recursing into containers. Nesting is bounded by
// open_container's depth limit.
bool Reader::skip_value() {
  Token token{};
  if (!peek(token)) return false;
  bool more = true;
  std::size_t at = 0;
  switch (token) {
    case Token::Object: {
      if (!begin_object()) return false;
      std::string_view key;
      while (next_key(more, key, at) && more) {
        if (!skip_value()) return false;
      }
      // The loop stops on the closing bracket or on a failure; failed_ tells which.
      return !failed_;
    }
    case Token::Array:
      if (!begin_array()) return false;
      while (next_element(more, at) && more) {
        if (!skip_value()) return false;
      }
      return !failed_;
    case Token::String: {
      Discard sink;
      return read_string(sink);
    }
    case Token::Number: {
      Number number;
      return read_number(number);
    }
    default: return read_literal(token);
  }
}

// After the top-level value only white space may remain.
bool Reader::finish() {
  if (failed_) return false;
  skip_white_space();
  if (!at_end()) return fail_syntax("trailing characters", pos_);
  return true;
}

}  // namespace velmor::strict_json
