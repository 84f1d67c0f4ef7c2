// Hashes under keys drawn at random when each hasher is made, for tables and counts keyed by texts a
// client chose: without the key nobody can pick texts that collide, so nobody can pile them up on one
// bucket or on one count.
#pragma once

#include <sodium.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "secret.hpp"

namespace velmor {

// The hash function of an unordered map: SipHash-2-4 (crypto_shorthash). A map default-constructs its
// hasher once and keeps that copy, so each map instance hashes under a key of its own.
class KeyedHash {
 public:
  using is_transparent = void;

  KeyedHash() noexcept;
  KeyedHash(const KeyedHash&) noexcept = default;
  KeyedHash& operator=(const KeyedHash&) noexcept = default;
  ~KeyedHash();

  std::size_t operator()(std::string_view text) const noexcept;
  std::size_t operator()(std::span<const std::uint8_t> bytes) const noexcept;

 private:
  std::array<std::uint8_t, crypto_shorthash_KEYBYTES> key_;
};

// A fixed-size stand-in for a text of any length: 16 bytes of BLAKE2b (crypto_generichash) under a
// 32-byte key. Two texts share a digest only if they are equal, short of a 2^-64 chance that the
// missing key leaves no way to improve on.
class KeyedDigest {
 public:
  static constexpr std::size_t kBytes = crypto_generichash_BYTES_MIN;
  using Digest = std::array<std::uint8_t, kBytes>;

  KeyedDigest() noexcept;

  Digest operator()(std::string_view text) const noexcept;

 private:
  SecretArray<crypto_generichash_KEYBYTES> key_;
};

}  // namespace velmor
