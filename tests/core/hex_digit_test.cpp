#include "hex_digit.hpp"

#include <gtest/gtest.h>

#include <charconv>

namespace velmor {
namespace {

TEST(HexDigitValue, EveryByteAgainstFromChars) {
  for (int b = 0; b < 256; ++b) {
    SCOPED_TRACE(b);
    const char c = static_cast<char>(b);
    int expected = -1;
    const auto [end, ec] = std::from_chars(&c, &c + 1, expected, 16);
    if (ec != std::errc() || end != &c + 1) expected = -1;
    EXPECT_EQ(hex_digit_value(static_cast<unsigned char>(b)), expected);
  }
}

}  // namespace
}  // namespace velmor
