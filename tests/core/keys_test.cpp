/*
 * Tests the key text helpers: base64 decoding that trims Unicode white space only at the ends and
 * takes only canonical padded standard text, trimming on its own, encoding, 32-byte public keys,
 * recovery keys normalized from grouped digits, and fingerprints of the decoded bytes. The two
 * helpers copy a SecretBuffer's view into a std::string so optional results compare directly.
 */
#include "keys.hpp"

#include <gtest/gtest.h>

#include <sodium.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmor {
namespace {

// nullopt means refused, which stays apart from an accepted text that decodes to zero bytes.
std::optional<std::string> decoded(std::string_view text) {
  std::optional<SecretBuffer> bytes = decode_key_text(text);
  if (!bytes) return std::nullopt;
  return std::string(bytes->view());
}

std::optional<std::string> normalized(std::string_view text) {
  std::optional<SecretBuffer> key = normalize_recovery_key(text);
  if (!key) return std::nullopt;
  return std::string(key->view());
}

// Every Unicode White_Space character, in UTF-8.
const std::vector<std::string> kWhiteSpace = {"\t",     "\n",     "\v",     "\f",     "\r",     " ",      "\u0085",
                                              "\u00A0", "\u1680", "\u2000", "\u2001", "\u2002", "\u2003", "\u2004",
                                              "\u2005", "\u2006", "\u2007", "\u2008", "\u2009", "\u200A", "\u2028",
                                              "\u2029", "\u202F", "\u205F", "\u3000"};

// Trimming happens first, so blank text decodes to nothing. White space, a line break or any byte
// outside the standard alphabet left between digits refuses the whole text. Padding must complete
// the last group of four, come only at the end, and leave no unused bits set.
TEST(KeyText, DecodesOnlyCanonicalPaddedBase64) {
  const struct {
    std::string text;
    std::optional<std::string> bytes;
  } cases[] = {
      {"  QUJD\n", "ABC"},
      {"QUI=", "AB"},
      {"QQ==", "A"},
      {"QUJDRA==", "ABCD"},
      {"", ""},
      {" \t\r\n", ""},
      {"\u3000QUJD\u0085", "ABC"},
      {"QU JD", std::nullopt},       // white space inside
      {"QUJD\nQUJD", std::nullopt},  // line break inside
      {"QUJ", std::nullopt},         // padding missing
      {"QUJDQQ", std::nullopt},
      {"QUJDQQ=", std::nullopt},
      {"QUJ=", std::nullopt},  // leftover bits set
      {"QR==", std::nullopt},
      {"QUJD=", std::nullopt},     // stray padding
      {"QQ==QUJD", std::nullopt},  // padding in the middle
      {"Q===", std::nullopt},
      {"====", std::nullopt},
      {"-_8=", std::nullopt},  // URL-safe alphabet
      {"QUJD!", std::nullopt},
      {std::string("QUJD\0", 5), std::nullopt},
      {"\u200BQUJD", std::nullopt},  // zero-width space is not White_Space
      {"\uFEFFQUJD", std::nullopt},
      {"QUJD\u180E", std::nullopt},
      {"QU\u00E9", std::nullopt},  // bytes above 0x7F where base64 digits belong
      {"\u00E9\u00E9QUJD", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(decoded(c.text), c.bytes);
  }
}

TEST(KeyText, TrimsEveryWhiteSpaceCharacterAtBothEnds) {
  for (const std::string& ws : kWhiteSpace) {
    SCOPED_TRACE(ws);
    // Repeated white space is removed at the front as well as the back, while the space inside a b
    // stays.
    EXPECT_EQ(trim_unicode_whitespace(ws + ws + "a b" + ws), "a b");
    EXPECT_EQ(decoded(ws + "QUJD" + ws + ws), "ABC");
  }
  // A lone lead byte of a White_Space encoding is not white space.
  EXPECT_EQ(trim_unicode_whitespace("\xE2\x80"), "\xE2\x80");
}

TEST(KeyText, EncodesStandardPaddedBase64) {
  const struct {
    std::string bytes;
    std::string text;
  } cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {"\xFB\xFF", "+/8="},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // encode_base64 takes a span of bytes, so the string's characters are viewed as uint8_t; each
    // case is then decoded back to its bytes.
    const auto* p = reinterpret_cast<const std::uint8_t*>(c.bytes.data());
    EXPECT_EQ(encode_base64({p, c.bytes.size()}), c.text);
    EXPECT_EQ(encode_secret_base64({p, c.bytes.size()}).view(), c.text);
    EXPECT_EQ(decoded(c.text), c.bytes);
  }
}

TEST(DecodePublicKey, AcceptsExactlyThirtyTwoBytes) {
  const std::vector<std::uint8_t> zeros(33, 0);
  const std::string k31 = encode_base64({zeros.data(), 31});
  const std::string k32 = encode_base64({zeros.data(), 32});
  const std::string k33 = encode_base64({zeros.data(), 33});

  // White space around the key is trimmed before its length is checked.
  const auto ok = decode_public_key(" " + k32 + "\n");
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(*ok, (std::array<std::uint8_t, 32>{}));

  // The failing texts are 31 and 33 bytes, empty text, the 32-byte text cut to 43 characters so
  // that its one padding character is lost, and text outside base64; each gives BadPublicKey.
  for (const std::string& text : {k31, k33, std::string(), k32.substr(0, 43), std::string("not a key")}) {
    SCOPED_TRACE(text);
    const auto bad = decode_public_key(text);
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error(), SealError::BadPublicKey);
  }
}

