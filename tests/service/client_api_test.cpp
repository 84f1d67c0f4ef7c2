/*
 * Checks three client API helpers against built inputs, table case by case. bearer_token reads the
 * token after an exact "Bearer " prefix in the first Authorization line. digest_listed looks a
 * digest up in a list of configured strings. The health handler gives a fixed JSON reply.
 */
#include "service/client_api.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace velmor::service {
namespace {

using Headers = std::vector<std::pair<std::string, std::string>>;

TEST(BearerToken, OnlyExactPrefixOfFirstVisibleAuthorization) {
  struct Case {
    const char* name;
    Headers headers;
    std::string expected;
  };
  // Only the first Authorization line is read, its name matched in any case. Everything after the
  // single space is kept verbatim, a second space or inner TAB included. A byte above 127 or DEL
  // yields empty text rather than a partial token. A refused first line is never followed by a
  // look at the second.
  const std::vector<Case> cases = {
      {"absent", {}, ""},
      {"plain", {{"Authorization", "Bearer abc"}}, "abc"},
      {"second space kept", {{"Authorization", "Bearer  abc"}}, " abc"},
      {"TAB inside kept", {{"Authorization", "Bearer a\tb"}}, "a\tb"},
      {"prefix alone", {{"Authorization", "Bearer "}}, ""},
      {"prefix without space", {{"Authorization", "Bearer"}}, ""},
      {"prefix glued to token", {{"Authorization", "Bearerabc"}}, ""},
      {"lower-case prefix", {{"Authorization", "bearer abc"}}, ""},
      {"other scheme", {{"Authorization", "Basic abc"}}, ""},
      {"TAB instead of space", {{"Authorization", "Bearer\tabc"}}, ""},
      {"UTF-8 letter", {{"Authorization", "Bearer abc\xc3\xa9"}}, ""},
      {"DEL", {{"Authorization", "Bearer abc\x7f"}}, ""},
      {"second header ignored", {{"authorization", "Bearer one"}, {"Authorization", "Bearer two"}}, "one"},
      {"invalid first hides a valid second", {{"Authorization", "Basic x"}, {"Authorization", "Bearer two"}}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fields fields;
    for (const auto& [name, value] : c.headers) fields.insert(name, value);
    EXPECT_EQ(bearer_token(fields), c.expected);
  }
}

// first_differs and last_differs each change one end, so a match must compare all 64 bytes;
// entries are compared as stored, with no case folding.
TEST(DigestListed, MatchesOnlyEntriesOfEqualLengthAndContent) {
  const std::string digest(64, 'a');
  std::string last_differs = digest;
  last_differs.back() = 'b';
  std::string first_differs = digest;
  first_differs.front() = 'b';

  struct Case {
    const char* name;
    std::vector<std::string> list;
    bool expected;
  };
  const std::vector<Case> cases = {
      {"empty list", {}, false},
      {"only entry", {digest}, true},
      {"later entry", {first_differs, "short", digest}, true},
      {"last byte differs", {last_differs}, false},
      {"first byte differs", {first_differs}, false},
      {"prefix of the digest", {digest.substr(0, 63)}, false},
      {"digest with a suffix", {digest + "a"}, false},
      {"upper case left as configured", {std::string(64, 'A')}, false},
      {"duplicates", {digest, digest}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(digest_listed(digest, c.list), c.expected);
  }
}

TEST(Health, AnswersStatusOkAsJson) {
  const Fields fields;
  // Built with an empty peer and no headers, so the request carries nothing the answer could
  // depend on.
  const Response res = handle_health(PeerRequest{{}, fields});
  EXPECT_EQ(res.result_int(), 200);
  EXPECT_EQ(res[http::field::content_type], "application/json");
  EXPECT_EQ(res.body(), R"({"status":"ok"})");
}

}  // namespace
}  // namespace velmor::service
