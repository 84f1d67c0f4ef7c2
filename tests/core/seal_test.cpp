/*
 * Checks open_sealed, which turns a base64 text holding a libsodium sealed box into an
 * EscrowSecret. It is tested against an independent sealer (client::sealed_box and a box built by
 * hand), along with the SealError texts, the server key's derived public key and scalar, and
 * EscrowSecret::wipe. Each OpenSealed test seals to the fixture's fresh random key and
 * base64-encodes the box with text_of. It then expects either the fixed record or one SealError:
 * Crypto when authentication fails, Format for malformed base64 or a bad record inside a box that
 * authenticates.
 */
#include "seal.hpp"

#include <gtest/gtest.h>

#include <sodium.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "keys.hpp"
#include "sealed_secret.hpp"
#include "uuid.hpp"

namespace velmor {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Bytes32 = std::array<std::uint8_t, 32>;

// Initializes libsodium during static initialization, before any test calls randombytes_buf or the
// box primitives.
const bool kSodiumReady = sodium_init() >= 0;

// Decodes 32 bytes of hex; on a decode failure the whole result is reset to zeros, so a bad vector
// shows up as a mismatch in the comparison.
Bytes32 from_hex(std::string_view hex) {
  Bytes32 out{};
  if (sodium_hex2bin(out.data(), out.size(), hex.data(), hex.size(), nullptr, nullptr, nullptr) != 0) out = {};
  return out;
}

Bytes32 random32() {
  Bytes32 out{};
  randombytes_buf(out.data(), out.size());
  return out;
}

// Produces the text form that open_sealed takes, through the same encode_base64 the project uses.
std::string text_of(const Bytes& bytes) { return encode_base64(bytes); }

// The independent sealer: libsodium's sealed box.
using client::sealed_box;

// Opens a text that must fail and returns its error. If it opens anyway, EXPECT_FALSE records the
// failure and BadPublicKey is returned, a value no caller here expects, so the caller's comparison
// fails as well.
SealError open_error(std::string_view sealed, const ServerSecretKey& key) {
  auto opened = open_sealed(sealed, key);
  EXPECT_FALSE(opened.ok());
  return opened.ok() ? SealError::BadPublicKey : opened.error();
}

constexpr std::string_view kVolume = "0f8fad5b-d9cb-469f-a165-70867728950e";
constexpr std::string_view kRecoveryKey = "123456-234567-345678-456789-567890-678901-789012-890123";
// The canonical record: its fields repeat kVolume and kRecoveryKey, which expect_base_record
// checks after opening.
constexpr std::string_view kPlaintext =
    R"({"version":1,"volume_id":"0f8fad5b-d9cb-469f-a165-70867728950e",)"
    R"("recovery_key":"123456-234567-345678-456789-567890-678901-789012-890123","created_unix":1700000000})";

// Each test gets a new random server key, so no sealed text carries over between tests.
class OpenSealed : public ::testing::Test {
 protected:
  ServerSecretKey key = ServerSecretKey::from_bytes(random32());
  // Every sealed_box call in the fixture seals to this, so only key can open what it seals.
  Bytes32 public_key = key.public_key();

