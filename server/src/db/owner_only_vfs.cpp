#include "db/owner_only_vfs.hpp"

#include <sqlite3.h>

#include <string>

#include "platform/file.hpp"
#include "support/fault.hpp"

namespace velmor {
namespace {

constexpr const char* kVfsName = "velmor-owner-only";

sqlite3_vfs* g_system_vfs = nullptr;

// SQLite would create a missing file with mode 0644 less the umask, readable by every local user,
// and the write-ahead log and shared-memory files would copy that mode. Creating it first, empty and
// 0600, leaves SQLite an existing file; a file that exists keeps its mode. A failure here is left to
// SQLite's own open, which then fails with its own message.
int open_file(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* file, int flags, int* out_flags) {
  if (name != nullptr && (flags & SQLITE_OPEN_MAIN_DB) != 0 && (flags & SQLITE_OPEN_CREATE) != 0) {
    (void)platform::create_owner_only_file(name);
  }
  return g_system_vfs->xOpen(g_system_vfs, name, file, flags, out_flags);
}

// A copy of the system's layer with only the open replaced: every other method, and the data they
// share through pAppData, stays the system's.
const char* register_vfs() {
  g_system_vfs = sqlite3_vfs_find(nullptr);
  if (g_system_vfs == nullptr) fault("SQLite has no default file layer");
  static sqlite3_vfs vfs = *g_system_vfs;
  vfs.pNext = nullptr;
  vfs.zName = kVfsName;
  vfs.xOpen = &open_file;
  if (const int rc = sqlite3_vfs_register(&vfs, 0); rc != SQLITE_OK) {
    fault(std::string("SQLite file layer not registered: ") + sqlite3_errstr(rc));
  }
  return kVfsName;
}

}  // namespace

const char* owner_only_vfs() {
  static const char* const name = register_vfs();
  return name;
}

}  // namespace velmor
