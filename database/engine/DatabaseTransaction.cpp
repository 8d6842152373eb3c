#include "database/engine/DatabaseTransaction.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "core/AtomicFile.h"
#include "core/Log.h"
#include "database/engine/DatabaseJournal.h"
#include "database/engine/DatabaseTableBase.h"
#include "platform/DatabaseFile.h"
#include "platform/FileSystem.h"

SharedMutex Database::Mutex;

namespace {

using Database::TableCommit_t;

/// The writes of one commit with their undo records.
struct CommitPlan_t {
    std::string folder;
    std::vector<uint8_t> journal;
    std::vector<TableCommit_t> tables;
    /// Whether any data file may have been written; before that an undo only drops the journal.
    bool dataTouched = false;
};

/// The buffers of the last successful commit, kept for the next one: a character save fills
/// some hundred kilobytes, and handing them back to the heap each time costs page faults and
/// trims. Guarded by the exclusive hold.
std::vector<uint8_t> gSpareJournal;
std::vector<TableCommit_t> gSpareTables;

/// A fresh plan built on the spare buffers.
std::unique_ptr<CommitPlan_t> MakeCommitPlan() {
    auto plan = std::make_unique<CommitPlan_t>();
    plan->journal = std::move(gSpareJournal);
    plan->journal.clear();
    plan->tables = std::move(gSpareTables);
    for (TableCommit_t& commit : plan->tables) {
        commit.table = nullptr;
        commit.path.clear();
        commit.journal = &plan->journal;
        for (std::vector<Database::FileRange_t>* ranges : {&commit.writes, &commit.recorded, &commit.undo, &commit.runs})
            ranges->clear();
        commit.bytes.clear();
        commit.oldBytes.clear();
        commit.appendJournaled = false;
    }
    return plan;
}

/// Keeps the buffers of a plan that is done with for the next commit.
void KeepCommitBuffers(CommitPlan_t& plan, size_t tables) {
    gSpareJournal = std::move(plan.journal);
    plan.tables.resize(std::max(plan.tables.size(), tables));
    gSpareTables = std::move(plan.tables);
}

/// A failed commit whose undo did not complete (a failing disk): it is retried before the
/// next commit, which may not start while it waits. Guarded by the exclusive hold.
std::unique_ptr<CommitPlan_t> gPendingUndo;

/// Tables whose rows may not match their files: the undo of a failed commit did not complete,
/// or the files could not be read again. Each is reopened from its files before a transaction
/// uses it, once the undo is done. Guarded by the exclusive hold; `gAnyStale` lets a
/// transaction see without the lock whether there is anything to do.
std::vector<DatabaseTableBase*> gStaleTables;
std::atomic<bool> gAnyStale{false};

void MarkStale(DatabaseTableBase* table) {
    table->Invalidate();
    if (std::find(gStaleTables.begin(), gStaleTables.end(), table) == gStaleTables.end())
        gStaleTables.push_back(table);
    gAnyStale = true;
}

bool IsSuccess(uint32_t error) { return error == platform::SystemError::Success; }

/// Puts back every byte the commit overwrote, newest record first, makes that durable and
/// deletes the journal. True when all of it succeeded.
bool UndoCommit(CommitPlan_t& plan) {
    platform::DatabaseFileSystem& fileSystem = platform::GetDatabaseFileSystem();
    if (plan.dataTouched) {
        for (auto table = plan.tables.rbegin(); table != plan.tables.rend(); ++table) {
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
                if (!IsSuccess(file->WriteAt(undo->fileOffset, plan.journal.data() + undo->start, undo->size)))
                    return false;
            }
            if (!IsSuccess(file->DataSync()))
                return false;
        }
    }
    uint32_t removed = fileSystem.Remove(plan.folder + Database::kJournalFileName);
    if (!IsSuccess(removed) && removed != platform::SystemError::FileNotFound)
        return false;
    return IsSuccess(fileSystem.SyncFolder(plan.folder));
}

enum class ECommit {
    Done,
    /// Planning failed (a row that cannot be stored, a failed read): no file was touched.
    NotWritten,
    /// The files may have been touched, or cannot be trusted to match the tables.
    Failed,
};

