// The packed form of explored chunk columns as stored: blocks of 8 x 8 columns at negative
// coordinates and at block edges, an empty set, and the rule for a planet with two rows; the
// names of favourite planets that are refused; the access functions without their tables.
#include "database/schema/Exploration.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "database/engine/DatabaseTransaction.h"
#include "database/schema/Instances.h"
#include "database/schema/Markers.h"
#include "database/schema/SpaceShips.h"
#include "database/schema/Vehicles.h"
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

// The planets a character explored are listed from its rows, an empty record included.
TEST_F(ExplorationPacking, ExploredPlanetsOfACharacter) {
    const SpaceLocationKey second{{7, -7, 0}, 1};
    Save(5, {{0, 0}});
    {
        DatabaseWriteTransaction transaction;
        Database::SaveExploration(tables, transaction, second, 5, {});
        Database::SaveExploration(tables, transaction, second, 6, {{64, 0}});
        ASSERT_TRUE(transaction.Commit());
    }
    EXPECT_EQ(Database::GetExploration(tables, 5), (std::vector<SpaceLocationKey>{kExploredPlanet, second}));
    EXPECT_TRUE(Database::GetExploration(tables, 7).empty());
}

// A damaged stored origin at the top of the range unpacks without overflow (the cells wrap).
TEST(ExploredChunks, AnOriginAtTheEndOfTheRangeUnpacksWithoutOverflow) {
    Database::ExploredChunks_t chunks;
    Database::UnpackExploredChunks({{{INT64_MAX, INT64_MAX}, 1ull << 9}}, chunks);
    EXPECT_EQ(chunks, (Database::ExploredChunks_t{{INT64_MIN + 63, INT64_MIN + 63}}));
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

namespace {

class FavoritePlanetTexts : public FreshWorld {
protected:
    void Save(uint64_t characterId, Database::FavoritePlanets_t& planets) {
        Database::LogRefusedFavoritePlanetTexts(characterId, planets);
        DatabaseWriteTransaction transaction;
        Database::SaveFavoritePlanets(tables, transaction, characterId, planets);
        ASSERT_TRUE(transaction.Commit());
    }
    std::string StoredText(uint64_t rowId) {
        return std::get<Database::Columns::FavoritePlanets::Text>(tables.favoritePlanets->GetRows().at(rowId).columns);
    }
    uint8_t StoredFlags(uint64_t rowId) {
        return std::get<Database::Columns::FavoritePlanets::Flags>(tables.favoritePlanets->GetRows().at(rowId).columns);
    }
};

// A name over 500 bytes or not valid text never reaches the table: an existing row keeps its
// name (its flags are still written), a new row gets none; 500 bytes are stored.
TEST_F(FavoritePlanetTexts, RefusedNamesKeepTheStoredOne) {
    struct Case {
        std::string text;
        bool accepted;
    };
    const std::vector<Case> cases = {
        {std::string(500, 'n'), true},
        {std::string(501, 'n'), false},
        {"Home\xFF", false},
        {std::string("Ho\0me", 5), false},
        {"Zuhause \xC3\xBC", true},
    };
    uint64_t characterId = 0;
    for (const Case& c : cases) {
        ++characterId;
        Database::FavoritePlanets_t planets{{kExploredPlanet, {"Old", 2, 0}}};
        Save(characterId, planets);
        const uint64_t rowId = planets.at(kExploredPlanet).rowId;
        ASSERT_NE(rowId, 0u);
        planets.at(kExploredPlanet) = {c.text, 3, rowId};
        const SpaceLocationKey newPlanet{{9, 9, 9}, characterId};
        planets[newPlanet] = {c.text, 2, 0};
        Save(characterId, planets);
        Restart();
        EXPECT_EQ(StoredText(rowId), c.accepted ? c.text : "Old") << characterId;
        EXPECT_EQ(StoredFlags(rowId), 3) << characterId;
        EXPECT_EQ(StoredText(planets.at(newPlanet).rowId), c.accepted ? c.text : "") << characterId;
    }
}

// A row id kept from a commit that failed may be handed out again to another planet of the same
// character: saving with it makes a row of the entry's own and leaves the other planet's alone.
TEST_F(FavoritePlanetTexts, AStaleRowIdOfAnotherPlanetIsNotTheEntrysRow) {
    Database::FavoritePlanets_t planets{{kExploredPlanet, {"Home", 1, 0}}};
    Save(7, planets);
    const uint64_t homeRow = planets.at(kExploredPlanet).rowId;
    const SpaceLocationKey other{{9, 9, 9}, 3};
    planets[other] = {"Mine", 2, homeRow};
    Save(7, planets);
    Restart();
    EXPECT_EQ(StoredText(homeRow), "Home");
    EXPECT_EQ(StoredFlags(homeRow), 1);
    ASSERT_NE(planets.at(other).rowId, homeRow);
    EXPECT_EQ(StoredText(planets.at(other).rowId), "Mine");
    Database::FavoritePlanets_t loaded;
    Database::LoadFavoritePlanets(tables, 7, loaded);
    EXPECT_EQ(loaded.size(), 2u);
}

// Without the tables the access functions find nothing and change nothing.
TEST(StoreAccessWithoutTables, QueriesAreEmptyAndChangesDoNothing) {
    Database::WorldTables_t tables;
    DatabaseWriteTransaction transaction;
    EXPECT_TRUE(Database::GetActiveInstances(tables, transaction, 1, {}).empty());
    EXPECT_TRUE(Database::GetActiveInstanceIDs(tables, transaction, 1, {}).empty());
    Database::SetInstanceExpiry(tables, transaction, 1, 1, 5);
    Database::ExpireInstance(tables, transaction, 1, 1);
    EXPECT_TRUE(transaction.Commit());
    EXPECT_TRUE(Database::DeleteInstanceRows(tables, 1));
    EXPECT_TRUE(Database::GetExpiredInstanceIDs(tables, 100).empty());
    Database::Markers_t markers;
    Database::LoadMarkers(tables, kExploredPlanet, 1, markers);
    EXPECT_TRUE(markers.empty());
    Database::MarkerEntry_t marker;
    EXPECT_FALSE(Database::AddMarker(tables, kExploredPlanet, 1, marker));
    EXPECT_EQ(marker.rowId, 0u);
    EXPECT_FALSE(Database::EraseMarker(tables, 1, 1));
    EXPECT_TRUE(Database::RemoveTeleporterMarkers(tables, {}, 0, {}).empty());
    EXPECT_TRUE(Database::ReadVehicles(tables, 1).empty());
    EXPECT_FALSE(Database::SaveVehicle(tables, {}));
    EXPECT_FALSE(Database::ReadSpaceShip(tables, 1));
    EXPECT_FALSE(Database::LoadSpaceShip(tables, 1));  // no builder installed: none is asked
    EXPECT_FALSE(Database::SaveSpaceShip(tables, {}));
    EXPECT_TRUE(Database::GetExploration(tables, 1).empty());
}

}  // namespace