  // The four values every successfully opened record in these tests must carry, whatever form the
  // plaintext took.
  void expect_base_record(const EscrowSecret& s) const {
    EXPECT_EQ(s.version, 1u);
    EXPECT_EQ(uuid_to_string(s.volume_id), kVolume);
    EXPECT_EQ(s.recovery_key_text(), kRecoveryKey);
    EXPECT_EQ(s.created_unix, 1700000000u);
  }
};

// message gives the user-facing Italian text and name the enumerator's spelling, which the tests
// use in failure output.
TEST(SealErrorText, MessagesAndNames) {
  const struct {
    SealError e;
    std::string_view message;
    std::string_view name;
  } cases[] = {
      {SealError::BadPublicKey, "chiave pubblica non valida", "BadPublicKey"},
      {SealError::BadSecretKey, "chiave privata non valida", "BadSecretKey"},
      {SealError::Crypto, "errore di cifratura", "Crypto"},
      {SealError::Format, "contenuto sigillato non valido", "Format"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(message(c.e), c.message);
    EXPECT_EQ(name(c.e), c.name);
  }
}

// Fixed pairs of raw key and public key in hex; from_bytes followed by public_key must reproduce
// each public key exactly.
TEST(ServerSecretKey, PublicKeyMatchesKnownVectors) {
  const struct {
    const char* raw;
    const char* public_key;
  } cases[] = {
      {"77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a",
       "8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a"},
      {"5dab087e624a8a4b79e17f8b83800ee66f3bb1292618b6fd1c2f8b27ff88e0eb",
       "de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.raw);
    EXPECT_EQ(ServerSecretKey::from_bytes(from_hex(c.raw)).public_key(), from_hex(c.public_key));
  }
}

// For random raw keys, raw() must keep the given bytes, and scalar() must give the same Edwards
// point as libsodium's own clamping of raw.
TEST(ServerSecretKey, ScalarIsTheClampedKeyReducedAndAgreesWithX25519) {
  for (int i = 0; i < 16; ++i) {
    SCOPED_TRACE(i);
    const Bytes32 raw = random32();
    const ServerSecretKey key = ServerSecretKey::from_bytes(raw);
    EXPECT_TRUE(std::equal(raw.begin(), raw.end(), key.raw().data()));
    EXPECT_EQ(key.scalar()[31] & 0xE0, 0);  // below 2^253, as every value below l

    // Same point on the Edwards form: libsodium clamps raw itself, we pass the reduced scalar as is.
    Bytes32 clamped_point{}, reduced_point{};
    ASSERT_EQ(crypto_scalarmult_ed25519_base(clamped_point.data(), raw.data()), 0);
    ASSERT_EQ(crypto_scalarmult_ed25519_base_noclamp(reduced_point.data(), key.scalar().data()), 0);
    EXPECT_EQ(clamped_point, reduced_point);

    Bytes32 expected{};
    // crypto_scalarmult_base is X25519 on the Montgomery form, so public_key() must equal the
    // X25519 public key computed from the unclamped raw bytes.
    ASSERT_EQ(crypto_scalarmult_base(expected.data(), raw.data()), 0);
    EXPECT_EQ(key.public_key(), expected);
  }
}

// White space around the text must be trimmed before decoding: ASCII spaces and CRLF, and also
// U+3000 before and U+2029 after.
TEST_F(OpenSealed, OpensTextsOfAnIndependentSealer) {
  const std::string text = text_of(sealed_box(public_key, kPlaintext));
  for (const std::string& sealed : {text, "  " + text + "\r\n", "\u3000" + text + "\u2029"}) {
    auto opened = open_sealed(sealed, key);
    ASSERT_TRUE(opened.ok()) << name(opened.error());
    expect_base_record(*opened);
  }
}

// The record may be a JSON object with fields in any order, extra unknown fields and an upper-case
// UUID, or an array in the order version, volume_id, recovery_key, created_unix. The UUID may be
// braced, URN-prefixed or unhyphenated, and trailing JSON white space is allowed.
TEST_F(OpenSealed, AcceptsEveryPlaintextFormOfTheRecord) {
  const std::string plaintexts[] = {
      std::string(kPlaintext) + " \t\r\n",
      R"({"created_unix":1700000000,"extra":{"a":[1,{"b":null}],"c":"x"},"recovery_key":)"
      R"("123456-234567-345678-456789-567890-678901-789012-890123","volume_id":)"
      R"("0F8FAD5B-D9CB-469F-A165-70867728950E","version":1,"more":[]})",
      R"([1,"{0f8fad5b-d9cb-469f-a165-70867728950e}",)"
      R"("123456-234567-345678-456789-567890-678901-789012-890123",1700000000])",
      R"({"version":1,"volume_id":"URN:UUID:0f8fad5b-d9cb-469f-a165-70867728950e",)"
      R"("recovery_key":"123456-234567-345678-456789-567890-678901-789012-890123","created_unix":1700000000})",
      R"({"version":1,"volume_id":"0f8fad5bd9cb469fa16570867728950e",)"
      R"("recovery_key":"123456-234567-345678-456789-567890-678901-789012-890123","created_unix":1700000000})",
  };
  for (const std::string& plaintext : plaintexts) {
    SCOPED_TRACE(plaintext);
    auto opened = open_sealed(text_of(sealed_box(public_key, plaintext)), key);
    ASSERT_TRUE(opened.ok()) << name(opened.error());
    expect_base_record(*opened);
  }

  // The largest values that fit: version is 2^32 - 1 and created_unix is 2^64 - 1. An empty
  // recovery key is accepted too.
  auto max = open_sealed(text_of(sealed_box(public_key, R"([4294967295,"0f8fad5b-d9cb-469f-a165-70867728950e",)"
                                                        R"("",18446744073709551615])")),
                         key);
  ASSERT_TRUE(max.ok());
  EXPECT_EQ(max->version, 4294967295u);
  EXPECT_EQ(max->created_unix, 18446744073709551615u);
}

// Each text is sealed correctly, so only the record parse can fail. The cases are trailing text, a
// duplicate key, a missing field, arrays of 3 or 5 elements, version 2^32, time 2^64, negative or
// fractional numbers, a null or short UUID, a non-string key, invalid UTF-8 and a field name in
// the wrong case.
TEST_F(OpenSealed, BadPlaintextsAreFormatErrors) {
  const std::string uuid = R"("0f8fad5b-d9cb-469f-a165-70867728950e")";
  const std::string plaintexts[] = {
      "",
      "not json",
      std::string(kPlaintext) + "x",
      R"({"version":1,"version":1,"volume_id":)" + uuid + R"(,"recovery_key":"1","created_unix":1})",
      R"({"version":1,"volume_id":)" + uuid + R"(,"recovery_key":"1"})",
      R"([1,)" + uuid + R"(,"1"])",
      R"([1,)" + uuid + R"(,"1",1,1])",
      R"([4294967296,)" + uuid + R"(,"1",1])",
      R"([-1,)" + uuid + R"(,"1",1])",
      R"([1.0,)" + uuid + R"(,"1",1])",
      R"([1,)" + uuid + R"(,"1",18446744073709551616])",
      R"([1,null,"1",1])",
      R"([1,"0f8fad5b-d9cb-469f-a165",)"
      R"("1",1])",
      R"([1,)" + uuid + R"(,123,1])",
      "[1," + uuid + ",\"\xC3\x28\",1]",  // invalid UTF-8
      R"({"Version":1,"volume_id":)" + uuid + R"(,"recovery_key":"1","created_unix":1})",
  };
  for (const std::string& plaintext : plaintexts) {
    SCOPED_TRACE(plaintext);
    EXPECT_EQ(open_error(text_of(sealed_box(public_key, plaintext)), key), SealError::Format);
  }
}

// Flips each bit of a 60-byte box (12 plaintext bytes plus 48) in turn, 480 cases. A change in the
// ephemeral key alters the derived key, and one in the tag or ciphertext breaks the Poly1305
// check, so every case must be Crypto and never Format.
TEST_F(OpenSealed, EveryFlippedBitIsACryptoError) {
  const Bytes sealed = sealed_box(public_key, "short secret");
  for (std::size_t bit = 0; bit < sealed.size() * 8; ++bit) {
    SCOPED_TRACE(bit);
    Bytes changed = sealed;
    changed[bit / 8] = static_cast<std::uint8_t>(changed[bit / 8] ^ (1u << (bit % 8)));
    EXPECT_EQ(open_error(text_of(changed), key), SealError::Crypto);
  }
}

// Every proper prefix, from 0 bytes up, must be Crypto, including prefixes shorter than the 48
// bytes of ephemeral key and tag.
TEST_F(OpenSealed, EveryTruncationIsACryptoError) {
  const Bytes sealed = sealed_box(public_key, kPlaintext);
  for (std::size_t len = 0; len < sealed.size(); ++len) {
    SCOPED_TRACE(len);
    EXPECT_EQ(open_error(text_of(Bytes(sealed.begin(), sealed.begin() + static_cast<long>(len))), key),
              SealError::Crypto);
  }
}

TEST_F(OpenSealed, TextsThatAreNotCanonicalBase64AreFormatErrors) {
  // 48 + 13 bytes: the text ends in "==" with four leftover bits in its last data character.
  const std::string text = text_of(sealed_box(public_key, "thirteen byte"));
  ASSERT_TRUE(text.ends_with("=="));
  // The text ends in two '=' characters, so the last data character sits at size - 3.
  const std::size_t last = text.size() - 3;
  constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string leftover = text;
  // XOR 1 on the alphabet index changes only bit 0 of that character. Bit 0 lies among the four
  // leftover bits, so the decoded bytes stay the same and only a strict decoder refuses the text.
  leftover[last] = kAlphabet[kAlphabet.find(text[last]) ^ 1];

  // Text that decodes to no bytes, whether empty or white space only (including U+00A0), fails
  // like a box that is too short: Crypto. Every other malformed base64 is Format, including a
  // missing '=', white space inside, a trailing '.' and the URL-safe '-'.
  const struct {
    const char* what;
    std::string text;
    SealError error;
  } cases[] = {
      {"empty", "", SealError::Crypto},
      {"white space only", " \t\r\n\u00A0", SealError::Crypto},
      {"one padding character missing", text.substr(0, text.size() - 1), SealError::Format},
      {"padding missing", text.substr(0, text.size() - 2), SealError::Format},
      {"leftover bits set", leftover, SealError::Format},
      {"space inside", text.substr(0, 20) + " " + text.substr(20), SealError::Format},
      {"line break inside", text.substr(0, 20) + "\n" + text.substr(20), SealError::Format},
      {"trailing garbage", text + ".", SealError::Format},
      {"URL-safe alphabet", std::string(text.size(), '-'), SealError::Format},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(open_error(c.text, key), c.error);
  }
}

// 48 bytes are the ephemeral key plus the tag with nothing encrypted. Authentication passes, and
// the empty record then fails as Format.
TEST_F(OpenSealed, EmptyCiphertextWithAValidTagIsAFormatError) {
  const Bytes sealed = sealed_box(public_key, "");
  ASSERT_EQ(sealed.size(), 48u);
  EXPECT_EQ(open_error(text_of(sealed), key), SealError::Format);
}

TEST_F(OpenSealed, TextSealedToAnotherKeyIsACryptoError) {
  const ServerSecretKey other = ServerSecretKey::from_bytes(random32());
  EXPECT_EQ(open_error(text_of(sealed_box(other.public_key(), kPlaintext)), key), SealError::Crypto);
}

TEST_F(OpenSealed, AllZeroEphemeralKeyGivesAnAllZeroSharedSecretThatIsUsed) {
  // Seal by hand with E = 0: the shared secret is then 0 and K = HSalsa20(0, 0).
  Bytes both(64, 0);
  // both holds E (32 zero bytes) followed by the recipient key; the nonce is the 24-byte BLAKE2b
  // hash of these 64 bytes, as a sealed box derives it.
  std::copy(public_key.begin(), public_key.end(), both.begin() + 32);
  std::array<std::uint8_t, 24> nonce{};
  ASSERT_EQ(crypto_generichash_blake2b(nonce.data(), nonce.size(), both.data(), both.size(), nullptr, 0), 0);
  const std::array<std::uint8_t, 16> zero16{};
  const Bytes32 zero_shared{};
  Bytes32 box_key{};
  // HSalsa20 over a zero 16-byte input, keyed by the zero shared secret, gives the box key.
  ASSERT_EQ(crypto_core_hsalsa20(box_key.data(), zero16.data(), zero_shared.data(), nullptr), 0);

  Bytes sealed(48 + kPlaintext.size(), 0);
  // The tag goes at offset 32 and the ciphertext from 48, after the zero ephemeral key that sealed
  // already holds: E, then tag, then ciphertext.
  ASSERT_EQ(crypto_secretbox_detached(sealed.data() + 48, sealed.data() + 32,
                                      reinterpret_cast<const std::uint8_t*>(kPlaintext.data()), kPlaintext.size(),
                                      nonce.data(), box_key.data()),
            0);
  // open_sealed must accept this box, which shows that an all-zero shared secret is not refused.
  auto opened = open_sealed(text_of(sealed), key);
  ASSERT_TRUE(opened.ok()) << name(opened.error());
  expect_base_record(*opened);
}

// wipe must zero version, created_unix and the recovery_key buffer up to its full capacity, while
// keeping both the buffer and the volume id.
TEST(EscrowSecret, WipeClearsEverythingButTheVolume) {
  EscrowSecret s;
  s.version = 7;
  s.volume_id = Uuid{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  s.recovery_key.reserve(64);
  s.recovery_key.append(kRecoveryKey);
  s.recovery_key.append("spare");
  // truncate leaves the five bytes of "spare" past the end, in spare capacity, and wipe must clear
  // them too.
  s.recovery_key.truncate(kRecoveryKey.size());
  s.created_unix = 1700000000;
  const std::uint8_t* buffer = s.recovery_key.data();
  const std::size_t capacity = s.recovery_key.capacity();

  s.wipe();
  EXPECT_EQ(s.version, 0u);
  EXPECT_EQ(s.created_unix, 0u);
  EXPECT_EQ(s.volume_id, (Uuid{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}));
  EXPECT_TRUE(s.recovery_key_text().empty());
  // The storage pointer is unchanged, so the bytes read next are the very ones that held the key.
  ASSERT_EQ(s.recovery_key.data(), buffer);
  EXPECT_TRUE(std::all_of(buffer, buffer + capacity, [](std::uint8_t b) { return b == 0; }));
}

}  // namespace
}  // namespace velmor
