// The packed form of explored chunk columns as stored: blocks of 8 x 8 columns at negative
// coordinates and at block edges, an empty set, and the rule for a planet with two rows.
#include "database/schema/Exploration.h"

#include <gtest/gtest.h>

#include <vector>

#include "database/engine/DatabaseTransaction.h"
#include "database/tables/WorldTables.h"
#include "tests/database/schema/WorldFixture.h"

namespace {

using Packed = VECTOR2<VECTOR2<int64_t, int64_t>, uint64_t>;
const SpaceLocationKey kExploredPlanet{{-1, 0, 1}, 6};

class ExplorationPacking : public FreshWorld {
protected:
    void Save(uint64_t characterId, const Database::ExploredChunks_t& chunks) {
        DatabaseWriteTransaction transaction;
        Database::SaveExploration(tables, transaction, kExploredPlanet, characterId, chunks);
        ASSERT_TRUE(transaction.Commit());
    }
    std::vector<std::vector<Packed>> Stored(uint64_t characterId) {
        std::vector<std::vector<Packed>> lists;
        for (const auto* row : tables.exploration->FindRows<0>(characterId))
            lists.push_back(std::get<Database::Columns::Exploration::Chunks>(row->columns));
        return lists;
    }
};

TEST_F(ExplorationPacking, BlocksAndBitsAsStored) {
    struct Case {
        Database::ExploredChunks_t chunks;
        std::vector<Packed> packed;
    };
    const std::vector<Case> cases = {
        {{{0, 0}, {64, 0}, {0, 448}}, {{{0, 0}, (1ull << 0) | (1ull << 8) | (1ull << 7)}}},
        {{{-64, -64}}, {{{-512, -512}, 1ull << 63}}},
        {{{-512, 0}, {-576, 0}}, {{{-1024, 0}, 1ull << 56}, {{-512, 0}, 1ull << 0}}},
        {{{448, 448}, {512, 0}, {-64, 448}}, {{{-512, 0}, 1ull << 63}, {{0, 0}, 1ull << 63}, {{512, 0}, 1ull << 0}}},
        {{}, {}},
    };
    uint64_t characterId = 0;
    for (const Case& c : cases) {
        Save(++characterId, c.chunks);
        Restart();
        EXPECT_EQ(Stored(characterId), std::vector<std::vector<Packed>>{c.packed}) << characterId;
        Database::ExploredChunks_t loaded;
        Database::LoadExploration(tables, kExploredPlanet, characterId, loaded);
        EXPECT_EQ(loaded, c.chunks) << characterId;
    }
}

// Two rows for one character and planet (none of this server's saves makes them) both take the
// new list, and the load reads the cells of both.
TEST_F(ExplorationPacking, EveryRowOfThePlanetTakesTheList) {
    {
        DatabaseWriteTransaction transaction;
        for (int i = 0; i < 2; ++i)
            tables.exploration->Insert(transaction, {5, kExploredPlanet.x, kExploredPlanet.y, {{{0, 0}, 1}}});
        ASSERT_TRUE(transaction.Commit());
    }
    Save(5, {{64, 64}});
    Restart();
    EXPECT_EQ(Stored(5), (std::vector<std::vector<Packed>>{{{{0, 0}, 1ull << 9}}, {{{0, 0}, 1ull << 9}}}));
}

}  // namespace
