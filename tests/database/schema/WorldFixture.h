#pragma once
// A fresh world database in a temporary folder, opened for one test and closed after it;
// Restart() closes and reopens it from its files, as a server restart would.
#include <gtest/gtest.h>

#include <string>

#include "database/schema/Database.h"
#include "database/tables/WorldTables.h"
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
