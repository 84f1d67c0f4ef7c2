// Key texts and recovery keys: the whole input is one text given to each reader of keys.
//
// Each answer is held against a rule that can be checked without the code under test: a key text
// decodes only when its trimmed form is the canonical base64 of what it decoded to; a recovery key
// is the input's digits once tabs, spaces and hyphens are gone, exactly 48 of them; trimming leaves
// no white space at either end and takes nothing from the inside; a fingerprint has one shape.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "keys.hpp"

namespace {

using namespace velmor;

[[noreturn]] void defect(const char* what, std::string_view text) {
  std::fprintf(stderr, "keys_fuzz: %s\ntext: %.*s\n", what, static_cast<int>(text.size()), text.data());
  std::abort();
}

// The Unicode White_Space characters: U+0009..U+000D, U+0020, U+0085, U+00A0, U+1680, U+2000..U+200A,
// U+2028, U+2029, U+202F, U+205F, U+3000.
constexpr std::string_view kSpaces[] = {
    "\t",           "\n",           "\v",           "\f",           "\r",           " ",
    "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82",
    "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88",
    "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F",
    "\xE3\x80\x80",
};

std::size_t space_at_front(std::string_view text) {
  for (std::string_view space : kSpaces) {
    if (text.starts_with(space)) return space.size();
  }
  return 0;
}

bool ends_with_space(std::string_view text) {
  for (std::string_view space : kSpaces) {
    if (text.ends_with(space)) return true;
  }
  return false;
}

bool all_space(std::string_view text) {
  while (!text.empty()) {
    const std::size_t n = space_at_front(text);
    if (n == 0) return false;
    text.remove_prefix(n);
  }
  return true;
}

void check_trim(std::string_view text) {
  const std::string_view trimmed = trim_unicode_whitespace(text);
  if (trimmed.data() < text.data() || trimmed.data() + trimmed.size() > text.data() + text.size()) {
    defect("trimming left the text", text);
  }
  if (space_at_front(trimmed) != 0 || ends_with_space(trimmed)) {
    defect("white space left at an end of the trimmed text", text);
  }
  const auto head = static_cast<std::size_t>(trimmed.data() - text.data());
  if (!all_space(text.substr(0, head)) || !all_space(text.substr(head + trimmed.size()))) {
    defect("trimming took more than white space", text);
  }
}

void check_key_text(std::string_view text) {
  const auto decoded = decode_key_text(text);
  const auto public_key = decode_public_key(text);
  if (public_key.ok() != (decoded && decoded->size() == 32))
    defect("a public key that is not a 32-byte key text", text);
  if (!decoded) return;
  if (encode_base64(decoded->span()) != trim_unicode_whitespace(text)) {
    defect("a key text that is not the canonical form of its bytes", text);
  }
}

void check_recovery_key(std::string_view text) {
  std::string digits;
  bool only_digits_and_separators = true;
  for (char c : text) {
    if (c == '\t' || c == ' ' || c == '-') continue;
    if (c < '0' || c > '9') only_digits_and_separators = false;
    digits += c;
  }
  const bool expected = only_digits_and_separators && digits.size() == 48;
  const auto normalized = normalize_recovery_key(text);
  if (normalized.has_value() != expected) defect("recovery key accepted or refused against the rule", text);
  if (normalized && normalized->view() != digits) defect("recovery key normalised to other digits", text);
}

void check_fingerprint(std::string_view text) {
  const std::string print = key_fingerprint(text);
  bool shaped = print.size() == 39;
  for (std::size_t i = 0; shaped && i < print.size(); ++i) {
    const char c = print[i];
    shaped = i % 5 == 4 ? c == ' ' : (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F');
  }
  if (!shaped) defect("a fingerprint of the wrong shape", text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  check_trim(text);
  check_key_text(text);
  check_recovery_key(text);
  check_fingerprint(text);
  return 0;
}
