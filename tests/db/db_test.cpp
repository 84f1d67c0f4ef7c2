/*
 * Tests opening and running the Db: the exact schema script and the objects it creates, open
 * failures, busy locks, file modes, and statements that fail against a table of another shape. It
 * also tests how the storage thread serializes callers and spreads a Fault to them. Several tests
 * use a second raw connection, or the sqlite3 command-line program, to act as another client of
 * the same file. Some swap the Db's clock through DbTestAccess to force time errors at chosen
 * moments. StalledClock, together with await_queued, holds one operation inside its clock reading
 * so that the order of the queued calls is fixed.
 */
#include "db/db.hpp"

#include <sodium.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <latch>
#include <map>
#include <thread>

#include "db/escrow_query.hpp"
#include "db/schema.hpp"
#include "db/sqlite_error.hpp"
#include "db_fixture.hpp"
#include "storage_thread_probe.hpp"
#include "support/fault.hpp"

namespace velmor::test {
namespace {

// Returns the SHA-256 of the text as lowercase hex using libsodium. The buffer holds two
// characters per digest byte plus the terminating NUL that sodium_bin2hex writes.
std::string sha256_hex_of(std::string_view text) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(text.data()), text.size());
  char hex[2 * sizeof digest + 1];
  sodium_bin2hex(hex, sizeof hex, digest, sizeof digest);
  return hex;
}

// Lists every schema object as "type name", sorted by type then name, so two opens can be compared
// as plain strings.
std::string schema_objects(RawConnection& c) {
  return c.query(
      "SELECT group_concat(type || ' ' || name, ', ') FROM "
      "(SELECT type, name FROM sqlite_schema ORDER BY type, name)");
}

// Any edit to the schema script changes its length or its digest and fails here, so both expected
// values must be updated with it.
TEST(Schema, ScriptIsExactlyTheStoredText) {
  EXPECT_EQ(SCHEMA.size(), 1544u);
  EXPECT_EQ(sha256_hex_of(SCHEMA), "2c22fb33d2b6f52d90d8c27f6a54ba440ae9af0ced05cc333c576badcd96514a");
}

TEST_F(DbTest, OpenCreatesTheSchemaInWalModeAndReopeningChangesNothing) {
  RawConnection c = raw();
  const std::string objects = schema_objects(c);
  EXPECT_EQ(objects,
            "index escrow_volume, index sqlite_autoindex_users_1, table audit, table escrow, "
            "table sqlite_sequence, table users, trigger audit_no_delete, trigger audit_no_update");
  // The journal mode is stored in the file, so a fresh raw connection sees WAL.
  EXPECT_EQ(c.query("PRAGMA journal_mode"), "wal");
  const std::string sql = c.query("SELECT group_concat(sql, ';') FROM sqlite_schema");

  // Closing the Db and reopening the same file must change neither the object list nor any
  // object's SQL.
  db.reset();
  auto again = Db::open(path());
  ASSERT_TRUE(again.ok()) << again.error().report();
  EXPECT_EQ(schema_objects(c), objects);
  EXPECT_EQ(c.query("SELECT group_concat(sql, ';') FROM sqlite_schema"), sql);
}

