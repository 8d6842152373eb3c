#pragma once
// The SQLite peer of the store's benchmarks: opening a database file the way every comparison
// runs it, and the check of its result codes.
#include <sqlite3.h>

#include <stdexcept>
#include <string>

namespace bench {

/// Throws SQLite's message for a result code that is no success.
inline void CheckSqlite(int rc, sqlite3* db) {
    if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW)
        throw std::runtime_error(sqlite3_errmsg(db));
}

/// Opens `path` with synchronous=FULL: in WAL mode when `wal`, else in its rollback-journal
/// mode (an undo journal and writes in place, as the store does).
inline sqlite3* OpenSqlite(const std::string& path, bool wal) {
    sqlite3* db = nullptr;
    CheckSqlite(sqlite3_open(path.c_str(), &db), db);
    CheckSqlite(sqlite3_exec(db,
                             wal ? "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL;"
                                 : "PRAGMA journal_mode=DELETE; PRAGMA synchronous=FULL;",
                             nullptr, nullptr, nullptr),
                db);
    return db;
}

} // namespace bench
