/*
 * Checks the text helpers: utf8_lossy replaces ill-formed bytes, is_valid_utf8 accepts only
 * well-formed UTF-8, and display_quoted wraps a string in quotes, escaping quotes, backslashes and
 * control bytes.
 */
#include "support/text.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velmor {
namespace {

TEST(Utf8Lossy, ReplacesEachMaximalIllFormedSubsequenceOnce) {
  struct Case {
    const char* name;
    std::string in;
    std::string out;
  };
  // The three bytes utf8_lossy puts in place of each ill-formed subsequence.
  const std::string r = "\xef\xbf\xbd";
  // The replacement counts follow maximal subparts: a truncated but otherwise valid prefix such as
  // \xe2\x82 is one subsequence, while bytes that can never begin or continue a valid sequence, as
  // in the overlong, surrogate and above-range cases, are replaced one each.
  const std::vector<Case> cases = {
      {"valid text unchanged", "a\xc3\xa8\xe2\x82\xac\xf0\x9f\x94\x91", "a\xc3\xa8\xe2\x82\xac\xf0\x9f\x94\x91"},
      {"lone continuation", "\x80", r},
      {"truncated three-byte sequence", "\xe2\x82", r},
      {"truncated then ASCII",
       "\xe2\x82"
       "a",
       r + "a"},
      {"overlong two-byte", "\xc0\xaf", r + r},
      {"surrogate", "\xed\xa0\x80", r + r + r},
      {"above U+10FFFF", "\xf4\x90\x80\x80", r + r + r + r},
      {"truncated four-byte", "\xf0\x9f\x94", r},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(utf8_lossy(c.in), c.out);
  }
}

TEST(Utf8, WellFormedOnly) {
  const struct {
    std::string bytes;
    bool valid;
  } cases[] = {
      {"", true},
      {"ascii", true},
      {"\xC3\xA8", true},          // è
      {"\xE2\x82\xAC", true},      // €
      {"\xF0\x9F\x94\x91", true},  // U+1F511
      {"\xF4\x8F\xBF\xBF", true},  // U+10FFFF
      {"\xC3", false},             // cut short
      {"\xE2\x82", false},
      {"\xC0\xAF", false},  // overlong
      {"\xE0\x80\xAF", false},
      {"\xF0\x80\x80\xAF", false},
      {"\xED\xA0\x80", false},      // surrogate
      {"\xF4\x90\x80\x80", false},  // above U+10FFFF
      {"\x80", false},
      {"\xFF\xFE", false},
      {"a\xC3(", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.bytes));
    EXPECT_EQ(is_valid_utf8(c.bytes), c.valid);
  }
}

TEST(Quoted, EscapesWhatWouldBreakTheLine) {
  EXPECT_EQ(display_quoted("a\"b\\c"), R"("a\"b\\c")");
  EXPECT_EQ(display_quoted(std::string("\n\r\t\0\x1b\x7f", 6)), R"("\n\r\t\0\u{1b}\u{7f}")");
  EXPECT_EQ(display_quoted("è"), "\"è\"");
}

}  // namespace
}  // namespace velmor
