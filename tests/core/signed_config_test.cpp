/*
 * Checks sign_config, which signs a configuration text, an organization and an issue time with an
 * Ed25519 seed given as base64, and checks the pretty JSON package SignedConfig writes. Signatures
 * are verified against a message that rebuild_message builds independently of the signer: four
 * fields, each an 8-byte big-endian length, then the bytes, then a zero. The tests also pin the
 * exact package for a fixed seed, deterministic signing, the refusal of malformed keys, JSON
 * escaping and the ProvisionError texts.
 */
#include "provision/signed_config.hpp"

#include <gtest/gtest.h>

#include <sodium.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace velmor {
namespace {

// RFC 8032, section 7.1, TEST 1: seed and public key.
constexpr std::array<std::uint8_t, 32> kSeed = {0x9d, 0x61, 0xb1, 0x9d, 0xef, 0xfd, 0x5a, 0x60, 0xba, 0x84, 0x4a,
                                                0xf4, 0x92, 0xec, 0x2c, 0xc4, 0x44, 0x49, 0xc5, 0x69, 0x7b, 0x32,
                                                0x69, 0x19, 0x70, 0x3b, 0xac, 0x03, 0x1c, 0xae, 0x7f, 0x60};
constexpr std::array<std::uint8_t, 32> kPublic = {0xd7, 0x5a, 0x98, 0x01, 0x82, 0xb1, 0x0a, 0xb7, 0xd5, 0x4b, 0xfe,
                                                  0xd3, 0xc9, 0x64, 0x07, 0x3a, 0x0e, 0xe1, 0x72, 0xf3, 0xda, 0xa6,
                                                  0x23, 0x25, 0xaf, 0x02, 0x1a, 0x68, 0xf7, 0x07, 0x51, 0x1a};
// The seed and public key as padded standard base64; sign_config takes the first and must write
// the second as signer.
const std::string kSeedText = "nWGxne/9WmC6hEr0kuwsxERJxWl7MmkZcDusAxyuf2A=";
const std::string kPublicText = "11qYAYKxCrfVS/7TyWQHOg7hcvPapiMlrwIaaPcHURo=";

// The signed message as clients rebuild it, written independently of the signer.
std::vector<std::uint8_t> rebuild_message(std::uint64_t issued, const std::string& org, const std::string& config) {
  std::vector<std::uint8_t> m;
  // Fields in signing order: the format name, the issue time as decimal text, the organization,
  // then the config.
  for (const std::string& field : {std::string("velmor-config/1"), std::to_string(issued), org, config}) {
    // The length goes first as 8 bytes, most significant first; the 15-byte format name, for
    // example, gives seven zero bytes and then 15.
    for (int i = 7; i >= 0; --i)
      m.push_back(static_cast<std::uint8_t>(static_cast<std::uint64_t>(field.size()) >> (8 * i)));
    m.insert(m.end(), field.begin(), field.end());
    // The zero after each field is in addition to the length prefix.
    m.push_back(0);
  }
  return m;
}

// Decodes padded standard base64; a decode failure is recorded through EXPECT_EQ.
std::vector<std::uint8_t> b64_decode(const std::string& text) {
  std::vector<std::uint8_t> out(text.size());
  std::size_t len = 0;
  EXPECT_EQ(sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &len, nullptr,
                              sodium_base64_VARIANT_ORIGINAL),
            0);
  out.resize(len);
  return out;
}

// Verifies with the signer key that the package carries, so a pass shows that the signature covers
// the fields as rebuilt.
bool verifies(const SignedConfig& sc) {
  const auto sig = b64_decode(sc.signature);
  const auto pk = b64_decode(sc.signer);
  if (sig.size() != crypto_sign_BYTES || pk.size() != crypto_sign_PUBLICKEYBYTES) return false;
  const auto m = rebuild_message(sc.issued_unix, sc.organization, sc.config);
  return crypto_sign_verify_detached(sig.data(), m.data(), m.size(), pk.data()) == 0;
}

