// Storage faults end to end: the database's disk filling up, a file-size limit, another client
// holding the write lock past the busy wait, and a database that cannot be written at start.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <linux/fs.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "helpers/http_client.hpp"
#include "helpers/server_fixture.hpp"
#include "helpers/store.hpp"
#include "upload_body.hpp"

namespace velmor::test {
namespace {

using namespace client;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr char kStorageError[] = R"({"error":"errore di archiviazione"})";
constexpr char kReadOnlyReport[] =
    "Error: attempt to write a readonly database\n\nCaused by:\n    Error code 8: Attempt to write a read-only "
    "database\n";

std::string errno_text(const std::string& call) { return call + ": " + std::strerror(errno); }

HttpRequest upload_of(const ServerFixture& server, const std::string& volume) {
  HttpRequest request;
  request.method = "POST";
  request.target = "/api/v1/escrow";
  request.headers = {{"Content-Type", "application/json"}, {"Authorization", "Bearer " + server.token()}};
  request.body = submission(metadata(volume), seal_to(server.public_key(), secret_json(volume, kRecoveryKey)));
  return request;
}

// Points the fixture's configuration at another database file.
void use_database(ServerFixture& server, const fs::path& path) {
  std::string config = server.default_config();
  const std::string old_path = server.database_path().string();
  config.replace(config.find(old_path), old_path.size(), path.string());
  server.write_config(config);
}

// Mounts made in a mount namespace of the test process's own. The servers it starts are its
// children and share the namespace; the rest of the system sees none of it, and what is left
// mounted goes with the process.
class PrivateMounts {
 public:
  PrivateMounts() {
    if (::unshare(CLONE_NEWNS) != 0) {
      why_ = errno_text("unshare");
    } else if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
      why_ = errno_text("mount --make-rprivate /");
    }
  }
  ~PrivateMounts() {
    for (auto it = mounted_.rbegin(); it != mounted_.rend(); ++it) ::umount2(it->c_str(), MNT_DETACH);
  }
  PrivateMounts(const PrivateMounts&) = delete;
  PrivateMounts& operator=(const PrivateMounts&) = delete;

  bool ok() const { return why_.empty(); }
  const std::string& why() const { return why_; }

  bool tmpfs(const fs::path& dir, std::size_t bytes) {
    const std::string options = "size=" + std::to_string(bytes) + ",mode=0700";
    return add(dir, ::mount("tmpfs", dir.c_str(), "tmpfs", 0, options.c_str()), "mount tmpfs");
  }

  // `dir` bound onto itself, read-only.
  bool read_only(const fs::path& dir) {
    if (!add(dir, ::mount(dir.c_str(), dir.c_str(), nullptr, MS_BIND, nullptr), "mount --bind")) return false;
    if (::mount(nullptr, dir.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0) {
      why_ = errno_text("mount -o remount,bind,ro");
      return false;
    }
    return true;
  }

 private:
  bool add(const fs::path& dir, int rc, const char* call) {
    if (rc != 0) {
      why_ = errno_text(call);
      return false;
    }
    mounted_.push_back(dir);
    return true;
  }

  std::string why_;
  std::vector<fs::path> mounted_;
};

// Takes writing away from a file, from root as well: mode 0444 and the immutable flag where the
// file system has one. Undone on destruction, so that the test's directory can be removed.
class Unwritable {
 public:
  explicit Unwritable(fs::path path) : path_(std::move(path)) {
    ::chmod(path_.c_str(), 0444);
    set_immutable(true);
  }
  ~Unwritable() {
    set_immutable(false);
    ::chmod(path_.c_str(), 0600);
  }
  Unwritable(const Unwritable&) = delete;
  Unwritable& operator=(const Unwritable&) = delete;

