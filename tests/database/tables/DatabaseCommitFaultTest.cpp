// Crash consistency of commits: a workload of commits is cut at every single file operation,
// with and without losing the writes that were not yet synced, and every time the reopened
// folder must hold the state before or after the interrupted commit, for all its tables alike.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <memory>
#include <string>
#include <vector>

#include "core/Log.h"
#include "database/engine/DatabaseJournal.h"
#include "database/engine/DatabaseTransaction.h"
#include "database/tables/DatabaseTable.h"
#include "tests/support/MemoryDatabaseFileSystem.h"
#include "tests/support/TempFolder.h"

namespace {

using Table = DatabaseTable<uint64_t, std::string, std::vector<uint8_t>>;
using Rows = std::map<uint64_t, Table::Columns_t>;
constexpr int kTables = 3;
const std::string kFolder = "world/";
const char* const kNames[kTables] = {"a.db", "b.db", "c.db"};

struct State {
    Rows rows[kTables];
    uint64_t counters[kTables] = {};
    bool operator==(const State&) const = default;
};

struct World {
    std::unique_ptr<Table> tables[kTables];

    Table& Open(int i) {
        if (!tables[i])
            tables[i] = std::make_unique<Table>(kFolder + kNames[i]);
        return *tables[i];
    }
    State Capture() const {
        State state;
        for (int i = 0; i < kTables; ++i) {
            if (!tables[i])
                continue;
            for (auto& [id, row] : tables[i]->GetRows())
                state.rows[i][id] = row.columns;
            state.counters[i] = tables[i]->GetRowIdCounter();
        }
        return state;
    }
};

Table::Columns_t Values(uint64_t n, size_t textLength) {
    return {n, std::string(textLength, char('a' + n % 26)), std::vector<uint8_t>(n % 5, uint8_t(n))};
}

void SetText(DatabaseWriteTransaction& transaction, Table& table, uint64_t id, size_t length) {
    Table::Row_t* row = table.GetRow(transaction, id);
    ASSERT_NE(row, nullptr) << id;
    table.MarkChanged(row);
    std::get<1>(row->columns) = std::string(length, 'z');
}

void Erase(Table& table, uint64_t id) {
    auto it = table.GetRows().find(id);
    ASSERT_NE(it, table.GetRows().end()) << id;
    table.Erase(it);
}

/// One commit each: new tables, inserts, rewrites in place, rows that grow and move, erases,
/// free blocks reused in the same and in a later commit, two- and three-table commits and a
/// commit of hundreds of rows.
const std::vector<std::function<void(World&, DatabaseWriteTransaction&)>>& Steps() {
    static const std::vector<std::function<void(World&, DatabaseWriteTransaction&)>> steps = {
        [](World& w, DatabaseWriteTransaction& t) {
            Table& a = w.Open(0);
            Table& b = w.Open(1);
            for (uint64_t i = 1; i <= 5; ++i)
                a.Insert(t, Values(i, 10 * i));
            for (uint64_t i = 1; i <= 3; ++i)
                b.Insert(t, Values(i, 7));
        },
        [](World& w, DatabaseWriteTransaction& t) {
            Table& a = w.Open(0);
            Table& b = w.Open(1);
            t.AddTable(&a);
            t.AddTable(&b);
            SetText(t, a, 1, 2);   // shrinks: in place with slack
            SetText(t, a, 2, 60);  // grows: moves, leaving a block of its old length
            Erase(a, 3);
            b.Insert(t, Values(4, 3));
            b.Insert(t, Values(5, 30));
            SetText(t, b, 1, 40);
        },
        [](World& w, DatabaseWriteTransaction& t) {
            Table& a = w.Open(0);
            t.AddTable(&a);
            a.Insert(t, Values(6, 15)); // takes the block row 2 left in the last commit
            Erase(a, 4);
            a.Insert(t, Values(7, 35)); // takes row 4's block, freed in this commit
            SetText(t, a, 5, 90);
        },
        [](World& w, DatabaseWriteTransaction& t) {
            Table& c = w.Open(2);
            for (uint64_t i = 1; i <= 300; ++i)
                c.Insert(t, Values(i, i % 40));
        },
        [](World& w, DatabaseWriteTransaction& t) {
            Table& a = w.Open(0);
            Table& b = w.Open(1);
            Table& c = w.Open(2);
            t.AddTable(&c);
            for (uint64_t i = 1; i <= 300; ++i) {
                if (i % 7 == 0)
                    Erase(c, i);
                else if (i % 3 == 0)
                    SetText(t, c, i, i % 40 + 9);
                else if (i % 3 == 1)
                    SetText(t, c, i, i % 13);
            }
            a.Insert(t, Values(8, 1));
            t.AddTable(&b);
            SetText(t, b, 2, 1);
        },
        [](World& w, DatabaseWriteTransaction& t) {
            Table& a = w.Open(0);
            Table& c = w.Open(2);
            for (uint64_t i = 1; i <= 40; ++i)
                c.Insert(t, Values(i, i % 30));
            t.AddTable(&a);
            while (!a.GetRows().empty())
                a.Erase(a.GetRows().begin());
        },
        // Rows of 500 bytes, then all of them rewritten in place: a journal of their 100 KB of
        // old bytes, which the next, small commit deletes rather than reading it ever after.
        [](World& w, DatabaseWriteTransaction& t) {
            Table& b = w.Open(1);
            for (uint64_t i = 1; i <= 200; ++i)
                b.Insert(t, Values(100 + i, 500));
        },
        [](World& w, DatabaseWriteTransaction& t) {
            Table& b = w.Open(1);
            t.AddTable(&b);
            for (auto& [id, row] : b.GetRows())
                if (std::get<1>(row.columns).size() == 500)
                    SetText(t, b, id, 500);
        },
        [](World& w, DatabaseWriteTransaction& t) {
            Table& a = w.Open(0);
            a.Insert(t, Values(9, 3));
        },
    };
    return steps;
}

/// Runs steps [from, to) of the workload; `step` follows the step in progress, `after`
/// receives the state after each commit.
void RunSteps(World& world, int from, int to, int& step, std::vector<State>* after) {
    for (step = from; step < to; ++step) {
        DatabaseWriteTransaction transaction;
        Steps()[step](world, transaction);
        bool committed = transaction.Commit();
        if (after) {
            ASSERT_TRUE(committed) << "step " << step;
            after->push_back(world.Capture());
        }
    }
}

void RunWorkload(int& step, std::vector<State>* after) {
    World world;
    RunSteps(world, 0, int(Steps().size()), step, after);
}

/// Start-up after a crash: replay, then every table loads.
State Reopen(test::MemoryDatabaseFileSystem& disk) {
    test::ScopedDatabaseFileSystem use(disk);
    Database::JournalReplay_t replay = Database::ReplayJournal(kFolder);
    EXPECT_TRUE(replay.ok) << replay.error;
    EXPECT_FALSE(disk.Exists(kFolder + Database::kJournalFileName));
    State state;
    State written;
    {
        World world;
        for (int i = 0; i < kTables; ++i)
            world.Open(i);
        state = world.Capture();
        // The recovered files take further commits.
        DatabaseWriteTransaction transaction;
        for (int i = 0; i < kTables; ++i)
            EXPECT_NE(world.tables[i]->Insert(transaction, Values(99, 12)), 0u);
        EXPECT_TRUE(transaction.Commit());
        written = world.Capture();
    }
    World again;
    for (int i = 0; i < kTables; ++i)
        again.Open(i);
    EXPECT_TRUE(again.Capture() == written);
    return state;
}

struct Reference {
    std::vector<State> states; // states[k]: before step k; the last one after the workload
    uint64_t operations = 0;
};

const Reference& GetReference() {
    static const Reference reference = [] {
        Reference r;
        test::MemoryDatabaseFileSystem disk;
        test::FaultDatabaseFileSystem counting(disk);
        test::ScopedDatabaseFileSystem use(counting);
        r.states.emplace_back();
        int step = 0;
        RunWorkload(step, &r.states);
        r.operations = counting.GetOperationCount();
        return r;
    }();
    return reference;
}

/// The state a failed commit of step `k` leaves in the process: the rows before the step, the
/// row-id counters after it (the ids its inserts took stay taken).
State AfterFailedStep(const Reference& reference, int k) {
    State state = reference.states[size_t(k)];
    for (int i = 0; i < kTables; ++i)
        state.counters[i] = reference.states[size_t(k) + 1].counters[i];
    return state;
}

/// The state after step `k` ran again once its first commit had failed: its inserts take the
/// ids behind those the failed commit took.
State AfterRetriedStep(const Reference& reference, int k) {
    const State& before = reference.states[size_t(k)];
    State state = reference.states[size_t(k) + 1];
    for (int i = 0; i < kTables; ++i) {
        const uint64_t taken = state.counters[i] - before.counters[i];
        Rows renumbered;
        for (auto& [id, row] : state.rows[i])
            renumbered[id > before.counters[i] ? id + taken : id] = row;
        state.rows[i] = std::move(renumbered);
        state.counters[i] += taken;
    }
    return state;
}

/// Runs the workload on `disk` until operation `n` crashes it; returns the step it was in.
int CrashAt(uint64_t n, test::MemoryDatabaseFileSystem& disk) {
    int step = -1;
    test::FaultDatabaseFileSystem faulty(disk);
    faulty.CrashAt(n);
    test::ScopedDatabaseFileSystem use(faulty);
    try {
        RunWorkload(step, nullptr);
    } catch (const test::SimulatedCrash&) {
    }
    return step;
}

void CrashAtEveryOperation(bool powerLoss) {
    const Reference& reference = GetReference();
    ASSERT_EQ(reference.states.size(), Steps().size() + 1);
    // Every commit writes and syncs its journal, writes and syncs its files and then empties
    // the journal: several operations each, every one of them a crash point.
    ASSERT_GT(reference.operations, 8 * Steps().size());
    // A power loss keeps a random part of what was not synced: several draws per crash point.
    const uint64_t draws = powerLoss ? 4 : 1;
    for (uint64_t n = 1; n <= reference.operations + 1; ++n) {
        for (uint64_t draw = 0; draw < draws; ++draw) {
            test::MemoryDatabaseFileSystem disk;
            int step = CrashAt(n, disk);
            ASSERT_FALSE(::testing::Test::HasFatalFailure());
            if (powerLoss)
                disk.PowerLoss(n * 7919 + 1 + draw * 104729);
            State state = Reopen(disk);
            const State& before = reference.states[size_t(step)];
            const State& after = reference.states[std::min<size_t>(step + 1, reference.states.size() - 1)];
            ASSERT_TRUE(state == before || state == after)
                << "crash at operation " << n << ", step " << step << ", draw " << draw;
        }
    }
}

TEST(DatabaseCommitFaults, CrashAtEveryOperation) { CrashAtEveryOperation(false); }

TEST(DatabaseCommitFaults, PowerLossAtEveryOperation) { CrashAtEveryOperation(true); }

TEST(DatabaseCommitFaults, JournalCutAtEveryByte) {
    // The files before step 2, and the longest journal a crash in step 2 leaves while the
    // data files are still untouched: what a crash while writing the journal can leave.
    const int kStep = 2;
    const Reference& reference = GetReference();
    std::map<std::string, std::vector<uint8_t>> before;
    std::vector<uint8_t> journal;
    const std::string journalPath = kFolder + Database::kJournalFileName;
    for (uint64_t n = 1; n <= reference.operations; ++n) {
        test::MemoryDatabaseFileSystem disk;
        int step = CrashAt(n, disk);
        if (step < kStep)
            continue;
        if (step > kStep)
            break;
        std::map<std::string, std::vector<uint8_t>> files = disk.Snapshot();
        std::vector<uint8_t> found = files[journalPath];
        files.erase(journalPath);
        if (before.empty())
            before = files;
        if (files == before && found.size() > journal.size())
            journal = found;
    }
    ASSERT_GT(journal.size(), 100u);
    for (size_t length = 0; length <= journal.size(); ++length) {
        test::MemoryDatabaseFileSystem disk;
        for (auto& [path, bytes] : before)
            disk.Put(path, bytes);
        disk.Put(journalPath, std::vector<uint8_t>(journal.begin(), journal.begin() + length));
        ASSERT_TRUE(Reopen(disk) == reference.states[kStep]) << "journal cut at " << length;
    }
}

/// A single write or sync that fails with `error` in a commit: the commit fails, the files are
/// restored in the process (no journal is left) and the tables are back at the last commit
/// (their row-id counters excepted: the failed inserts' ids stay taken), still usable: on a
/// healthy disk again, the same commit goes through and reads back whole.
TEST(DatabaseCommitFaults, FailedWriteOrSyncIsUndoneAndTheNextCommitSucceeds) {
    const int kStep = 4; // three tables, hundreds of rows
    const Reference& reference = GetReference();
    struct Case {
        test::FaultDatabaseFileSystem::EOp kind;
        uint32_t error;
    };
    for (const Case& c : {Case{test::FaultDatabaseFileSystem::EOp::Write, platform::SystemError::DiskFull},
                          Case{test::FaultDatabaseFileSystem::EOp::Write, platform::SystemError::IoDeviceError},
                          Case{test::FaultDatabaseFileSystem::EOp::Sync, platform::SystemError::IoDeviceError}}) {
        bool reached = true;
        for (uint64_t nth = 1; reached; ++nth) {
            test::MemoryDatabaseFileSystem disk;
            {
                test::FaultDatabaseFileSystem faulty(disk);
                test::ScopedDatabaseFileSystem use(faulty);
                World world;
                int step = 0;
                RunSteps(world, 0, kStep, step, nullptr);
                faulty.FailAt(c.kind, nth, c.error);
                uint64_t seen = faulty.GetCount(c.kind);
                DatabaseWriteTransaction transaction;
                Steps()[kStep](world, transaction);
                bool committed = transaction.Commit();
                reached = faulty.GetCount(c.kind) - seen >= nth;
                if (!reached) {
                    ASSERT_TRUE(committed);
                    break;
                }
                ASSERT_FALSE(committed) << "operation " << nth;
                EXPECT_FALSE(disk.Exists(kFolder + Database::kJournalFileName));
                for (int i = 0; i < kTables; ++i)
                    EXPECT_TRUE(world.tables[i]->IsValid()) << "operation " << nth;
                ASSERT_TRUE(world.Capture() == AfterFailedStep(reference, kStep)) << "operation " << nth;
                DatabaseWriteTransaction again;
                Steps()[kStep](world, again);
                ASSERT_TRUE(again.Commit()) << "operation " << nth;
                ASSERT_TRUE(world.Capture() == AfterRetriedStep(reference, kStep)) << "operation " << nth;
            }
            ASSERT_TRUE(Reopen(disk) == AfterRetriedStep(reference, kStep)) << "operation " << nth;
        }
    }
}

/// Memory that runs out at any file operation of a commit: the commit fails as a failed write
/// does (files put back, tables read again and valid), and the next commit succeeds.
TEST(DatabaseCommitFaults, MemoryRunningOutFailsTheCommitAndTheNextSucceeds) {
    const int kStep = 4;
    const Reference& reference = GetReference();
    bool reached = true;
    for (uint64_t nth = 1; reached; ++nth) {
        test::MemoryDatabaseFileSystem disk;
        {
            test::FaultDatabaseFileSystem faulty(disk);
            test::ScopedDatabaseFileSystem use(faulty);
            World world;
            int step = 0;
            RunSteps(world, 0, kStep, step, nullptr);
            const uint64_t seen = faulty.GetOperationCount();
            faulty.RunOutOfMemoryAt(nth);
            bool committed = false;
            {
                DatabaseWriteTransaction transaction;
                Steps()[kStep](world, transaction);
                ASSERT_NO_THROW(committed = transaction.Commit()) << "operation " << nth;
            }
            reached = faulty.GetOperationCount() - seen >= nth;
            if (!reached) {
                ASSERT_TRUE(committed);
                break;
            }
            ASSERT_FALSE(committed) << "operation " << nth;
            EXPECT_FALSE(disk.Exists(kFolder + Database::kJournalFileName) &&
                         !Database::IsJournalMarkedEmpty(disk.Get(kFolder + Database::kJournalFileName)))
                << "operation " << nth;
            for (int i = 0; i < kTables; ++i)
                EXPECT_TRUE(world.tables[i]->IsValid()) << "operation " << nth;
            ASSERT_TRUE(world.Capture() == AfterFailedStep(reference, kStep)) << "operation " << nth;
            DatabaseWriteTransaction again;
            Steps()[kStep](world, again);
            ASSERT_TRUE(again.Commit()) << "operation " << nth;
            ASSERT_TRUE(world.Capture() == AfterRetriedStep(reference, kStep)) << "operation " << nth;
        }
        ASSERT_TRUE(Reopen(disk) == AfterRetriedStep(reference, kStep)) << "operation " << nth;
    }
}

/// After a commit that needed a large journal, the next small one deletes it at its commit point
/// (the crash and power-loss tests above cut that commit at every operation too), and later
/// commits read and write a journal of their own size.
TEST(DatabaseCommitFaults, LargeJournalShrinksAtTheNextCommit) {
    const int kLarge = int(Steps().size()) - 2;
    const std::string journalPath = kFolder + Database::kJournalFileName;
    test::MemoryDatabaseFileSystem disk;
    test::ScopedDatabaseFileSystem use(disk);
    World world;
    int step = 0;
    RunSteps(world, 0, kLarge + 1, step, nullptr);
    EXPECT_GE(disk.Get(journalPath).size(), Database::kJournalShrinkBytes);
    RunSteps(world, kLarge + 1, kLarge + 2, step, nullptr);
    EXPECT_FALSE(disk.Exists(journalPath));
    {
        DatabaseWriteTransaction transaction;
        world.Open(0).Insert(transaction, Values(10, 3));
        ASSERT_TRUE(transaction.Commit());
    }
    ASSERT_TRUE(disk.Exists(journalPath));
    EXPECT_LT(disk.Get(journalPath).size(), 4096u);
    EXPECT_TRUE(Database::IsJournalMarkedEmpty(disk.Get(journalPath)));
}

/// A disk that keeps failing: the undo of the failed commit cannot complete and the journal
/// stays, and the tables read as empty meanwhile; once the disk recovers, the next transaction
/// first completes that undo and reopens them, and the commit that failed goes through.
TEST(DatabaseCommitFaults, PendingUndoCompletesBeforeTheNextCommit) {
    const int kStep = 4;
    const Reference& reference = GetReference();
    test::MemoryDatabaseFileSystem disk;
    {
        test::FaultDatabaseFileSystem faulty(disk);
        test::ScopedDatabaseFileSystem use(faulty);
        World world;
        int step = 0;
        RunSteps(world, 0, kStep, step, nullptr);
        Table other(kFolder + "d.db");
        faulty.FailAt(test::FaultDatabaseFileSystem::EOp::Write, 3, platform::SystemError::IoDeviceError, true);
        {
            DatabaseWriteTransaction transaction;
            Steps()[kStep](world, transaction);
            ASSERT_FALSE(transaction.Commit());
        }
        EXPECT_TRUE(disk.Exists(kFolder + Database::kJournalFileName));
        {
            DatabaseWriteTransaction transaction;
            other.Insert(transaction, Values(1, 1));
            EXPECT_FALSE(transaction.Commit());
        }
        {
            DatabaseTransaction read;
            EXPECT_TRUE(world.tables[2]->FindRows<>(read).empty());
        }
        faulty.Heal();
        {
            Table another(kFolder + "e.db");
            DatabaseWriteTransaction transaction;
            EXPECT_EQ(another.Insert(transaction, Values(2, 2)), 1u);
            EXPECT_TRUE(transaction.Commit());
        }
        EXPECT_TRUE(Database::IsJournalMarkedEmpty(disk.Get(kFolder + Database::kJournalFileName)));
        ASSERT_TRUE(world.Capture() == AfterFailedStep(reference, kStep));
        DatabaseWriteTransaction transaction;
        Steps()[kStep](world, transaction);
        ASSERT_TRUE(transaction.Commit());
    }
    EXPECT_TRUE(Reopen(disk) == AfterRetriedStep(reference, kStep));
}

/// A full disk under a large table: every save fails, and each failure puts back only what it
/// changed. The table is not read again whole (which, commit after commit on a full disk, ran
/// a grown world out of memory), yet its rows are the stored ones; a failure after the data
/// file was written (its sync fails) reads back just the regions it wrote. Once the disk has
/// room the save goes through.
TEST(DatabaseCommitFaults, FailedCommitReadsBackOnlyWhatItChanged) {
    constexpr uint64_t kRows = 2000;
    struct Case {
        test::FaultDatabaseFileSystem::EOp kind;
        uint32_t error;
    };
    for (const Case& c : {Case{test::FaultDatabaseFileSystem::EOp::Write, platform::SystemError::DiskFull},
                          Case{test::FaultDatabaseFileSystem::EOp::Sync, platform::SystemError::IoDeviceError}}) {
        test::MemoryDatabaseFileSystem disk;
        test::FaultDatabaseFileSystem faulty(disk);
        test::ScopedDatabaseFileSystem use(faulty);
        World world;
        Table& table = world.Open(0);
        {
            DatabaseWriteTransaction transaction;
            for (uint64_t i = 1; i <= kRows; ++i)
                table.Insert(transaction, Values(i, 1000));
            ASSERT_TRUE(transaction.Commit());
        }
        const uint64_t fileSize = disk.Get(kFolder + kNames[0]).size();
        const State before = world.Capture();
        auto save = [&](uint64_t round) {
            DatabaseWriteTransaction transaction;
            SetText(transaction, table, 10 + round, 1500); // grows: moves to the end
            SetText(transaction, table, 20 + round, 3);    // in place
            Erase(table, 30 + round);
            table.Insert(transaction, Values(kRows + round, 40));
            return transaction.Commit();
        };
        for (uint64_t round = 1; round <= 3; ++round) {
            // The journal's sync is the first of a commit, the data file's the second.
            faulty.FailAt(c.kind, c.kind == test::FaultDatabaseFileSystem::EOp::Sync ? 2 : 1, c.error);
            const uint64_t read = faulty.GetBytesRead();
            ASSERT_FALSE(save(round)) << "round " << round;
            EXPECT_LT(faulty.GetBytesRead() - read, fileSize / 50) << "round " << round;
            EXPECT_TRUE(table.IsValid());
            State now = world.Capture();
            now.counters[0] = before.counters[0];
            ASSERT_TRUE(now == before) << "round " << round;
        }
        ASSERT_TRUE(save(4));
        const State saved = world.Capture();
        world.tables[0].reset();
        World again;
        again.Open(0);
        const State reopened = again.Capture();
        EXPECT_TRUE(reopened.rows[0] == saved.rows[0]);
        EXPECT_EQ(reopened.rows[0].size(), kRows);
    }
}

/// A full disk fails every commit; the error log names each cause once, not once per commit,
/// and a failure after the disk recovered is logged again.
TEST(DatabaseCommitFaults, FailedCommitsAreLoggedOncePerCause) {
    TempFolder logs;
    CreateLogFile(LOGFILE_ERROR, logs.Path("error-log.txt"));
    test::MemoryDatabaseFileSystem disk;
    test::FaultDatabaseFileSystem faulty(disk);
    test::ScopedDatabaseFileSystem use(faulty);
    auto commitTo = [](const std::string& name) {
        Table table(kFolder + name);
        DatabaseWriteTransaction transaction;
        table.Insert(transaction, Values(1, 1));
        return transaction.Commit();
    };
    faulty.FailAt(test::FaultDatabaseFileSystem::EOp::Write, 1, platform::SystemError::DiskFull, true);
    for (const char* name : {"a.db", "b.db", "c.db"})
        EXPECT_FALSE(commitTo(name)) << name;
    faulty.Heal();
    EXPECT_TRUE(commitTo("d.db"));
    faulty.FailAt(test::FaultDatabaseFileSystem::EOp::Write, 1, platform::SystemError::DiskFull);
    EXPECT_FALSE(commitTo("e.db"));
    FlushLogFiles();
    CloseLogFiles();

    std::vector<std::string> causes;
    const std::string log = logs.Get("error-log.txt");
    const std::string prefix = "[ERROR]: A database commit failed: ";
    for (size_t at = log.find(prefix); at != std::string::npos; at = log.find(prefix, at + 1))
        causes.push_back(log.substr(at + prefix.size(), log.find('\r', at) - at - prefix.size()));
    EXPECT_EQ(causes, (std::vector<std::string>{"cannot write world/db.commit (No space left on device).",
                                                "cannot write world/db.commit (No space left on device)."}))
        << log;
}

/// Lets the first journal write through only once the test opens it: the commit that makes it
/// stays in flight while other transactions line up behind it.
class JournalGate final : public platform::DatabaseFileSystem {
public:
    explicit JournalGate(platform::DatabaseFileSystem& inner) : inner_(inner) {}

