// The server's X25519 key and the opening of sealed escrow content: key agreement with our own
// ladder, HSalsa20, then XSalsa20 and Poly1305 under a BLAKE2b nonce of both public keys.
#include "seal.hpp"

#include <sodium.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>

#include "curve25519.hpp"
#include "keys.hpp"
#include "records.hpp"

namespace velmor {

namespace {

constexpr std::size_t kKeyBytes = 32;
constexpr std::size_t kTagBytes = crypto_onetimeauth_poly1305_BYTES;
constexpr std::size_t kHeaderBytes = kKeyBytes + kTagBytes;
constexpr std::size_t kNonceBytes = 24;
constexpr std::size_t kSalsaBlockBytes = 64;

static_assert(kTagBytes == 16);

// XSalsa20 after its HSalsa20 step: the Salsa20 state (subkey, 8-byte nonce, block counter) and the
// keystream block it has buffered. Both are wiped on release.
class Salsa20Stream {
 public:
  Salsa20Stream(const SecretArray<32>& subkey, const std::uint8_t* nonce8) noexcept {
    std::memcpy(key_.data(), subkey.data(), kKeyBytes);
    std::memcpy(nonce_, nonce8, sizeof nonce_);
    std::uint8_t input[16] = {};
    std::memcpy(input, nonce_, sizeof nonce_);  // counter 0 in bytes 8..15
    crypto_core_salsa20(block_.data(), input, key_.data(), nullptr);
  }
  Salsa20Stream(const Salsa20Stream&) = delete;
  Salsa20Stream& operator=(const Salsa20Stream&) = delete;
  ~Salsa20Stream() { wipe(); }

  // Keystream bytes from `used_` on, taken out of the first block; the caller stays within it.
  const std::uint8_t* take(std::size_t n) noexcept {
    const std::uint8_t* p = block_.data() + used_;
    used_ += n;
    return p;
  }

  // XORs `data` with the keystream that follows what has been taken so far.
  void apply(std::uint8_t* data, std::size_t n) noexcept {
    const std::size_t from_block = std::min(n, kSalsaBlockBytes - used_);
    const std::uint8_t* ks = take(from_block);
    for (std::size_t i = 0; i < from_block; ++i) data[i] ^= ks[i];
    if (n > from_block) {
      crypto_stream_salsa20_xor_ic(data + from_block, data + from_block, n - from_block, nonce_, 1, key_.data());
    }
  }

  void wipe() noexcept {
    key_.wipe();
    block_.wipe();
    sodium_memzero(nonce_, sizeof nonce_);
    used_ = 0;
  }

