/*
 * Turns SQLite result codes and connection messages into AppErrors. describe_result_code gives a
 * fixed sentence per code, and result_code_text puts the number in front of it. Both storage_error
 * overloads chain a message with that text as its cause. prepare_error comes before them for
 * failed prepares: when SQLite knows where the fault is, it adds the statement text and the
 * fault's offset. Messages are read from the connection, so these must be called right after the
 * failing call, before another call on the same connection replaces its error.
 */
#include "db/sqlite_error.hpp"

#include <sqlite3.h>

namespace velmor {

// Each case matches the whole code exactly, primary and extended codes alike. An extended code
// holds its primary code in its low 8 bits (SQLITE_IOERR_READ is 10 | 1<<8 = 266), yet no masking
// is done here. So a code not listed gets the default text, not its primary code's sentence.
std::string_view describe_result_code(int code) noexcept {
  switch (code) {
    case SQLITE_OK: return "Successful result";
    case SQLITE_ERROR: return "A generic SQL error or missing database";
    case SQLITE_INTERNAL: return "An internal logic error in SQLite";
    case SQLITE_PERM: return "Access permission denied";
    case SQLITE_ABORT: return "The operation was aborted";
    case SQLITE_BUSY: return "The database file is locked";
    case SQLITE_LOCKED: return "A table in the database is locked";
    case SQLITE_NOMEM: return "A memory allocation failed";
    case SQLITE_READONLY: return "Attempt to write a read-only database";
    case SQLITE_INTERRUPT: return "The operation was interrupted";
    case SQLITE_IOERR: return "Some kind of disk I/O error occurred";
    case SQLITE_CORRUPT: return "The database disk image is malformed";
    case SQLITE_NOTFOUND: return "Unknown opcode in a file control call";
    case SQLITE_FULL: return "Insertion failed because the database is full";
    case SQLITE_CANTOPEN: return "Unable to open the database file";
    case SQLITE_PROTOCOL: return "Database lock protocol error";
    case SQLITE_EMPTY: return "The database is empty";
    case SQLITE_SCHEMA: return "The database schema changed";
    case SQLITE_TOOBIG: return "A string or blob exceeds the size limit";
    case SQLITE_CONSTRAINT: return "A constraint was violated";
    case SQLITE_MISMATCH: return "Data type mismatch";
    case SQLITE_MISUSE: return "The library was used incorrectly";
    case SQLITE_NOLFS: return "Large file support is not available on this host";
    case SQLITE_AUTH: return "Authorization denied";
    case SQLITE_FORMAT: return "Auxiliary database format error";
    case SQLITE_RANGE: return "A bind parameter index is out of range";
    case SQLITE_NOTADB: return "The file opened is not a database file";
    case SQLITE_NOTICE: return "A notification from the library's log";
    case SQLITE_WARNING: return "A warning from the library's log";
    // SQLITE_ROW and SQLITE_DONE are outcomes of a step, not failures, but they still get a
    // sentence of their own.
    case SQLITE_ROW: return "Another row of results is ready";
    case SQLITE_DONE: return "The statement has finished executing";

    // From here on come the extended codes; each has its own sentence, not its primary code's.
    case SQLITE_OK_LOAD_PERMANENTLY: return "The extension stays loaded";
    case SQLITE_OK_SYMLINK: return "The path is a symbolic link";
    case SQLITE_ERROR_MISSING_COLLSEQ: return "A collating sequence is missing";
    case SQLITE_ERROR_RETRY: return "The statement must be prepared again";
    case SQLITE_ERROR_SNAPSHOT: return "The requested snapshot is no longer available";
    case SQLITE_IOERR_READ: return "An I/O error occurred while reading from a file";
    case SQLITE_IOERR_SHORT_READ: return "A read returned fewer bytes than requested";
    case SQLITE_IOERR_WRITE: return "An I/O error occurred while writing to a file";
    case SQLITE_IOERR_FSYNC: return "An I/O error occurred while syncing a file to storage";
    case SQLITE_IOERR_DIR_FSYNC: return "An I/O error occurred while syncing a directory";
    case SQLITE_IOERR_TRUNCATE: return "An I/O error occurred while truncating a file";
    case SQLITE_IOERR_FSTAT: return "An I/O error occurred while reading the status of a file";
    case SQLITE_IOERR_UNLOCK: return "An I/O error occurred while releasing a file lock";
    case SQLITE_IOERR_RDLOCK: return "An I/O error occurred while taking a read lock";
    case SQLITE_IOERR_DELETE: return "An I/O error occurred while deleting a file";
    case SQLITE_IOERR_BLOCKED: return "An I/O operation was blocked";
    case SQLITE_IOERR_NOMEM: return "A memory allocation failed during an I/O operation";
    case SQLITE_IOERR_ACCESS: return "An I/O error occurred while checking file access";
    case SQLITE_IOERR_CHECKRESERVEDLOCK: return "An I/O error occurred while checking for a reserved lock";
    case SQLITE_IOERR_LOCK: return "An I/O error occurred while taking a file lock";
    case SQLITE_IOERR_CLOSE: return "An I/O error occurred while closing a file";
    case SQLITE_IOERR_DIR_CLOSE: return "An I/O error occurred while closing a directory";
    case SQLITE_IOERR_SHMOPEN: return "An I/O error occurred while opening shared memory";
    case SQLITE_IOERR_SHMSIZE: return "An I/O error occurred while resizing shared memory";
    case SQLITE_IOERR_SHMLOCK: return "An I/O error occurred while locking shared memory";
    case SQLITE_IOERR_SHMMAP: return "An I/O error occurred while mapping shared memory";
    case SQLITE_IOERR_SEEK: return "An I/O error occurred while seeking in a file";
    case SQLITE_IOERR_DELETE_NOENT: return "The file to be deleted does not exist";
    case SQLITE_IOERR_MMAP: return "An I/O error occurred while memory-mapping a file";
    case SQLITE_IOERR_GETTEMPPATH: return "No directory for temporary files could be found";
    case SQLITE_IOERR_CONVPATH: return "A file path could not be converted";
    case SQLITE_IOERR_VNODE: return "A file system node error occurred";
    case SQLITE_IOERR_AUTH: return "A file system authorization error occurred";
    case SQLITE_IOERR_BEGIN_ATOMIC: return "An atomic write could not be started";
    case SQLITE_IOERR_COMMIT_ATOMIC: return "An atomic write could not be committed";
    case SQLITE_IOERR_ROLLBACK_ATOMIC: return "An atomic write could not be rolled back";
    case SQLITE_IOERR_DATA: return "A page checksum did not match the data read";
    case SQLITE_IOERR_CORRUPTFS: return "The file system reported corrupt data";
    case SQLITE_LOCKED_SHAREDCACHE: return "A table is locked by another connection of the shared cache";
    case SQLITE_LOCKED_VTAB: return "A virtual table is locked";
    case SQLITE_BUSY_RECOVERY: return "Another connection is recovering the write-ahead log";
    case SQLITE_BUSY_SNAPSHOT: return "The read snapshot is no longer current";
    case SQLITE_BUSY_TIMEOUT: return "A blocking lock request timed out";
    case SQLITE_CANTOPEN_NOTEMPDIR: return "No directory for temporary files is available";
    case SQLITE_CANTOPEN_ISDIR: return "The database path names a directory";
    case SQLITE_CANTOPEN_FULLPATH: return "The full path of the database file could not be determined";
    case SQLITE_CANTOPEN_CONVPATH: return "The database path could not be converted";
    case SQLITE_CANTOPEN_DIRTYWAL: return "The write-ahead log could not be opened cleanly";
    case SQLITE_CANTOPEN_SYMLINK: return "The database path is a symbolic link";
    case SQLITE_CORRUPT_VTAB: return "A virtual table is corrupt";
    case SQLITE_CORRUPT_SEQUENCE: return "The sqlite_sequence table is corrupt";
    case SQLITE_CORRUPT_INDEX: return "An index is corrupt";
    case SQLITE_READONLY_RECOVERY: return "The write-ahead log needs recovery on a read-only connection";
    case SQLITE_READONLY_CANTLOCK: return "The shared memory of the write-ahead log cannot be locked";
    case SQLITE_READONLY_ROLLBACK: return "A hot journal needs rollback on a read-only connection";
    case SQLITE_READONLY_DBMOVED: return "The database file was moved or renamed";
    case SQLITE_READONLY_CANTINIT: return "The shared memory of the write-ahead log cannot be initialized";
    case SQLITE_READONLY_DIRECTORY: return "The directory of the database is read-only";
    case SQLITE_ABORT_ROLLBACK: return "The statement was aborted by a rollback";
    case SQLITE_CONSTRAINT_CHECK: return "A CHECK constraint failed";
    case SQLITE_CONSTRAINT_COMMITHOOK: return "A commit hook requested a rollback";
    case SQLITE_CONSTRAINT_FOREIGNKEY: return "A foreign key constraint failed";
    case SQLITE_CONSTRAINT_FUNCTION: return "An extension function reported a constraint failure";
    case SQLITE_CONSTRAINT_NOTNULL: return "A NOT NULL constraint failed";
    case SQLITE_CONSTRAINT_PRIMARYKEY: return "A PRIMARY KEY constraint failed";
    case SQLITE_CONSTRAINT_TRIGGER: return "A RAISE function within a trigger fired";
    case SQLITE_CONSTRAINT_UNIQUE: return "A UNIQUE constraint failed";
    case SQLITE_CONSTRAINT_VTAB: return "A virtual table reported a constraint failure";
    case SQLITE_CONSTRAINT_ROWID: return "A rowid is not unique";
    case SQLITE_CONSTRAINT_PINNED: return "An UPDATE trigger deleted the row being updated";
    case SQLITE_CONSTRAINT_DATATYPE: return "A value does not fit the declared type of a STRICT column";
    case SQLITE_NOTICE_RECOVER_WAL: return "The write-ahead log was recovered";
    case SQLITE_NOTICE_RECOVER_ROLLBACK: return "A hot journal was rolled back";
    case SQLITE_WARNING_AUTOINDEX: return "An automatic index was built for a query";
    case SQLITE_AUTH_USER: return "The user is not authorized";
    // Reached for any value not listed above, negative numbers included.
    default: return "Unknown error code";
  }
}

// With SQLITE_BUSY (5) this yields "Error code 5: The database file is locked"; with an unlisted
// 9999 it yields "Error code 9999: Unknown error code".
std::string result_code_text(int code) {
  std::string text = "Error code " + std::to_string(code) + ": ";
  text += describe_result_code(code);
  return text;
}

// sqlite3_errmsg describes the connection's latest failure and can say more than the code alone,
// for example which constraint failed. The code is passed on unchanged for the cause text.
AppError storage_error(sqlite3* db, int code) {
  // Without a connection (the library could not even allocate one) only the generic text exists.
  const char* message = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(code);
  // The message is copied into a std::string at once, because the pointer from sqlite3_errmsg is
  // good only until the next call on the connection.
  return storage_error(std::string(message), code);
}

// The message becomes the outer error and the code text its cause, in that chain order. A
// constraint failure, for example, gets the cause "Error code 19: A constraint was violated".
AppError storage_error(std::string message, int code) {
  return AppError::from_chain({std::move(message), result_code_text(code)});
}

AppError prepare_error(sqlite3* db, int code, std::string_view sql) {
  // Only a generic SQLITE_ERROR is asked for a position. sqlite3_error_offset returns -1 when the
  // last error has no place in the statement text.
  const int offset = code == SQLITE_ERROR ? sqlite3_error_offset(db) : -1;
  // With no known position, the result is the plain connection message, as for any other failure.
  if (offset < 0) return storage_error(db, code);
  // With sql "SELEC 1" SQLite reports offset 0, so the message reads like: near "SELEC": syntax
  // error in SELEC 1 at offset 0. The offset counts bytes from the start of the text given to the
  // prepare. All of that text is quoted, including any statements after the faulty one.
  std::string message = sqlite3_errmsg(db);
  message += " in ";
  message += sql;
  message += " at offset ";
  message += std::to_string(offset);
  return storage_error(std::move(message), code);
}

}  // namespace velmor