    /// Waits until the gate holds a journal write or `givenUp` says it never will.
    template <class F> bool AwaitHeld(F givenUp) {
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < limit) {
            {
                std::lock_guard lock(mutex_);
                if (held_)
                    return true;
            }
            if (givenUp())
                return false;
            std::this_thread::yield();
        }
        return false;
    }
    void Open() {
        {
            std::lock_guard lock(mutex_);
            open_ = true;
        }
        changed_.notify_all();
    }

    uint32_t Open(const std::string& path, platform::EDatabaseOpen mode, std::unique_ptr<platform::DatabaseFile>& file,
                  bool& created) override {
        std::unique_ptr<platform::DatabaseFile> inner;
        uint32_t error = inner_.Open(path, mode, inner, created);
        if (error == platform::SystemError::Success)
            file = std::make_unique<File>(*this, std::move(inner), path.ends_with(Database::kJournalFileName));
        return error;
    }
    uint32_t Rename(const std::string& from, const std::string& to) override { return inner_.Rename(from, to); }
    uint32_t Remove(const std::string& path) override { return inner_.Remove(path); }
    uint32_t SyncFolder(const std::string& folder) override { return inner_.SyncFolder(folder); }

private:
    class File final : public platform::DatabaseFile {
    public:
        File(JournalGate& gate, std::unique_ptr<platform::DatabaseFile> inner, bool journal)
            : gate_(gate), inner_(std::move(inner)), journal_(journal) {}
        uint32_t ReadAt(uint64_t offset, void* destination, size_t count, size_t& done) override {
            return inner_->ReadAt(offset, destination, count, done);
        }
        uint32_t WriteAt(uint64_t offset, const void* source, size_t count) override {
            if (journal_) {
                std::unique_lock lock(gate_.mutex_);
                if (!gate_.held_) {
                    gate_.held_ = true;
                    gate_.changed_.wait(lock, [this] { return gate_.open_; });
                }
            }
            return inner_->WriteAt(offset, source, count);
        }
        uint32_t GetSize(uint64_t& size) override { return inner_->GetSize(size); }
        uint32_t DataSync() override { return inner_->DataSync(); }