TEST(SigningPublicKey, MatchesTheRfc8032Vector) { EXPECT_EQ(signing_public_key(kSeed), kPublic); }

// A fixed seed and deterministic Ed25519 make the whole package a constant, signature included.
// The fields come in this order, indented by two spaces, with no final newline.
TEST(SignConfig, PackageFileMatchesTheLayoutByteForByte) {
  const std::string config = "server_url = \"https://escrow.esempio.it\"\nenrollment_token = \"tok\"\n";
  auto signed_config = sign_config(config, "Città S.p.A.", 1700000000, kSeedText);
  ASSERT_TRUE(signed_config.ok());
  EXPECT_EQ(signed_config->to_pretty_json(),
            "{\n"
            "  \"format\": \"velmor-config/1\",\n"
            "  \"issued_unix\": 1700000000,\n"
            "  \"organization\": \"Città S.p.A.\",\n"
            "  \"config\": \"server_url = \\\"https://escrow.esempio.it\\\"\\nenrollment_token = \\\"tok\\\"\\n\",\n"
            "  \"signer\": \"11qYAYKxCrfVS/7TyWQHOg7hcvPapiMlrwIaaPcHURo=\",\n"
            "  \"signature\": "
            "\"q0g0yCcBPr3y4d32b1weY5aH15jJrxzIiZxso/vCVYUoNHY9uo/EEUNlfQKZrWJeIgvZrHebjMfehdkVxKRvDA==\"\n"
            "}");
}

