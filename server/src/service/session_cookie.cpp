/*
 * Reads the session token out of a Cookie header and builds the Set-Cookie values. One helper
 * joins the name, the token and the fixed attributes, so opening and clearing share one layout.
 */
#include "service/session_cookie.hpp"

#include "transport/header_text.hpp"

namespace velmor::service {
namespace {

constexpr std::string_view kAttributes = "; HttpOnly; SameSite=Strict; Path=/";
constexpr std::string_view kSecure = "; Secure";
constexpr std::string_view kExpired = "; Max-Age=0";

std::string cookie_value(std::string_view token, std::string_view last_attribute) {
  std::string value;
  // Reserves the exact final length: the name, the '=', the token, the fixed attributes and the
  // last attribute.
  value.reserve(SESSION_COOKIE.size() + 1 + token.size() + kAttributes.size() + last_attribute.size());
  value += SESSION_COOKIE;
  value += '=';
  value += token;
  value += kAttributes;
  value += last_attribute;
  return value;
}

}  // namespace

std::optional<std::string> session_cookie(const Fields& headers) {
  const auto value = transport::first_header_text(headers, "cookie");
  if (!value) return std::nullopt;

  std::string_view rest = *value;
  while (true) {
    const auto semicolon = rest.find(';');
    // Each piece between semicolons is trimmed of blanks, so the space that usually follows a
    // semicolon does not hide the name.
    const std::string_view piece = transport::trim_blanks(rest.substr(0, semicolon));
    // Testing for '=' right after the name keeps a longer name such as "velmor_sessionx=…" from
    // matching.
    if (piece.starts_with(SESSION_COOKIE) && piece.substr(SESSION_COOKIE.size()).starts_with('=')) {
      return std::string(piece.substr(SESSION_COOKIE.size() + 1));
    }
    // This test comes after the piece test, so the last piece is still examined.
    if (semicolon == std::string_view::npos) return std::nullopt;
    rest.remove_prefix(semicolon + 1);
  }
}

void set_session_cookie(Response& res, std::string_view token, bool secure) {
  res.set(http::field::set_cookie, cookie_value(token, secure ? kSecure : std::string_view()));
}

// Yields "velmor_session=; HttpOnly; SameSite=Strict; Path=/; Max-Age=0".
void clear_session_cookie(Response& res) { res.set(http::field::set_cookie, cookie_value("", kExpired)); }

}  // namespace velmor::service