    private:
        JournalGate& gate_;
        std::unique_ptr<platform::DatabaseFile> inner_;
        bool journal_;
    };

    platform::DatabaseFileSystem& inner_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool held_ = false;
    bool open_ = false;
};

/// Rows that three saves change, each its own: texts of every third row of c (growing ones
/// move into free blocks), one row of b each, and one erased row of a each.
void GroupSave(World& world, DatabaseWriteTransaction& transaction, uint64_t save) {
    Table& a = world.Open(0);
    Table& b = world.Open(1);
    Table& c = world.Open(2);
    transaction.AddTable(&c);
    for (uint64_t i = 1; i <= 300; ++i) {
        if (i % 3 == save)
            SetText(transaction, c, i, (i + save * 17) % 50);
    }
    transaction.AddTable(&b);
    SetText(transaction, b, save + 1, 20 + save);
    transaction.AddTable(&a);
    Erase(a, save + 6);
}

/// The commit in flight while the saves line up: one row of b.
void GroupBlocker(World& world, DatabaseWriteTransaction& transaction) {
    Table& b = world.Open(1);
    transaction.AddTable(&b);
    SetText(transaction, b, 5, 44);
}

enum class EOutcome { Committed, Failed, Crashed };

struct GroupRun {
    EOutcome blocker = EOutcome::Failed;
    EOutcome saves[3] = {EOutcome::Failed, EOutcome::Failed, EOutcome::Failed};
    bool grouped = false;
};

