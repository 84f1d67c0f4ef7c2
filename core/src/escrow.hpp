// The escrow records: what a client uploads (EscrowSubmission with its EscrowMetadata) and what a
// sealed text opens to (EscrowSecret).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "secret.hpp"
#include "uuid.hpp"

namespace velmor {

struct EscrowMetadata {
  Uuid volume_id{};
  std::uint64_t created_unix = 0;
  std::string hostname;
  std::string username;
  std::string os;
  std::string device_label;
  std::string device_model;
  std::string device_serial;
  std::uint64_t device_size = 0;
  std::string app_version;
};

struct EscrowSubmission {
  EscrowMetadata metadata;
  std::string sealed;  // exactly as received
};

// The opened content of a sealed text. The recovery key lives in a buffer that is wiped over its
// whole capacity; wipe() and the destructor leave volume_id alone, it is not secret.
struct EscrowSecret {
  std::uint32_t version = 0;
  Uuid volume_id{};
  SecretBuffer recovery_key;
  std::uint64_t created_unix = 0;

  EscrowSecret() = default;
  EscrowSecret(EscrowSecret&&) noexcept = default;
  EscrowSecret& operator=(EscrowSecret&&) noexcept = default;
  ~EscrowSecret() { wipe(); }

  void wipe() noexcept {
    sodium_memzero(&version, sizeof version);
    recovery_key.clear();
    sodium_memzero(&created_unix, sizeof created_unix);
  }

  std::string_view recovery_key_text() const noexcept { return recovery_key.view(); }
};

}  // namespace velmor
