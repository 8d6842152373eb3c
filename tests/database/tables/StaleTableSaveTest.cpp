// A save into a table that a failed commit left stale: whether it runs inside another write
// transaction of the thread (which may not reopen the table under the outer one's rows) or while
// the disk still fails the reopening, its commit must not report success for a row that never
// reaches the files.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "database/engine/DatabaseTransaction.h"
#include "database/tables/DatabaseTable.h"
#include "platform/FileSystem.h"
#include "tests/support/MemoryDatabaseFileSystem.h"

namespace {

using StaleSaveTable = DatabaseTable<uint64_t, std::string>;
const std::string kStaleSavesPath = "world/saves.db";
const std::string kStaleOtherPath = "world/other.db";

bool StaleTableHolds(const StaleSaveTable& table, const std::string& text) {
    for (const auto& [id, row] : table.GetRows()) {
        if (std::get<1>(row.columns) == text)
            return true;
    }
    return false;
}

TEST(StaleTableSave, ASaveIntoAStaleTableIsNotReportedAsStored) {
    using EOp = test::FaultDatabaseFileSystem::EOp;
    struct Case {
        const char* name;
        bool nested;          // the failed commit and the save run inside an outer transaction
        bool healBeforeSave;  // else the disk still fails while the save reopens the table
    };
    const Case cases[] = {
        {"nested save after the disk recovered", true, true},
        {"save while the disk still fails", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::MemoryDatabaseFileSystem disk;
        bool saved = true;
        {
            test::FaultDatabaseFileSystem faulty(disk);
            test::ScopedDatabaseFileSystem use(faulty);
            StaleSaveTable saves(kStaleSavesPath);
            StaleSaveTable other(kStaleOtherPath);
            {
                DatabaseWriteTransaction transaction;
                ASSERT_NE(saves.Insert(transaction, {1, "kept"}), 0u);
                ASSERT_NE(other.Insert(transaction, {1, "other kept"}), 0u);
                ASSERT_TRUE(transaction.Commit());
            }
            DatabaseWriteTransaction outer;
            if (c.nested) {
                ASSERT_NE(other.Insert(outer, {2, "outer"}), 0u);
            }
            // The data write and the undo's writes fail: the undo stays pending, the table stale.
            faulty.FailAt(EOp::Write, 2, platform::SystemError::DiskFull, true);
            {
                DatabaseWriteTransaction failing;
                ASSERT_NE(saves.Insert(failing, {2, "failed"}), 0u);
                ASSERT_FALSE(failing.Commit());
            }
            if (c.healBeforeSave)
                faulty.Heal();
            {
                DatabaseWriteTransaction save;
                saves.Insert(save, {3, "saved"});
                saved = save.Commit();
            }
            faulty.Heal();
            EXPECT_TRUE(outer.Commit()); // its own rows are stored (idle when not nested)
            EXPECT_FALSE(saved);
            // Once no transaction is open, the next one reopens the table and saves again.
            DatabaseWriteTransaction retry;
            ASSERT_NE(saves.Insert(retry, {4, "saved again"}), 0u);
            EXPECT_TRUE(retry.Commit());
        }
        test::ScopedDatabaseFileSystem use(disk);
        StaleSaveTable saves(kStaleSavesPath);
        StaleSaveTable other(kStaleOtherPath);
        EXPECT_EQ(StaleTableHolds(saves, "saved"), saved);
        EXPECT_TRUE(StaleTableHolds(saves, "kept"));
        EXPECT_FALSE(StaleTableHolds(saves, "failed"));
        EXPECT_TRUE(StaleTableHolds(saves, "saved again"));
        EXPECT_EQ(StaleTableHolds(other, "outer"), c.nested);
    }
}

}  // namespace