// The cases cover time 0 with empty texts, the largest 64-bit time, a config holding a zero byte,
// and texts much longer than the others.
TEST(SignConfig, SignaturesVerifyOverTheLengthPrefixedMessage) {
  const struct {
    const char* label;
    std::uint64_t issued;
    std::string org;
    std::string config;
  } cases[] = {
      {"time zero, empty texts", 0, "", ""},
      {"largest time", std::numeric_limits<std::uint64_t>::max(), "Org", "a = \"b\"\n"},
      {"binary-ish config", 1, "\xC3\xA8", std::string("x\0y\r\n", 5)},
      {"config longer than the reserve slack", 42, std::string(200, 'o'), std::string(5000, 'c')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto sc = sign_config(c.config, c.org, c.issued, kSeedText);
    ASSERT_TRUE(sc.ok());
    EXPECT_EQ(sc->format, "velmor-config/1");
    EXPECT_EQ(sc->issued_unix, c.issued);
    EXPECT_EQ(sc->organization, c.org);
    EXPECT_EQ(sc->config, c.config);
    EXPECT_EQ(sc->signer, kPublicText);
    // 64 signature bytes take 88 base64 characters; 64 = 21 * 3 + 1, so the last group ends in two
    // '='.
    EXPECT_EQ(sc->signature.size(), 88u);
    EXPECT_TRUE(sc->signature.ends_with("=="));
    EXPECT_TRUE(verifies(*sc));

    // A client that reads any field differently must reject the package.
    SignedConfig tampered = *sc;
    // Flipping the low bit changes the decimal text of the time, so the rebuilt message differs
    // and verification must fail.
    tampered.issued_unix ^= 1;
    EXPECT_FALSE(verifies(tampered));
  }
}

// Pins the reference framing that the verification tests above rely on.
TEST(SignConfig, ReferenceMessageFramesEachField) {
  // For time 0 and empty strings the length is 8 + 15 + 1 for the format, 8 + 1 + 1 for "0", and 8
  // + 1 for each empty string: 52 bytes. The head is the first 34 of them.
  const auto m = rebuild_message(0, "", "");
  const std::vector<std::uint8_t> head = {0,   0,   0,   0,   0,   0,   0,   15,  'v', 'e', 'l', 'm',
                                          'o', 'r', '-', 'c', 'o', 'n', 'f', 'i', 'g', '/', '1', 0,
                                          0,   0,   0,   0,   0,   0,   0,   1,   '0', 0};
  ASSERT_EQ(m.size(), 51u + 1u);
  EXPECT_TRUE(std::equal(head.begin(), head.end(), m.begin()));
}

// Ed25519 signing is deterministic, and the key text is trimmed of ASCII and Unicode white space
// at both ends before it is decoded.
TEST(SignConfig, SigningIsDeterministicAndIgnoresSurroundingWhiteSpace) {
  auto bare = sign_config("k = 1\n", "O", 7, kSeedText);
  auto again = sign_config("k = 1\n", "O", 7, kSeedText);
  auto padded = sign_config("k = 1\n", "O", 7, "  \t" + kSeedText + "\r\n\u3000");
  ASSERT_TRUE(bare.ok() && again.ok() && padded.ok());
  EXPECT_EQ(bare->signature, again->signature);
  EXPECT_EQ(bare->signature, padded->signature);
}

// The key must decode to exactly 32 bytes of padded standard base64: 31 or 33 bytes, a URL-safe
// '-', a missing '=' and inner white space each give BadKey.
TEST(SignConfig, RefusesKeysThatAreNotThirtyTwoBytesOfBase64) {
  const struct {
    const char* label;
    std::string key;
  } cases[] = {
      {"empty", ""},
      {"31 bytes", "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=="},
      {"33 bytes", "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"},
      {"character outside the alphabet", "nWGxne/9WmC6hEr0kuwsxERJxWl7MmkZcDusAxyuf2A-"},
      {"unpadded", "nWGxne/9WmC6hEr0kuwsxERJxWl7MmkZcDusAxyuf2A"},
      {"white space inside", "nWGxne/9WmC6hEr0 kuwsxERJxWl7MmkZcDusAxyuf2A="},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto sc = sign_config("k = 1\n", "", 1, c.key);
    ASSERT_FALSE(sc.ok());
    EXPECT_EQ(sc.error(), ProvisionError::BadKey);
  }
}

TEST(SignedConfigJson, EscapesOnlyWhatJsonRequires) {
  SignedConfig sc;
  sc.format = "velmor-config/1";
  sc.issued_unix = 0;
  sc.config = "a\"b\\c\td\r\ne\x01\x1f\b\f/\x7f\xC3\xA0";
  const std::string json = sc.to_pretty_json();
  EXPECT_NE(json.find("  \"config\": \"a\\\"b\\\\c\\td\\r\\ne\\u0001\\u001f\\b\\f/\x7f\xC3\xA0\",\n"),
            std::string::npos)
      << json;
  // An organization that was never set is written as an empty string.
  EXPECT_NE(json.find("  \"organization\": \"\",\n"), std::string::npos);
  EXPECT_NE(json.find("  \"issued_unix\": 0,\n"), std::string::npos);
  EXPECT_TRUE(json.starts_with("{\n"));
  EXPECT_EQ(json.back(), '}');
}

TEST(ProvisionError, MessagesAndNames) {
  const struct {
    ProvisionError e;
    const char* message;
    const char* name;
  } cases[] = {
      {ProvisionError::Format,
       "\xE2\x9F\xA6"
       "err.cfg_format"
       "\xE2\x9F\xA7",
       "Format"},
      {ProvisionError::TooBig,
       "\xE2\x9F\xA6"
       "err.cfg_too_big"
       "\xE2\x9F\xA7",
       "TooBig"},
      {ProvisionError::BadKey,
       "\xE2\x9F\xA6"
       "err.cfg_bad_key"
       "\xE2\x9F\xA7",
       "BadKey"},
      {ProvisionError::BadSignature,
       "\xE2\x9F\xA6"
       "err.cfg_bad_signature"
       "\xE2\x9F\xA7",
       "BadSignature"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The enumerators must take the values 0 to 3 in the rows' order, and each message is its key
    // text between the same leading and trailing bytes.
    EXPECT_EQ(static_cast<int>(c.e), &c - cases);
    EXPECT_EQ(message(c.e), c.message);
    EXPECT_EQ(name(c.e), c.name);
  }
}

}  // namespace
}  // namespace velmor
