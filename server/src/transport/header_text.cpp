#include "transport/header_text.hpp"

namespace velmor::web {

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

}  // namespace velmor::web
