/*
 * Reads each number through the strict JSON reader, classifies it and checks the text describe()
 * gives: integers within the 64-bit ranges stay integers, while negative zero, any fraction or
 * exponent, and integers outside those ranges become floating point, overflowing to inf and
 * underflowing to 0.0.
 */
#include <gtest/gtest.h>

#include <string_view>

#include "json/number.hpp"
#include "json/reader.hpp"

namespace velmor::strict_json {
namespace {

TEST(JsonNumbers, DescribesEachNumberByItsNarrowestKind) {
  struct Case {
    std::string_view text;
    std::string_view description;
  };
  // 18446744073709551615 is the largest unsigned 64-bit value and -9223372036854775808 the
  // smallest signed one; one step past either turns the number into floating point.
  const Case cases[] = {
      {"0", "integer `0`"},
      {"18446744073709551615", "integer `18446744073709551615`"},
      {"-1", "integer `-1`"},
      {"-9223372036854775808", "integer `-9223372036854775808`"},
      {"-9223372036854775809", "floating point `-9.223372036854776e18`"},
      {"-0", "floating point `-0.0`"},
      {"1.0", "floating point `1.0`"},
      {"1e3", "floating point `1000.0`"},
      {"18446744073709551616", "floating point `1.8446744073709552e19`"},
      {"1.5", "floating point `1.5`"},
      {"0.001", "floating point `0.001`"},
      {"1e-7", "floating point `1e-7`"},
      {"1e15", "floating point `1000000000000000.0`"},
      {"1e16", "floating point `1e16`"},
      {"123.456e20", "floating point `1.23456e22`"},
      {"0.1e1", "floating point `1.0`"},
      {"1e400", "floating point `inf`"},
      {"-1e400", "floating point `-inf`"},
      {"1e-400", "floating point `0.0`"},
      {"0.0000000000e999999999999999", "floating point `0.0`"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Reader reader(c.text);
    Number number;
    Token token{};
    ASSERT_TRUE(reader.peek(token) && reader.read_number(number) && reader.finish());
    EXPECT_EQ(describe(classify(number)), c.description);
  }
}

}  // namespace
}  // namespace velmor::strict_json
