/*
 * Hashes texts and bytes under random per-instance keys. KeyedHash turns SipHash output into a
 * size_t for hash tables. KeyedDigest yields fixed-size BLAKE2b digests.
 */
#include "support/keyed_hash.hpp"

#include <cstring>

namespace velmor {

// The 8-byte SipHash output must fill exactly one uint64_t for the memcpy below.
static_assert(crypto_shorthash_BYTES == sizeof(std::uint64_t));

KeyedHash::KeyedHash() noexcept { randombytes_buf(key_.data(), key_.size()); }

// Each copy wipes its own key when it is destroyed.
KeyedHash::~KeyedHash() { sodium_memzero(key_.data(), key_.size()); }

std::size_t KeyedHash::operator()(std::string_view text) const noexcept {
  return (*this)(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

std::size_t KeyedHash::operator()(std::span<const std::uint8_t> bytes) const noexcept {
  std::array<std::uint8_t, crypto_shorthash_BYTES> out{};
  crypto_shorthash(out.data(), bytes.data(), bytes.size(), key_.data());
  std::uint64_t hash = 0;
  // The bytes are copied in host byte order. On a platform with a 32-bit size_t, the cast below
  // keeps only part of the value.
  std::memcpy(&hash, out.data(), out.size());
  return static_cast<std::size_t>(hash);
}

KeyedDigest::KeyedDigest() noexcept { randombytes_buf(key_.data(), key_.size()); }

KeyedDigest::Digest KeyedDigest::operator()(std::string_view text) const noexcept {
  Digest digest{};
  // The output length is kBytes, which is 16 bytes.
  crypto_generichash(digest.data(), digest.size(), reinterpret_cast<const unsigned char*>(text.data()), text.size(),
                     key_.data(), key_.size());
  return digest;
}

}  // namespace velmor
