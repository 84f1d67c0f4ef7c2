// open_sealed with a fixed server key on the input as the sealed text. The seeds are texts that
// libsodium's crypto_box_seal made for this key (fuzz/make_seeds.cpp), so the fuzzer reaches the
// reading of the opened record only through their structure: a mutation of the sealed bytes
// breaks the tag.
//
// Whatever opens must also open with libsodium's crypto_box_seal_open under the same key, to the same
// record: the opened content came from a sealer that knew the public key.
#include <sodium.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string_view>
#include <vector>

#include "fixture.hpp"
#include "keys.hpp"
#include "records.hpp"
#include "seal.hpp"

namespace {

using namespace velmor;

[[noreturn]] void defect(const char* what, std::string_view text) {
  std::fprintf(stderr, "open_sealed_fuzz: %s\ntext: %.*s\n", what, static_cast<int>(text.size()), text.data());
  std::abort();
}

const ServerSecretKey& key() {
  static const ServerSecretKey k = [] {
    if (sodium_init() < 0) std::abort();
    return fuzz::server_key();
  }();
  return k;
}

void check_with_libsodium(std::string_view text, const EscrowSecret& opened) {
  const auto box = decode_key_text(text);
  if (!box || box->size() < crypto_box_SEALBYTES) defect("opened a text that is not a sealed box", text);
  const auto public_key = key().public_key();
  std::vector<std::uint8_t> plain(box->size() - crypto_box_SEALBYTES);
  if (crypto_box_seal_open(plain.data(), box->data(), box->size(), public_key.data(), fuzz::kServerKeyBytes.data()) !=
      0) {
    defect("opened a text that libsodium cannot open", text);
  }
  auto again = decode_escrow_secret(plain);
  if (!again || again->version != opened.version || again->volume_id != opened.volume_id ||
      again->created_unix != opened.created_unix || again->recovery_key_text() != opened.recovery_key_text()) {
    defect("opened to another record than libsodium's", text);
  }
  sodium_memzero(plain.data(), plain.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto opened = open_sealed(text, key());
  if (opened) {
    check_with_libsodium(text, *opened);
  } else if (opened.error() != SealError::Crypto && opened.error() != SealError::Format) {
    defect("an error other than Crypto or Format", text);
  }
  return 0;
}