// Each failure comes back as a chain: SQLite's message first, then the text for its error code. A
// path containing a NUL byte fails with one message that names the NUL's position.
TEST(DbOpen, FailuresCarrySQLiteMessages) {
  TempDir dir;
  const std::string missing_dir = (dir / "nope" / "x.db").string();
  const std::string not_a_db = dir.write("plain.txt", std::string(4096, 'x')).string();
  struct Case {
    std::string path;
    std::vector<std::string> chain;
  } cases[] = {
      {std::string("ab\0cd\0", 6), {"nul byte found in provided data at position: 2"}},
      {missing_dir,
       {"unable to open database file: " + missing_dir, "Error code 14: Unable to open the database file"}},
      {not_a_db, {"file is not a database", "Error code 26: The file opened is not a database file"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto r = Db::open(c.path);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().chain(), c.chain);
  }
}

// Sets the process's umask for one scope.
class UmaskScope {
 public:
  // umask returns the previous mask. The destructor restores it, so later code sees the process's
  // mask unchanged.
  explicit UmaskScope(mode_t mask) : saved_(::umask(mask)) {}
  ~UmaskScope() { ::umask(saved_); }
  UmaskScope(const UmaskScope&) = delete;
  UmaskScope& operator=(const UmaskScope&) = delete;

 private:
  mode_t saved_;
};

// Returns the permission and special bits, or 0 when stat fails. 0 never equals an expected mode,
// so a missing file fails the check.
mode_t mode_of(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

TEST(DbOpen, NewDatabaseFilesAreReadableByTheOwnerOnlyWhateverTheUmask) {
  // The write-ahead log and shared-memory files exist while the connection is open.
  for (const mode_t mask : {0000, 0022, 0077}) {
    for (const bool uri : {false, true}) {
      SCOPED_TRACE(testing::Message() << "umask " << std::oct << mask << (uri ? ", URI" : ", path"));
      TempDir dir;
      const std::string path = (dir / "new.db").string();
      std::unique_ptr<Db> db;
      {
        const UmaskScope scope(mask);
        // Both a plain path and a file: URI are tried, since the mode must hold however the file
        // is named.
        auto opened = Db::open(uri ? "file:" + path + "?cache=private" : path);
        ASSERT_TRUE(opened.ok()) << opened.error().report();
        db = std::move(*opened);
        // This write creates the -wal and -shm files, which must exist for the mode checks below.
        ASSERT_TRUE(db->audit("cli", "user-add", "x", "", "").ok());
      }
      for (const std::string suffix : {"", "-wal", "-shm"}) {
        SCOPED_TRACE(suffix);
        // Every file is 0600 under every mask, 0000 included, so the mode does not follow the
        // umask.
        EXPECT_EQ(mode_of(path + suffix), 0600u);
      }
    }
  }
}

TEST(DbOpen, ExistingDatabaseKeepsItsMode) {
  TempDir dir;
  const std::string path = (dir / "old.db").string();
  // Creating the file through a raw connection gives it a mode that Db did not choose; chmod then
  // sets it to 0644.
  RawConnection(path).exec("PRAGMA user_version=1");
  ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
  const UmaskScope scope(0077);
  auto db = Db::open(path);
  ASSERT_TRUE(db.ok()) << db.error().report();
  // Even under umask 0077, opening an existing file leaves its mode as it was.
  EXPECT_EQ(mode_of(path), 0644u);
}

TEST(DbOpen, DatabaseThatOpensReadOnlyIsRefused) {
  // SQLite falls back to a read-only connection where it may not write; mode=ro asks for one.
  TempDir dir;
  const std::string path = (dir / "escrow.db").string();
  ASSERT_TRUE(Db::open(path).ok());
  // The refusal shows up at open as SQLite's read-only write error, not at some later write.
  auto r = Db::open("file:" + path + "?mode=ro");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().chain(), (std::vector<std::string>{"attempt to write a readonly database",
                                                         "Error code 8: Attempt to write a read-only database"}));
}

// A name starting with file: is opened as a URI, so the query string does not become part of the
// created file's name.
TEST(DbOpen, UriNamesAreTakenAsUris) {
  TempDir dir;
  auto r = Db::open("file:" + (dir / "uri.db").string() + "?cache=private");
  ASSERT_TRUE(r.ok()) << r.error().report();
  EXPECT_TRUE(std::filesystem::exists(dir / "uri.db"));
}

TEST_F(DbTest, WriteFailsWhileAnotherConnectionHoldsTheWriteLockPastTheBusyTimeout) {
  RawConnection other = raw();
  // BEGIN IMMEDIATE takes the write lock and holds it until the ROLLBACK below.
  ASSERT_EQ(other.exec("BEGIN IMMEDIATE"), "");
  const auto start = std::chrono::steady_clock::now();
  auto r = db->audit("cli", "user-add", "x", "", "");
  const auto waited = std::chrono::steady_clock::now() - start;
  other.exec("ROLLBACK");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().chain(),
            (std::vector<std::string>{"database is locked", "Error code 5: The database file is locked"}));
  // The write waits out a busy timeout of about five seconds before failing. 4900 ms leaves slack
  // for timer rounding.
  EXPECT_GE(waited, std::chrono::milliseconds(4900));
  // Once the lock is released, the same Db writes again, so a busy failure leaves it usable.
  EXPECT_TRUE(db->audit("cli", "user-add", "x", "", "").ok());
}

