// The in-process work behind two help-desk portal calls, without HTTP: the escrow search (the search
// statement on bare SQLite, reading every row as Db does; and the same through Db) and the
// disclosure (opening a stored sealed text with the server's key, then the committed audit row).
// bench/http/portal sets the HTTP rates against these, on the served database itself.
//
// Usage:
//   portal_work_bench [benchmark flags]
//       on a database of its own: one sealed record grown to 100000 records, a random key
//   portal_work_bench [benchmark flags] --database=F --key=F --record=ID
//       on a served database (read only: the audit rows go to a file of their own next to it)
//   portal_work_bench --database=F --fill=N
//       grows the escrow table of F to N records, copies of the records already there with older
//       received times; run it while no server has F open
#include <benchmark/benchmark.h>

#include <sodium.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bench_upload.hpp"
#include "db/db.hpp"
#include "db/escrow_query.hpp"
#include "keys.hpp"
#include "seal.hpp"
#include "uuid.hpp"

namespace {

namespace fs = std::filesystem;
using namespace velmor;

constexpr std::int64_t kSearchLimit = 200;
constexpr std::int64_t kDefaultRecords = 100'000;
// How far back the copies' received times are spread: a year, so that the newest-first order has to
// sort rather than read the insertion order back.
constexpr std::int64_t kReceivedSpreadSecs = 365 * 86'400;
constexpr const char* kSelectSeeds =
    "SELECT volume_id, created_unix, received_unix, hostname, username, os, device_label, device_model,"
    " device_serial, device_size, app_version, client_ip, sealed FROM escrow ORDER BY id";
constexpr const char* kInsertCopy =
    "INSERT INTO escrow (volume_id, created_unix, received_unix, hostname, username, os, device_label,"
    " device_model, device_serial, device_size, app_version, client_ip, sealed)"
    " VALUES (?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11,?12,?13)";
constexpr const char* kRevealUser = "operatore.bench";
constexpr const char* kRevealIp = "127.0.0.1";
constexpr std::string_view kRevealTicket = "HD-20240517-0042";
constexpr std::string_view kRevealReason = "utente bloccato dopo aggiornamento firmware";
constexpr int kOpenFlags =
    SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_EXRESCODE;

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "portal_work_bench: %s\n", what.c_str());
  std::exit(1);
}

// A bare connection opened as Db opens its own (same flags, same busy timeout).
struct Connection {
  sqlite3* db = nullptr;
  explicit Connection(const fs::path& path) {
    if (sqlite3_open_v2(path.c_str(), &db, kOpenFlags, nullptr) != SQLITE_OK ||
        sqlite3_busy_timeout(db, 5000) != SQLITE_OK) {
      die("cannot open " + path.string() + ": " + sqlite3_errmsg(db));
    }
  }
  ~Connection() { sqlite3_close(db); }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  void exec(const char* sql) {
    if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK)
      die(std::string(sql) + ": " + sqlite3_errmsg(db));
  }
};

std::string column_string(sqlite3_stmt* stmt, int index) {
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, index));
  return std::string(text == nullptr ? "" : text, static_cast<std::size_t>(sqlite3_column_bytes(stmt, index)));
}

