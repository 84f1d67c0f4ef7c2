// The SQLite file layer through which the database is opened: the system's own, except that a
// database file that does not exist yet is created readable and writable by its owner alone.
#pragma once

namespace velmor {

// The name to pass to sqlite3_open_v2. Registered once, on first use, and never made the default.
// SQLite gives the "-wal" and "-shm" files the mode of the database file, so they follow it.
const char* owner_only_vfs();

}  // namespace velmor