/// The durable commit: plan every table's writes, make the journal of their old bytes durable,
/// write and sync the data files, then delete the journal, which is the commit point.
/// `cause` receives what failed, for the log.
ECommit CommitTables(const std::unordered_set<DatabaseTableBase*>& tables, std::string& cause) {
    if (gPendingUndo) {
        if (!UndoCommit(*gPendingUndo)) {
            cause = "the undo of an earlier failed commit failed again";
            return ECommit::Failed;
        }
        gPendingUndo.reset();
    }
    for (DatabaseTableBase* table : tables)
        table->UpdateIndexes();

    std::unique_ptr<CommitPlan_t> plan = MakeCommitPlan();
    // Tables with nothing to write leave their places to the next table; `used` counts the
    // places taken, the others keep their buffers for later commits.
    size_t used = 0;
    Database::BeginJournal(plan->journal);
    bool first = true;
    for (DatabaseTableBase* table : tables) {
        // A table that may not match its file is not written until it has been reopened.
        if (!table->IsValid())
            continue;
        std::string folder = Database::FolderOf(table->GetPath());
        if (first)
            plan->folder = std::move(folder);
        else if (folder != plan->folder) {
            cause = "its tables lie in two folders"; // one journal covers one world folder
            return ECommit::NotWritten;
        }
        first = false;
        if (used == plan->tables.size())
            plan->tables.emplace_back().journal = &plan->journal;
        TableCommit_t& commit = plan->tables[used++];
        if (!table->WriteChanges(commit)) {
            cause = "a row of " + table->GetPath() + " cannot be stored, or its file cannot be read";
            return ECommit::NotWritten;
        }
        if (commit.writes.empty()) {
            --used;
            commit = TableCommit_t{};
            commit.journal = &plan->journal;
            continue;
        }
        if (!table->FinishPlan(commit)) {
            cause = "the undo records of " + table->GetPath() + " cannot be made";
            return ECommit::NotWritten;
        }
    }
    const size_t places = plan->tables.size();
    plan->tables.resize(used);
    if (plan->tables.empty()) {
        KeepCommitBuffers(*plan, places);
        return ECommit::Done;
    }
    Database::SealJournal(plan->journal);

    platform::DatabaseFileSystem& fileSystem = platform::GetDatabaseFileSystem();
    const std::string journalPath = plan->folder + Database::kJournalFileName;
    std::unique_ptr<platform::DatabaseFile> journal;
    bool created = false;
    uint64_t size = 0;
    if (!IsSuccess(fileSystem.Open(journalPath, platform::EDatabaseOpen::OpenAlways, journal, created))) {
        cause = "cannot open " + journalPath;
        return ECommit::Failed;
    }
    // Records of someone else's commit are never appended to or dropped: the next start-up
    // plays them back.
    if (!IsSuccess(journal->GetSize(size)) || size != 0) {
        cause = journalPath + " holds the records of another commit";
        return ECommit::Failed;
    }

    auto fail = [&journal, &plan, &cause](const std::string& what, uint32_t error) {
        cause = DescribeFileError(what, error);
        journal.reset();
        if (!UndoCommit(*plan))
            gPendingUndo = std::move(plan);
        return ECommit::Failed;
    };
    // The journal's bytes and its new name become durable together, in one wait.
    uint32_t error = journal->WriteAt(0, plan->journal.data(), plan->journal.size());
    size_t failed = 0;
    if (IsSuccess(error)) {
        platform::DatabaseFile* journalFile = journal.get();
        error = fileSystem.SyncTogether({&journalFile, 1}, &plan->folder, failed);
    }
    if (!IsSuccess(error))
        return fail("cannot write " + journalPath, error);
    plan->dataTouched = true;
    for (TableCommit_t& commit : plan->tables) {
        platform::DatabaseFile& file = commit.table->GetDataFile();
        const std::vector<uint8_t>& image = commit.table->GetImage();
        for (const Database::FileRange_t& run : commit.runs) {
            error = file.WriteAt(run.fileOffset, image.data() + run.fileOffset, run.size);
            if (!IsSuccess(error))
                return fail("cannot write " + commit.path, error);
        }
    }
    std::vector<platform::DatabaseFile*> written;
    written.reserve(plan->tables.size());
    for (TableCommit_t& commit : plan->tables)
        written.push_back(&commit.table->GetDataFile());
    if (!IsSuccess(fileSystem.SyncTogether(written, nullptr, failed)))
        return fail("cannot flush " + plan->tables[failed].path, platform::SystemError::WriteFault);
    journal.reset();
    error = fileSystem.Remove(journalPath);
    if (IsSuccess(error))
        error = fileSystem.SyncFolder(plan->folder);
    if (!IsSuccess(error))
        return fail("cannot remove " + journalPath, error);
    KeepCommitBuffers(*plan, places);
    return ECommit::Done;
}

