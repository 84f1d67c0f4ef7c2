// Hexadecimal digits both ways: the table that volume identifiers, key fingerprints and the quoting
// writer's numbered escapes write their digits from, and a digit's value as the JSON reader, volume
// identifiers and percent escapes read it. Session tokens, enrollment tokens and an enrollment token's
// SHA-256 digest are written by sodium_bin2hex.
#pragma once

namespace velmor {

// Volume identifiers and escapes are written in lower case, key fingerprints in upper case.
enum class HexCase : bool { lower, upper };

inline constexpr char kHexDigits[2][17] = {"0123456789abcdef", "0123456789ABCDEF"};

// The digit for `value`, which is below 16.
constexpr char hex_digit_char(unsigned value, HexCase letters = HexCase::lower) noexcept {
  return kHexDigits[static_cast<bool>(letters)][value];
}

// 0 to 15 for "0"-"9", "a"-"f" and "A"-"F"; -1 for any other byte.
constexpr int hex_digit_value(unsigned char c) noexcept {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace velmor
