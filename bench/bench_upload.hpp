// The record the in-process benchmarks store and open: a client's description of one volume and its
// recovery key sealed to the server's key, as a client installation makes them (client/), read into the
// server's record by the server's own upload reader.
#pragma once

#include <sodium.h>

#include <cstdlib>
#include <string>
#include <utility>

#include "escrow.hpp"
#include "records.hpp"
#include "seal.hpp"
#include "sealed_secret.hpp"
#include "upload_body.hpp"
#include "uuid.hpp"

namespace velmor::bench {

// The client's description of a volume with a fresh random identifier.
inline EscrowMetadata bench_metadata() {
  Uuid volume{};
  randombytes_buf(volume.data(), volume.size());
  auto decoded = decode_escrow_submission(client::submission(client::metadata(uuid_to_string(volume)), "s"));
  if (!decoded.ok()) std::abort();
  return std::move(decoded->metadata);
}

// The sealed text of that volume's escrow secret, base64 as uploaded.
inline std::string bench_sealed(const EscrowMetadata& m, const ServerSecretKey& key) {
  return client::seal_to(key.public_key(), client::secret_json(uuid_to_string(m.volume_id), client::kRecoveryKey));
}

}  // namespace velmor::bench
