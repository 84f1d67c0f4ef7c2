// Cost of verify_password (PHC parsing, Argon2id, constant-time compare) next to a bare libargon2
// computation with the same parameters; the difference is what our own layer adds to a login. The
// same bare computation on as many threads at once as the server has workers (its handler threads)
// is what the machine gives when every handler checks a password: bench/http/portal sets the login
// rate against it, and against verify_password on as many threads, whose working memory goes back to
// the kernel after each check where the bare one's stays in each thread's malloc arena.
#include <benchmark/benchmark.h>

#include <argon2.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "credentials/password.hpp"
#include "support/runtime.hpp"

namespace {

const std::string kPassword = "una password qualsiasi";
const std::array<std::uint8_t, 16> kSalt = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

std::string stored_hash() {
  auto phc = velmor::hash_password(kPassword);
  if (!phc.ok()) std::abort();
  return *phc;
}

void BM_VerifyPassword(benchmark::State& state) {
  const std::string phc = stored_hash();
  for (auto _ : state) {
    benchmark::DoNotOptimize(velmor::verify_password(kPassword, phc));
  }
}
BENCHMARK(BM_VerifyPassword)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_VerifyPasswordEveryWorker(benchmark::State& state) {
  static const std::string phc = stored_hash();
  for (auto _ : state) {
    benchmark::DoNotOptimize(velmor::verify_password(kPassword, phc));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_VerifyPasswordEveryWorker)
    ->Threads(static_cast<int>(velmor::configured_worker_count()))
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2.0)
    ->UseRealTime();

int bare_argon2id(std::array<std::uint8_t, 32>& out) {
  return argon2id_hash_raw(2, 19456, 1, kPassword.data(), kPassword.size(), kSalt.data(), kSalt.size(), out.data(),
                           out.size());
}

void BM_BareArgon2idHashRaw(benchmark::State& state) {
  std::array<std::uint8_t, 32> out{};
  for (auto _ : state) {
    benchmark::DoNotOptimize(bare_argon2id(out));
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_BareArgon2idHashRaw)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_BareArgon2idEveryWorker(benchmark::State& state) {
  std::array<std::uint8_t, 32> out{};
  for (auto _ : state) {
    benchmark::DoNotOptimize(bare_argon2id(out));
    benchmark::DoNotOptimize(out);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BareArgon2idEveryWorker)
    ->Threads(static_cast<int>(velmor::configured_worker_count()))
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2.0)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
