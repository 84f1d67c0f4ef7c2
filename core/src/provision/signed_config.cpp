// Signing a client configuration into a SignedConfig (Ed25519 over a length-prefixed message) and
// the package's JSON file form.
#include "provision/signed_config.hpp"

#include <sodium.h>

#include <algorithm>
#include <charconv>
#include <optional>
#include <string>
#include <vector>

#include "json/string_escape.hpp"
#include "keys.hpp"
#include "secret.hpp"

namespace velmor {
namespace {

constexpr std::string_view kFormat = "velmor-config/1";

// libsodium's 64-byte signing key is seed || A, so it is as secret as the seed and callers wipe it.
// The SHA-512 expansion of the seed never outlives a libsodium call: the key-pair call overwrites it
// with seed || A, and signing wipes its own copy.
void keypair_from_seed(std::span<const std::uint8_t, 32> seed, std::array<std::uint8_t, 32>& public_key,
                       SecretArray<64>& signing_key) {
  crypto_sign_seed_keypair(public_key.data(), signing_key.data(), seed.data());
}

// Each field: 8-byte big-endian length, the bytes, one 0x00. The terminator is redundant next to the
// length but part of what clients verify.
void append_field(std::vector<std::uint8_t>& m, std::string_view bytes) {
  const auto len = static_cast<std::uint64_t>(bytes.size());
  for (int shift = 56; shift >= 0; shift -= 8) m.push_back(static_cast<std::uint8_t>(len >> shift));
  m.insert(m.end(), bytes.begin(), bytes.end());
  m.push_back(0);
}

void append_member(std::string& out, std::string_view key, std::string_view json_value, bool last) {
  out += "  ";
  append_json_string(out, key);
  out += ": ";
  out += json_value;
  out += last ? "\n" : ",\n";
}

std::string json_string(std::string_view text) {
  std::string out;
  append_json_string(out, text);
  return out;
}

}  // namespace

std::string_view message(ProvisionError e) noexcept {
  switch (e) {
    case ProvisionError::Format: return "⟦err.cfg_format⟧";
    case ProvisionError::TooBig: return "⟦err.cfg_too_big⟧";
    case ProvisionError::BadKey: return "⟦err.cfg_bad_key⟧";
    case ProvisionError::BadSignature: return "⟦err.cfg_bad_signature⟧";
  }
  return "";
}

std::string_view name(ProvisionError e) noexcept {
  switch (e) {
    case ProvisionError::Format: return "Format";
    case ProvisionError::TooBig: return "TooBig";
    case ProvisionError::BadKey: return "BadKey";
    case ProvisionError::BadSignature: return "BadSignature";
  }
  return "";
}

std::string SignedConfig::to_pretty_json() const {
  std::string out = "{\n";
  append_member(out, "format", json_string(format), false);
  append_member(out, "issued_unix", std::to_string(issued_unix), false);
  append_member(out, "organization", json_string(organization), false);
  append_member(out, "config", json_string(config), false);
  append_member(out, "signer", json_string(signer), false);
  append_member(out, "signature", json_string(signature), true);
  out += "}";
  return out;
}

std::array<std::uint8_t, 32> signing_public_key(std::span<const std::uint8_t, 32> seed) {
  std::array<std::uint8_t, 32> public_key{};
  SecretArray<64> signing_key;
  keypair_from_seed(seed, public_key, signing_key);
  return public_key;
}

Result<SignedConfig, ProvisionError> sign_config(std::string_view config_text, std::string_view organization,
                                                 std::uint64_t issued_unix, std::string_view signing_key_text) {
  std::optional<SecretBuffer> decoded = decode_key_text(signing_key_text);
  if (!decoded || decoded->size() != 32) return err(ProvisionError::BadKey);
  SecretArray<32> seed;
  std::copy_n(decoded->data(), 32, seed.data());
  decoded->clear();

  std::array<std::uint8_t, 32> public_key{};
  SecretArray<64> signing_key;
  keypair_from_seed(seed.span(), public_key, signing_key);

  char digits[20];
  const auto [end, ec] = std::to_chars(digits, digits + sizeof digits, issued_unix);
  (void)ec;  // 20 digits always suffice for 64 bits
  std::vector<std::uint8_t> m;
  m.reserve(config_text.size() + 128);
  append_field(m, kFormat);
  append_field(m, std::string_view(digits, static_cast<std::size_t>(end - digits)));
  append_field(m, organization);
  append_field(m, config_text);

  std::array<std::uint8_t, crypto_sign_BYTES> signature{};
  crypto_sign_detached(signature.data(), nullptr, m.data(), m.size(), signing_key.data());
  signing_key.wipe();

  SignedConfig out;
  out.format = std::string(kFormat);
  out.issued_unix = issued_unix;
  out.organization = std::string(organization);
  out.config = std::string(config_text);
  out.signer = encode_base64(public_key);
  out.signature = encode_base64(signature);
  seed.wipe();
  return out;
}

}  // namespace velmor
