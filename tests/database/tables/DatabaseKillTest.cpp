// End to end: a child process commits generation after generation on real files and is killed
// with SIGKILL in the middle of a commit; the folder must then open at one whole generation.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "database/engine/DatabaseJournal.h"
#include "database/engine/DatabaseTransaction.h"
#include "database/tables/DatabaseTable.h"
#include "platform/Process.h"
#include "tests/support/MemoryDatabaseFileSystem.h"
#include "tests/support/TempFolder.h"

namespace {

using Table = DatabaseTable<uint64_t, std::string, std::vector<uint8_t>>;
constexpr uint64_t kGenerations = 200;
const char kChildFlag[] = "--kill-child=";

struct Pair {
    std::unique_ptr<Table> a;
    std::unique_ptr<Table> b;
    explicit Pair(const std::string& folder)
        : a(std::make_unique<Table>(folder + "a.db")), b(std::make_unique<Table>(folder + "b.db")) {}
};

/// Generation g inserts row g, rewrites row g - 1 (growing or shrinking it) and erases row
/// g - 3, in both tables, in one commit.
bool CommitGeneration(Pair& pair, uint64_t g) {
    DatabaseWriteTransaction transaction;
    for (Table* table : {pair.a.get(), pair.b.get()}) {
        table->Insert(transaction, {g, std::string(g * 7 % 45, 'g'), std::vector<uint8_t>(g % 4, uint8_t(g))});
        if (Table::Row_t* row = table->GetRow(transaction, g - 1)) {
            table->MarkChanged(row);
            std::get<1>(row->columns) = std::string(g * 13 % 50, 'r');
        }
        if (g > 3)
            table->Erase(table->GetRows().find(g - 3));
    }
    return transaction.Commit();
}

std::string ChildArgument() {
    for (const std::string& argument : ::testing::internal::GetArgvs()) {
        if (argument.starts_with(kChildFlag))
            return argument.substr(sizeof(kChildFlag) - 1);
    }
    return "";
}

// Runs only as the child of KilledInTheMiddleOfCommits.
TEST(DatabaseKill, DISABLED_Child) {
    std::string argument = ChildArgument();
    size_t colon = argument.rfind(':');
    ASSERT_NE(colon, std::string::npos);
    std::string folder = argument.substr(0, colon);
    uint64_t killAt = std::stoull(argument.substr(colon + 1));
    test::FaultDatabaseFileSystem counting(platform::GetDatabaseFileSystem());
    counting.CrashAt(killAt, [] { std::raise(SIGKILL); });
    test::ScopedDatabaseFileSystem use(counting);
    Pair pair(folder);
    for (uint64_t g = 1; g <= kGenerations; ++g)
        ASSERT_TRUE(CommitGeneration(pair, g));
}

std::map<uint64_t, Table::Columns_t> Rows(const Table& table) {
    std::map<uint64_t, Table::Columns_t> rows;
    for (auto& [id, row] : table.GetRows())
        rows[id] = row.columns;
    return rows;
}

TEST(DatabaseKill, KilledInTheMiddleOfCommits) {
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    for (uint64_t seed : {1, 2, 3}) {
        TempFolder folder;
        const std::string world = folder.Dir().string() + "/";
        uint64_t killAt = 150 + seed * 977 % 2000;
        int64_t child = 0;
        ASSERT_EQ(platform::SpawnProcess(self,
                                         {self, "--gtest_filter=DatabaseKill.DISABLED_Child",
                                          "--gtest_also_run_disabled_tests",
                                          std::string(kChildFlag) + world + ":" + std::to_string(killAt)},
                                         child),
                  0);
        int exitCode = 0;
        ASSERT_EQ(platform::WaitForProcess(child, exitCode), 0);
        ASSERT_EQ(exitCode, 128 + SIGKILL) << "the child was to be killed at operation " << killAt;

        Database::JournalReplay_t replay = Database::ReplayJournal(world);
        ASSERT_TRUE(replay.ok) << replay.error;
        Pair loaded(world);
        uint64_t generation = loaded.a->GetRowIdCounter();
        EXPECT_GT(generation, 0u);
        EXPECT_EQ(loaded.b->GetRowIdCounter(), generation);

        // The same generations on a disk in memory give the expected rows.
        test::MemoryDatabaseFileSystem disk;
        test::ScopedDatabaseFileSystem use(disk);
        Pair model("model/");
        for (uint64_t g = 1; g <= generation; ++g)
            ASSERT_TRUE(CommitGeneration(model, g));
        EXPECT_EQ(Rows(*loaded.a), Rows(*model.a)) << "generation " << generation;
        EXPECT_EQ(Rows(*loaded.b), Rows(*model.b)) << "generation " << generation;
    }
}

} // namespace
