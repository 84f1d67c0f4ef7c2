/*
 * Finds the session token in the Cookie header text by scanning its semicolon-separated pairs.
 */
#include "service/request.hpp"

#include "transport/header_text.hpp"

namespace velmor::web {

std::optional<std::string> session_cookie(const Fields& headers) {
  const auto value = first_header_text(headers, "cookie");
  if (!value) return std::nullopt;

  std::string prefix(SESSION_COOKIE);
  prefix += '=';
  std::string_view rest = *value;
  while (true) {
    const auto semicolon = rest.find(';');
    const std::string_view piece = trim_blanks(rest.substr(0, semicolon));
    // Trimming lets " name=v" match. The first matching pair wins, and its value may be empty.
    if (piece.starts_with(prefix)) return std::string(piece.substr(prefix.size()));
    if (semicolon == std::string_view::npos) return std::nullopt;
    rest.remove_prefix(semicolon + 1);
  }
}

}  // namespace velmor::web
