// verify_password on arbitrary PHC strings: the input's first line is the stored string, the rest
// the password. The seeds are strings libargon2 encoded for their passwords, so both answers occur.
//
// The parser is not reachable apart from the computation, and a string that parses runs Argon2 with
// the cost it names, or with the server's own (19 MiB, two passes) where it names none. To keep the
// fuzzer on the parsing, an input runs only when its string names a small memory cost ("m=", at most
// kMaxMemoryKib) and names passes ("t=") and lanes ("p=") only within kMaxPasses and kMaxLanes (the
// defaults, two passes and one lane, are cheap). The limits are checked on every "name=" that starts
// a field or follows a comma: in a string that parses, the parameters sit in one such field, and salt
// and hash are base64 without "=", so the check sees every value the parser could take, and more.
#include <charconv>
#include <cstdint>
#include <string_view>

#include "credentials/password.hpp"

namespace {

constexpr std::uint32_t kMaxMemoryKib = 64;
constexpr std::uint32_t kMaxPasses = 3;
constexpr std::uint32_t kMaxLanes = 4;

// Whether every decimal value that follows `name=` at the start of a field or parameter is within
// `limit`, and, when `required`, there is one.
bool every_value_within(std::string_view phc, std::string_view name, std::uint32_t limit, bool required) {
  bool found = false;
  for (std::size_t at = phc.find(name); at != std::string_view::npos; at = phc.find(name, at + 1)) {
    if (at == 0 || (phc[at - 1] != '$' && phc[at - 1] != ',')) continue;
    if (at + name.size() >= phc.size() || phc[at + name.size()] != '=') continue;
    std::string_view digits = phc.substr(at + name.size() + 1);
    digits = digits.substr(0, digits.find_first_not_of("0123456789"));
    std::uint64_t value = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (ec == std::errc::result_out_of_range || (ec == std::errc() && value > limit)) return false;
    (void)end;
    found = true;
  }
  return found || !required;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t line_end = input.find('\n');
  const std::string_view phc = input.substr(0, line_end);
  const std::string_view password =
      line_end == std::string_view::npos ? std::string_view() : input.substr(line_end + 1);
  if (!every_value_within(phc, "m", kMaxMemoryKib, true) || !every_value_within(phc, "t", kMaxPasses, false) ||
      !every_value_within(phc, "p", kMaxLanes, false)) {
    return 0;
  }
  (void)velmor::verify_password(password, phc);
  return 0;
}
