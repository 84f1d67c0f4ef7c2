/*
 * Decodes form-encoded query strings. form_pairs splits on `&` and on the first `=`, and
 * form_decode turns `+` and percent escapes into raw bytes. utf8_lossy then replaces each
 * ill-formed UTF-8 stretch in those bytes with the replacement sequence, so malformed input never
 * rejects a request.
 */
#include "web/form.hpp"

namespace velmor::web {
namespace {

constexpr std::string_view kReplacement = "\xef\xbf\xbd";

// Value of one hex digit in either case, or -1, which form_decode uses to leave a malformed escape
// untouched.
int hex_value(char c) noexcept {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string form_decode(std::string_view text) {
  std::string bytes;
  bytes.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '+') {
      bytes += ' ';
    } else if (c == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
      bytes += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      i += 2;
    } else {
      bytes += c;
    }
  }
  return utf8_lossy(bytes);
}

// The length of the well-formed sequence at `i`, or 0 with `bad` set to the length of its maximal
// ill-formed prefix (at least 1).
std::size_t sequence_length(std::string_view s, std::size_t i, std::size_t& bad) noexcept {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char lead = byte(i);
  bad = 1;
  if (lead < 0x80) return 1;
  std::size_t length = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xbf;
  // Leads 0x80 to 0xC1 and 0xF5 to 0xFF fall to the else branch and are ill-formed alone with bad
  // = 1. The narrowed second-byte ranges for E0, ED, F0 and F4 reject overlong forms, surrogates
  // and values above U+10FFFF.
  if (lead >= 0xc2 && lead <= 0xdf) {
    length = 2;
  } else if (lead >= 0xe0 && lead <= 0xef) {
    length = 3;
    if (lead == 0xe0) low = 0xa0;
    if (lead == 0xed) high = 0x9f;
  } else if (lead >= 0xf0 && lead <= 0xf4) {
    length = 4;
    if (lead == 0xf0) low = 0x90;
    if (lead == 0xf4) high = 0x8f;
  } else {
    return 0;
  }
  for (std::size_t k = 1; k < length; ++k) {
    if (i + k >= s.size()) return 0;
    const unsigned char c = byte(i + k);
    const bool in_range = k == 1 ? (c >= low && c <= high) : (c >= 0x80 && c <= 0xbf);
    if (!in_range) return 0;
    // bad grows with each accepted continuation, so for E2 82 41 the first two bytes give one
    // replacement, and 41 is then read on its own.
    bad = k + 1;
  }
  return length;
}

}  // namespace

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    std::size_t bad = 0;
    // Each turn advances i by at least one, since bad is at least 1, so the loop ends on any
    // input.
    if (const std::size_t n = sequence_length(bytes, i, bad); n != 0) {
      out.append(bytes.substr(i, n));
      i += n;
    } else {
      out += kReplacement;
      i += bad;
    }
  }
  return out;
}

std::vector<std::pair<std::string, std::string>> form_pairs(std::string_view query) {
  std::vector<std::pair<std::string, std::string>> pairs;
  while (!query.empty()) {
    const auto amp = query.find('&');
    const std::string_view piece = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    // Empty pieces, as in `a=1&&b=2` or a trailing `&`, are skipped.
    if (piece.empty()) continue;
    const auto eq = piece.find('=');
    if (eq == std::string_view::npos) {
      // A piece without `=` yields its key with an empty value.
      pairs.emplace_back(form_decode(piece), std::string());
    } else {
      // Only the first `=` splits, so `a=b=c` gives key `a` and value `b=c`. Duplicate keys are
      // all kept, in order, for the caller to judge.
      pairs.emplace_back(form_decode(piece.substr(0, eq)), form_decode(piece.substr(eq + 1)));
    }
  }
  return pairs;
}

}  // namespace velmor::web
