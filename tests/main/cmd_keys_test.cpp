/*
 * Runs the key commands keygen, token and keygen-sign, and splits their output into lines. Each
 * printed public value is rebuilt with libsodium from the printed secret, and the test checks that
 * the two match. One last test shows that each run draws new values and ignores operands and
 * --config.
 */
#include <gtest/gtest.h>

#include <sodium.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "helpers/process.hpp"

namespace velmor::test {
namespace {

std::vector<std::string> lines_of(const std::string& out) {
  std::vector<std::string> lines;
  std::istringstream in(out);
  // getline drops the line ends, so a closing "\n" adds no empty last line; tests check the final
  // newline apart.
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::array<std::uint8_t, 32> decode_key(const std::string& text) {
  std::array<std::uint8_t, 32> out{};
  std::size_t len = 0;
  // 32 bytes in padded base64 take 44 chars. EXPECT keeps the test going, and the all-zero result
  // then fails the comparisons that follow.
  EXPECT_EQ(text.size(), 44u);
  EXPECT_EQ(sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &len, nullptr,
                              sodium_base64_VARIANT_ORIGINAL),
            0)
      << text;
  EXPECT_EQ(len, 32u);
  return out;
}

std::string b64(const std::array<std::uint8_t, 32>& bytes) {
  // 45 chars: 44 of base64 and the NUL that ends the string built from `out`.
  char out[sodium_base64_ENCODED_LEN(32, sodium_base64_VARIANT_ORIGINAL)];
  sodium_bin2base64(out, sizeof out, bytes.data(), bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  return out;
}

bool is_lower_hex(const std::string& s, std::size_t len) {
  return s.size() == len && s.find_first_not_of("0123456789abcdef") == std::string::npos;
}

std::string fingerprint_of(const std::array<std::uint8_t, 32>& key) {
  unsigned char digest[32];
  crypto_hash_sha256(digest, key.data(), key.size());
  std::string out;
  char hex[3];
  // The first 16 bytes of the SHA-256 of the key, in uppercase hex, with a space after every
  // second byte: 32 digits and 7 spaces, 39 chars. hex has room for two digits and the NUL.
  for (int i = 0; i < 16; ++i) {
    if (i > 0 && i % 2 == 0) out += ' ';
    std::snprintf(hex, sizeof hex, "%02X", digest[i]);
    out += hex;
  }
  return out;
}

TEST(KeygenCommand, PrintsARawPrivateKeyAndItsX25519PublicKey) {
  const RunResult r = run({.args = {"keygen"}});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  const auto lines = lines_of(r.out);
  ASSERT_EQ(lines.size(), 5u) << r.out;
  EXPECT_EQ(lines[0],
            "# Salvare la chiave PRIVATA in un file protetto (es. /etc/velmor-escrow/private.key, permessi 0600):");
  EXPECT_EQ(lines[2], "");
  EXPECT_EQ(lines[3], "# Chiave PUBBLICA da distribuire nella configurazione dei client (server_public_key):");
  EXPECT_EQ(r.out.back(), '\n');

  const auto secret = decode_key(lines[1]);
  std::array<std::uint8_t, 32> expected{};
  // The printed public key must be the Curve25519 base-point product of the printed secret.
  ASSERT_EQ(crypto_scalarmult_base(expected.data(), secret.data()), 0);
  EXPECT_EQ(lines[4], b64(expected));
}

TEST(TokenCommand, PrintsATokenAndTheSha256OfItsText) {
  const RunResult r = run({.args = {"token"}});
  ASSERT_EQ(r.status, 0) << r.err;
  const auto lines = lines_of(r.out);
  ASSERT_EQ(lines.size(), 5u) << r.out;
  EXPECT_EQ(lines[0], "# Token da distribuire ai client (enrollment_token):");
  EXPECT_EQ(lines[2], "");
  EXPECT_EQ(lines[3], "# Valore da aggiungere a enrollment_token_sha256 nella configurazione del server:");
  EXPECT_TRUE(is_lower_hex(lines[1], 64)) << lines[1];

  unsigned char digest[32];
  // The digest covers the token's hex text, as the server's configuration expects; hex holds 64
  // digits and a NUL.
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(lines[1].data()), lines[1].size());
  char hex[65];
  sodium_bin2hex(hex, sizeof hex, digest, sizeof digest);
  EXPECT_EQ(lines[4], hex);
}

TEST(KeygenSignCommand, PrintsSeedPublicKeyAndFingerprint) {
  const RunResult r = run({.args = {"keygen-sign"}});
  ASSERT_EQ(r.status, 0) << r.err;
  const auto lines = lines_of(r.out);
  ASSERT_EQ(lines.size(), 8u) << r.out;
  EXPECT_EQ(lines[0], "# Chiave PRIVATA di firma della configurazione (conservarla offline o in un file 0600):");
  EXPECT_EQ(lines[2], "");
  EXPECT_EQ(lines[3], "# Chiave PUBBLICA (facoltativa: da incorporare nella build con VELMOR_PROVISIONING_KEYS):");
  EXPECT_EQ(lines[5], "");
  EXPECT_EQ(lines[6], "# Impronta da comunicare agli utenti per la verifica alla prima importazione:");

  const auto seed = decode_key(lines[1]);
  std::array<std::uint8_t, 32> pk{};
  std::array<std::uint8_t, 64> sk{};
  // The printed line is a 32-byte Ed25519 seed; the key pair derived from it must give the printed
  // public key and its fingerprint.
  crypto_sign_seed_keypair(pk.data(), sk.data(), seed.data());
  EXPECT_EQ(lines[4], b64(pk));
  EXPECT_EQ(lines[7], fingerprint_of(pk));
}

TEST(KeyCommands, DrawFreshValuesAndIgnoreOperandsAndConfig) {
  for (const char* command : {"keygen", "token", "keygen-sign"}) {
    SCOPED_TRACE(command);
    const RunResult first = run({.args = {command}});
    const RunResult second = run({.args = {command, "extra", "--config", "/nonexistent/velmor.toml"}});
    EXPECT_EQ(first.status, 0);
    EXPECT_EQ(second.status, 0) << second.err;
    EXPECT_EQ(lines_of(first.out).size(), lines_of(second.out).size());
    // Same number of lines but different text, so every run draws new values even with extra
    // operands and a missing config file.
    EXPECT_NE(first.out, second.out);
  }
}

}  // namespace
}  // namespace velmor::test
