/*
 * Small helpers for reading header values as text: a byte scan for visible characters, a
 * first-value lookup gated by that scan, and trimming of blanks.
 */
#include "transport/header_text.hpp"

namespace velmor::transport {

bool is_visible_text(std::string_view value) noexcept {
  for (const char c : value) {
    const auto b = static_cast<unsigned char>(c);
    if (b != '\t' && (b < 32 || b > 126)) return false;
  }
  return true;
}

std::optional<std::string_view> first_header_text(const Fields& headers, std::string_view name) {
  const auto it = headers.find(name);
  if (it == headers.end()) return std::nullopt;
  const std::string_view value = it->value();
  if (!is_visible_text(value)) return std::nullopt;
  return value;
}

std::string_view trim_blanks(std::string_view text) noexcept {
  const auto first = text.find_first_not_of(" \t");
  // All blanks, or empty: the empty view, and last - first + 1 is never reached with npos.
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t");
  return text.substr(first, last - first + 1);
}

}  // namespace velmor::transport