  bool holds() const {
    const int fd = ::open(path_.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return true;
    ::close(fd);
    return false;
  }

 private:
  void set_immutable(bool on) const {
    const int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    int flags = 0;
    if (::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
      flags = on ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
      ::ioctl(fd, FS_IOC_SETFLAGS, &flags);
    }
    ::close(fd);
  }

  fs::path path_;
};

// Writes to `path` until the file system has no room left.
void fill_up(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0) << errno_text("open");
  const std::vector<char> chunk(65536, 'x');
  while (::write(fd, chunk.data(), chunk.size()) > 0) {
  }
  const int error = errno;
  ::close(fd);
  EXPECT_EQ(error, ENOSPC);
}

// While `inflict` holds, uploads answer 500 with the storage error and are not stored, the failed
// write is logged, and the server goes on; once `lift` has run, uploads are stored again.
void expect_failed_writes_until_lifted(ServerFixture& server, const fs::path& database,
                                       const std::function<void()>& inflict, const std::function<void()>& lift,
                                       const std::string& logged) {
  const HttpResponse before = http_request(server.port(), upload_of(server, kVolume));
  ASSERT_EQ(before.status, 201) << before.body;

  inflict();
  constexpr int kRefused = 3;
  for (int i = 0; i < kRefused; ++i) {
    SCOPED_TRACE(i);
    const HttpResponse refused = http_request(server.port(), upload_of(server, kVolume));
    EXPECT_EQ(refused.status, 500);
    EXPECT_EQ(refused.body, kStorageError);
  }
  EXPECT_TRUE(server.process().wait_for_output("ERROR velmor_escrow::web: db: " + logged + "\n", 5s)) << server.out();
  EXPECT_EQ(http_get(server.port(), "/api/v1/health").status, 200);
  ASSERT_TRUE(server.running()) << server.err();

  lift();
  constexpr char kLaterVolume[] = "0f8fad5b-d9cb-469f-a165-70867728950e";
  const HttpResponse after = http_request(server.port(), upload_of(server, kLaterVolume));
  ASSERT_EQ(after.status, 201) << after.body;
  const Store store(database);
  const std::string receipt = json::parse(after.body)["receipt"].dump();
  EXPECT_EQ(store.scalar("SELECT volume_id FROM escrow WHERE id=" + receipt), kLaterVolume);
  EXPECT_EQ(store.scalar("SELECT count(*) FROM escrow"), "2");
  EXPECT_EQ(store.scalar("PRAGMA integrity_check"), "ok");
}

TEST(StorageFaults, FullDiskAnswers500UntilSpaceIsFreed) {
  ServerFixture server({.start = false});
  const fs::path disk = server.dir() / "disk";
  fs::create_directory(disk);
  PrivateMounts mounts;
  if (!mounts.ok() || !mounts.tmpfs(disk, 1 << 20)) GTEST_SKIP() << "no tmpfs can be mounted here: " << mounts.why();
  const fs::path database = disk / "escrow.db";
  use_database(server, database);
  server.start();

  const fs::path ballast = disk / "ballast";
  expect_failed_writes_until_lifted(
      server, database, [&] { fill_up(ballast); }, [&] { fs::remove(ballast); }, "database or disk is full");
}

TEST(StorageFaults, FileSizeLimitAnswers500UntilLifted) {
  ServerFixture server({.start = false});
  {
    // Inherited by the server: a write past the limit then fails with EFBIG instead of ending it.
    struct sigaction ignore {
    }, saved{};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGXFSZ, &ignore, &saved);
    server.start();
    ::sigaction(SIGXFSZ, &saved, nullptr);
  }
  const pid_t pid = server.process().pid();
  rlimit unlimited{};
  ASSERT_EQ(::prlimit(pid, RLIMIT_FSIZE, nullptr, &unlimited), 0) << errno_text("prlimit");
  const fs::path wal = server.database_path().string() + "-wal";

  // Every commit appends to the write-ahead log, so a limit at its present size stops the next one.
  expect_failed_writes_until_lifted(
      server, server.database_path(),
      [&] {
        const rlimit capped{static_cast<rlim_t>(fs::file_size(wal)), unlimited.rlim_max};
        ASSERT_EQ(::prlimit(pid, RLIMIT_FSIZE, &capped, nullptr), 0) << errno_text("prlimit");
      },
      [&] { ASSERT_EQ(::prlimit(pid, RLIMIT_FSIZE, &unlimited, nullptr), 0) << errno_text("prlimit"); },
      "disk I/O error");
}

TEST(StorageFaults, LockHeldPastTheBusyWaitAnswers500ThenServiceResumes) {
  ServerFixture server;
  ASSERT_EQ(http_request(server.port(), upload_of(server, kVolume)).status, 201);

  const Store holder(server.database_path());
  holder.exec("BEGIN EXCLUSIVE");
  const auto start = std::chrono::steady_clock::now();
  const HttpResponse locked = http_request(server.port(), upload_of(server, kVolume));
  const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  holder.exec("ROLLBACK");
  RecordProperty("waited_ms", static_cast<int>(waited.count()));

  EXPECT_EQ(locked.status, 500);
  EXPECT_EQ(locked.body, kStorageError);
  EXPECT_GE(waited, 4900ms);
  EXPECT_TRUE(server.process().wait_for_output("ERROR velmor_escrow::web: db: database is locked\n", 5s))
      << server.out();

  const HttpResponse after = http_request(server.port(), upload_of(server, kVolume));
  EXPECT_EQ(after.status, 201) << after.body;
  EXPECT_EQ(holder.scalar("SELECT count(*) FROM escrow"), "2");
}

// The database exists; `serve` must now refuse it with the storage error, before its start line.
void expect_refused_start(ServerFixture& server) {
  auto& process = server.spawn();
  EXPECT_EQ(process.wait(20s), 1);
  EXPECT_EQ(process.err(), kReadOnlyReport);
  EXPECT_EQ(process.out().find(kStartLine), std::string::npos);
}

TEST(StorageFaults, DatabaseFileThatCannotBeWrittenIsRefusedAtStart) {
  ServerFixture server;
  ASSERT_EQ(server.stop(), 0);
  const Unwritable unwritable(server.database_path());
  if (!unwritable.holds()) GTEST_SKIP() << "this file system cannot take writing away from this user";
  expect_refused_start(server);
}

TEST(StorageFaults, DatabaseOnAReadOnlyMountIsRefusedAtStart) {
  ServerFixture server({.start = false});
  const fs::path folder = server.dir() / "data";
  fs::create_directory(folder);
  use_database(server, folder / "escrow.db");
  server.start();
  ASSERT_EQ(server.stop(), 0);

  PrivateMounts mounts;
  if (!mounts.ok() || !mounts.read_only(folder))
    GTEST_SKIP() << "no read-only mount can be made here: " << mounts.why();
  expect_refused_start(server);
}

}  // namespace
}  // namespace velmor::test
