// Number classification for the reader's messages and for the unsigned fields of records.
#include "json/number.hpp"

#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>

namespace velmor::strict_json {
namespace {

// Decimal exponent of the first significant digit of a number text that from_chars could not hold:
// far above zero for an overflow, far below for an underflow. Saturates instead of wrapping.
long long leading_exponent(std::string_view text) {
  // Finds the decimal exponent of the first nonzero digit without converting anything. In
  // "12345e400" the first nonzero integer digit has four digits after it, giving 4, and the
  // exponent part adds 400 to make 404.
  std::size_t i = text[0] == '-' ? 1 : 0;
  const std::size_t integer_start = i;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
  const std::size_t integer_end = i;
  long long exponent = 0;
  bool found = false;
  for (std::size_t k = integer_start; k < integer_end && !found; ++k) {
    if (text[k] != '0') {
      exponent = static_cast<long long>(integer_end - k) - 1;
      found = true;
    }
  }
  // The fraction decides only when the integer part is all zeros. In "0.00012e-400" the first
  // nonzero digit is the fourth after the point, giving -4, and the exponent part then makes it
  // -404.
  if (i < text.size() && text[i] == '.') {
    ++i;
    for (std::size_t j = i; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
      if (!found && text[i] != '0') {
        exponent = -static_cast<long long>(i - j) - 1;
        found = true;
      }
    }
  }
  if (i < text.size()) {  // exponent part
    ++i;
    bool negative = false;
    if (text[i] == '+' || text[i] == '-') negative = text[i++] == '-';
    long long written = 0;
    for (; i < text.size(); ++i) {
      // Digits stop counting once the written exponent reaches a billion, so a very long exponent
      // saturates instead of overflowing long long.
      if (written < 1'000'000'000) written = written * 10 + (text[i] - '0');
    }
    exponent += negative ? -written : written;
  }
  return exponent;
}

double to_double(std::string_view text) {
  double value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  (void)end;
  // On result_out_of_range, from_chars leaves value unchanged, so the side of the range is read
  // from the text. A leading exponent of zero or more means infinity, anything lower means zero,
  // and either takes the text's sign.
  if (ec == std::errc::result_out_of_range) {
    const bool negative = text[0] == '-';
    value = leading_exponent(text) >= 0 ? std::numeric_limits<double>::infinity() : 0.0;
    if (negative) value = -value;
  }
  return value;
}

}  // namespace

NumberValue classify(const Number& number) {
  NumberValue value;
  if (number.integral) {
    const std::string_view digits = number.text.substr(number.negative ? 1 : 0);
    std::uint64_t magnitude = 0;
    bool overflow = false;
    for (char c : digits) {
      const auto d = static_cast<std::uint64_t>(c - '0');
      // The check comes before the multiply, so magnitude never wraps. "18446744073709551615"
      // fits, while "18446744073709551616" sets overflow at its last digit and ends up a Float.
      if (magnitude > (std::numeric_limits<std::uint64_t>::max() - d) / 10) {
        overflow = true;
        break;
      }
      magnitude = magnitude * 10 + d;
    }
    constexpr std::uint64_t kMostNegative = std::uint64_t{1} << 63;
    if (!overflow && !number.negative) {
      value.kind = NumberValue::Kind::Unsigned;
      value.unsigned_value = magnitude;
      return value;
    }
    // A zero magnitude here is "-0", which stays a Float. -2^63 is set directly because its
    // magnitude has no positive int64 to negate.
    if (!overflow && magnitude != 0 && magnitude <= kMostNegative) {
      value.kind = NumberValue::Kind::Negative;
      value.negative_value =
          magnitude == kMostNegative ? std::numeric_limits<std::int64_t>::min() : -static_cast<std::int64_t>(magnitude);
      return value;
    }
  }
  value.kind = NumberValue::Kind::Float;
  value.float_value = to_double(number.text);
  return value;
}

std::string format_float(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  if (value == 0) return std::signbit(value) ? "-0.0" : "0.0";

  char buffer[64];
  // Scientific to_chars with no precision gives the shortest digits that read back as the same
  // double. 1500.0 becomes "1.5e+03", which is split below into digits "15" and exponent 3.
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  const std::string_view scientific(buffer, static_cast<std::size_t>(result.ptr - buffer));

  std::string out;
  std::size_t i = 0;
  if (scientific[0] == '-') {
    out += '-';
    i = 1;
  }
  std::string digits;
  for (; scientific[i] != 'e'; ++i) {
    if (scientific[i] != '.') digits += scientific[i];
  }
  int exponent = 0;
  std::from_chars(scientific.data() + i + (scientific[i + 1] == '+' ? 2 : 1), scientific.data() + scientific.size(),
                  exponent);
  const int length = static_cast<int>(digits.size());
  // For 1500.0, point is 4 and trailing is 2, so the first branch writes "1500.0". For 1.5, point
  // is 1, so the second branch writes "1.5".
  const int point = exponent + 1;  // digits before the decimal point; may be <= 0
  const int trailing = point - length;

  if (trailing >= 0 && point <= 16) {
    out += digits;
    out.append(static_cast<std::size_t>(trailing), '0');
    out += ".0";
  } else if (point > 0 && point <= 16) {
    out.append(digits, 0, static_cast<std::size_t>(point));
    out += '.';
    out.append(digits, static_cast<std::size_t>(point));
  } else if (point > -5 && point <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-point), '0');
    out += digits;
  } else {
    out += digits[0];
    if (length > 1) {
      out += '.';
      out.append(digits, 1);
    }
    out += 'e';
    out += std::to_string(exponent);
  }
  return out;
}

std::string describe(const NumberValue& value) {
  switch (value.kind) {
    case NumberValue::Kind::Unsigned: return "integer `" + std::to_string(value.unsigned_value) + "`";
    case NumberValue::Kind::Negative: return "integer `" + std::to_string(value.negative_value) + "`";
    case NumberValue::Kind::Float: break;
  }
  return "floating point `" + format_float(value.float_value) + "`";
}

}  // namespace velmor::strict_json
