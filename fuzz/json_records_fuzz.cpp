// The strict JSON record reader on each record the system reads: the first byte picks the record by
// its value modulo 4 (upload body, sealed plaintext, login, disclosure request; the seeds start with
// the digits "0" to "3"), the rest is the text.
//
// Besides memory faults, two things every outcome must satisfy: a text the reader accepts is JSON
// by an independent reader (nlohmann's), and so is none it refuses for its syntax, but for the two
// refusals below; and every error message ends with its place, " at line L column C".
#include <nlohmann/json.hpp>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <regex>
#include <span>
#include <string>
#include <string_view>

#include "records.hpp"
#include "service/login.hpp"
#include "service/reveal.hpp"

namespace {

using namespace velmor;

[[noreturn]] void defect(const char* what, std::string_view text, const JsonDecodeError* error = nullptr) {
  std::fprintf(stderr, "json_records_fuzz: %s\ntext: %.*s\n", what, static_cast<int>(text.size()), text.data());
  if (error != nullptr) std::fprintf(stderr, "error: [%s] %s\n", error->path.c_str(), error->message.c_str());
  std::abort();
}

// Whether nlohmann reads the text as JSON; nothing when it cannot tell: it stops at the first number
// beyond the range of a double, which JSON allows. It takes a NUL byte for the end of the text, which
// JSON does not: such a text is never JSON.
std::optional<bool> is_json(std::string_view text) {
  if (text.find('\0') != std::string_view::npos) return false;
  try {
    const nlohmann::json parsed = nlohmann::json::parse(text);
    return !parsed.is_discarded();
  } catch (const nlohmann::json::parse_error&) {
    return false;
  } catch (const nlohmann::json::out_of_range&) {
    return std::nullopt;
  }
}

template <class T>
void check(const Result<T, JsonDecodeError>& decoded, std::string_view text) {
  const std::optional<bool> json = is_json(text);
  if (decoded.ok()) {
    if (json == false) defect("a record read from a text that is not JSON", text);
    return;
  }
  const JsonDecodeError& error = decoded.error();
  static const std::regex kPlace(" at line [1-9][0-9]* column [1-9][0-9]*$");
  if (!std::regex_search(error.message, kPlace)) defect("an error message without its place", text, &error);
  if (error.kind == JsonDecodeError::Kind::Syntax) {
    if (!error.path.empty()) defect("a syntax error with a path", text, &error);
    // Two syntax errors may stand on JSON: nesting beyond the limit, and a record in array form with
    // more elements than fields ("trailing characters" at the first one too many).
    if (json == true && !error.message.starts_with("recursion limit exceeded") &&
        !error.message.starts_with("trailing characters")) {
      defect("a syntax error on a JSON text", text, &error);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  switch (data[0] % 4) {
    case 0: check(decode_escrow_submission(text), text); break;
    case 1: check(decode_escrow_secret(std::span<const std::uint8_t>(data + 1, size - 1)), text); break;
    case 2: check(service::decode_login_req(text), text); break;
    case 3: check(service::decode_reveal_req(text), text); break;
  }
  return 0;
}
