// The session cookie as requests carry it and as the login and the logout write it.
#include "service/session_cookie.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace velmor::service {
namespace {

using Headers = std::vector<std::pair<std::string, std::string>>;

// Inserts the pairs in order, so two Cookie headers stay separate entries in the given order; the
// last two cases of the table depend on that.
Fields fields_of(const Headers& headers) {
  Fields fields;
  for (const auto& [name, value] : headers) fields.insert(name, value);
  return fields;
}

// The cases pin the parse: only the first Cookie header counts, whatever the case of its name;
// pieces split on semicolons and are trimmed of blanks and tabs; the name must match exactly, in
// lower case, with nothing between it and the equals sign; the value comes back raw, with quotes
// and inner blanks kept; the first match wins even when empty; and a byte above 127 anywhere in
// the header gives no cookie.
TEST(SessionCookie, FirstMatchingPieceOfFirstVisibleHeader) {
  struct Case {
    const char* name;
    Headers headers;
    std::optional<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"no cookie", {}, std::nullopt},
      {"first of several", {{"Cookie", "theme=dark; velmor_session=abc; velmor_session=def"}}, "abc"},
      {"empty value", {{"Cookie", "velmor_session="}}, ""},
      {"empty value wins over a later one", {{"Cookie", "velmor_session=; velmor_session=x"}}, ""},
      {"name in capitals", {{"Cookie", "VELMOR_SESSION=abc"}}, std::nullopt},
      {"blank before =", {{"Cookie", "velmor_session =abc"}}, std::nullopt},
      {"longer name", {{"Cookie", "velmor_sessionx=abc"}}, std::nullopt},
      {"inner blank kept", {{"Cookie", "velmor_session=a b"}}, "a b"},
      {"piece trimmed", {{"Cookie", "a=1;\t velmor_session=tok \t; b=2"}}, "tok"},
      {"quotes kept", {{"Cookie", "velmor_session=\"q%20\""}}, "\"q%20\""},
      {"no semicolon before", {{"Cookie", "a=1 velmor_session=abc"}}, std::nullopt},
      {"empty header", {{"Cookie", ""}}, std::nullopt},
      {"byte above 127 elsewhere", {{"Cookie", "velmor_session=abc; x=\xc3\xa9"}}, std::nullopt},
      {"second header ignored", {{"Cookie", "theme=dark"}, {"Cookie", "velmor_session=abc"}}, std::nullopt},
      {"first header used", {{"cookie", "velmor_session=one"}, {"Cookie", "velmor_session=two"}}, "one"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(session_cookie(fields_of(c.headers)), c.expected);
  }
}

TEST(SessionCookie, TheLoginSetsItAndTheLogoutClearsItNeverSecure) {
  const std::string token(64, 'e');
  Response res;
  // Without the secure flag the attributes end at Path=/; with it, Secure is appended last.
  set_session_cookie(res, token, false);
  EXPECT_EQ(res[http::field::set_cookie], "velmor_session=" + token + "; HttpOnly; SameSite=Strict; Path=/");
  set_session_cookie(res, token, true);
  EXPECT_EQ(res[http::field::set_cookie], "velmor_session=" + token + "; HttpOnly; SameSite=Strict; Path=/; Secure");
  // The second call replaced the header instead of adding another, so the response carries a
  // single Set-Cookie.
  EXPECT_EQ(res.count(http::field::set_cookie), 1u);

  Response out;
  // Clearing writes an empty value with Max-Age=0 and the same Path, which tells the browser to
  // drop the stored cookie.
  clear_session_cookie(out);
  EXPECT_EQ(out[http::field::set_cookie], "velmor_session=; HttpOnly; SameSite=Strict; Path=/; Max-Age=0");

  // What the login writes, the next request reads back.
  EXPECT_EQ(session_cookie(fields_of({{"Cookie", "velmor_session=" + token}})), token);
}

}  // namespace
}  // namespace velmor::service