/// The states of the group workload: before the blocker, after it, after the three saves.
struct GroupStates {
    std::map<std::string, std::vector<uint8_t>> start;
    State states[3];
};

/// Opens the three tables of `world` on `fileSystem`.
void OpenGroupWorld(World& world, platform::DatabaseFileSystem& fileSystem) {
    test::ScopedDatabaseFileSystem open(fileSystem);
    for (int i = 0; i < kTables; ++i)
        world.Open(i);
}

/// A disk holding `files`, all durable.
void PutFiles(test::MemoryDatabaseFileSystem& disk, const std::map<std::string, std::vector<uint8_t>>& files) {
    for (auto& [path, bytes] : files)
        disk.Put(path, bytes);
}

/// A folder with tables a, b and c: ten rows in a, five in b, three hundred in c.
void FillGroupWorld(World& world) {
    DatabaseWriteTransaction transaction;
    for (uint64_t i = 1; i <= 10; ++i)
        world.Open(0).Insert(transaction, Values(i, 5 + i));
    for (uint64_t i = 1; i <= 5; ++i)
        world.Open(1).Insert(transaction, Values(i, 9));
    for (uint64_t i = 1; i <= 300; ++i)
        world.Open(2).Insert(transaction, Values(i, i % 40));
    ASSERT_TRUE(transaction.Commit());
}

