#include "database/engine/DatabaseTransaction.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "core/AtomicFile.h"
#include "core/Log.h"
#include "database/engine/DatabaseJournal.h"
#include "database/engine/DatabaseTableBase.h"
#include "platform/DatabaseFile.h"
#include "platform/FileSystem.h"

SharedMutex Database::Mutex;

// Group commit. A write transaction plans its writes under the exclusive hold into the open
// group, releases the hold and waits: while one group is being written (its journal, data and
// syncs), the transactions that commit meanwhile plan into the next one, which one of them
// writes as soon as the disk is free. A group is one journal and one sync per file for all its
// transactions, and all or nothing for all of them.
//
// The rows a transaction planned are visible to the next transaction before they are durable.
// When a group fails, the group planned behind it was built on its rows and fails with it;
// every table of both drops what is not durable before the next transaction uses it: the rows
// those groups changed are made again from the files, which the undo has put back (a table is
// read again whole only when that undo could not complete).
//
// gGroupMutex guards the state below and is taken under the exclusive hold or without any
// lock; nothing is taken under it, and nothing waits for the disk while holding it.
namespace {

using Database::TableCommit_t;

struct GroupResult_t {
    bool done = false;
    bool succeeded = false;
};

/// The writes of one group with their undo records.
struct CommitGroup_t {
    /// Numbered in the order groups are made, which is the order they are written.
    uint64_t number = 0;
    std::string folder;
    std::vector<uint8_t> journal;
    /// The first `used` places are the group's, one per table and transaction; the others
    /// keep their buffers for later groups.
    std::vector<TableCommit_t> tables;
    size_t used = 0;
    /// Whether any data file may have been written; before that an undo only drops the journal.
    bool dataTouched = false;
    /// Whether the journal file may hold bytes of this group; before that a failure leaves it.
    bool journalTouched = false;
    /// The transactions that planned into the group and wait for it.
    size_t members = 0;
    std::shared_ptr<GroupResult_t> result;