/// A failing disk fails every commit, many a second: each cause is logged once, and again only
/// after a commit has succeeded in between.
LogOncePerCause gCommitFailureLog;

/// The log line a commit's result calls for, or "". The line is written after the database
/// lock is released: no other lock is taken under it.
std::string CommitLogLine(bool succeeded, const std::string& cause) {
    if (succeeded) {
        gCommitFailureLog.Clear();
        return {};
    }
    if (!gCommitFailureLog.Due(cause))
        return {};
    return "A database commit failed: " + cause + ".";
}

/// Completes a failed commit's pending undo and reopens every stale table from its files.
/// Tables stay stale while the undo still fails. Expects the exclusive hold, taken by a thread
/// that held no transaction before (no row pointer of an outer transaction may be voided).
void RecoverStaleTables() {
    if (gPendingUndo) {
        if (!UndoCommit(*gPendingUndo))
            return;
        gPendingUndo.reset();
    }
    std::erase_if(gStaleTables, [](DatabaseTableBase* table) { return table->Reopen(); });
    gAnyStale = !gStaleTables.empty();
}

} // namespace

void Database::ForgetTable(DatabaseTableBase* table) {
    std::erase(gStaleTables, table);
    gAnyStale = !gStaleTables.empty();
    if (!gPendingUndo)
        return;
    bool listed = false;
    for (const TableCommit_t& commit : gPendingUndo->tables)
        listed = listed || commit.table == table;
    if (!listed)
        return;
    if (UndoCommit(*gPendingUndo)) {
        gPendingUndo.reset();
        return;
    }
    for (TableCommit_t& commit : gPendingUndo->tables) {
        if (commit.table == table)
            commit.table = nullptr;
    }
}

DatabaseTransaction::~DatabaseTransaction() {
    try {
        Commit();
    } catch (...) {
        // Commit has released everything before passing an exception on.
    }
}

// The transaction holds Database::Mutex from its first table to its release, across calls: the
// thread-safety analysis cannot follow that, so the two functions that take and drop it are
// exempt.
void DatabaseTransaction::AddTable(DatabaseTableBase* table) NO_THREAD_SAFETY_ANALYSIS {
    if (!started_) {
        // A table left stale by a failed commit is reopened before anyone reads it: under the
        // exclusive hold, and only by a thread that holds no other transaction.
        if (gAnyStale && !Database::Mutex.IsHeldByCurrentThread()) {
            Database::Mutex.Lock(kLockInfinite);
            RecoverStaleTables();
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

bool DatabaseTransaction::Commit() {
    if (!started_)
        return true;
    ECommit result = ECommit::Done;
    std::string logLine;
    if (!readOnly_) {
        std::string cause;
        try {
            result = CommitTables(tables_, cause);
        } catch (...) {
            // Nothing in the commit throws but memory exhaustion (or a test's simulated crash);
            // the journal on the disk is then the only record of what happened, and only the
            // start-up's replay of it can make the tables valid again.
            gPendingUndo.reset();
            for (DatabaseTableBase* table : tables_)
                table->Invalidate();
            Release();
            throw;
        }
        logLine = CommitLogLine(result == ECommit::Done, cause);
        // The files are as the last commit left them (nothing was written, or the undo put it
        // back): the tables go back to that state and stay usable, only this commit's changes
        // are lost and the next commit tries again. While an undo is pending the files' state
        // is unknown, and the tables wait for it before they are read again.
        if (result != ECommit::Done) {
            for (DatabaseTableBase* table : tables_) {
                if (!table->IsValid())
                    continue;
                if (gPendingUndo || !table->Reopen())
                    MarkStale(table);
            }
        }
    }
    Release();
    if (!logLine.empty())
        Log(LOGFILE_ERROR, LOG_ERROR, logLine);
    return result == ECommit::Done;
}

void DatabaseTransaction::Release() NO_THREAD_SAFETY_ANALYSIS {
    if (readOnly_)
        Database::Mutex.UnlockShared();
    else
        Database::Mutex.Unlock();
    started_ = false;
    tables_.clear();
}
