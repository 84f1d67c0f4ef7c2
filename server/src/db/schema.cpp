#include "db/schema.hpp"

namespace velmor {

// The text is stored in the file (sqlite_schema) as written here, so it is kept byte for byte.
const std::string_view SCHEMA =
    "PRAGMA journal_mode=WAL;\n"
    "             PRAGMA foreign_keys=ON;\n"
    "             CREATE TABLE IF NOT EXISTS escrow (\n"
    "               id INTEGER PRIMARY KEY AUTOINCREMENT,\n"
    "               volume_id TEXT NOT NULL,\n"
    "               created_unix INTEGER NOT NULL,\n"
    "               received_unix INTEGER NOT NULL,\n"
    "               hostname TEXT NOT NULL, username TEXT NOT NULL, os TEXT NOT NULL,\n"
    "               device_label TEXT NOT NULL, device_model TEXT NOT NULL,\n"
    "               device_serial TEXT NOT NULL, device_size INTEGER NOT NULL,\n"
    "               app_version TEXT NOT NULL, client_ip TEXT NOT NULL,\n"
    "               sealed TEXT NOT NULL\n"
    "             );\n"
    "             CREATE INDEX IF NOT EXISTS escrow_volume ON escrow(volume_id);\n"
    "             CREATE TABLE IF NOT EXISTS users (\n"
    "               username TEXT PRIMARY KEY, pw_hash TEXT NOT NULL,\n"
    "               role TEXT NOT NULL, active INTEGER NOT NULL DEFAULT 1\n"
    "             );\n"
    "             CREATE TABLE IF NOT EXISTS audit (\n"
    "               id INTEGER PRIMARY KEY AUTOINCREMENT, ts INTEGER NOT NULL,\n"
    "               actor TEXT NOT NULL, action TEXT NOT NULL, target TEXT NOT NULL,\n"
    "               detail TEXT NOT NULL, ip TEXT NOT NULL\n"
    "             );\n"
    "             -- Il registro di audit è append-only.\n"
    "             CREATE TRIGGER IF NOT EXISTS audit_no_update BEFORE UPDATE ON audit\n"
    "               BEGIN SELECT RAISE(ABORT, 'audit is append-only'); END;\n"
    "             CREATE TRIGGER IF NOT EXISTS audit_no_delete BEFORE DELETE ON audit\n"
    "               BEGIN SELECT RAISE(ABORT, 'audit is append-only'); END;";

}  // namespace velmor