TEST_F(DbTest, AuditRowsCannotBeChangedOrRemovedByOtherClients) {
  ASSERT_TRUE(db->audit("cli", "user-add", "alice", "admin", "").ok());
  for (const std::string sql : {"UPDATE audit SET actor='mallory'", "DELETE FROM audit"}) {
    SCOPED_TRACE(sql);
    // The sqlite3 program bypasses Db entirely, so the refusal can only come from the schema's
    // audit_no_update and audit_no_delete triggers.
    RunResult r = run({.args = {path(), sql}, .program = "/usr/bin/sqlite3"});
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.err.find("audit is append-only"), std::string::npos) << r.err;
  }
  auto rows = db->list_audit(10);
  ASSERT_TRUE(rows.ok());
  ASSERT_EQ(rows->size(), 1u);
  EXPECT_EQ((*rows)[0].actor, "cli");
}

TEST(DbOpen, EscrowTableOfAnotherShapeOpensAndItsStatementsFailToPrepare) {
  TempDir dir;
  const std::string path = (dir / "old.db").string();
  // A table with the right name but other columns does not stop open; the mismatch only shows when
  // statements are prepared.
  RawConnection(path).exec("CREATE TABLE escrow (id INTEGER PRIMARY KEY, volume_id TEXT, note TEXT)");
  auto db = Db::open(path);
  ASSERT_TRUE(db.ok()) << db.error().report();

  // A generic error without a position keeps SQLite's message as it is.
  auto inserted = (*db)->insert_escrow(EscrowMetadata{}, "127.0.0.1", "sealed");
  ASSERT_FALSE(inserted.ok());
  EXPECT_EQ(inserted.error().chain(),
            (std::vector<std::string>{"table escrow has no column named created_unix",
                                      "Error code 1: A generic SQL error or missing database"}));

  auto fetched = (*db)->get_escrow(1);
  ASSERT_FALSE(fetched.ok());
  // Errors that carry a position add the statement text and the offset of the failing token.
  // Offset 18 is where "sealed" begins in the statement.
  EXPECT_EQ(fetched.error().message(),
            "no such column: sealed in SELECT volume_id, sealed FROM escrow WHERE id=?1 at offset 18");

  auto found = (*db)->search_escrows("", 10);
  ASSERT_FALSE(found.ok());
  // The expected message is built from search_escrows_sql(), so it follows any change to that
  // statement.
  EXPECT_EQ(found.error().message(), "no such column: created_unix in " + search_escrows_sql() + " at offset 22");
}

TEST(NowUnix, DropsTheFraction) {
  using namespace std::chrono;
  // 999 ms truncates to 0 s. A time before the epoch throws Fault instead of giving a negative
  // count.
  EXPECT_EQ(unix_seconds(system_clock::time_point(milliseconds(999))), 0);
  EXPECT_EQ(unix_seconds(system_clock::time_point(milliseconds(1000))), 1);
  EXPECT_THROW(unix_seconds(system_clock::time_point(-microseconds(1))), Fault);
  const auto before = duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
  // now_unix reads the real clock, so only a lower bound can be checked.
  EXPECT_GE(now_unix(), before);
}

TEST_F(DbTest, FaultInAnOperationBreaksTheDbForLaterOperations) {
  // -1 s puts the clock before 1970, so the next write throws Fault.
  use_fake_clock(-1);
  EXPECT_THROW((void)db->audit("cli", "user-add", "x", "", ""), Fault);
  use_fake_clock(1'700'000'000);
  // After a Fault, every later operation throws too, even with a valid clock. The failed write
  // stored nothing.
  EXPECT_THROW((void)db->find_user("x"), Fault);
  EXPECT_THROW((void)db->list_audit(10), Fault);
  EXPECT_EQ(raw().query("SELECT count(*) FROM audit"), "0");
}

TEST_F(DbTest, OperationsFromManyThreadsAllLandInOrderForEachCaller) {
  constexpr int kThreads = 8;
  constexpr int kWrites = 25;
  std::vector<std::thread> threads;
  std::atomic<int> failures = 0;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kWrites; ++i) {
        // Each thread interleaves writes with reads. Any failed call is counted, so the total must
        // stay 0.
        if (!db->audit("t" + std::to_string(t), "a", std::to_string(i), "", "").ok()) ++failures;
        if (!db->list_audit(5).ok()) ++failures;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures, 0);
  // Asking for one more row than was written checks that no extra rows exist.
  auto rows = db->list_audit(kThreads * kWrites + 1);
  ASSERT_TRUE(rows.ok());
  ASSERT_EQ(rows->size(), std::size_t{kThreads} * kWrites);
  // Newest first: each caller's rows come in the reverse of the order it wrote them.
  std::map<std::string, int> next;
  for (auto row = rows->rbegin(); row != rows->rend(); ++row) {
    // Walking oldest first, each actor's targets must run 0, 1, 2 … in the order it wrote them.
    // next[] starts each actor at 0.
    EXPECT_EQ(row->target, std::to_string(next[row->actor]++)) << row->actor;
  }
}

