// Storing one upload (its escrow record and its audit row) through Db, next to the same two INSERT
// statements through the bare SQLite C API on a connection opened the same way, in the same
// directory. Both prepare every statement anew, as Db does; the ratio is what the turn at storage,
// Db's error handling and value conversion cost. Rates are per wall-clock second (the commits wait for the
// disk); goal: ratio at least 0.9. One run measures each once, the one after the other: bench/micro
// runs it several times, so that the two alternate, and gives the spread of the ratio
// (--benchmark_repetitions=N gives medians instead).
#include <benchmark/benchmark.h>

#include <sqlite3.h>
#include <stdlib.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <map>
#include <string>

#include "bench_upload.hpp"
#include "db/db.hpp"
#include "db/schema.hpp"
#include "service/client_api.hpp"

namespace {

namespace fs = std::filesystem;

constexpr const char* kInsertEscrow =
    "INSERT INTO escrow (volume_id, created_unix, received_unix, hostname, username, os,\n"
    "               device_label, device_model, device_serial, device_size, app_version, client_ip, sealed)\n"
    "             VALUES (?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11,?12,?13)";
constexpr const char* kInsertAudit =
    "INSERT INTO audit (ts, actor, action, target, detail, ip) VALUES (?1,?2,?3,?4,?5,?6)";

const std::string kSealed(220, 'Q');  // the size of a typical sealed text
const std::string kClientIp = "10.1.2.3";

fs::path g_dir;

void BM_StoreUploadThroughDb(benchmark::State& state) {
  const fs::path path = g_dir / "through-db.db";
  fs::remove(path);
  auto opened = velmor::Db::open(path.string());
  if (!opened.ok()) {
    state.SkipWithError(opened.error().message().c_str());
    return;
  }
  velmor::Db& db = **opened;
  const velmor::EscrowMetadata m = velmor::bench::bench_metadata();
  const std::string volume = velmor::uuid_to_string(m.volume_id);
  const std::string audit_detail = velmor::service::stored_upload_detail(m);
  for (auto _ : state) {
    auto id = db.insert_escrow(m, kClientIp, kSealed);
    auto audited = db.audit("client", "escrow-stored", volume, audit_detail, kClientIp);
    if (!id.ok() || !audited.ok()) state.SkipWithError("storage error");
    benchmark::DoNotOptimize(id);
  }
  state.SetItemsProcessed(state.iterations());
}

void bind_text(sqlite3_stmt* stmt, int index, const std::string& text) {
  sqlite3_bind_text(stmt, index, text.c_str(), static_cast<int>(text.size()), SQLITE_STATIC);
}

bool run_once(sqlite3_stmt* stmt) {
  const int rc = sqlite3_step(stmt);
  sqlite3_finalize(stmt);
  return rc == SQLITE_DONE;
}

void BM_StoreUploadBareSqlite(benchmark::State& state) {
  const fs::path path = g_dir / "bare.db";
  fs::remove(path);
  sqlite3* db = nullptr;
  const int flags =
      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_EXRESCODE;
  const std::string schema(velmor::SCHEMA);
  if (sqlite3_open_v2(path.c_str(), &db, flags, nullptr) != SQLITE_OK || sqlite3_busy_timeout(db, 5000) != SQLITE_OK ||
      sqlite3_exec(db, schema.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) {
    state.SkipWithError(sqlite3_errmsg(db));
    sqlite3_close(db);
    return;
  }
  const velmor::EscrowMetadata m = velmor::bench::bench_metadata();
  const std::string audit_detail = velmor::service::stored_upload_detail(m);
  for (auto _ : state) {
    const std::string volume = velmor::uuid_to_string(m.volume_id);
    const auto now = static_cast<sqlite3_int64>(std::time(nullptr));
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v3(db, kInsertEscrow, -1, 0, &stmt, nullptr);
    bind_text(stmt, 1, volume);
    sqlite3_bind_int64(stmt, 2, static_cast<sqlite3_int64>(m.created_unix));
    sqlite3_bind_int64(stmt, 3, now);
    bind_text(stmt, 4, m.hostname);
    bind_text(stmt, 5, m.username);
    bind_text(stmt, 6, m.os);
    bind_text(stmt, 7, m.device_label);
    bind_text(stmt, 8, m.device_model);
    bind_text(stmt, 9, m.device_serial);
    sqlite3_bind_int64(stmt, 10, static_cast<sqlite3_int64>(m.device_size));
    bind_text(stmt, 11, m.app_version);
    bind_text(stmt, 12, kClientIp);
    bind_text(stmt, 13, kSealed);
    const bool stored = run_once(stmt);
    benchmark::DoNotOptimize(sqlite3_last_insert_rowid(db));

    sqlite3_prepare_v3(db, kInsertAudit, -1, 0, &stmt, nullptr);
    sqlite3_bind_int64(stmt, 1, static_cast<sqlite3_int64>(std::time(nullptr)));
    sqlite3_bind_text(stmt, 2, "client", -1, SQLITE_STATIC);
    sqlite3_bind_text(stmt, 3, "escrow-stored", -1, SQLITE_STATIC);
    bind_text(stmt, 4, volume);
    bind_text(stmt, 5, audit_detail);
    bind_text(stmt, 6, kClientIp);
    if (!run_once(stmt) || !stored) state.SkipWithError(sqlite3_errmsg(db));
  }
  state.SetItemsProcessed(state.iterations());
  sqlite3_close(db);
}

BENCHMARK(BM_StoreUploadThroughDb)->Unit(benchmark::kMicrosecond)->MinTime(1.0)->UseRealTime();
BENCHMARK(BM_StoreUploadBareSqlite)->Unit(benchmark::kMicrosecond)->MinTime(1.0)->UseRealTime();

// Keeps the rate of each benchmark for the closing comparison: the median when there are
// repetitions (it comes after the runs it sums up), else the one run.
class RateReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.run_type == Run::RT_Aggregate && run.aggregate_name != "median") continue;
      const auto it = run.counters.find("items_per_second");
      if (it != run.counters.end()) rates[run.run_name.function_name] = it->second.value;
    }
  }
  std::map<std::string, double> rates;
};

}  // namespace

int main(int argc, char** argv) {
  std::string templ = (fs::temp_directory_path() / "velmor-db-bench-XXXXXX").string();
  if (mkdtemp(templ.data()) == nullptr) return 1;
  g_dir = templ;

  benchmark::Initialize(&argc, argv);
  RateReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  fs::remove_all(g_dir);

  const double through_db = reporter.rates["BM_StoreUploadThroughDb"];
  const double bare = reporter.rates["BM_StoreUploadBareSqlite"];
  if (through_db > 0 && bare > 0) {
    std::printf("\nuploads stored per second: Db %.0f, bare SQLite %.0f, ratio %.3f (goal >= 0.9)\n", through_db, bare,
                through_db / bare);
  }
  return 0;
}
