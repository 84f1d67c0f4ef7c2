/*
 * Checks that is_valid_utf8 accepts only well-formed UTF-8, refusing cut-short, overlong,
 * surrogate and above-U+10FFFF sequences and stray bytes. Also checks which characters
 * display_quoted escapes.
 */
#include "support/text.hpp"

#include <gtest/gtest.h>

namespace velmor {
namespace {

TEST(Utf8, WellFormedOnly) {
  const struct {
    std::string bytes;
    bool valid;
  } cases[] = {
      {"", true},
      {"ascii", true},
      {"\xC3\xA8", true},                   // è
      {"\xE2\x82\xAC", true},               // €
      {"\xF0\x9F\x94\x91", true},           // U+1F511
      {"\xF4\x8F\xBF\xBF", true},           // U+10FFFF
      {"\xC3", false},                      // cut short
      {"\xE2\x82", false},
      {"\xC0\xAF", false},                  // overlong
      {"\xE0\x80\xAF", false},
      {"\xF0\x80\x80\xAF", false},
      {"\xED\xA0\x80", false},              // surrogate
      {"\xF4\x90\x80\x80", false},          // above U+10FFFF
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
  // Non-ASCII text is left as it is, without escapes.
  EXPECT_EQ(display_quoted("è"), "\"è\"");
}

}  // namespace
}  // namespace velmor
