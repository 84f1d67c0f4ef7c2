// Opening one sealed escrow text: ours (which derives the server's public key on every call and
// runs its own ladder) beside libsodium's sealed-box opening of the same text, plus the two parts
// that dominate ours.
#include <benchmark/benchmark.h>

#include <sodium.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "curve25519.hpp"
#include "keys.hpp"
#include "seal.hpp"
#include "sealed_secret.hpp"

namespace {

using namespace velmor;

constexpr std::string_view kVolume = "0f8fad5b-d9cb-469f-a165-70867728950e";

struct Fixture {
  std::array<std::uint8_t, 32> raw{};
  std::optional<ServerSecretKey> key;
  std::array<std::uint8_t, 32> public_key{};
  std::vector<std::uint8_t> sealed;
  std::string text;

  Fixture() {
    if (sodium_init() < 0) std::abort();
    randombytes_buf(raw.data(), raw.size());
    key.emplace(ServerSecretKey::from_bytes(raw));
    public_key = key->public_key();
    sealed = client::sealed_box(public_key, client::secret_json(kVolume, client::kRecoveryKey));
    text = encode_base64(sealed);
  }
};

const Fixture& fixture() {
  static const Fixture f;
  return f;
}

void BM_OpenSealed(benchmark::State& state) {
  const Fixture& f = fixture();
  for (auto _ : state) {
    auto opened = open_sealed(f.text, *f.key);
    if (!opened.ok()) {
      state.SkipWithError("open_sealed failed");
      break;
    }
    benchmark::DoNotOptimize(opened->created_unix);
  }
}
BENCHMARK(BM_OpenSealed);

// libsodium is given the decoded bytes and the public key, so it does strictly less than ours.
void BM_LibsodiumSealOpen(benchmark::State& state) {
  const Fixture& f = fixture();
  std::vector<std::uint8_t> plaintext(f.sealed.size() - crypto_box_SEALBYTES);
  for (auto _ : state) {
    if (crypto_box_seal_open(plaintext.data(), f.sealed.data(), f.sealed.size(), f.public_key.data(), f.raw.data()) !=
        0) {
      state.SkipWithError("crypto_box_seal_open failed");
      break;
    }
    benchmark::DoNotOptimize(plaintext.data());
  }
}
BENCHMARK(BM_LibsodiumSealOpen);

void BM_PublicKey(benchmark::State& state) {
  const Fixture& f = fixture();
  for (auto _ : state) benchmark::DoNotOptimize(f.key->public_key());
}
BENCHMARK(BM_PublicKey);

void BM_Ladder(benchmark::State& state) {
  const Fixture& f = fixture();
  std::array<std::uint8_t, 32> shared{};
  for (auto _ : state) {
    curve25519::ladder(shared, f.key->scalar().span(), std::span<const std::uint8_t, 32>(f.sealed.data(), 32));
    benchmark::DoNotOptimize(shared.data());
  }
}
BENCHMARK(BM_Ladder);

}  // namespace

BENCHMARK_MAIN();
