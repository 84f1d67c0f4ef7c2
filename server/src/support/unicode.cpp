/*
 * Lowercases by converting UTF-8 to an ICU string, mapping it under the root locale, and
 * converting back to UTF-8.
 */
#include "support/unicode.hpp"

#include <unicode/locid.h>
#include <unicode/unistr.h>

namespace velmor {

std::string unicode_lowercase(std::string_view utf8) {
  icu::UnicodeString text =
      icu::UnicodeString::fromUTF8(icu::StringPiece(utf8.data(), static_cast<int32_t>(utf8.size())));
  text.toLower(icu::Locale::getRoot());
  std::string out;
  text.toUTF8String(out);
  return out;
}

}  // namespace velmor
