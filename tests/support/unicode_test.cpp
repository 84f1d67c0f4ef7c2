#include "support/unicode.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velmor {
namespace {

TEST(UnicodeLowercase, UsesTheFullMappingWithFinalSigma) {
  struct Case {
    std::string in;
    std::string out;
  };
  const std::vector<Case> cases = {
      {"", ""},
      {"0123456789ABCDEFabcdef", "0123456789abcdefabcdef"},
      {"ΟΔΟΣ", "οδος"},          // final sigma at the end of a word
      {"ΣΟΦΟΣ ΑΣ", "σοφος ας"},  // and only there
      {"İ", "i\xCC\x87"},        // one letter becomes two code points
      {"ẞ", "ß"},
      {"I", "i"},  // no Turkish dotless i: the mapping ignores any locale
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(unicode_lowercase(c.in), c.out);
  }
}

}  // namespace
}  // namespace velmor