const GroupStates& GetGroupStates() {
    static const GroupStates* states = [] {
        auto* s = new GroupStates;
        test::MemoryDatabaseFileSystem disk;
        test::ScopedDatabaseFileSystem use(disk);
        World world;
        FillGroupWorld(world);
        s->start = disk.Snapshot();
        s->states[0] = world.Capture();
        for (int k = 0; k < 4; ++k) {
            DatabaseWriteTransaction transaction;
            if (k == 0)
                GroupBlocker(world, transaction);
            else
                GroupSave(world, transaction, uint64_t(k - 1));
            EXPECT_TRUE(transaction.Commit());
            if (k == 0)
                s->states[1] = world.Capture();
        }
        s->states[2] = world.Capture();
        return s;
    }();
    return *states;
}

/// Runs the blocker, holds its journal write until the three saves wait for the next group,
/// then lets everything finish. `world` is open on the files of `below`.
GroupRun RunGroup(platform::DatabaseFileSystem& below, World& world) {
    GroupRun run;
    JournalGate gate(below);
    test::ScopedDatabaseFileSystem use(gate);
    auto commit = [&world](EOutcome& outcome, std::function<void(DatabaseWriteTransaction&)> change) {
        try {
            DatabaseWriteTransaction transaction;
            change(transaction);
            outcome = transaction.Commit() ? EOutcome::Committed : EOutcome::Failed;
        } catch (const test::SimulatedCrash&) {
            outcome = EOutcome::Crashed;
        }
    };
    std::atomic<bool> blockerDone{false};
    std::thread blocker([&] {
        commit(run.blocker, [&world](DatabaseWriteTransaction& t) { GroupBlocker(world, t); });
        blockerDone = true;
    });
    if (gate.AwaitHeld([&blockerDone] { return blockerDone.load(); })) {
        std::vector<std::thread> saves;
        for (uint64_t k = 0; k < 3; ++k)
            saves.emplace_back([&, k] {
                commit(run.saves[k], [&world, k](DatabaseWriteTransaction& t) { GroupSave(world, t, k); });
            });
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (Database::CommitsWaiting() < 3 && std::chrono::steady_clock::now() < limit)
            std::this_thread::yield();
        run.grouped = Database::CommitsWaiting() == 3;
        gate.Open();
        for (std::thread& save : saves)
            save.join();
    } else {
        gate.Open();
    }
    blocker.join();
    return run;
}