// Copies the records already stored, round robin, until the table holds `target` rows, in one
// transaction. Each copy is received before every stored record (so the newest stay the ones that
// were really stored) and names a host of its own.
void fill_escrows(const fs::path& path, std::int64_t target) {
  struct Seed {
    std::string volume_id, hostname, username, os, device_label, device_model, device_serial, app_version, client_ip,
        sealed;
    std::int64_t created_unix = 0, received_unix = 0, device_size = 0;
  };
  Connection conn(path);
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(conn.db, kSelectSeeds, -1, &stmt, nullptr) != SQLITE_OK) die(sqlite3_errmsg(conn.db));
  std::vector<Seed> seeds;
  std::int64_t oldest = INT64_MAX;
  while (sqlite3_step(stmt) == SQLITE_ROW) {
    seeds.push_back(Seed{column_string(stmt, 0), column_string(stmt, 3), column_string(stmt, 4), column_string(stmt, 5),
                         column_string(stmt, 6), column_string(stmt, 7), column_string(stmt, 8),
                         column_string(stmt, 10), column_string(stmt, 11), column_string(stmt, 12),
                         sqlite3_column_int64(stmt, 1), sqlite3_column_int64(stmt, 2), sqlite3_column_int64(stmt, 9)});
    oldest = std::min(oldest, seeds.back().received_unix);
  }
  sqlite3_finalize(stmt);
  if (seeds.empty()) die("no record to copy in " + path.string());

  conn.exec("BEGIN");
  if (sqlite3_prepare_v2(conn.db, kInsertCopy, -1, &stmt, nullptr) != SQLITE_OK) die(sqlite3_errmsg(conn.db));
  const auto bind = [stmt](int index, const std::string& text) {
    sqlite3_bind_text(stmt, index, text.c_str(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
  };
  const auto stored = static_cast<std::int64_t>(seeds.size());
  for (std::int64_t i = stored; i < target; ++i) {
    const Seed& s = seeds[static_cast<std::size_t>(i % stored)];
    char hostname[32];
    std::snprintf(hostname, sizeof hostname, "PC-%07lld", static_cast<long long>(i));
    bind(1, s.volume_id);
    sqlite3_bind_int64(stmt, 2, s.created_unix);
    sqlite3_bind_int64(stmt, 3, oldest - 1 - (i * 7919) % kReceivedSpreadSecs);
    bind(4, hostname);
    bind(5, s.username);
    bind(6, s.os);
    bind(7, s.device_label);
    bind(8, s.device_model);
    bind(9, s.device_serial);
    sqlite3_bind_int64(stmt, 10, s.device_size);
    bind(11, s.app_version);
    bind(12, s.client_ip);
    bind(13, s.sealed);
    if (sqlite3_step(stmt) != SQLITE_DONE) die(sqlite3_errmsg(conn.db));
    sqlite3_reset(stmt);
  }
  sqlite3_finalize(stmt);
  conn.exec("COMMIT");
}

ServerSecretKey read_key_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto decoded = decode_key_text(text);
  if (!in.good() && !in.eof()) die("cannot read " + path.string());
  if (!decoded || decoded->size() != 32) die(path.string() + " does not hold a server key");
  return ServerSecretKey::from_bytes(std::span<const std::uint8_t, 32>(decoded->data(), 32));
}

// What the benchmarks work on: a database with its records, the server's key, one record's sealed
// text and a second database file, in WAL mode like the server's, for the disclosure's audit rows.
struct Fixture {
  fs::path dir;  // removed at the end: the program's own files
  fs::path database;
  std::optional<ServerSecretKey> key;
  std::unique_ptr<Db> db;        // the searched database, through Db
  std::unique_ptr<Db> audit_db;  // where the disclosure work writes its audit rows
  StoredEscrow record;
};

Fixture* g_fixture = nullptr;

// A database of its own: one record sealed to a random key, grown to kDefaultRecords.
void make_own_database(Fixture& f) {
  std::array<std::uint8_t, 32> raw{};
  randombytes_buf(raw.data(), raw.size());
  f.key.emplace(ServerSecretKey::from_bytes(std::span<const std::uint8_t, 32>(raw)));
  sodium_memzero(raw.data(), raw.size());

  const EscrowMetadata m = bench::bench_metadata();

  auto opened = Db::open(f.database.string());
  if (!opened.ok()) die(opened.error().message());
  auto id = (*opened)->insert_escrow(m, "10.1.2.3", bench::bench_sealed(m, *f.key));
  if (!id.ok()) die(id.error().message());
  opened->reset();
  fill_escrows(f.database, kDefaultRecords);
}

