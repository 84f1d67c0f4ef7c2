/*
 * Builds upload bodies the way a client sends them. metadata() fills in one fixed description of a
 * volume. submission() puts that description under "metadata" and the sealed text under "sealed".
 * valid_submission() joins the two for kVolume.
 */
#include "upload_body.hpp"

namespace velmor::client {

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

std::string valid_submission(const PublicKey& public_key) {
  return submission(metadata(), seal_to(public_key, secret_json(kVolume, kRecoveryKey)));
}

}  // namespace velmor::client
