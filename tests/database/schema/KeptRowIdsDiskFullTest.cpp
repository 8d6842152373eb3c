// Row ids that callers keep, across a full disk. A favourite-planet save that the disk refuses
// leaves its entry with the row id its insert was given; saved again together with another new
// planet once the disk takes writes again, both planets are stored and both come back after a
// restart, whichever write of the failed commit the disk refused. A ship row the disk refuses
// gives its creator no id.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "database/engine/DatabaseTransaction.h"
#include "database/schema/CharacterList.h"
#include "database/schema/Database.h"
#include "database/schema/Exploration.h"
#include "database/tables/WorldTables.h"
#include "platform/FileSystem.h"
#include "tests/support/MemoryDatabaseFileSystem.h"

namespace {

const std::string kDiskFullWorld = "world/";
constexpr uint64_t kDiskFullCharacter = 7;

bool OpenDiskFullWorld(Database::WorldTables_t& tables) {
    std::string error;
    const bool opened = Database::Initialize(tables, kDiskFullWorld, nullptr, error);
    EXPECT_TRUE(opened) << error;
    return opened;
}

bool SaveFavouritesCommitted(Database::WorldTables_t& tables, Database::FavoritePlanets_t& planets) {
    DatabaseWriteTransaction transaction;
    Database::SaveFavoritePlanets(tables, transaction, kDiskFullCharacter, planets);
    return transaction.Commit();
}

/// One line per entry, for messages a person can read.
std::vector<std::string> DescribeFavourites(const Database::FavoritePlanets_t& planets) {
    std::vector<std::string> lines;
    for (const auto& [planet, entry] : planets)
        lines.push_back(std::to_string(planet.x.x) + "," + std::to_string(planet.x.y) + "," +
                        std::to_string(planet.x.z) + "/" + std::to_string(planet.y) + " \"" + entry.text + "\" flags " +
                        std::to_string(entry.flags) + " row " + std::to_string(entry.rowId));
    return lines;
}

TEST(FavoritePlanetsAfterAFullDisk, BothPlanetsComeBackAfterARestart) {
    using EOp = test::FaultDatabaseFileSystem::EOp;
    struct Case {
        const char* name;
        SpaceLocationKey failed;  // its first save meets the full disk
        SpaceLocationKey added;   // new in the save after the disk recovered
        bool earlierRow;          // the character has a stored favourite before
        bool diskStaysFull;       // every write fails until the disk recovers
    };
    const Case cases[] = {
        {"failed planet sorts last", {{5, 6, 7}, 8}, {{1, 2, 3}, 4}, false, false},
        {"failed planet sorts first", {{1, 2, 3}, 4}, {{5, 6, 7}, 8}, false, false},
        {"same sector, another object", {{5, 6, 7}, 8}, {{5, 6, 7}, 4}, true, false},
        {"same object, another sector", {{5, 6, 7}, 8}, {{1, 2, 3}, 8}, true, false},
        {"disk stays full", {{5, 6, 7}, 8}, {{1, 2, 3}, 4}, true, true},
    };
    const SpaceLocationKey earlier{{-9, 0, 9}, 1};
    for (const Case& c : cases) {
        bool reached = true;
        for (uint64_t nth = 1; reached; ++nth) {
            SCOPED_TRACE(std::string(c.name) + ", write " + std::to_string(nth) + " refused");
            test::MemoryDatabaseFileSystem disk;
            Database::FavoritePlanets_t planets;
            {
                test::FaultDatabaseFileSystem faulty(disk);
                test::ScopedDatabaseFileSystem use(faulty);
                Database::WorldTables_t tables;
                ASSERT_TRUE(OpenDiskFullWorld(tables));
                if (c.earlierRow) {
                    planets[earlier] = {"Earlier", 1, 0};
                    ASSERT_TRUE(SaveFavouritesCommitted(tables, planets));
                }
                planets[c.failed] = {"Failed", 2, 0};
                faulty.FailAt(EOp::Write, nth, platform::SystemError::DiskFull, c.diskStaysFull);
                const uint64_t writesBefore = faulty.GetCount(EOp::Write);
                const bool committed = SaveFavouritesCommitted(tables, planets);
                faulty.Heal();
                reached = faulty.GetCount(EOp::Write) - writesBefore >= nth;
                if (!reached) {
                    EXPECT_TRUE(committed);
                    break;
                }
                ASSERT_FALSE(committed);
                ASSERT_NE(planets.at(c.failed).rowId, 0u);
                planets[c.added] = {"Added", 4, 0};
                ASSERT_TRUE(SaveFavouritesCommitted(tables, planets));
                EXPECT_NE(planets.at(c.failed).rowId, planets.at(c.added).rowId);
            }
            test::ScopedDatabaseFileSystem use(disk);
            Database::WorldTables_t tables;
            ASSERT_TRUE(OpenDiskFullWorld(tables));
            Database::FavoritePlanets_t loaded;
            Database::LoadFavoritePlanets(tables, kDiskFullCharacter, loaded);
            EXPECT_EQ(DescribeFavourites(loaded), DescribeFavourites(planets));
        }
    }
}

TEST(ShipRowAfterAFullDisk, ARefusedShipRowGivesNoId) {
    test::MemoryDatabaseFileSystem disk;
    const Database::StartPlace_t place{{3, -1, 0}, 2};
    auto create = [&](Database::WorldTables_t& tables, const std::string& name) {
        return Database::CreateSpaceShipRow(tables, place, 17, kDiskFullCharacter, {}, {}, name);
    };
    uint64_t stored = 0;
    {
        test::FaultDatabaseFileSystem faulty(disk);
        test::ScopedDatabaseFileSystem use(faulty);
        Database::WorldTables_t tables;
        ASSERT_TRUE(OpenDiskFullWorld(tables));
        faulty.FailAt(test::FaultDatabaseFileSystem::EOp::Write, 1, platform::SystemError::DiskFull);
        EXPECT_EQ(create(tables, "Refused"), 0u);
        stored = create(tables, "Stored");
        ASSERT_NE(stored, 0u);
    }
    test::ScopedDatabaseFileSystem use(disk);
    Database::WorldTables_t tables;
    ASSERT_TRUE(OpenDiskFullWorld(tables));
    ASSERT_EQ(tables.spaceShips->GetRows().size(), 1u);
    EXPECT_EQ(std::get<Database::Columns::Spaceships::Name>(tables.spaceShips->GetRows().at(stored).columns), "Stored");
}

}  // namespace