/// Three saves that wait behind a commit in flight are written as one group: cut at every
/// file operation (and with a power loss after it), the folder holds each save whole or none
/// of them; a save told it committed is on the disk.
TEST(DatabaseCommitFaults, GroupOfThreeSavesCrashAtEveryOperation) {
    const GroupStates& states = GetGroupStates();
    uint64_t operations = 0;
    {
        test::MemoryDatabaseFileSystem disk;
        PutFiles(disk, states.start);
        test::FaultDatabaseFileSystem counting(disk);
        GroupRun run;
        {
            World world;
            OpenGroupWorld(world, counting);
            run = RunGroup(counting, world);
            ASSERT_TRUE(world.Capture() == states.states[2]);
        }
        ASSERT_TRUE(run.grouped);
        ASSERT_EQ(run.blocker, EOutcome::Committed);
        for (EOutcome save : run.saves)
            ASSERT_EQ(save, EOutcome::Committed);
        operations = counting.GetOperationCount();
        // The blocker syncs its journal, b and the journal's empty mark; the group of three saves
        // its journal, each of the three files once and the mark, where three commits of their
        // own would sync fifteen times. The journal stays: no folder sync.
        EXPECT_EQ(counting.GetCount(test::FaultDatabaseFileSystem::EOp::Sync), 3u + 5u);
        EXPECT_EQ(counting.GetCount(test::FaultDatabaseFileSystem::EOp::SyncFolder), 0u);
    }
    for (uint64_t n = 1; n <= operations + 1; ++n) {
        for (uint64_t draw = 0; draw < 3; ++draw) {
            test::MemoryDatabaseFileSystem disk;
            PutFiles(disk, states.start);
            test::FaultDatabaseFileSystem faulty(disk);
            GroupRun run;
            {
                World world;
                OpenGroupWorld(world, faulty);
                faulty.CrashAt(n);
                run = RunGroup(faulty, world);
            }
            if (draw > 0)
                disk.PowerLoss(n * 7919 + draw * 104729);
            const State state = Reopen(disk);
            const bool anySaved = std::count(std::begin(run.saves), std::end(run.saves), EOutcome::Committed) > 0;
            if (anySaved) {
                ASSERT_TRUE(state == states.states[2]) << n;
            } else if (run.blocker == EOutcome::Committed) {
                ASSERT_TRUE(state == states.states[1] || state == states.states[2]) << n;
            }
            ASSERT_TRUE(state == states.states[0] || state == states.states[1] || state == states.states[2])
                << "crash at operation " << n << ", draw " << draw;
            ASSERT_TRUE(run.blocker == EOutcome::Committed || !anySaved) << n;
        }
    }
}

