// Row ids of inserts whose commit failed: the rows are gone, but their ids stay taken, so a
// caller that kept one never finds another row under it; a restart reads the same rows.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "database/engine/DatabaseTransaction.h"
#include "database/tables/DatabaseTable.h"
#include "platform/FileSystem.h"
#include "tests/support/MemoryDatabaseFileSystem.h"

namespace {

using IdTable = DatabaseTable<uint64_t, std::string>;
const std::string kIdTablePath = "world/ids.db";

TEST(FailedCommitRowIds, AnIdOfAFailedInsertIsNotHandedOutAgain) {
    using EOp = test::FaultDatabaseFileSystem::EOp;
    struct Case {
        const char* name;
        EOp kind;
        uint64_t nth;     // counted from the failing commit's first operation of `kind`
        bool persistent;  // the disk keeps failing: the undo waits for the next transaction
    };
    const Case cases[] = {
        {"journal write refused", EOp::Write, 1, false},
        {"data write refused", EOp::Write, 2, false},
        {"journal sync refused", EOp::Sync, 1, false},
        {"data sync refused", EOp::Sync, 2, false},
        {"undo refused too", EOp::Write, 2, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::MemoryDatabaseFileSystem disk;
        uint64_t kept = 0, failed = 0, later = 0;
        {
            test::FaultDatabaseFileSystem faulty(disk);
            test::ScopedDatabaseFileSystem use(faulty);
            IdTable table(kIdTablePath);
            {
                DatabaseWriteTransaction transaction;
                kept = table.Insert(transaction, {1, "kept"});
                ASSERT_TRUE(transaction.Commit());
            }
            faulty.FailAt(c.kind, c.nth, platform::SystemError::DiskFull, c.persistent);
            {
                DatabaseWriteTransaction transaction;
                failed = table.Insert(transaction, {2, "failed"});
                ASSERT_NE(failed, 0u);
                ASSERT_FALSE(transaction.Commit());
            }
            faulty.Heal();
            DatabaseWriteTransaction transaction;
            EXPECT_EQ(table.GetRow(transaction, failed), nullptr);
            later = table.Insert(transaction, {3, "later"});
            EXPECT_GT(later, failed);
            ASSERT_TRUE(transaction.Commit());
        }
        test::ScopedDatabaseFileSystem use(disk);
        IdTable reopened(kIdTablePath);
        std::vector<uint64_t> ids;
        for (const auto& [id, row] : reopened.GetRows())
            ids.push_back(id);
        EXPECT_EQ(ids, (std::vector<uint64_t>{kept, later}));
        EXPECT_EQ(std::get<1>(reopened.GetRows().at(later).columns), "later");
        EXPECT_EQ(reopened.GetRowIdCounter(), later);
    }
}

}  // namespace
