/*
 * Tests load_config on files written to a temporary directory. It covers unreadable paths,
 * defaults for absent keys, reading of every key and keys outside the root. It also covers the
 * wording and framing of the TOML reader's errors. Most cases build on kMinimal and compare either
 * the whole error message or just its last line.
 */
#include "config/config.hpp"

#include <gtest/gtest.h>

#include "helpers/process.hpp"

namespace velmor {
namespace {

using test::TempDir;

// Holds only private_key_file and enrollment_token_sha256, the two keys that have no default.
constexpr const char* kMinimal = "private_key_file = \"key.txt\"\nenrollment_token_sha256 = []\n";

// Each call writes and reads its file inside a fresh TempDir, so it sees only its own content.
AppResult<Config> load_text(const std::string& content) {
  TempDir dir;
  return load_config(dir.write("velmor-escrow.toml", content).string());
}

// The last line of a framed reader error is its message.
std::string last_line(const std::string& text) { return text.substr(text.rfind('\n') + 1); }

TEST(LoadConfig, UnreadableFilesNameThePathAndTheCause) {
  TempDir dir;
  const std::string missing = (dir / "absent.toml").string();
  // The explicit length of 8 keeps the embedded zero bytes, where the C-string constructor would
  // stop at the first one. The bytes are not UTF-8, so reading fails while decoding rather than
  // while opening.
  const std::string utf16 = dir.write("utf16.toml", std::string("\xFF\xFE"
                                                                "l\0i\0s\0",
                                                                8))
                                .string();
  const struct {
    std::string path;
    std::string cause;
  } cases[] = {
      {missing, "No such file or directory (os error 2)"},
      {utf16, "stream did not contain valid UTF-8"},
      {dir.path().string(), "Is a directory (os error 21)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const auto r = load_config(c.path);
    ASSERT_FALSE(r.ok());
    // The chain holds the context naming the path, then the cause reported by the operating system
    // or the decoder.
    EXPECT_EQ(r.error().chain(), (std::vector<std::string>{"lettura configurazione " + c.path, c.cause}));
  }
}

TEST(LoadConfig, AbsentKeysTakeTheirDefaults) {
  const auto r = load_text(kMinimal);
  ASSERT_TRUE(r.ok()) << r.error().report();
  EXPECT_EQ(r->listen, "127.0.0.1:8080");
  EXPECT_EQ(r->database, "velmor-escrow.db");
  EXPECT_EQ(r->private_key_file, "key.txt");
  EXPECT_TRUE(r->enrollment_token_sha256.empty());
  EXPECT_EQ(r->session_minutes, 30u);
  EXPECT_FALSE(r->trust_forwarded_for);
  EXPECT_TRUE(r->secure_cookies);
}

TEST(LoadConfig, EveryKeyIsRead) {
  const auto r = load_text(
      "\xEF\xBB\xBF"  // byte-order mark
      "listen = \"0.0.0.0:9000\"\ndatabase = \"data/e.db\"\nprivate_key_file = 'k'\n"
      "enrollment_token_sha256 = [\"ABC\", \"not hex\", \"ABC\"]\nsession_minutes = 9223372036854775807\n"
      "trust_forwarded_for = true\nsecure_cookies = false\nunknown = { a = 1 }\n");
  ASSERT_TRUE(r.ok()) << r.error().report();
  EXPECT_EQ(r->listen, "0.0.0.0:9000");
  EXPECT_EQ(r->database, "data/e.db");
  EXPECT_EQ(r->private_key_file, "k");
  EXPECT_EQ(r->enrollment_token_sha256, (std::vector<std::string>{"ABC", "not hex", "ABC"}));
  // The largest signed 64-bit value is read intact into session_minutes.
  EXPECT_EQ(r->session_minutes, 9223372036854775807u);
  EXPECT_TRUE(r->trust_forwarded_for);
  EXPECT_FALSE(r->secure_cookies);
}

TEST(LoadConfig, KeysElsewhereThanTheRootOrInOtherCaseAreIgnored) {
  // Only exact root keys count. `Listen` differs in case, and the keys under [server] and [[more]]
  // belong to tables, so listen and database keep their defaults. The root's session_minutes = 0
  // is still taken.
  const auto r = load_text(std::string(kMinimal) +
                           "Listen = \"x\"\nsession_minutes = 0\n[server]\nlisten = \"y\"\n"
                           "[[more]]\ndatabase = \"z\"\n");
  ASSERT_TRUE(r.ok()) << r.error().report();
  EXPECT_EQ(r->listen, "127.0.0.1:8080");
  EXPECT_EQ(r->database, "velmor-escrow.db");
  EXPECT_EQ(r->session_minutes, 0u);
}

// The cases pin the order of checks: the first bad value in document order wins, and a bad value
// wins over a missing key. A missing private_key_file is reported before missing tokens.
TEST(LoadConfig, RecordErrorsUseTheReadersWords) {
  const struct {
    const char* name;
    std::string content;
    std::string message;
  } cases[] = {
      {"empty file", "", "missing field `private_key_file`"},
      {"only unknown keys", "other = 1\n", "missing field `private_key_file`"},
      {"private key checked first", "session_minutes = 1\n", "missing field `private_key_file`"},
      {"no tokens", "database = \"d\"\nprivate_key_file = \"k\"\n", "missing field `enrollment_token_sha256`"},
      {"negative minutes", std::string(kMinimal) + "session_minutes = -1\n",
       "invalid value: integer `-1`, expected u64"},
      {"boolean minutes", std::string(kMinimal) + "session_minutes = true\n",
       "invalid type: boolean `true`, expected u64"},
      {"float minutes", std::string(kMinimal) + "session_minutes = 2.0\n",
       "invalid type: floating point `2.0`, expected u64"},
      {"tokens as text", "private_key_file = \"k\"\nenrollment_token_sha256 = \"abc\"\n",
       "invalid type: string \"abc\", expected a sequence"},
      {"token as number", "private_key_file = \"k\"\nenrollment_token_sha256 = [\"a\", 5]\n",
       "invalid type: integer `5`, expected a string"},
      {"cookies as text", std::string(kMinimal) + "secure_cookies = \"false\"\n",
       "invalid type: string \"false\", expected a boolean"},
      {"listen as table", std::string(kMinimal) + "[listen]\nport = 1\n", "invalid type: map, expected a string"},
      {"database as number", std::string(kMinimal) + "database = 5\n",
       "invalid type: integer `5`, expected path string"},
      {"text escaped", std::string(kMinimal) + "trust_forwarded_for = \"a\\\"b\\n\"\n",
       "invalid type: string \"a\\\"b\\n\", expected a boolean"},
      {"first bad key in document order wins", "secure_cookies = 1\nlisten = 2\n",
       "invalid type: integer `1`, expected a boolean"},
      {"bad value before missing key", "listen = 2\n", "invalid type: integer `2`, expected a string"},
      {"duplicate root key", std::string(kMinimal) + "listen = \"a\"\nlisten = \"b\"\n",
       "duplicate key `listen` in document root"},
      {"duplicate quoted root key", "\"a b\" = 1\n  'a b' = 2\n", "duplicate key `a b` in document root"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = load_text(c.content);
    ASSERT_FALSE(r.ok());
    // Unlike the unreadable-file errors, these carry no context frame, so the chain has exactly
    // one entry.
    EXPECT_EQ(r.error().chain().size(), 1u);
    // Messages arrive framed with their place, so only the last line is compared.
    EXPECT_EQ(last_line(r.error().message()), c.message);
  }
}

// Columns are 1-based and count a tab as one column. The marker line copies the tab so the carets
// line up, and the carets span the whole value or the whole quoted key.
TEST(LoadConfig, ReaderErrorsAreFramedWithTheirPlace) {
  const struct {
    const char* name;
    std::string content;
    std::string message;
  } cases[] = {
      {"invalid type marks the value",
       "private_key_file = \"k\"\nenrollment_token_sha256 = []\nsecure_cookies = \"no\"\n",
       "TOML parse error at line 3, column 18\n"
       "  |\n"
       "3 | secure_cookies = \"no\"\n"
       "  |                  ^^^^\n"
       "invalid type: string \"no\", expected a boolean"},
      {"duplicate marks the key", "a = 1\n\"è\" = 2\n\t\"è\" = 3\n",
       "TOML parse error at line 3, column 2\n"
       "  |\n"
       "3 | \t\"è\" = 3\n"
       "  | \t^^^\n"
       "duplicate key `è` in document root"},
      {"syntax error", "listen = \n",
       "TOML parse error at line 1, column 10\n"
       "  |\n"
       "1 | listen = \n"
       "  |          ^\n"
       "Error while parsing key-value pair: expected value, saw '\\n'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = load_text(c.content);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(), c.message);
  }
}

TEST(LoadConfig, RepeatedKeysOutsideTheRootKeepTheReadersMessage) {
  // Duplicates inside a table, a dotted key or an inline table keep the reader's own message
  // rather than the root wording. They are still framed with a place.
  for (const std::string content : {"[t]\nx = 1\nx = 2\n", "a.b = 1\na.b = 2\n", "t = { x = 1, x = 2 }\n"}) {
    SCOPED_TRACE(content);
    const auto r = load_text(content);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message().find("document root"), std::string::npos);
    EXPECT_NE(r.error().message().find("TOML parse error at line"), std::string::npos);
  }
}

}  // namespace
}  // namespace velmor
