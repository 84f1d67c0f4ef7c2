// Field values of records and the messages for values that do not fit.
#include "json/record.hpp"

#include <limits>

#include "json/number.hpp"
#include "quoting.hpp"

namespace velmor::strict_json {
namespace {

// Reads the number in front of the reader; a kind of number the field cannot hold is refused.
bool read_unsigned(Reader& reader, std::uint64_t max, std::string_view expected, std::uint64_t& out) {
  Token token{};
  if (!reader.peek(token)) return false;
  // Taken right after peek, so it is the offset of the value's first character, where every
  // message below points.
  const std::size_t at = reader.offset();
  // A value that is not a number is still read through fail_type, which describes it in the
  // message.
  if (token != Token::Number) return detail::fail_type(reader, token, at, expected);
  Number number;
  if (!reader.read_number(number)) return false;
  // A negative integer is a wrong value however far below the signed 64-bit range it lies, so it is
  // quoted as written; -0 goes on to be refused as floating point.
  if (number.negative && number.integral && number.text != "-0") {
    return reader.fail_data(
        "invalid value: integer `" + std::string(number.text) + "`, expected " + std::string(expected), at);
  }
  const NumberValue value = classify(number);
  if (value.kind == NumberValue::Kind::Float) {
    return reader.fail_data("invalid type: " + describe(value) + ", expected " + std::string(expected), at);
  }
  // The max is what makes u32 narrower: 4294967296 read for a u32 exceeds 4294967295 and is
  // refused as an invalid value.
  if (value.unsigned_value > max) {
    return reader.fail_data("invalid value: " + describe(value) + ", expected " + std::string(expected), at);
  }
  out = value.unsigned_value;
  return true;
}

template <class Buffer>
bool read_text(Reader& reader, Buffer& out) {
  Token token{};
  if (!reader.peek(token)) return false;
  if (token != Token::String) return detail::fail_type(reader, token, reader.offset(), "a string");
  // read_string appends to its sink, so the buffer is emptied first to hold only this value.
  out.clear();
  return reader.read_string(out);
}

}  // namespace

// Both buffer types serve as the sink of read_string and receive the decoded bytes directly.
bool read_value(Reader& reader, std::string& out) { return read_text(reader, out); }

bool read_value(Reader& reader, SecretBuffer& out) { return read_text(reader, out); }

bool read_value(Reader& reader, std::uint64_t& out) {
  return read_unsigned(reader, std::numeric_limits<std::uint64_t>::max(), "u64", out);
}

bool read_value(Reader& reader, std::uint32_t& out) {
  std::uint64_t wide = 0;
  if (!read_unsigned(reader, std::numeric_limits<std::uint32_t>::max(), "u32", wide)) return false;
  // read_unsigned refused anything above the u32 maximum, so the cast drops no set bits.
  out = static_cast<std::uint32_t>(wide);
  return true;
}

bool read_value(Reader& reader, Uuid& out) {
  Token token{};
  if (!reader.peek(token)) return false;
  const std::size_t at = reader.offset();
  if (token != Token::String) return detail::fail_type(reader, token, at, "a formatted UUID string");
  std::string_view text;
  // The view may point into the reader's scratch buffer, so it is parsed before any further read.
  if (!reader.read_string(text)) return false;
  auto parsed = parse_uuid(text);
  // The message points at the string's opening quote, not inside it.
  if (!parsed) return reader.fail_data("UUID parsing failed: " + parsed.error(), at);
  out = *parsed;
  return true;
}

namespace detail {

// Reading the wrong value consumes it; if that read fails, its syntax error is already recorded
// and stays the one reported.
bool fail_type(Reader& reader, Token found, std::size_t at, std::string_view expected) {
  std::string message = "invalid type: ";
  switch (found) {
    case Token::Object: message += "map"; break;
    case Token::Array: message += "sequence"; break;
    case Token::String: {
      std::string_view text;
      if (!reader.read_string(text)) return false;
      message += "string ";
      append_quoted(message, text, kReaderMessageQuoting);
      break;
    }
    case Token::Number: {
      Number number;
      if (!reader.read_number(number)) return false;
      message += describe(classify(number));
      break;
    }
    case Token::True:
    case Token::False:
      if (!reader.read_literal(found)) return false;
      message += found == Token::True ? "boolean `true`" : "boolean `false`";
      break;
    case Token::Null:
      if (!reader.read_literal(found)) return false;
      message += "null";
      break;
  }
  message += ", expected ";
  message += expected;
  // at is where the value began, not where reading it stopped.
  return reader.fail_data(message, at);
}

bool fail_invalid_length(Reader& reader, std::string_view record, std::size_t given, std::size_t fields,
                         std::size_t at) {
  // Given 1 of 2 fields for "struct RevealReq", this reads "invalid length 1, expected struct
  // RevealReq with 2 elements".
  return reader.fail_data("invalid length " + std::to_string(given) + ", expected " + std::string(record) + " with " +
                              std::to_string(fields) + " elements",
                          at);
}

bool fail_field(Reader& reader, std::string_view what, std::string_view field, std::size_t at) {
  // For a repeated key "reason" this reads "duplicate field `reason`".
  return reader.fail_data(std::string(what) + " `" + std::string(field) + "`", at);
}

namespace {

void prefix(Reader& reader, std::string segment) {
  JsonDecodeError& error = reader.error();
  // Only data errors carry a path; a syntax error keeps none.
  if (error.kind != JsonDecodeError::Kind::Data) return;
  // No dot goes before an index: inner path "ticket" under key "meta" gives "meta.ticket", while
  // inner "[2]" under "items" gives "items[2]".
  if (!error.path.empty() && error.path.front() != '[') segment += '.';
  // Callers add segments as the failure unwinds, innermost first, so each new segment goes in
  // front.
  error.path.insert(0, segment);
}

}  // namespace

void prefix_path(Reader& reader, std::string_view key) { prefix(reader, std::string(key)); }

void prefix_path(Reader& reader, std::size_t index) {
  std::string segment(1, '[');
  segment += std::to_string(index);
  segment += ']';
  prefix(reader, std::move(segment));
}

}  // namespace detail
}  // namespace velmor::strict_json
