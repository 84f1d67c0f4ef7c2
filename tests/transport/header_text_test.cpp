/*
 * Tests three header text helpers: is_visible_text accepts only tabs and printable ASCII,
 * first_header_text reads only the first occurrence of a named header and only when it is visible,
 * and trim_blanks strips spaces and tabs from both ends.
 */
#include "transport/header_text.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmor::transport {
namespace {

TEST(HeaderText, OnlyTabsAndPrintableAsciiAreVisible) {
  struct Case {
    std::string value;
    bool visible;
  };
  // Bytes at 0x80 or above, as in the UTF-8 case, are not visible, and the embedded NUL needs the
  // length-taking string constructor so the value is not cut short at it.
  const std::vector<Case> cases = {
      {"", true},
      {"a b\tc", true},
      {" !~", true},
      {"a\x1f", false},
      {"a\x7f", false},
      {"\xc3\xa0", false},
      {std::string("a\0b", 3), false},
      {"a\r\nb", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.value));
    EXPECT_EQ(is_visible_text(c.value), c.visible);
  }
}

// Of a header given more than once only the first is read, so a later line cannot stand in for a
// first one that is not visible text.
TEST(HeaderText, OnlyTheFirstOccurrenceIsReadAndOnlyWhenVisible) {
  Fields headers;
  headers.insert("X-Twice", "first");
  headers.insert("X-Twice", "second");
  headers.insert("X-Hidden", "bad\x01");
  headers.insert("X-Hidden", "good");
  headers.insert("X-Empty", "");
  // The lookup name matches regardless of case, and an empty first value still counts as visible
  // text.
  EXPECT_EQ(first_header_text(headers, "x-twice"), std::optional<std::string_view>("first"));
  EXPECT_EQ(first_header_text(headers, "X-Hidden"), std::nullopt);
  EXPECT_EQ(first_header_text(headers, "X-Empty"), std::optional<std::string_view>(""));
  EXPECT_EQ(first_header_text(headers, "X-Absent"), std::nullopt);
}

TEST(HeaderText, TrimBlanksTakesBlanksAndTabsFromBothEnds) {
  struct Case {
    std::string_view text;
    std::string_view trimmed;
  };
  const std::vector<Case> cases = {
      {" \t a b \t ", "a b"}, {"\ta\t", "a"}, {"a", "a"}, {"   ", ""}, {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.text)));
    EXPECT_EQ(trim_blanks(c.text), c.trimmed);
  }
}

}  // namespace
}  // namespace velmor::transport
