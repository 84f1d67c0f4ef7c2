// Reading and writing volume identifiers. The reader checks characters first, then the grouping, so
// that its reason names the first thing a person would have to fix.
#include "uuid.hpp"

#include <algorithm>
#include <cstddef>

#include "hex_digit.hpp"

namespace velmor {
namespace {

constexpr std::string_view kUrnPrefix = "urn:uuid:";
constexpr std::size_t kGroupLengths[5] = {8, 4, 4, 4, 12};

bool has_urn_prefix(std::string_view text) noexcept {
  if (text.size() < kUrnPrefix.size()) return false;
  for (std::size_t i = 0; i < kUrnPrefix.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != kUrnPrefix[i]) return false;
  }
  return true;
}

// Length in bytes of the UTF-8 sequence that starts with `lead`, so that a reason can quote a whole
// character; anything that is not a lead byte counts as one.
std::size_t utf8_length(unsigned char lead) noexcept {
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  if (lead >= 0xE0) return lead <= 0xEF ? 3 : 1;
  if (lead >= 0xC2) return 2;
  return 1;
}

// 1-based position of byte `offset` counted in characters.
std::size_t char_position(std::string_view text, std::size_t offset) noexcept {
  std::size_t position = 1;
  for (std::size_t i = 0; i < offset; ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) ++position;
  }
  return position;
}

std::string invalid_character(std::string_view text, std::size_t offset) {
  const std::size_t n = std::min(utf8_length(static_cast<unsigned char>(text[offset])), text.size() - offset);
  std::string reason =
      "invalid character: expected an optional prefix of `urn:uuid:` followed by [0-9a-fA-F-], found `";
  reason.append(text.substr(offset, n));
  reason += "` at ";
  reason += std::to_string(char_position(text, offset));
  return reason;
}

}  // namespace

std::string uuid_to_string(const Uuid& id) {
  std::string text;
  text.reserve(36);
  for (std::size_t i = 0; i < id.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) text += '-';
    text += hex_digit_char(id[i] >> 4);
    text += hex_digit_char(id[i] & 0x0F);
  }
  return text;
}

Result<Uuid, std::string> parse_uuid(std::string_view text) {
  // The wrapped forms only ever hold the hyphenated form; `offset` keeps positions relative to the
  // whole text.
  std::string_view body = text;
  std::size_t offset = 0;
  bool wrapped = false;
  if (has_urn_prefix(text)) {
    body = text.substr(kUrnPrefix.size());
    offset = kUrnPrefix.size();
    wrapped = true;
  } else if (text.size() >= 2 && text.front() == '{' && text.back() == '}') {
    body = text.substr(1, text.size() - 2);
    offset = 1;
    wrapped = true;
  }

  std::size_t groups = 1;
  for (std::size_t i = 0; i < body.size(); ++i) {
    if (body[i] == '-') {
      ++groups;
    } else if (hex_digit_value(body[i]) < 0) {
      return err(invalid_character(text, offset + i));
    }
  }

  Uuid id{};
  std::size_t nibble = 0;
  auto put = [&](char c) {
    const auto v = static_cast<std::uint8_t>(hex_digit_value(c));
    id[nibble / 2] = static_cast<std::uint8_t>(nibble % 2 == 0 ? v << 4 : id[nibble / 2] | v);
    ++nibble;
  };

  if (groups == 1 && !wrapped) {
    if (body.size() != 32) {
      return err("invalid length: expected length 32 for simple format, found " + std::to_string(body.size()));
    }
    for (char c : body) put(c);
    return id;
  }
  if (groups != 5) {
    return err("invalid group count: expected 5, found " + std::to_string(groups));
  }
  std::size_t group = 0;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= body.size(); ++i) {
    if (i < body.size() && body[i] != '-') continue;
    const std::size_t length = i - start;
    if (length != kGroupLengths[group]) {
      return err("invalid group length in group " + std::to_string(group + 1) + ": expected " +
                 std::to_string(kGroupLengths[group]) + ", found " + std::to_string(length));
    }
    ++group;
    start = i + 1;
  }
  for (char c : body) {
    if (c != '-') put(c);
  }
  return id;
}

}  // namespace velmor
