/*
 * Checks the hex digit helpers against the standard library: each of the 256 byte values is
 * decoded and compared with std::from_chars in base 16, and each value from 0 to 15 is encoded in
 * lower and upper case, compared with std::to_chars and decoded back.
 */
#include "hex_digit.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <charconv>

namespace velmor {
namespace {

TEST(HexDigitValue, EveryByteAgainstFromChars) {
  for (int b = 0; b < 256; ++b) {
    SCOPED_TRACE(b);
    const char c = static_cast<char>(b);
    int expected = -1;
    const auto [end, ec] = std::from_chars(&c, &c + 1, expected, 16);
    // The one character must be consumed exactly; on any failure the expected value is set to -1,
    // which is what the decoder must return for a non-digit.
    if (ec != std::errc() || end != &c + 1) expected = -1;
    EXPECT_EQ(hex_digit_value(static_cast<unsigned char>(b)), expected);
  }
}

// Every digit an encoder writes is what std::to_chars writes, in the case asked for, and reads back.
TEST(HexDigitChar, EveryValueAgainstToCharsAndBackThroughTheDecoder) {
  for (unsigned v = 0; v < 16; ++v) {
    SCOPED_TRACE(v);
    char expected = 0;
    ASSERT_EQ(std::to_chars(&expected, &expected + 1, v, 16).ec, std::errc());
    EXPECT_EQ(hex_digit_char(v), expected);
    EXPECT_EQ(hex_digit_char(v, HexCase::lower), expected);
    EXPECT_EQ(hex_digit_char(v, HexCase::upper), static_cast<char>(std::toupper(expected)));
    EXPECT_EQ(hex_digit_value(static_cast<unsigned char>(hex_digit_char(v, HexCase::lower))), static_cast<int>(v));
    EXPECT_EQ(hex_digit_value(static_cast<unsigned char>(hex_digit_char(v, HexCase::upper))), static_cast<int>(v));
  }
}

}  // namespace
}  // namespace velmor
