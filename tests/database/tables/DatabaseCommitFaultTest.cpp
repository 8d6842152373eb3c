// Crash consistency of commits: a workload of commits is cut at every single file operation,
// with and without losing the writes that were not yet synced, and every time the reopened
// folder must hold the state before or after the interrupted commit, for all its tables alike.
#include <gtest/gtest.h>

#include <functional>
#include <map>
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
        EXPECT_FALSE(disk.Exists(kFolder + Database::kJournalFileName));
        ASSERT_TRUE(world.Capture() == AfterFailedStep(reference, kStep));
        DatabaseWriteTransaction transaction;
        Steps()[kStep](world, transaction);
        ASSERT_TRUE(transaction.Commit());
    }
    EXPECT_TRUE(Reopen(disk) == AfterRetriedStep(reference, kStep));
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

} // namespace
