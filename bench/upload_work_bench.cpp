// The in-process cost of one accepted upload without HTTP: opening the sealed text, checking the
// recovery key and the two SQLite commits (the escrow row and its audit row). bench/http/run sets
// the rate over HTTP against this one.
#include <benchmark/benchmark.h>

#include <sodium.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_upload.hpp"
#include "db/db.hpp"
#include "keys.hpp"
#include "seal.hpp"
#include "service/client_api.hpp"
#include "uuid.hpp"

namespace {

using namespace velmor;

// Each benchmark builds its own Fixture: a database in a directory named by the process id, a
// random server key, and one metadata and sealed text reused on every iteration.
struct Fixture {
  std::filesystem::path dir;
  std::unique_ptr<Db> db;
  std::optional<ServerSecretKey> key;
  EscrowMetadata metadata;
  std::string sealed;

  Fixture() {
    if (sodium_init() < 0) std::abort();
    dir = std::filesystem::temp_directory_path() / ("velmor-upload-bench-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    auto opened = Db::open((dir / "bench.db").string());
    if (!opened.ok()) {
      std::fprintf(stderr, "Db::open: %s\n", opened.error().message().c_str());
      std::abort();
    }
    db = std::move(*opened);

    std::array<std::uint8_t, 32> raw{};
    randombytes_buf(raw.data(), raw.size());
    key.emplace(ServerSecretKey::from_bytes(std::span<const std::uint8_t, 32>(raw)));
    metadata = bench::bench_metadata();
    sealed = bench::bench_sealed(metadata, *key);
  }

  // The Db is closed before its files are removed; the error_code overload keeps a failed removal
  // from throwing in the destructor.
  ~Fixture() {
    db.reset();
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
  }
};

// Opening alone, to set against the full upload work below.
void BM_OpenSealed(benchmark::State& state) {
  Fixture f;
  for (auto _ : state) {
    auto opened = open_sealed(f.sealed, *f.key);
    if (!opened.ok()) {
      state.SkipWithError("open_sealed failed");
      break;
    }
    benchmark::DoNotOptimize(opened->volume_id);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_OpenSealed);

// The same sealed text and metadata are inserted on every iteration, so the escrow table gains one
// row per iteration.
void BM_UploadWork(benchmark::State& state) {
  Fixture f;
  const std::string volume = uuid_to_string(f.metadata.volume_id);
  const std::string detail = service::stored_upload_detail(f.metadata);
  for (auto _ : state) {
    auto opened = open_sealed(f.sealed, *f.key);
    // The opened secret must name the metadata's volume and hold a recovery key that normalizes,
    // else the run stops.
    if (!opened.ok() || opened->volume_id != f.metadata.volume_id ||
        !normalize_recovery_key(opened->recovery_key_text())) {
      state.SkipWithError("the sealed content does not check");
      break;
    }
    // The secret is wiped before the commits, as it is no longer needed.
    opened->wipe();
    auto id = f.db->insert_escrow(f.metadata, "127.0.0.1", f.sealed);
    if (!id.ok()) {
      state.SkipWithError("insert_escrow failed");
      break;
    }
    (void)f.db->audit("client", "escrow-stored", volume, detail, "127.0.0.1");
    benchmark::DoNotOptimize(*id);
  }
  state.SetItemsProcessed(state.iterations());
}
// Real time, since the commits wait for the disk.
BENCHMARK(BM_UploadWork)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
