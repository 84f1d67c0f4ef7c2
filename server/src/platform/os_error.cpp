/*
 * Turns errno values into readable text.
 */
#include "platform/os_error.hpp"

#include <cerrno>
#include <cstring>

namespace velmor {

std::string os_error_text(int code) {
  char buf[256];
  const char* text = strerror_r(code, buf, sizeof buf);  // GNU variant: may return a static text
  std::string out(text);
  // Trailing whitespace is dropped so the suffix follows the message directly, as in "No such file
  // or directory (os error 2)".
  while (!out.empty() && (out.back() == ' ' || out.back() == '\n' || out.back() == '\r' || out.back() == '\t')) {
    out.pop_back();
  }
  out += " (os error " + std::to_string(code) + ")";
  return out;
}

int last_os_error() noexcept { return errno; }

}  // namespace velmor
