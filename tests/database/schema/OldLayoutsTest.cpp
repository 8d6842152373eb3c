// The older layouts of the world's tables: no layout of a table opens a file of another, so the
// upgrade can tell from a file which of its steps are done.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "database/engine/DatabaseTransaction.h"
#include "database/tables/OldWorldTables.h"
#include "database/tables/WorldTables.h"
#include "tests/support/MemoryDatabaseFileSystem.h"

namespace {

using namespace Database;

const std::string kWorld = "world/";

template <typename Table>
void WriteEmpty(const std::string& path) {
    Table table(path);
    DatabaseWriteTransaction transaction;
    transaction.AddTable(&table);
    EXPECT_TRUE(transaction.Commit()) << path;
}

template <typename Table>
void ExpectLoads(const std::string& path, bool loads) {
    try {
        Table table(path);
        EXPECT_TRUE(loads) << path << " loaded by " << Table::GetSignature();
    } catch (const std::runtime_error& e) {
        EXPECT_FALSE(loads) << path << ": " << e.what();
        EXPECT_STREQ(e.what(), "Incompatible database format.");
    }
}

/// Writes an empty file in each layout of a chain; the loader of every other layout refuses it.
template <typename... Tables>
void EachLayoutRefusesTheOthers(const std::string& table) {
    const std::vector<std::string> paths{(kWorld + table + "." + std::to_string(Tables::GetSignature().size()))...};
    size_t written = 0;
    (WriteEmpty<Tables>(paths[written++]), ...);
    for (size_t file = 0; file < paths.size(); ++file) {
        size_t loader = 0;
        (ExpectLoads<Tables>(paths[file], loader++ == file), ...);
    }
}

TEST(OldLayouts, EveryLayoutOfATableRefusesTheFilesOfTheOthers) {
    test::MemoryDatabaseFileSystem disk;
    test::ScopedDatabaseFileSystem use(disk);
    using namespace OldTables;
    EachLayoutRefusesTheOthers<Players_t<26>, Players_t<27>, Players_t<29>, Players_t<30>, Players_t<31>,
                               Players_t<32>, Players_t<33>>("players");
    EachLayoutRefusesTheOthers<Accounts6_t, AccountsTable_t>("accounts");
    EachLayoutRefusesTheOthers<Spaceships16_t, Spaceships_t<17>, Spaceships_t<18>, SpaceShipsTable_t>("ships");
    EachLayoutRefusesTheOthers<Vehicles_t<9>, Vehicles_t<10>, VehiclesTable_t>("vehicles");
    EachLayoutRefusesTheOthers<Instances7_t, InstancesTable_t>("instances");
    EachLayoutRefusesTheOthers<Quests4_t, QuestsTable_t>("quests");
    EachLayoutRefusesTheOthers<Marker_t<6>, Marker_t<9>, MarkerTable_t>("marker");
    EachLayoutRefusesTheOthers<WeaponAbilities_t, WeaponAbilitiesTable_t>("weaponabilities");
    // The last older players layout and the current one read each other's files.
    WriteEmpty<Players_t<34>>(kWorld + "players.34");
    ExpectLoads<PlayersTable_t>(kWorld + "players.34", true);
}

}  // namespace