// A clock whose first reading waits until the test lets it go; every later reading lies before 1970.
struct StalledClock {
  // The fields are static because the Db takes a plain function pointer, so the clock cannot carry
  // state of its own.
  static inline std::latch* entered = nullptr;
  static inline std::latch* release = nullptr;
  static inline std::atomic<int> readings = 0;

  static std::chrono::system_clock::time_point now() {
    // readings++ is atomic, so exactly one call, the first, stalls. It signals entered, waits for
    // release, then returns the real time so that its write succeeds.
    if (readings++ == 0) {
      entered->count_down();
      release->wait();
      return std::chrono::system_clock::now();
    }
    // One second before the epoch makes the time conversion throw.
    return std::chrono::system_clock::time_point(-std::chrono::seconds(1));
  }
};

TEST_F(DbTest, FaultInAQueuedOperationReachesItsCallerAndBreaksTheDbForTheOthers) {
  std::latch entered(1);
  std::latch release(1);
  StalledClock::entered = &entered;
  StalledClock::release = &release;
  StalledClock::readings = 0;
  DbTestAccess::set_clock(*db, &StalledClock::now);
  StorageThread& storage = DbTestAccess::storage(*db);

  // The first write holds the connection in its clock reading while the others queue behind it.
  bool first_ok = false;
  std::thread first([&] { first_ok = db->audit("first", "a", "", "", "").ok(); });
  // Waiting on entered ensures the first write holds the connection before any other call is made.
  entered.wait();
  std::string faults[2];
  // Starts a thread that runs the operation and records the message of any Fault it throws. caught
  // stays empty if nothing is thrown.
  const auto expect_fault = [&](std::string& caught, auto operation) {
    return std::thread([&caught, operation] {
      try {
        (void)operation();
      } catch (const Fault& f) {
        caught = f.what();
      }
    });
  };
  std::thread second = expect_fault(faults[0], [&] { return db->audit("second", "a", "", "", ""); });
  // Waiting for the queue count before starting the next thread puts second ahead of third.
  await_queued(storage, 1);
  std::thread third = expect_fault(faults[1], [&] { return db->find_user("x"); });
  await_queued(storage, 2);
  // Once released, the first write finishes. Second then reads the pre-1970 clock and gets the
  // time Fault itself. Third, queued behind it, gets the broken-connection Fault.
  release.count_down();
  for (auto* t : {&first, &second, &third}) t->join();

  EXPECT_TRUE(first_ok);
  EXPECT_EQ(faults[0], "system time is before 1970-01-01");
  EXPECT_EQ(faults[1], "database connection broken by an earlier fault");
  EXPECT_THROW((void)db->list_audit(10), Fault);
  // Only the first write reached the file.
  EXPECT_EQ(raw().query("SELECT group_concat(actor) FROM audit"), "first");
}

TEST(DbOpen, OneCallerAtATimeAsTheAccountCommandsUseItAndNoThreadOutlivesTheDb) {
  TempDir dir;
  {
    auto db = Db::open((dir / "cli.db").string());
    ASSERT_TRUE(db.ok()) << db.error().report();
    // One open Db runs exactly one storage thread.
    EXPECT_EQ(storage_threads(), 1u);
    ASSERT_TRUE((*db)->upsert_user("alice", "hash", "admin").ok());
    ASSERT_TRUE((*db)->audit("cli", "user-add", "alice", "admin", "").ok());
    ASSERT_TRUE((*db)->disable_user("alice").ok());
    auto found = (*db)->find_user("alice");
    ASSERT_TRUE(found.ok());
    EXPECT_FALSE(*found);
  }
  // Leaving the scope destroyed the Db, and no storage thread is left running.
  EXPECT_EQ(storage_threads(), 0u);
  // Only the audit call adds an audit row; upsert and disable add none.
  EXPECT_EQ(RawConnection((dir / "cli.db").string()).query("SELECT group_concat(action) FROM audit"), "user-add");
}

}  // namespace
}  // namespace velmor::test