    std::span<TableCommit_t> Entries() { return std::span<TableCommit_t>(tables).first(used); }
};

enum class ERevert : uint8_t {
    /// Read the table again from its files.
    Reload,
    /// The commit was cut by an exception: only a start-up replay can make it valid again.
    Invalidate,
};

struct RevertTable_t {
    DatabaseTableBase* table;
    ERevert kind;
};

std::mutex gGroupMutex;
std::condition_variable gGroupChanged;
/// The number the last group made took; and that of the last group written durably, which
/// tables read (under the exclusive hold) to forget what they kept to revert its plans.
uint64_t gLastGroupNumber = 0;
std::atomic<uint64_t> gLastDurableGroup{0};
/// The group transactions plan into now; null when none has.
std::unique_ptr<CommitGroup_t> gOpenGroup;
/// A group done with, its buffers kept for the next one: a character save fills some hundred
/// kilobytes, and handing them back to the heap each time costs page faults and trims.
std::unique_ptr<CommitGroup_t> gSpareGroup;
/// Whether a thread works on the store's files: writes a group or completes an undo. Exactly
/// one does at a time; it holds no gGroupMutex while it waits for the disk.
bool gFilesBusy = false;
/// Tables whose rows a failed group left ahead of their files, to be read again (or left
/// invalid) under the exclusive hold before anyone uses them. While any are listed no
/// transaction joins a group: it would build on those rows.
std::vector<RevertTable_t> gRevertTables;
/// A failing disk fails every commit, many a second: each cause is logged once, and again only
/// after a commit has succeeded in between.
LogOncePerCause gCommitFailureLog;

/// A failed group whose undo did not complete (a failing disk): it is retried before the next
/// group is written, which fails while it waits. Used only by the thread that has the files.
std::unique_ptr<CommitGroup_t> gPendingUndo;

/// The bytes of the journal file a commit overwrites, read before it. Used only by the thread
/// that has the files.
std::vector<uint8_t> gJournalBytes;

/// Tables whose rows may not match their files: the undo of a failed commit did not complete,
/// or the files could not be read again. Each is reopened from its files before a transaction
/// uses it, once the undo is done. Guarded by the exclusive hold; `gAnyStale` lets a
/// transaction see without the lock whether there is anything to do (also set while tables
/// wait in gRevertTables).
std::vector<DatabaseTableBase*> gStaleTables GUARDED_BY(Database::Mutex);
std::atomic<bool> gAnyStale{false};

/// Holds the store's files for one thread: waits until no other thread writes a group or an
/// undo.
class FileTurn_t {
public:
    FileTurn_t() {
        std::unique_lock lock(gGroupMutex);
        gGroupChanged.wait(lock, [] { return !gFilesBusy; });
        gFilesBusy = true;
    }
    ~FileTurn_t() {
        {
            std::lock_guard lock(gGroupMutex);
            gFilesBusy = false;
        }
        gGroupChanged.notify_all();
    }
    FileTurn_t(const FileTurn_t&) = delete;
    FileTurn_t& operator=(const FileTurn_t&) = delete;
};

void MarkStale(DatabaseTableBase* table) REQUIRES(Database::Mutex) {
    table->Invalidate();
    if (std::find(gStaleTables.begin(), gStaleTables.end(), table) == gStaleTables.end())
        gStaleTables.push_back(table);
    gAnyStale = true;
}

bool IsSuccess(uint32_t error) { return error == platform::SystemError::Success; }

/// A fresh group built on the spare buffers. Expects gGroupMutex.
std::unique_ptr<CommitGroup_t> MakeGroup() {
    std::unique_ptr<CommitGroup_t> group = gSpareGroup ? std::move(gSpareGroup) : std::make_unique<CommitGroup_t>();
    group->number = ++gLastGroupNumber;
    group->folder.clear();
    group->journal.clear();
    group->used = 0;
    group->dataTouched = false;
    group->journalTouched = false;
    group->members = 0;
    group->result = std::make_shared<GroupResult_t>();
    Database::BeginJournal(group->journal);
    return group;
}

/// Clears a place of a group for the next table, keeping its buffers.
void ClearPlace(TableCommit_t& commit, std::vector<uint8_t>& journal) {
    commit.table = nullptr;
    commit.path.clear();
    commit.journal = &journal;
    for (std::vector<Database::FileRange_t>* ranges : {&commit.writes, &commit.recorded, &commit.undo, &commit.runs})
        ranges->clear();
    commit.bytes.clear();
    commit.oldBytes.clear();
    commit.appendJournaled = false;
}

/// Ends a group: every transaction of it learns `succeeded`. A failed group's tables, and
/// those of the open group (built on its rows, so failed too), are listed to be read again.
/// Expects gGroupMutex; the caller notifies gGroupChanged.
void FinishGroup(CommitGroup_t& group, bool succeeded, ERevert revert) {
    group.result->done = true;
    group.result->succeeded = succeeded;
    if (succeeded) {
        gLastDurableGroup = group.number;
        return;
    }
    for (TableCommit_t& commit : group.Entries())
        gRevertTables.push_back({commit.table, revert});
    if (gOpenGroup && gOpenGroup.get() != &group) {
        std::unique_ptr<CommitGroup_t> open = std::move(gOpenGroup);
        FinishGroup(*open, false, ERevert::Reload);
    }
    gAnyStale = true;
}

/// Puts back every byte the group overwrote, newest record first, makes that durable and
/// deletes the journal. True when all of it succeeded. Expects the files (FileTurn_t).
bool UndoCommit(CommitGroup_t& group) {
    platform::DatabaseFileSystem& fileSystem = platform::GetDatabaseFileSystem();
    if (group.dataTouched) {
        for (auto table = group.Entries().rbegin(); table != group.Entries().rend(); ++table) {
            std::unique_ptr<platform::DatabaseFile> reopened;
            platform::DatabaseFile* file = nullptr;
            if (table->table) {
                file = &table->table->GetDataFile();
            } else {
                bool created = false;
                if (!IsSuccess(fileSystem.Open(table->path, platform::EDatabaseOpen::OpenExisting, reopened, created)))
                    return false;
                file = reopened.get();
            }
            for (auto undo = table->undo.rbegin(); undo != table->undo.rend(); ++undo) {
                if (!IsSuccess(file->WriteAt(undo->fileOffset, group.journal.data() + undo->start, undo->size)))
                    return false;
            }
            if (!IsSuccess(file->DataSync()))
                return false;
        }
    }
    uint32_t removed = fileSystem.Remove(group.folder + Database::kJournalFileName);
    if (!IsSuccess(removed) && removed != platform::SystemError::FileNotFound)
        return false;
    return IsSuccess(fileSystem.SyncFolder(group.folder));
}

/// UndoCommit, where running out of memory again counts as an undo that failed.
bool UndoAfterException(CommitGroup_t& group) {
    try {
        return UndoCommit(group);
    } catch (const std::bad_alloc&) {
        return false;
    }
}

/// Reads the journal `file` into gJournalBytes before a commit overwrites its start: false when
/// it holds records not marked empty, or cannot be read. Read each time rather than
/// remembered: the seal covers the older bytes behind the commit's own, and they must be the
/// file's.
bool ReadJournalFile(platform::DatabaseFile& file, bool created) {
    gJournalBytes.clear();
    uint64_t size = 0;
    if (created)
        return true;
    if (!IsSuccess(file.GetSize(size)))
        return false;
    gJournalBytes.resize(size_t(size));
    size_t done = 0;
    return size == 0 || (IsSuccess(file.ReadAt(0, gJournalBytes.data(), gJournalBytes.size(), done)) &&
                         done == gJournalBytes.size() && Database::IsJournalMarkedEmpty(gJournalBytes));
}

/// The durable part of a group's commit: make the journal of the old bytes durable, write and
/// sync the data files, then mark the journal empty, which is the commit point. On a failure the
/// files are put back (or the undo is left pending) and `cause` says what failed, for the log.
/// Expects the files (FileTurn_t); takes no lock.
bool WriteGroup(std::unique_ptr<CommitGroup_t>& group, std::string& cause) {
    if (gPendingUndo) {
        if (!UndoCommit(*gPendingUndo)) {
            cause = "the undo of an earlier failed commit failed again";
            return false;
        }
        gPendingUndo.reset();
    }
    platform::DatabaseFileSystem& fileSystem = platform::GetDatabaseFileSystem();
    const std::string journalPath = group->folder + Database::kJournalFileName;
    std::unique_ptr<platform::DatabaseFile> journal;
    bool created = false;
    if (!IsSuccess(fileSystem.Open(journalPath, platform::EDatabaseOpen::OpenAlways, journal, created))) {
        cause = "cannot open " + journalPath;
        return false;
    }
    // Records of someone else's commit are never overwritten or dropped: the next start-up
    // plays them back.
    if (!ReadJournalFile(*journal, created)) {
        cause = journalPath + " holds the records of another commit";
        return false;
    }
    const size_t toWrite = Database::PadJournal(group->journal, gJournalBytes);
    Database::SealJournal(group->journal);

    auto fail = [&journal, &group, &cause](const std::string& what, uint32_t error) {
        cause = DescribeFileError(what, error);
        journal.reset();
        if (!UndoCommit(*group))
            gPendingUndo = std::move(group);
        return false;
    };
    const bool shrink = Database::ShouldShrinkJournal(gJournalBytes.size(), toWrite);
    // A new journal's bytes and its name become durable together, in one wait.
    group->journalTouched = true;
    uint32_t error = journal->WriteAt(0, group->journal.data(), toWrite);
    size_t failed = 0;
    if (IsSuccess(error)) {
        platform::DatabaseFile* journalFile = journal.get();
        error = fileSystem.SyncTogether({&journalFile, 1}, created ? &group->folder : nullptr, failed);
    }
    if (!IsSuccess(error))
        return fail("cannot write " + journalPath, error);
    group->dataTouched = true;
    // Each place's runs were copied when it was planned: later transactions change the tables'
    // images meanwhile. A table of several transactions is written in their order and synced
    // once.
    std::vector<platform::DatabaseFile*> written;
    std::vector<const std::string*> writtenPaths;
    for (TableCommit_t& commit : group->Entries()) {
        platform::DatabaseFile& file = commit.table->GetDataFile();
        for (const Database::FileRange_t& run : commit.runs) {
            error = file.WriteAt(run.fileOffset, commit.bytes.data() + run.start, run.size);
            if (!IsSuccess(error))
                return fail("cannot write " + commit.path, error);
        }
        if (std::find(written.begin(), written.end(), &file) == written.end()) {
            written.push_back(&file);
            writtenPaths.push_back(&commit.path);
        }
    }
    if (!IsSuccess(fileSystem.SyncTogether(written, nullptr, failed)))
        return fail("cannot flush " + *writtenPaths[failed], platform::SystemError::WriteFault);
    // A journal much larger than this commit needs is deleted rather than marked empty: the
    // deletion, once durable, is the commit point as well (a journal that reappears after a
    // crash undoes a commit that was never reported done), and the next commit reads and
    // checksums a journal of its own size again.
    if (shrink && IsSuccess(fileSystem.Remove(journalPath))) {
        error = fileSystem.SyncFolder(group->folder);
        if (!IsSuccess(error))
            return fail("cannot delete " + journalPath, error);
        return true;
    }
    error = journal->WriteAt(0, Database::kJournalEmptyMark, sizeof(Database::kJournalEmptyMark));
    if (IsSuccess(error))
        error = journal->DataSync();
    if (!IsSuccess(error))
        return fail("cannot mark " + journalPath + " empty", error);
    return true;
}

/// The log line a commit's result calls for, or "". Expects gGroupMutex; the line is written
/// after it is released.
std::string CommitLogLine(bool succeeded, const std::string& cause) {
    if (succeeded) {
        gCommitFailureLog.Clear();
        return {};
    }
    if (!gCommitFailureLog.Due(cause))
        return {};
    return "A database commit failed: " + cause + ".";
}

/// Writes the open group; the caller found the files free and holds `lock` (gGroupMutex),
/// which is released while the disk works and held again on return. Running out of memory
/// fails the group as a failed write does; any other exception (a test's simulated crash)
/// fails the group and leaves its tables invalid before it passes on.
void WriteOpenGroup(std::unique_lock<std::mutex>& lock) {
    gFilesBusy = true;
    std::unique_ptr<CommitGroup_t> group = std::move(gOpenGroup);
    const std::shared_ptr<GroupResult_t> result = group->result;
    lock.unlock();
    std::string cause;
    bool succeeded = false;
    try {
        succeeded = WriteGroup(group, cause);
    } catch (const std::bad_alloc&) {
        // Memory ran out, the disk did not: the files are put back as after a failed write,
        // and the tables are read again from them.
        cause = "the memory ran out";
        if (group && group->journalTouched && !UndoAfterException(*group))
            gPendingUndo = std::move(group);
    } catch (...) {
        // The journal on the disk is then the only record of what happened, and only the
        // start-up's replay of it can make the tables valid again.
        lock.lock();
        if (!group)
            group = std::move(gPendingUndo);
        gPendingUndo.reset();
        FinishGroup(*group, false, ERevert::Invalidate);
        gFilesBusy = false;
        lock.unlock();
        gGroupChanged.notify_all();
        throw;
    }
    lock.lock();
    // A group whose undo is left pending lives on there.
    FinishGroup(group ? *group : *gPendingUndo, succeeded, ERevert::Reload);
    const std::string logLine = CommitLogLine(succeeded, cause);
    gFilesBusy = false;
    if (group)
        gSpareGroup = std::move(group);
    lock.unlock();
    gGroupChanged.notify_all();
    if (!logLine.empty())
        Log(LOGFILE_ERROR, LOG_ERROR, logLine);
    lock.lock();
}

enum class EPlan {
    /// Nothing to write: the transaction is done.
    Nothing,
    /// Planned into the open group; `ticket` tells when it is written.
    Joined,
    /// Nothing of it may be written: planning failed, or a failed group left its rows behind.
    Failed,
};

/// Plans every table's writes into the open group (waiting while it belongs to another world
/// folder). Expects the exclusive hold.
EPlan PlanIntoOpenGroup(const std::unordered_set<DatabaseTableBase*>& tables,
                        std::shared_ptr<GroupResult_t>& ticket, std::string& cause) {
    for (DatabaseTableBase* table : tables)
        table->UpdateIndexes();
    std::string folder;
    bool first = true;
    for (DatabaseTableBase* table : tables) {
        // A table that may not match its file is not written until it has been reopened, and a
        // transaction that used it while it read as empty (its inserts refused, its rows not
        // found) cannot have done what it meant to: it fails rather than report a save that
        // was never stored. A nested transaction meets such a table when the failed commit
        // came after its thread's outer transaction began, which keeps it from being reopened.
        if (!table->IsValid()) {
            cause = table->GetPath() + " was left unreadable by an earlier failed commit";
            return EPlan::Failed;
        }
        std::string own = Database::FolderOf(table->GetPath());
        if (first)
            folder = std::move(own);
        else if (own != folder) {
            cause = "its tables lie in two folders"; // one journal covers one world folder
            return EPlan::Failed;
        }
        first = false;
    }

    std::unique_lock lock(gGroupMutex);
    // One journal covers one world folder: a group of another waits until it is written.
    gGroupChanged.wait(lock, [&folder] {
        return !gRevertTables.empty() || !gOpenGroup || gOpenGroup->used == 0 || gOpenGroup->folder == folder;
    });
    if (!gRevertTables.empty()) {
        cause = "a commit it depended on failed";
        return EPlan::Failed;
    }
    if (!gOpenGroup)
        gOpenGroup = MakeGroup();
    CommitGroup_t& group = *gOpenGroup;
    const size_t before = group.used;
    for (DatabaseTableBase* table : tables) {
        if (group.used == group.tables.size())
            group.tables.emplace_back();
        TableCommit_t& commit = group.tables[group.used];
        ClearPlace(commit, group.journal);
        commit.group = group.number;
        if (!table->WriteChanges(commit)) {
            cause = "a row of " + table->GetPath() + " cannot be stored, or its file cannot be read";
            return EPlan::Failed;
        }
        if (commit.writes.empty())
            continue;
        if (!table->FinishPlan(commit)) {
            cause = "the undo records of " + table->GetPath() + " cannot be made";
            return EPlan::Failed;
        }
        ++group.used;
    }
    if (group.used == before)
        return EPlan::Nothing;
    group.folder = folder;
    ++group.members;
    ticket = group.result;
    return EPlan::Joined;
}

/// Waits until the group of `ticket` is written, writing it itself once the files are free;
/// returns its result. Takes no lock but gGroupMutex; the caller may hold the exclusive hold
/// (a nested transaction), since the writer of a group needs no lock.
bool AwaitGroup(const std::shared_ptr<GroupResult_t>& ticket) {
    std::unique_lock lock(gGroupMutex);
    while (!ticket->done) {
        if (!gFilesBusy && gOpenGroup && gOpenGroup->result == ticket)
            WriteOpenGroup(lock);
        else
            gGroupChanged.wait(lock);
    }
    return ticket->succeeded;
}

/// Reads again the tables a failed group left ahead of their files, completes a failed
/// commit's pending undo and reopens every stale table. Tables stay stale while the undo still
/// fails. Expects the exclusive hold, taken by a thread whose outer transactions, if any, may
/// lose their row pointers; waits for the group being written.
void RecoverTables() REQUIRES(Database::Mutex) {
    FileTurn_t turn;
    std::vector<RevertTable_t> revert;
    {
        std::lock_guard lock(gGroupMutex);
        revert.swap(gRevertTables);
    }
    if (gPendingUndo && UndoCommit(*gPendingUndo))
        gPendingUndo.reset();
    for (const RevertTable_t& entry : revert) {
        if (entry.kind == ERevert::Invalidate)
            entry.table->Invalidate();
        else if (entry.table->IsValid() && (gPendingUndo || !entry.table->RevertToFile()))
            MarkStale(entry.table);
    }
    if (!gPendingUndo)
        std::erase_if(gStaleTables, [](DatabaseTableBase* table) { return table->Reopen(); });
    std::lock_guard lock(gGroupMutex);
    gAnyStale = !gStaleTables.empty() || !gRevertTables.empty();
}


/// A transaction whose planning failed: its changes are dropped by reading its tables again,
/// and the open group, which it may have planned into in part and which holds rows of those
/// tables, fails with it. `revert` is Invalidate after an exception. Expects the exclusive hold.
void FailOwnPlan(const std::unordered_set<DatabaseTableBase*>& tables, ERevert revert) {
    {
        std::lock_guard lock(gGroupMutex);
        if (gOpenGroup) {
            std::unique_ptr<CommitGroup_t> open = std::move(gOpenGroup);
            FinishGroup(*open, false, ERevert::Reload);
        }
        for (DatabaseTableBase* table : tables)
            gRevertTables.push_back({table, revert});
        gAnyStale = true;
    }
    gGroupChanged.notify_all();
}

/// The log line of a transaction that failed before it joined a group.
std::string PlanFailureLogLine(const std::string& cause) {
    std::lock_guard lock(gGroupMutex);
    return CommitLogLine(false, cause);
}

} // namespace

