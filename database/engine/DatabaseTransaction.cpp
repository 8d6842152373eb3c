#include "database/engine/DatabaseTransaction.h"

#include <memory>
#include <string>
#include <vector>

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

/// A failed commit whose undo did not complete (a failing disk): it is retried before the
/// next commit, which may not start while it waits. Guarded by the exclusive hold.
std::unique_ptr<CommitPlan_t> gPendingUndo;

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

/// The durable commit: plan every table's writes, make the journal of their old bytes durable,
/// write and sync the data files, then delete the journal, which is the commit point.
bool CommitTables(const std::unordered_set<DatabaseTableBase*>& tables) {
    if (gPendingUndo) {
        if (!UndoCommit(*gPendingUndo))
            return false;
        gPendingUndo.reset();
    }
    for (DatabaseTableBase* table : tables)
        table->UpdateIndexes();

    auto plan = std::make_unique<CommitPlan_t>();
    plan->tables.reserve(tables.size());
    bool first = true;
    for (DatabaseTableBase* table : tables) {
        // A table whose commit failed no longer matches its file; it is never written again.
        if (!table->IsValid())
            continue;
        std::string folder = Database::FolderOf(table->GetPath());
        if (first)
            plan->folder = std::move(folder);
        else if (folder != plan->folder)
            return false; // one journal covers one world folder
        first = false;
        TableCommit_t& commit = plan->tables.emplace_back();
        commit.journal = &plan->journal;
        if (!table->WriteChanges(commit))
            return false;
        if (commit.writes.empty())
            plan->tables.pop_back();
    }
    if (plan->tables.empty())
        return true;

    platform::DatabaseFileSystem& fileSystem = platform::GetDatabaseFileSystem();
    const std::string journalPath = plan->folder + Database::kJournalFileName;
    std::unique_ptr<platform::DatabaseFile> journal;
    bool created = false;
    uint64_t size = 0;
    if (!IsSuccess(fileSystem.Open(journalPath, platform::EDatabaseOpen::OpenAlways, journal, created)))
        return false;
    // Records of someone else's commit are never appended to or dropped: the next start-up
    // plays them back.
    if (!IsSuccess(journal->GetSize(size)) || size != 0)
        return false;

    auto fail = [&journal, &plan] {
        journal.reset();
        if (!UndoCommit(*plan))
            gPendingUndo = std::move(plan);
        return false;
    };
    if (!IsSuccess(journal->WriteAt(0, plan->journal.data(), plan->journal.size())) ||
        !IsSuccess(journal->DataSync()) || !IsSuccess(fileSystem.SyncFolder(plan->folder)))
        return fail();
    plan->dataTouched = true;
    for (TableCommit_t& commit : plan->tables) {
        platform::DatabaseFile& file = commit.table->GetDataFile();
        for (const Database::FileRange_t& write : commit.writes) {
            if (!IsSuccess(file.WriteAt(write.fileOffset, commit.bytes.data() + write.start, write.size)))
                return fail();
        }
    }
    for (TableCommit_t& commit : plan->tables) {
        if (!commit.table->Flush())
            return fail();
    }
    journal.reset();
    if (!IsSuccess(fileSystem.Remove(journalPath)) || !IsSuccess(fileSystem.SyncFolder(plan->folder)))
        return fail();
    return true;
}

} // namespace

void Database::ForgetTable(DatabaseTableBase* table) {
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
        if (readOnly_)
            Database::Mutex.LockShared();
        else
            Database::Mutex.Lock(kLockInfinite);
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
    bool result = true;
    if (!readOnly_) {
        try {
            result = CommitTables(tables_);
        } catch (...) {
            // Nothing in the commit throws but memory exhaustion (or a test's simulated crash);
            // the journal on the disk is then the only record of what happened.
            gPendingUndo.reset();
            for (DatabaseTableBase* table : tables_)
                table->Invalidate();
            Release();
            throw;
        }
        if (!result) {
            for (DatabaseTableBase* table : tables_)
                table->Invalidate();
        }
    }
    Release();
    return result;
}

void DatabaseTransaction::Release() NO_THREAD_SAFETY_ANALYSIS {
    if (readOnly_)
        Database::Mutex.UnlockShared();
    else
        Database::Mutex.Unlock();
    started_ = false;
    tables_.clear();
}