void open_fixture(Fixture& f, std::int64_t record_id) {
  auto opened = Db::open(f.database.string());
  if (!opened.ok()) die(opened.error().message());
  f.db = std::move(*opened);
  auto stored = f.db->get_escrow(record_id);
  if (!stored.ok() || !stored->has_value())
    die("no record " + std::to_string(record_id) + " in " + f.database.string());
  f.record = std::move(**stored);

  auto audit = Db::open((f.dir / "reveal-audit.db").string());
  if (!audit.ok()) die(audit.error().message());
  f.audit_db = std::move(*audit);
}

// The search statement on a connection opened as Db's, prepared anew each time as Db does, every row
// read into an EscrowRow: what Db::search_escrows does without its lock, result plumbing and UTF-8
// checks.
void BM_SearchBareSqlite(benchmark::State& state) {
  Connection conn(g_fixture->database);
  const std::string& sql = search_escrows_sql();
  const std::string query;
  const std::string pattern = like_pattern(query);
  std::size_t listed = 0;
  for (auto _ : state) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v3(conn.db, sql.c_str(), -1, 0, &stmt, nullptr) != SQLITE_OK) {
      state.SkipWithError(sqlite3_errmsg(conn.db));
      break;
    }
    sqlite3_bind_text(stmt, 1, query.c_str(), static_cast<int>(query.size()), SQLITE_STATIC);
    sqlite3_bind_text(stmt, 2, pattern.c_str(), static_cast<int>(pattern.size()), SQLITE_STATIC);
    sqlite3_bind_int64(stmt, 3, kSearchLimit);
    std::vector<EscrowRow> rows;
    int rc = 0;
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
      EscrowRow& row = rows.emplace_back();
      row.id = sqlite3_column_int64(stmt, 0);
      row.volume_id = column_string(stmt, 1);
      row.created_unix = sqlite3_column_int64(stmt, 2);
      row.received_unix = sqlite3_column_int64(stmt, 3);
      row.hostname = column_string(stmt, 4);
      row.username = column_string(stmt, 5);
      row.os = column_string(stmt, 6);
      row.device_label = column_string(stmt, 7);
      row.device_model = column_string(stmt, 8);
      row.device_serial = column_string(stmt, 9);
      row.device_size = sqlite3_column_int64(stmt, 10);
      row.app_version = column_string(stmt, 11);
      row.client_ip = column_string(stmt, 12);
    }
    sqlite3_finalize(stmt);
    if (rc != SQLITE_DONE) {
      state.SkipWithError(sqlite3_errmsg(conn.db));
      break;
    }
    listed = rows.size();
    benchmark::DoNotOptimize(rows.data());
  }
  state.counters["rows"] = static_cast<double>(listed);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SearchBareSqlite)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SearchThroughDb(benchmark::State& state) {
  std::size_t listed = 0;
  for (auto _ : state) {
    auto rows = g_fixture->db->search_escrows("", kSearchLimit);
    if (!rows.ok()) {
      state.SkipWithError(rows.error().message().c_str());
      break;
    }
    listed = rows->size();
    benchmark::DoNotOptimize(rows->data());
  }
  state.counters["rows"] = static_cast<double>(listed);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SearchThroughDb)->Unit(benchmark::kMillisecond)->UseRealTime();

