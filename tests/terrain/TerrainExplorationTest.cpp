/*
 * Checks how a terrain's explored chunk keys get to the exploration table and back. One fixture
 * opens just that table in a temporary folder and installs a store over it, so a terrain's touch
 * and save calls reach a real database. One test calls the save and load functions directly,
 * another goes through a terrain, and two plain tests cover a store with no tables and tables with
 * no exploration table. Loading adds to a set, while saving replaces what the row held.
 */
#include <gtest/gtest.h>

#include "core/Host.h"
#include "database/schema/Exploration.h"
#include "database/tables/WorldTableIndexes.h"
#include "database/tables/WorldTables.h"
#include "terrain/TerrainWithExploration.h"
#include "tests/support/TempFolder.h"
#include "tests/terrain/FlatTerrain.h"
#include "world/players/store/TableExplorationStore.h"

namespace {

class ExploringTerrain final : public FlatTerrain, public TerrainWithExploration {
public:
    // Terrain is a shared virtual base, so this most derived class must construct it; whatever
    // FlatTerrain would pass to it is ignored.
    explicit ExploringTerrain(SpaceLocationKey owner) : Terrain("flat/", owner, 77, true), FlatTerrain(true) {}
};

/// The exploration table alone, opened in a temporary world folder for one test.
class ExplorationTable : public ::testing::Test {
protected:
    void SetUp() override {
        // Without this assignment the table pointer stays null, the case the last test covers.
        tables.exploration = std::make_unique<Database::ExplorationTable_t>(folder.Path("exploration.db"));
        tables.exploration->CreateIndex<0>();
        tables.exploration->CreateIndex<0, 1, 2>();
    }

    TempFolder folder;
    Database::WorldTables_t tables;
    Database::TableExplorationStore store{tables};
    // Declared after the store it points to, so it is uninstalled before the store and tables are
    // destroyed.
    ScopedHost<ExplorationStore> installed{store};
    const SpaceLocationKey planet{{5, -6, 7}, 2};
};

using Keys = std::set<Terrain::ChunkKey_t>;

} // namespace

// Blocks span 512 units: -64 lies in the block starting at -512, in its last column, while 448 is
// the last column of the block starting at 0.
TEST_F(ExplorationTable, ChunkKeysSurviveThePackedForm) {
    // Keys on both sides of 0 and of the 8 x 8 blocks, including a block's corners.
    const Keys keys{{-64, 128}, {-512, -512}, {-576, 0}, {448, 448}, {0, 0}, {512, 64}, {-64, -64}};
    {
        DatabaseWriteTransaction transaction;
        Database::SaveExploration(tables, transaction, planet, 9, keys);
        ASSERT_TRUE(transaction.Commit());
    }
    Database::ExploredChunks_t loaded{{1024, 1024}}; // keys already held stay
    Database::LoadExploration(tables, planet, 9, loaded);
    Keys want = keys;
    want.insert({1024, 1024});
    EXPECT_EQ(loaded, want);

    // Both loads below fill the same set, so a key leaking from either one fails the check.
    Database::ExploredChunks_t other;
    Database::LoadExploration(tables, {{5, -6, 7}, 3}, 9, other); // another planet
    Database::LoadExploration(tables, planet, 10, other);         // another character
    EXPECT_TRUE(other.empty());
}

TEST_F(ExplorationTable, SavingKeepsRecordsInUseAndDropsReleasedOnes) {
    auto terrain = std::make_unique<ExploringTerrain>(planet);
    terrain->TouchExploration(7);
    terrain->AddExploredChunk(7, {-64, 128});
    terrain->AddExploredChunk(8, {0, 0}); // made on first use
    terrain->ReleaseExploration(8);
    terrain->ReleaseExploration(99); // no record: nothing
    terrain->SaveExploration();
    EXPECT_EQ(terrain->explorations.count(7), 1u);
    EXPECT_EQ(terrain->explorations.count(8), 0u);
    // Record 8 was released before the save, yet it is still written; only afterwards does it
    // leave memory.
    EXPECT_EQ(tables.exploration->GetRows().size(), 2u);

    // Another save replaces the stored set in the same row.
    terrain->AddExploredChunk(7, {64, 64});
    terrain->SaveExploration();
    // Character 7 now has keys in two different blocks, and there are still 2 rows: one per
    // character, not per block.
    EXPECT_EQ(tables.exploration->GetRows().size(), 2u);

    // A fresh terrain has no records in memory, so what it shows after the touches was read from
    // the table.
    auto later = std::make_unique<ExploringTerrain>(planet);
    later->TouchExploration(8);
    later->TouchExploration(7);
    EXPECT_EQ(later->explorations.at(8).exploredChunks, (Keys{{0, 0}}));
    EXPECT_EQ(later->explorations.at(7).exploredChunks, (Keys{{-64, 128}, {64, 64}}));
    EXPECT_TRUE(later->explorations.at(7).inUse);
}

TEST(Exploration, WithoutAttachedTablesTheStoreKeepsNothing) {
    Database::TableExplorationStore detached;
    ScopedHost<ExplorationStore> installed{detached};
    ExploringTerrain terrain({{0, 0, 0}, 0});
    terrain.AddExploredChunk(1, {0, 0});
    terrain.SaveExploration(); // writes nowhere, keeps the record in use
    EXPECT_EQ(terrain.explorations.at(1).exploredChunks, (Keys{{0, 0}}));
}

TEST(Exploration, WithoutTheTableNothingIsStored) {
    Database::WorldTables_t closed;
    Database::ExploredChunks_t keys{{0, 0}};
    DatabaseWriteTransaction transaction;
    Database::SaveExploration(closed, transaction, {{0, 0, 0}, 0}, 1, keys);
    Database::LoadExploration(closed, {{0, 0, 0}, 0}, 1, keys);
    EXPECT_EQ(keys, (Database::ExploredChunks_t{{0, 0}}));
}
