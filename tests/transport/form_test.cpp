/*
 * Checks form_pairs against a table of query strings: pieces split on '&', the first '=' divides
 * key from value, '+' and percent escapes are decoded in keys and values, broken escapes stay as
 * written, and invalid UTF-8 becomes U+FFFD.
 */
#include "transport/form.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace velmor::transport {
namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

TEST(FormPairs, SplitsDecodesAndKeepsBrokenEscapes) {
  struct Case {
    const char* name;
    std::string query;
    Pairs pairs;
  };
  // In the last case %C3 is followed by '(' rather than a continuation byte, and %FF is never
  // valid, so each gets its own replacement while '(' stays.
  const std::vector<Case> cases = {
      {"empty", "", {}},
      {"one pair", "q=abc", {{"q", "abc"}}},
      {"plus and escapes", "q=a+b%20c%26d%23e", {{"q", "a b c&d#e"}}},
      {"escaped key", "%71=x", {{"q", "x"}}},
      {"no equals sign", "q", {{"q", ""}}},
      {"second equals sign kept", "q=a=b", {{"q", "a=b"}}},
      {"empty pieces skipped", "&&q=1&", {{"q", "1"}}},
      {"broken escapes stand for themselves", "q=%zz%4%", {{"q", "%zz%4%"}}},
      {"escaped plus", "q=%2B", {{"q", "+"}}},
      {"UTF-8 escapes", "q=%C3%A8", {{"q", "\xc3\xa8"}}},
      {"invalid UTF-8 replaced", "q=%C3%28%FF", {{"q", "\xef\xbf\xbd(\xef\xbf\xbd"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(form_pairs(c.query), c.pairs);
  }
}

}  // namespace
}  // namespace velmor::transport
