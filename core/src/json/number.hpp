// What a JSON number stands for, and how the reader writes one in its messages.
#pragma once

#include <cstdint>
#include <string>

#include "json/reader.hpp"

namespace velmor::strict_json {

// A number falls into the narrowest kind that holds it exactly: an integer from 0 to 2^64-1, a
// negative integer down to -2^63, and otherwise (fraction, exponent, -0, anything larger) a double,
// rounded to nearest; beyond the double range it is an infinity.
struct NumberValue {
  enum class Kind { Unsigned, Negative, Float };
  Kind kind = Kind::Unsigned;
  std::uint64_t unsigned_value = 0;
  std::int64_t negative_value = 0;
  double float_value = 0;
};

NumberValue classify(const Number& number);

// The shortest text that reads back as the same double, always with a fraction or an exponent:
// plain notation while the decimal point falls within 16 digits of the first digit ("1000.0",
// "1.5", "0.001"), else scientific with an unsigned or "-" exponent ("1e16",
// "1.8446744073709552e19", "1e-7"); "-0.0" for negative zero, "inf" and "-inf" beyond the range.
std::string format_float(double value);

// "integer `5`", "integer `-5`" or "floating point `1.5`".
std::string describe(const NumberValue& value);

}  // namespace velmor::strict_json
