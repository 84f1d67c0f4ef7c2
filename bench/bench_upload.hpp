// The record the in-process benchmarks store and open: a client's description of one volume and its
// recovery key sealed to the server's key, as a client installation makes it.
#pragma once

#include <sodium.h>

#include <string>

#include "escrow.hpp"
#include "seal.hpp"
#include "helpers/sealed_secret.hpp"
#include "uuid.hpp"

namespace velmor::bench {

// A description with a fresh random volume identifier.
inline EscrowMetadata bench_metadata() {
  EscrowMetadata m;
  randombytes_buf(m.volume_id.data(), m.volume_id.size());
  m.created_unix = 1'700'000'000;
  m.hostname = "PC-BENCH-01";
  m.username = "bench";
  m.os = "Windows 11 Pro 23H2";
  m.device_label = "C:";
  m.device_model = "Samsung SSD 980";
  m.device_serial = "S64ANX0T000001";
  m.device_size = 500'107'862'016;
  m.app_version = "2.4.1";
  return m;
}

// The sealed text of that volume's escrow secret, base64 as uploaded.
inline std::string bench_sealed(const EscrowMetadata& m, const ServerSecretKey& key) {
  return test::seal_to(key.public_key(), test::secret_json(uuid_to_string(m.volume_id), test::kRecoveryKey));
}

}  // namespace velmor::bench