void Database::ForgetTable(DatabaseTableBase* table) {
    // Under the exclusive hold, as RecoverTables: a transaction of another thread may be
    // reopening the stale tables or completing the undo meanwhile.
    LOCK hold(Database::Mutex);
    std::erase(gStaleTables, table);
    {
        std::lock_guard lock(gGroupMutex);
        std::erase_if(gRevertTables, [table](const RevertTable_t& entry) { return entry.table == table; });
        gAnyStale = !gStaleTables.empty() || !gRevertTables.empty();
    }
    FileTurn_t turn;
    if (!gPendingUndo)
        return;
    bool listed = false;
    for (const TableCommit_t& commit : gPendingUndo->Entries())
        listed = listed || commit.table == table;
    if (!listed)
        return;
    if (UndoCommit(*gPendingUndo)) {
        gPendingUndo.reset();
        return;
    }
    for (TableCommit_t& commit : gPendingUndo->Entries()) {
        if (commit.table == table)
            commit.table = nullptr;
    }
}

uint64_t Database::LastDurableGroup() { return gLastDurableGroup; }

size_t Database::CommitsWaiting() {
    std::lock_guard lock(gGroupMutex);
    return gOpenGroup ? gOpenGroup->members : 0;
}

DatabaseTransaction::~DatabaseTransaction() {
    try {
        Commit();
    } catch (...) {
        // Commit has released everything before passing an exception on.
    }
}

