#pragma once
// Transactions over the stored tables. The first table added takes the one database lock
// (shared to read, exclusive to write) and the transaction holds it until it ends; a write
// transaction also remembers its tables and writes them when it commits.
//
// A thread in a transaction never starts another read transaction, and a thread in a read
// transaction never starts a write transaction: nested code passes the caller's transaction on.
// Write transactions nest on one thread (the exclusive hold is recursive).
//
// Lock order: Database::Mutex is the innermost lock of the server. Code may hold any other lock
// (a character's, a party stripe, the party storage lock, a ship or vehicle registry or stripe,
// the quest registry) when its transaction takes the database lock, but while a transaction
// holds the database lock it takes no other lock and waits for no job, thread or connection.
// A lookup that needs another lock is made before the transaction starts or after it ends.
// A write transaction's commit waits for the disk after it has released the database lock,
// except in a nested transaction, whose wait for a group written by another thread is safe
// since that writer takes no lock.
#include <cstddef>
#include <cstdint>
#include <unordered_set>

#include "core/Mutex.h"

class DatabaseTableBase;

namespace Database {
/// The one lock of every table's rows, indexes, change sets and files; always taken last (see
/// the lock order above).
extern SharedMutex Mutex;

/// Called by a table that is being destroyed: a failed commit's undo that still waits for it
/// is tried once more now, and later through the file's path.
void ForgetTable(DatabaseTableBase* table);

/// The write transactions that planned into the group not yet being written and wait for it
/// (for tests and benchmarks that line commits up).
size_t CommitsWaiting();

/// The number of the last group of commits whose writes are durable; groups are numbered from
/// 1 in the order they are written, so every plan of a group up to it is in the files. Any
/// thread, no lock.
uint64_t LastDurableGroup();
} // namespace Database

class DatabaseTransaction {
public:
    /// An idle read transaction; takes no lock yet.
    DatabaseTransaction() : DatabaseTransaction(true) {}
    /// Commits (dropping the result) when still active.
    virtual ~DatabaseTransaction();
    DatabaseTransaction(const DatabaseTransaction&) = delete;
    DatabaseTransaction& operator=(const DatabaseTransaction&) = delete;

    /// Joins `table` to the transaction, taking the lock (waiting without limit) when idle;
    /// the first transaction of a thread first reopens the tables a failed commit left stale.
    /// A write transaction records the table; when it holds it already it refiles the table's
    /// changed rows in their indexes instead.
    void AddTable(DatabaseTableBase* table);
    /// Ends the transaction and releases the lock. A write transaction first plans its tables'
    /// writes into the open commit group, releases the lock (other transactions see its rows
    /// from then on) and waits until the group is durable, at most behind the one group being
    /// written; false when that failed. Transactions of one group succeed or fail together, and
    /// one that planned on the rows of a failed group fails with it. A failed commit puts the
    /// files back as the last commit left them and every table of the failed groups back to
    /// that state, usable as before: only those commits' changes are lost and the next commit
    /// tries again (the row ids their inserts took stay taken and are not handed out again).
    /// When the files cannot be put back at once (a disk that keeps failing), the tables read
    /// as empty until the first transaction after the disk recovered has completed that undo and
    /// reopened them from their files. The cause is logged once per cause. True when idle.
    bool Commit();

    bool IsStarted() const { return started_; }
    bool IsReadOnly() const { return readOnly_; }

protected:
    explicit DatabaseTransaction(bool readOnly) : readOnly_(readOnly) {}

private:
    void Release();

    bool started_ = false;
    bool readOnly_;
    std::unordered_set<DatabaseTableBase*> tables_;
};

class DatabaseWriteTransaction : public DatabaseTransaction {
public:
    /// An idle write transaction; takes no lock yet.
    DatabaseWriteTransaction() : DatabaseTransaction(false) {}
};
