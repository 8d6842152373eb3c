#pragma once
// A fresh world database in a temporary folder, opened for one test and closed after it;
// Restart() closes and reopens it from its files, as a server restart would.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "database/schema/Database.h"
#include "database/tables/WorldTables.h"
#include "tests/support/MemoryDatabaseFileSystem.h"
#include "tests/support/TempFolder.h"

class FreshWorld : public ::testing::Test {
protected:
    TempFolder folder;
    std::string world = folder.Dir().string() + "/";
    Database::WorldTables_t tables;

    void SetUp() override { Open(); }
    void TearDown() override { tables.Close(); }

    void Restart() {
        tables.Close();
        Open();
    }

private:
    void Open() {
        std::string error;
        ASSERT_TRUE(Database::Initialize(tables, world, nullptr, error)) << error;
    }
};

/// Runs `change(tables)` on the world in `folder` of a disk in memory that starts as `image`,
/// cut by a crash at the change's file operation `crashAt` (0: not cut), with a power loss
/// after every even cut; then opens the world again (playing back the journal the crash left)
/// and returns `read(tables)`. `operations` gets the number of the change's file operations,
/// `crashed` whether the crash came.
template <typename Change, typename Read>
auto RunCutByCrash(const std::map<std::string, std::vector<uint8_t>>& image, const std::string& folder,
                   uint64_t crashAt, Change&& change, Read&& read, uint64_t& operations, bool& crashed) {
    Database::WorldTables_t tables;
    auto open = [&] {
        std::string error;
        EXPECT_TRUE(Database::Initialize(tables, folder, nullptr, error)) << error;
    };
    test::MemoryDatabaseFileSystem disk;
    for (const auto& [path, bytes] : image)
        disk.Put(path, bytes);
    crashed = false;
    {
        test::FaultDatabaseFileSystem faulty(disk);
        test::ScopedDatabaseFileSystem use(faulty);
        open();
        const uint64_t start = faulty.GetOperationCount();
        if (crashAt != 0)
            faulty.CrashAt(start + crashAt);
        try {
            change(tables);
        } catch (const test::SimulatedCrash&) {
            crashed = true;
        }
        operations = faulty.GetOperationCount() - start;
        tables.Close();
    }
    if (crashAt % 2 == 0)
        disk.PowerLoss(crashAt * 7919 + 1);
    test::ScopedDatabaseFileSystem use(disk);
    open();
    auto found = read(tables);
    tables.Close();
    return found;
}