/// A write or sync of the commit in flight, or of the group behind it, fails: every save of
/// that group is told false (a failed blocker takes the group planned on its rows along), the
/// tables are back at the last durable state and take the same saves again.
TEST(DatabaseCommitFaults, FailingGroupTellsEachSaveFalse) {
    const GroupStates& states = GetGroupStates();
    for (auto kind : {test::FaultDatabaseFileSystem::EOp::Write, test::FaultDatabaseFileSystem::EOp::Sync}) {
        bool reached = true;
        for (uint64_t nth = 1; reached; ++nth) {
            test::MemoryDatabaseFileSystem disk;
            PutFiles(disk, states.start);
            test::FaultDatabaseFileSystem faulty(disk);
            World world;
            OpenGroupWorld(world, faulty);
            faulty.FailAt(kind, nth, platform::SystemError::IoDeviceError);
            const uint64_t seen = faulty.GetCount(kind);
            GroupRun run = RunGroup(faulty, world);
            reached = faulty.GetCount(kind) - seen >= nth;
            ASSERT_TRUE(run.grouped) << nth;
            for (EOutcome save : run.saves)
                ASSERT_EQ(save, run.saves[0]) << nth;
            if (!reached) {
                ASSERT_EQ(run.blocker, EOutcome::Committed);
                ASSERT_EQ(run.saves[0], EOutcome::Committed);
                ASSERT_TRUE(world.Capture() == states.states[2]);
                break;
            }
            ASSERT_NE(run.saves[0], EOutcome::Committed) << nth;
            test::ScopedDatabaseFileSystem use(faulty);
            EXPECT_FALSE(disk.Exists(kFolder + Database::kJournalFileName)) << nth;
            for (int i = 0; i < kTables; ++i)
                EXPECT_TRUE(world.tables[i]->IsValid()) << nth;
            const bool blocked = run.blocker == EOutcome::Committed;
            ASSERT_TRUE(world.Capture() == states.states[blocked ? 1 : 0]) << "failure " << nth;
            for (int k = blocked ? 1 : 0; k < 4; ++k) {
                DatabaseWriteTransaction again;
                if (k == 0)
                    GroupBlocker(world, again);
                else
                    GroupSave(world, again, uint64_t(k - 1));
                ASSERT_TRUE(again.Commit()) << nth;
            }
            ASSERT_TRUE(world.Capture() == states.states[2]) << nth;
        }
    }
}

} // namespace