// A disclosure's own work: the stored sealed text opened with the server's key, the volume compared
// with the stored one, the secret wiped, and the "reveal" audit row committed.
void BM_RevealWork(benchmark::State& state) {
  const Fixture& f = *g_fixture;
  const std::string detail = "ticket=" + std::string(kRevealTicket) + " motivo=" + std::string(kRevealReason);
  for (auto _ : state) {
    auto opened = open_sealed(f.record.sealed, *f.key);
    if (!opened.ok() || uuid_to_string(opened->volume_id) != f.record.volume_id) {
      state.SkipWithError("the stored record does not open to its own volume");
      break;
    }
    benchmark::DoNotOptimize(opened->recovery_key_text().data());
    opened->wipe();
    auto audited = f.audit_db->audit(kRevealUser, "reveal", f.record.volume_id, detail, kRevealIp);
    if (!audited.ok()) {
      state.SkipWithError(audited.error().message().c_str());
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RevealWork)->Unit(benchmark::kMicrosecond)->UseRealTime();

// Keeps each benchmark's rate for the closing comparison.
class RateReporter : public benchmark::ConsoleReporter {
 public:
  // Colours only on a terminal, as the default reporter does.
  RateReporter() : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_ColorTabular : OO_Tabular) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.run_type != Run::RT_Iteration) continue;
      const auto it = run.counters.find("items_per_second");
      if (it != run.counters.end()) rates[run.run_name.function_name] = it->second.value;
    }
  }
  std::map<std::string, double> rates;
};

// "--name=value" arguments that Google Benchmark left over.
std::optional<std::string> option(int argc, char** argv, std::string_view name) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg.size() > name.size() + 3 && arg.substr(0, 2) == "--" && arg.substr(2, name.size()) == name &&
        arg[name.size() + 2] == '=') {
      return std::string(arg.substr(name.size() + 3));
    }
  }
  return std::nullopt;
}

std::int64_t whole_number(const std::optional<std::string>& text, std::int64_t fallback) {
  if (!text) return fallback;
  char* end = nullptr;
  const long long value = std::strtoll(text->c_str(), &end, 10);
  if (text->empty() || *end != '\0') die("not a whole number: " + *text);
  return value;
}

}  // namespace

int main(int argc, char** argv) {
  if (sodium_init() < 0) return 1;
  // The closing comparison goes with the console output only; another format gets the default reporter.
  const auto format = option(argc, argv, "benchmark_format");
  const bool console = !format || *format == "console";
  benchmark::Initialize(&argc, argv);
  const auto database = option(argc, argv, "database");
  const auto key_file = option(argc, argv, "key");

  if (const auto fill = option(argc, argv, "fill")) {
    if (!database) die("--fill needs --database");
    fill_escrows(*database, whole_number(fill, 0));
    return 0;
  }

  Fixture f;
  std::int64_t record_id = 1;
  if (database) {
    if (!key_file) die("--database needs --key");
    // The audit file goes next to the served database, on the same file system.
    f.dir = fs::path(*database).parent_path() / ("reveal-anchor-" + std::to_string(getpid()));
    fs::create_directories(f.dir);
    f.database = *database;
    f.key.emplace(read_key_file(*key_file));
    record_id = whole_number(option(argc, argv, "record"), 1);
  } else {
    std::string templ = (fs::temp_directory_path() / "velmor-portal-bench-XXXXXX").string();
    if (mkdtemp(templ.data()) == nullptr) die("mkdtemp failed");
    f.dir = templ;
    f.database = f.dir / "escrow.db";
    make_own_database(f);
  }
  open_fixture(f, record_id);
  g_fixture = &f;

  RateReporter reporter;
  if (console) {
    benchmark::RunSpecifiedBenchmarks(&reporter);
  } else {
    benchmark::RunSpecifiedBenchmarks();
  }
  benchmark::Shutdown();
  g_fixture = nullptr;
  f.db.reset();
  f.audit_db.reset();
  std::error_code ignored;
  fs::remove_all(f.dir, ignored);

  const double bare = reporter.rates["BM_SearchBareSqlite"];
  const double through_db = reporter.rates["BM_SearchThroughDb"];
  if (bare > 0 && through_db > 0) {
    std::printf("\nsearches of the newest %lld per second: Db %.1f, bare SQLite %.1f, ratio %.3f\n",
                static_cast<long long>(kSearchLimit), through_db, bare, through_db / bare);
  }
  return 0;
}
