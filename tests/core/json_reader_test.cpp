/*
 * Exercises the strict JSON reader through small helpers that each build a fresh Reader. Whole
 * texts are read as one value to check acceptance and the exact syntax message with line and
 * column, one-string texts are decoded to check escapes and UTF-8, and the array calls are driven
 * by hand to check string views.
 */
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "json/reader.hpp"

namespace velmor::strict_json {
namespace {

// "ok", or the message of the first failure when the text is read as one value of any type.
std::string check(std::string_view text) {
  Reader reader(text);
  // skip_value reads one value of any type and finish refuses anything after it; on failure the
  // error must be a syntax error, and only its message is returned for comparison.
  if (reader.skip_value() && reader.finish()) return "ok";
  EXPECT_EQ(reader.error().kind, JsonDecodeError::Kind::Syntax);
  return reader.error().message;
}

// The decoded bytes of a one-string text, or the failure message.
std::string string_of(std::string_view text) {
  Reader reader(text);
  std::string out;
  Token token{};
  // Succeeds only when the first token is a string that decodes and nothing follows it; the error
  // prefix keeps a failure from matching a decoded text.
  if (reader.peek(token) && token == Token::String && reader.read_string(out) && reader.finish()) return out;
  return "error: " + reader.error().message;
}

TEST(JsonReader, AcceptsWellFormedValuesOfEveryType) {
  // Duplicate keys and an escaped NUL are well formed to the reader, so these pass too.
  const std::string_view texts[] = {
      "0",
      "-0",
      "1.5e-3",
      "123E+45",
      "-7.0E2",
      "true",
      "false",
      "null",
      R"("")",
      "[]",
      "{}",
      " \t\r\n[1, \"a\", [], {\"k\": {\"k\": [null]}}] \n",
      R"({"a":1,"a":2})",
      R"(["\u0000"])",
  };
  for (std::string_view text : texts) {
    SCOPED_TRACE(text);
    EXPECT_EQ(check(text), "ok");
  }
}

TEST(JsonReader, RefusesMalformedTextAtTheOffendingCharacter) {
  struct Case {
    std::string_view text;
    std::string_view message;
  };
  // Columns count from 1 and point at the character that fails. When the text ends early they
  // point one past its end, so "1." fails at column 3, and the column restarts after each newline.
  const Case cases[] = {
      {"", "EOF while parsing a value at line 1 column 1"},
      {"  \n ", "EOF while parsing a value at line 2 column 2"},
      {"x", "expected value at line 1 column 1"},
      {"+1", "expected value at line 1 column 1"},
      {".5", "expected value at line 1 column 1"},
      {"NaN", "expected value at line 1 column 1"},
      {"01", "invalid number at line 1 column 2"},
      {"-01", "invalid number at line 1 column 3"},
      {"1.", "EOF while parsing a value at line 1 column 3"},
      {"1.}", "invalid number at line 1 column 3"},
      {"1e+", "EOF while parsing a value at line 1 column 4"},
      {"1ex", "invalid number at line 1 column 3"},
      {"-", "EOF while parsing a value at line 1 column 2"},
      {"-Infinity", "invalid number at line 1 column 2"},
      {"tru", "EOF while parsing a value at line 1 column 4"},
      {"nul1", "expected ident at line 1 column 4"},
      {"1 2", "trailing characters at line 1 column 3"},
      {"{} x", "trailing characters at line 1 column 4"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {"[,1]", "expected value at line 1 column 2"},
      {"[1", "EOF while parsing a list at line 1 column 3"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {"{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
      {"{\"a\":1,}", "trailing comma at line 1 column 8"},
      {"{\"a\":1", "EOF while parsing an object at line 1 column 7"},
      {"{\"a\":", "EOF while parsing a value at line 1 column 6"},
      {"\"abc", "EOF while parsing a string at line 1 column 5"},
      {"\"a\tb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"\"\\x\"", "invalid escape at line 1 column 3"},
      {"\"\\u12g4\"", "invalid escape at line 1 column 6"},
      {"\"\\ud800\"", "lone surrogate in hex escape at line 1 column 2"},
      {"\"\\ud800\\u0041\"", "lone surrogate in hex escape at line 1 column 2"},
      {"\"\\udc00\"", "lone surrogate in hex escape at line 1 column 2"},
      {"\"a\xff\"", "invalid unicode code point at line 1 column 3"},
      {"\"\xc3(\"", "invalid unicode code point at line 1 column 2"},
      {"\"\xed\xa0\x80\"", "invalid unicode code point at line 1 column 2"},  // surrogate in UTF-8
      {"\"\xc0\xaf\"", "invalid unicode code point at line 1 column 2"},      // overlong
      {"\"\xe2\x82", "invalid unicode code point at line 1 column 2"},
      {"[\"\xc3\xa9\xe2\x82\xac\", x]", "expected value at line 1 column 8"},  // columns count characters
      {"{\n  \"a\": [1,\n    2,,\n  ]}", "expected value at line 3 column 7"},
      // Objects and lists part where the text ends after a comma: a key is still part of the object,
      // an element is a value of its own.
      {"[", "EOF while parsing a list at line 1 column 2"},
      {"[1, ", "EOF while parsing a value at line 1 column 5"},
      {"[1}", "expected `,` or `]` at line 1 column 3"},
      {"{", "EOF while parsing an object at line 1 column 2"},
      {"{\"a\":1, ", "EOF while parsing an object at line 1 column 9"},
      {"{\"a\":1]", "expected `,` or `}` at line 1 column 7"},
      {"{\"a\":1,1}", "key must be a string at line 1 column 8"},
      {"{\"a\"", "EOF while parsing an object at line 1 column 5"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(check(c.text), c.message);
  }
}

TEST(JsonReader, NestingStopsAtTheLimit) {
  // Exactly kMaxDepth nested arrays are still accepted.
  const std::string deepest = std::string(kMaxDepth, '[') + std::string(kMaxDepth, ']');
  EXPECT_EQ(check(deepest), "ok");
  // The object adds one level, so the last bracket goes past the limit; {"a": fills columns 1 to
  // 5, which puts that bracket at column 5 + kMaxDepth.
  const std::string deeper = "{\"a\":" + std::string(kMaxDepth, '[') + std::string(kMaxDepth, ']') + "}";
  EXPECT_EQ(check(deeper), "recursion limit exceeded at line 1 column " + std::to_string(5 + kMaxDepth));
}

TEST(JsonReader, DecodesStringEscapes) {
  struct Case {
    std::string_view text;
    std::string_view decoded;
  };
  const Case cases[] = {
      {R"("plain")", "plain"},
      {R"("\"\\\/\b\f\n\r\t")", "\"\\/\b\f\n\r\t"},
      {R"("\u0041\u00e9\u20AC")", "A\xc3\xa9\xe2\x82\xac"},
      {R"("\ud83d\ude00x")", "\xf0\x9f\x98\x80x"},
      {R"("a\u0000b")", std::string_view("a\0b", 3)},
      {"\"\xf0\x9f\x98\x80 \xc3\xa9\"", "\xf0\x9f\x98\x80 \xc3\xa9"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(string_of(c.text), c.decoded);
  }
}

TEST(JsonReader, StringViewsSurviveEscapesInTheMiddle) {
  // The first string has an escape in its middle, so its view cannot be a slice of the source
  // text; the test checks that it holds the decoded bytes.
  Reader reader(R"(["ab\ncd", "ef"])");
  bool more = false;
  std::size_t at = 0;
  Token token{};
  std::string_view text;
  // The array is entered with begin_array, and each element is announced by next_element and
  // peeked before it is read; more and at are passed but not checked here.
  ASSERT_TRUE(reader.peek(token) && reader.begin_array() && reader.next_element(more, at) && reader.peek(token));
  ASSERT_TRUE(reader.read_string(text));
  EXPECT_EQ(text, "ab\ncd");
  // The first view is checked before this second read into the same variable.
  ASSERT_TRUE(reader.next_element(more, at) && reader.peek(token) && reader.read_string(text));
  EXPECT_EQ(text, "ef");
}

}  // namespace
}  // namespace velmor::strict_json
