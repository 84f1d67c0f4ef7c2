// A strict pull reader over one JSON text: the caller asks for the value it expects next, and the
// reader checks the grammar as it goes, in one pass, without building a tree. Records are read with
// it through json/record.hpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "json/error.hpp"
#include "secret.hpp"

namespace velmor::strict_json {

// What the next value is, told by its first character.
enum class Token : std::uint8_t { Object, Array, String, Number, True, False, Null };

// A number as written, checked against the JSON grammar but not converted.
struct Number {
  std::string_view text;
  bool negative = false;
  bool integral = true;  // written without fraction and exponent
};

// Arrays and objects may nest this deep; the next opening bracket is refused.
inline constexpr std::size_t kMaxDepth = 128;

// The read_* and begin_* calls take the value that peek() has just announced. Every operation
// returns false once the reading has failed, and error() then holds the first failure. Positions in messages are 1-based; the column counts characters and points at the
// offending one, or just past the last character when the text ends too early.
class Reader {
 public:
  explicit Reader(std::string_view text) noexcept : text_(text) {}
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;

  // Skips white space and tells what the next value is, without consuming it; offset() is then
  // the value's first character.
  [[nodiscard]] bool peek(Token& token);
  std::size_t offset() const noexcept { return pos_; }

  [[nodiscard]] bool begin_object();
  // Reads the next key of the open object and the colon after it, or the closing brace, which
  // sets `more` to false. `at` is the offset of the key's opening quote or of the brace. The key
  // stays valid until the next read.
  [[nodiscard]] bool next_key(bool& more, std::string_view& key, std::size_t& at);

  [[nodiscard]] bool begin_array();
  // Steps to the next element of the open array, or reads the closing bracket (`more` false, `at`
  // its offset).
  [[nodiscard]] bool next_element(bool& more, std::size_t& at);
  // Closes an array that may hold no further element: anything else is trailing text.
  [[nodiscard]] bool end_array();

  // Reads a string value, handing its decoded bytes to `sink.append(const char*, std::size_t)`.
  template <class Sink>
  [[nodiscard]] bool read_string(Sink& sink);
  // Reads a string value into a view of the input or, when it holds escapes, of a wiping scratch
  // buffer; the view stays valid until the next read.
  [[nodiscard]] bool read_string(std::string_view& text);
  [[nodiscard]] bool read_number(Number& number);
  [[nodiscard]] bool read_literal(Token token);  // True, False or Null
  // Checks and passes over one value of any type.
  [[nodiscard]] bool skip_value();
  // Only white space may follow the value.
  [[nodiscard]] bool finish();

  // Record the failure (the first one wins) and return false.
  bool fail_syntax(std::string_view message, std::size_t at);
  bool fail_data(std::string_view message, std::size_t at);

  bool failed() const noexcept { return failed_; }
  JsonDecodeError& error() noexcept { return error_; }

 private:
  bool at_end() const noexcept { return pos_ >= text_.size(); }
  unsigned char current() const noexcept { return static_cast<unsigned char>(text_[pos_]); }
  void skip_white_space() noexcept;
  // What an object and a list differ in as they are stepped through: their closing bracket and their
  // messages.
  struct Container;
  static const Container kObject;
  static const Container kList;
  // The opening bracket of either, which peek() has just announced.
  bool open_container();
  // Steps past the comma before the next member, or through the closing bracket (`more` false); `at`
  // is the offset of the bracket or of where the member begins.
  bool next_member(const Container& container, bool& more, std::size_t& at);
  // Decodes the escape whose backslash is at pos_ into out (1 to 4 bytes).
  bool read_escape(char (&out)[4], std::size_t& length);
  // Length of the valid UTF-8 sequence at pos_, or 0.
  std::size_t utf8_sequence() const noexcept;
  bool fail(JsonDecodeError::Kind kind, std::string_view message, std::size_t at);

  std::string_view text_;
  std::size_t pos_ = 0;
  std::size_t depth_ = 0;
  // Set when a container opens and cleared by its first next_key/next_element, which is always the
  // next container step, so one flag serves every level.
  bool first_ = false;
  bool failed_ = false;
  JsonDecodeError error_;
  SecretBuffer scratch_;
};

template <class Sink>
bool Reader::read_string(Sink& sink) {
  if (failed_) return false;
  ++pos_;  // opening quote, seen by peek
  std::size_t run = pos_;
  for (;;) {
    while (pos_ < text_.size()) {
      const unsigned char c = current();
      if (c < 0x20 || c >= 0x80 || c == '"' || c == '\\') break;
      ++pos_;
    }
    if (at_end()) return fail_syntax("EOF while parsing a string", pos_);
    const unsigned char c = current();
    if (c == '"') {
      if (pos_ > run) sink.append(text_.data() + run, pos_ - run);
      ++pos_;
      return true;
    }
    if (c == '\\') {
      if (pos_ > run) sink.append(text_.data() + run, pos_ - run);
      char decoded[4];
      std::size_t length = 0;
      if (!read_escape(decoded, length)) return false;
      sink.append(decoded, length);
      sodium_memzero(decoded, sizeof decoded);  // may be a character of a secret
      run = pos_;
    } else if (c < 0x20) {
      return fail_syntax("control character (\\u0000-\\u001F) found while parsing a string", pos_);
    } else {
      const std::size_t length = utf8_sequence();
      if (length == 0) return fail_syntax("invalid unicode code point", pos_);
      pos_ += length;
    }
  }
}

}  // namespace velmor::strict_json