// The transaction holds Database::Mutex from its first table to its release, across calls: the
// thread-safety analysis cannot follow that, so the two functions that take and drop it are exempt.
void DatabaseTransaction::AddTable(DatabaseTableBase* table) NO_THREAD_SAFETY_ANALYSIS {
    if (!started_) {
        // A table left stale by a failed commit is reopened before anyone reads it: under the
        // exclusive hold, and only by a thread that holds no other transaction.
        if (gAnyStale && !Database::Mutex.IsHeldByCurrentThread()) {
            Database::Mutex.Lock(kLockInfinite);
            RecoverTables();
            if (readOnly_)
                Database::Mutex.Unlock();
        } else if (!readOnly_) {
            Database::Mutex.Lock(kLockInfinite);
        }
        if (readOnly_)
            Database::Mutex.LockShared();
        started_ = true;
    }
    if (readOnly_)
        return;
    if (!tables_.insert(table).second)
        table->UpdateIndexes();
}

// Running out of memory (std::bad_alloc) while planning or writing fails the commit as a failed
// write does: the tables are read again and the next commit tries again.
bool DatabaseTransaction::Commit() {
    if (!started_)
        return true;
    if (readOnly_) {
        Release();
        return true;
    }
    std::string cause;
    std::shared_ptr<GroupResult_t> ticket;
    EPlan plan = EPlan::Nothing;
    try {
        try {
            plan = PlanIntoOpenGroup(tables_, ticket, cause);
        } catch (const std::bad_alloc&) {
            // Planning writes no file: reading the tables again drops whatever it left half
            // done in their rows, as for any other planning failure.
            cause = "the memory ran out";
            plan = EPlan::Failed;
        }
        // The files are as the last commit left them: the tables go back to that state and
        // stay usable, only this commit's changes are lost and the next commit tries again.
        if (plan == EPlan::Failed) {
            FailOwnPlan(tables_, ERevert::Reload);
            Database::Mutex.AssertHeld(); // AddTable took it
            RecoverTables();
        }
    } catch (...) {
        // Only the recovery itself can throw here: the tables' rows cannot be trusted.
        FailOwnPlan(tables_, ERevert::Invalidate);
        for (DatabaseTableBase* table : tables_)
            table->Invalidate();
        Release();
        throw;
    }
    Release();
    if (plan == EPlan::Nothing)
        return true;
    if (plan == EPlan::Failed) {
        const std::string logLine = PlanFailureLogLine(cause);
        if (!logLine.empty())
            Log(LOGFILE_ERROR, LOG_ERROR, logLine);
        return false;
    }
    if (AwaitGroup(ticket))
        return true;
    // The files are as the last successful group left them (or an undo is pending): the
    // tables go back to that state before this call returns. The log line was written by the
    // transaction that wrote the group.
    Database::Mutex.Lock(kLockInfinite);
    RecoverTables();
    Database::Mutex.Unlock();
    return false;
}

// Exempt: drops the hold AddTable took in an earlier call, shared or exclusive as the transaction is.
void DatabaseTransaction::Release() NO_THREAD_SAFETY_ANALYSIS {
    if (readOnly_)
        Database::Mutex.UnlockShared();
    else
        Database::Mutex.Unlock();
    started_ = false;
    tables_.clear();
}
