// Key texts, recovery keys and fingerprints.
#include "keys.hpp"

#include <sodium.h>

#include <algorithm>
#include <cstring>

#include "hex_digit.hpp"

namespace velmor {

namespace {

// The Unicode White_Space characters in UTF-8: U+0009..U+000D, U+0020, U+0085, U+00A0, U+1680,
// U+2000..U+200A, U+2028, U+2029, U+202F, U+205F and U+3000, in that order.
constexpr std::string_view kWhiteSpace[] = {
    "\t",           "\n",           "\v",           "\f",           "\r",           " ",
    "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82",
    "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88",
    "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F",
    "\xE3\x80\x80",
};

std::size_t leading_space(std::string_view text) noexcept {
  for (std::string_view ws : kWhiteSpace) {
    if (text.starts_with(ws)) return ws.size();
  }
  return 0;
}

std::size_t trailing_space(std::string_view text) noexcept {
  for (std::string_view ws : kWhiteSpace) {
    if (text.ends_with(ws)) return ws.size();
  }
  return 0;
}

// The standard base64 alphabet and its padding character.
bool is_base64_text_char(char c) noexcept {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/' || c == '=';
}

// Grows `buffer` to `n` zero bytes; SecretBuffer only grows by appending.
void append_zeros(SecretBuffer& buffer, std::size_t n) {
  static constexpr std::uint8_t kZeros[256] = {};
  buffer.reserve(buffer.size() + n);
  while (n != 0) {
    const std::size_t chunk = std::min(n, sizeof kZeros);
    buffer.append(kZeros, chunk);
    n -= chunk;
  }
}

}  // namespace

std::string_view trim_unicode_whitespace(std::string_view text) noexcept {
  for (std::size_t n; (n = leading_space(text)) != 0;) text.remove_prefix(n);
  for (std::size_t n; (n = trailing_space(text)) != 0;) text.remove_suffix(n);
  return text;
}

std::string encode_base64(std::span<const std::uint8_t> bytes) {
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), bytes.data(), bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  out.resize(std::strlen(out.c_str()));
  return out;
}

SecretBuffer encode_secret_base64(std::span<const std::uint8_t> bytes) {
  const std::size_t with_nul = sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  SecretBuffer out;
  out.resize(with_nul);
  char* text = reinterpret_cast<char*>(out.data());
  sodium_bin2base64(text, with_nul, bytes.data(), bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  out.truncate(std::strlen(text));
  return out;
}

std::optional<SecretBuffer> decode_key_text(std::string_view text) {
  const std::string_view b64 = trim_unicode_whitespace(text);
  if (b64.size() % 4 != 0) return std::nullopt;
  // libsodium 1.0.18 holds the text's characters as signed char and takes every byte above 0x7F for a
  // digit, so the alphabet is checked here before it sees the text.
  if (!std::all_of(b64.begin(), b64.end(), is_base64_text_char)) return std::nullopt;
  SecretBuffer out;
  if (b64.empty()) return out;
  const std::size_t max = b64.size() / 4 * 3;
  append_zeros(out, max);
  // No characters to ignore and no end pointer: anything outside the alphabet, misplaced padding
  // or trailing text fails, and libsodium refuses non-zero leftover bits itself.
  std::size_t len = 0;
  if (sodium_base642bin(out.data(), max, b64.data(), b64.size(), nullptr, &len, nullptr,
                        sodium_base64_VARIANT_ORIGINAL) != 0) {
    return std::nullopt;
  }
  out.truncate(len);
  return out;
}

Result<std::array<std::uint8_t, 32>, SealError> decode_public_key(std::string_view text) {
  const std::optional<SecretBuffer> bytes = decode_key_text(text);
  if (!bytes || bytes->size() != 32) return err(SealError::BadPublicKey);
  std::array<std::uint8_t, 32> key{};
  std::memcpy(key.data(), bytes->data(), key.size());
  return key;
}

std::optional<SecretBuffer> normalize_recovery_key(std::string_view text) {
  constexpr std::size_t kDigits = 48;
  // TAB, space and hyphen never occur inside a multi-byte UTF-8 sequence, and any other non-digit
  // refuses the text, so walking bytes gives the same answer as walking characters.
  SecretBuffer digits(kDigits);
  for (const char ch : text) {
    if (ch == '\t' || ch == ' ' || ch == '-') continue;
    if (ch < '0' || ch > '9' || digits.size() == kDigits) return std::nullopt;
    digits.push_back(static_cast<std::uint8_t>(ch));
  }
  if (digits.size() != kDigits) return std::nullopt;
  return digits;
}

std::string key_fingerprint(std::string_view key_text) {
  std::optional<SecretBuffer> bytes = decode_key_text(key_text);
  if (!bytes) bytes.emplace();
  static constexpr std::uint8_t kNothing[1] = {};
  std::array<std::uint8_t, crypto_hash_sha256_BYTES> digest{};
  crypto_hash_sha256(digest.data(), bytes->empty() ? kNothing : bytes->data(), bytes->size());

  std::string out;
  out.reserve(39);
  for (std::size_t i = 0; i < 16; ++i) {
    if (i != 0 && i % 2 == 0) out.push_back(' ');
    out.push_back(hex_digit_char(digest[i] >> 4, HexCase::upper));
    out.push_back(hex_digit_char(digest[i] & 0x0F, HexCase::upper));
  }
  return out;
}

}  // namespace velmor