 private:
  SecretArray<32> key_;
  std::uint8_t nonce_[8];
  SecretArray<kSalsaBlockBytes> block_;
  std::size_t used_ = 0;
};

// A rejected plaintext may be quoted in the reader's message; it is wiped like the plaintext.
void wipe_text(std::string& text) noexcept {
  text.resize(text.capacity());
  sodium_memzero(text.data(), text.size());
  text.clear();
}

}  // namespace

std::string_view message(SealError e) noexcept {
  switch (e) {
    case SealError::BadPublicKey: return "chiave pubblica non valida";
    case SealError::BadSecretKey: return "chiave privata non valida";
    case SealError::Crypto: return "errore di cifratura";
    case SealError::Format: return "contenuto sigillato non valido";
  }
  return "";
}

std::string_view name(SealError e) noexcept {
  switch (e) {
    case SealError::BadPublicKey: return "BadPublicKey";
    case SealError::BadSecretKey: return "BadSecretKey";
    case SealError::Crypto: return "Crypto";
    case SealError::Format: return "Format";
  }
  return "";
}

ServerSecretKey ServerSecretKey::from_bytes(std::span<const std::uint8_t, 32> bytes) {
  ServerSecretKey key;
  std::memcpy(key.raw_.data(), bytes.data(), kKeyBytes);
  SecretArray<64> wide;  // clamp(raw), zero-extended for the 512-bit reduction
  std::memcpy(wide.data(), bytes.data(), kKeyBytes);
  wide[0] &= 0xF8;
  wide[31] = static_cast<std::uint8_t>((wide[31] & 0x3F) | 0x40);
  crypto_core_ed25519_scalar_reduce(key.scalar_.data(), wide.data());

  std::array<std::uint8_t, 32> edwards{};
  // Cannot fail: clamp(raw) is never a multiple of l, so scalar is non-zero and [scalar]B is not
  // the identity.
  if (crypto_scalarmult_ed25519_base_noclamp(edwards.data(), key.scalar_.data()) == 0) {
    key.public_key_ = curve25519::edwards_to_montgomery(edwards);
  }
  return key;
}

Result<EscrowSecret, SealError> open_sealed(std::string_view sealed, const ServerSecretKey& key) {
  // The decoded bytes are decrypted in place, so this buffer becomes the plaintext buffer.
  std::optional<SecretBuffer> decoded = decode_key_text(sealed);
  if (!decoded) return err(SealError::Format);
  SecretBuffer& box = *decoded;
  if (box.size() <= kKeyBytes) return err(SealError::Crypto);

  const std::span<const std::uint8_t, 32> ephemeral(box.data(), kKeyBytes);
  const std::array<std::uint8_t, 32>& server_public = key.public_key();

  std::uint8_t nonce[kNonceBytes];
  {
    std::uint8_t both[2 * kKeyBytes];
    std::memcpy(both, ephemeral.data(), kKeyBytes);
    std::memcpy(both + kKeyBytes, server_public.data(), kKeyBytes);
    crypto_generichash_blake2b(nonce, sizeof nonce, both, sizeof both, nullptr, 0);
  }

  SecretArray<32> shared;
  curve25519::ladder(shared.span(), key.scalar().span(), ephemeral);
  static constexpr std::uint8_t kZero16[16] = {};
  SecretArray<32> box_key;
  crypto_core_hsalsa20(box_key.data(), kZero16, shared.data(), nullptr);
  shared.wipe();

  if (box.size() < kHeaderBytes) {
    box_key.wipe();
    return err(SealError::Crypto);
  }
  const std::uint8_t* tag = box.data() + kKeyBytes;
  std::uint8_t* text = box.data() + kHeaderBytes;
  const std::size_t text_len = box.size() - kHeaderBytes;

  bool tags_match = false;
  {
    std::optional<Salsa20Stream> stream;
    crypto_onetimeauth_poly1305_state auth;
    {
      SecretArray<32> subkey;
      crypto_core_hsalsa20(subkey.data(), nonce, box_key.data(), nullptr);
      stream.emplace(subkey, nonce + 16);
      subkey.wipe();
      SecretArray<crypto_onetimeauth_poly1305_KEYBYTES> one_time_key;
      std::memcpy(one_time_key.data(), stream->take(one_time_key.size()), one_time_key.size());
      crypto_onetimeauth_poly1305_init(&auth, one_time_key.data());
      one_time_key.wipe();
    }
    std::uint8_t expected[kTagBytes];
    crypto_onetimeauth_poly1305_update(&auth, text, text_len);
    crypto_onetimeauth_poly1305_final(&auth, expected);
    tags_match = crypto_verify_16(expected, tag) == 0;
    if (tags_match) stream->apply(text, text_len);
    stream->wipe();
  }
  box_key.wipe();
  if (!tags_match) return err(SealError::Crypto);

  Result<EscrowSecret, JsonDecodeError> opened = decode_escrow_secret(std::span<const std::uint8_t>(text, text_len));
  box.clear();
  if (!opened) {
    wipe_text(opened.error().message);
    wipe_text(opened.error().path);
    return err(SealError::Format);
  }
  return std::move(opened).value();
}

}  // namespace velmor