TEST(RecoveryKey, NormalizesGroupingAndRefusesAnythingElse) {
  // 48 digits; one fewer or one more is refused.
  const std::string digits = "123456789012345678901234567890123456789012345678";
  // Hyphens, spaces and tabs may group the digits anywhere, even at both ends, but a line break, a
  // no-break space, an en dash or a digit from another script is refused.
  const struct {
    std::string text;
    bool accepted;
  } cases[] = {
      {digits, true},
      {"123456-789012-345678-901234-567890-123456-789012-345678", true},
      {" \t-1234 5678\t9012-3456 7890 1234 5678 9012 3456 7890 1234 5678- \t", true},
      {"1-2-3-4-5-6-7-8-9-0-1-2-3-4-5-6-7-8-9-0-1-2-3-4-5-6-7-8-9-0-1-2-3-4-5-6-7-8-9-0-1-2-3-4-5-6-7-8", true},
      {digits.substr(0, 47), false},
      {digits + "9", false},
      {digits.substr(0, 47) + "a", false},
      {"", false},
      {" - \t", false},
      {digits.substr(0, 24) + "\n" + digits.substr(24), false},
      {digits + "\n", false},
      {digits.substr(0, 24) + "\u00A0" + digits.substr(24), false},  // no-break space
      {digits.substr(0, 24) + "\u2013" + digits.substr(24), false},  // en dash
      {digits.substr(0, 47) + "\uFF10", false},                      // full-width zero
      {digits.substr(0, 47) + "\u0660", false},                      // Arabic-Indic zero
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(normalized(c.text), c.accepted ? std::optional<std::string>(digits) : std::nullopt);
  }
}

TEST(KeyFingerprint, HashesTheDecodedBytes) {
  // Refused and empty texts share one fingerprint rather than failing, so a fingerprint alone does
  // not show that a key decoded.
  const std::string empty = "E3B0 C442 98FC 1C14 9AFB F4C8 996F B924";
  const struct {
    std::string text;
    std::string fingerprint;
  } cases[] = {
      {"YWJj", "BA78 16BF 8F01 CFEA 4141 40DE 5DAE 2223"},
      {"\u2003 YWJj\r\n", "BA78 16BF 8F01 CFEA 4141 40DE 5DAE 2223"},
      {"", empty},
      {"YWJ", empty},
      {"not base64!", empty},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(key_fingerprint(c.text), c.fingerprint);
  }
}

TEST(KeyFingerprint, IsAlwaysEightGroupsOfUppercaseHex) {
  for (int i = 0; i < 16; ++i) {
    std::array<std::uint8_t, 32> key{};
    randombytes_buf(key.data(), key.size());
    const std::string fp = key_fingerprint(encode_base64(key));
    SCOPED_TRACE(fp);
    // Eight groups of four hex digits with seven spaces between them: 8 × 4 + 7 = 39.
    ASSERT_EQ(fp.size(), 39u);
    for (std::size_t j = 0; j < fp.size(); ++j) {
      // Each group of four is followed by a space, so positions 4, 9, 14 and so on are spaces;
      // every other character is an uppercase hex digit.
      if (j % 5 == 4) {
        EXPECT_EQ(fp[j], ' ');
      } else {
        EXPECT_TRUE((fp[j] >= '0' && fp[j] <= '9') || (fp[j] >= 'A' && fp[j] <= 'F'));
      }
    }
  }
}

}  // namespace
}  // namespace velmor
