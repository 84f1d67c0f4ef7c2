/*
 * Builds upload bodies the way a client would: secret_json makes the plaintext, seal_to seals it
 * to a public key and encodes it, metadata describes a volume, and submission joins metadata and
 * sealed text into one JSON body.
 */
#include "support/upload_body.hpp"

#include <sodium.h>

#include <vector>

#include "support/server_fixture.hpp"

namespace velmor::test {

std::string seal_to(const std::array<std::uint8_t, 32>& public_key, const std::string& plaintext) {
  // The output of crypto_box_seal is crypto_box_SEALBYTES longer than its input, so a 10-byte
  // plaintext needs crypto_box_SEALBYTES + 10 bytes.
  std::vector<std::uint8_t> sealed(crypto_box_SEALBYTES + plaintext.size());
  crypto_box_seal(sealed.data(), reinterpret_cast<const unsigned char*>(plaintext.data()), plaintext.size(),
                  public_key.data());
  return base64_of(sealed.data(), sealed.size());
}

std::string secret_json(const std::string& volume, const std::string& recovery_key) {
  json secret;
  secret["version"] = 1;
  secret["volume_id"] = volume;
  secret["recovery_key"] = recovery_key;
  secret["created_unix"] = 1700000000;
  return secret.dump();
}

json metadata(const std::string& volume) {
  json m;
  m["volume_id"] = volume;
  m["created_unix"] = 1700000000;
  m["hostname"] = "PC-UFFICIO-07";
  m["username"] = "mrossi";
  m["os"] = "Windows 11 Pro 23H2";
  m["device_label"] = "C:";
  m["device_model"] = "Samsung SSD 980";
  m["device_serial"] = "S64ANX0T123456";
  m["device_size"] = 500107862016;
  m["app_version"] = "2.4.1";
  return m;
}

std::string submission(const json& meta, const std::string& sealed) {
  json body;
  body["metadata"] = meta;
  body["sealed"] = sealed;
  return body.dump();
}

std::string valid_submission(const std::array<std::uint8_t, 32>& public_key) {
  // metadata() defaults to kVolume, so the metadata and the sealed secret name the same volume.
  return submission(metadata(), seal_to(public_key, secret_json(kVolume, kRecoveryKey)));
}

}  // namespace velmor::test
