// Ship rows as the ship code reads and writes them: every column through a record and back,
// the stored state that follows from the course, the records handed to the builder, and a save
// cut by a crash.
#include "database/schema/SpaceShips.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "core/Host.h"
#include "database/engine/DatabaseTransaction.h"
#include "database/schema/CharacterList.h"
#include "database/tables/WorldTables.h"
#include "tests/database/schema/WorldFixture.h"

namespace {

using Database::ShipRecord_t;
namespace S = Database::Columns::Spaceships;

class RecordingShipBuilder final : public Database::SpaceShipBuilderHost {
public:
    void LoadSpaceShips(std::vector<ShipRecord_t> records) override { calls.push_back(std::move(records)); }
    std::vector<std::vector<ShipRecord_t>> calls;
};

const Database::StartPlace_t kStartPlanet{{3, -1, 0}, 2};
const Database::StartPlace_t kFreeSpace{{INT64_MAX, INT64_MAX, INT64_MAX}, ~uint64_t{0}};

uint64_t NewShipRow(Database::WorldTables_t& tables, uint64_t owner, const Database::StartPlace_t& place,
                    const std::string& name = "Spaceship - Sloop") {
    return Database::CreateSpaceShipRow(tables, place, 17, owner, {{-2, 0, 1}, {5, 6, 7}}, {0.1, 0.2, 0.3}, name);
}

// Columns the record carries but a save never writes get values of their own here.
void MarkUnwrittenColumns(Database::WorldTables_t& tables, uint64_t rowId) {
    DatabaseWriteTransaction transaction;
    auto* row = tables.spaceShips->GetRow(transaction, rowId);
    ASSERT_NE(row, nullptr);
    row->SetColumns<S::Column13, S::HomeRowId>(VECTOR3<double>{4, 5, 6}, uint64_t{777});
    ASSERT_TRUE(transaction.Commit());
}

class SpaceShips : public FreshWorld {
protected:
    RecordingShipBuilder builder;
    ScopedHost<Database::SpaceShipBuilderHost> install{builder};
};

// A row made for a spaceship item reads back with every column; a row in free space has the
// free-space key and no course start.
TEST_F(SpaceShips, RecordsReadEveryColumn) {
    const uint64_t id = NewShipRow(tables, 7, kStartPlanet);
    MarkUnwrittenColumns(tables, id);
    const std::optional<ShipRecord_t> record = Database::ReadSpaceShip(tables, id);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->rowId, id);
    EXPECT_EQ(record->ShipId(), id + (uint64_t{1} << 32));
    EXPECT_EQ(record->ownerId, 7u);
    EXPECT_EQ(record->ownerKind, ESpaceShipOwnerType::Player);
    EXPECT_EQ(record->shipType, 17u);
    EXPECT_EQ(record->location, (SpaceLocationKey{kStartPlanet.sector, kStartPlanet.objectIndex}));
    EXPECT_EQ(record->origin, kFreeSpaceLocationKey);
    EXPECT_EQ(record->originPosition.x, 0);
    EXPECT_EQ(record->courseStart, 0.0);
    EXPECT_EQ(record->position.GetSector(), (VECTOR3<int64_t>{-2, 0, 1}));
    EXPECT_EQ(record->position.GetPositionInSector(), (VECTOR3<uint64_t>{5, 6, 7}));
    EXPECT_EQ(record->orientation, (VECTOR3<double>{0.1, 0.2, 0.3}));
    EXPECT_EQ(record->column13, (VECTOR3<double>{4, 5, 6}));
    EXPECT_EQ(record->state, ESpaceShipState::AtSpaceObject);
    EXPECT_EQ(record->name, "Spaceship - Sloop");
    EXPECT_TRUE(record->items.empty());
    EXPECT_EQ(record->homeRowId, 777u);

    const std::optional<ShipRecord_t> free = Database::ReadSpaceShip(tables, NewShipRow(tables, 7, kFreeSpace));
    ASSERT_TRUE(free);
    EXPECT_EQ(free->location, kFreeSpaceLocationKey);
    EXPECT_EQ(free->state, ESpaceShipState::FreeSpace);
    EXPECT_FALSE(Database::ReadSpaceShip(tables, 999));
}

// What a save stores follows from the course: on a course its start and destination, state 1;
// without one an infinite start and the current position, state 2 in free space, else 0.
TEST(SpaceShipRecord, StoredStateFollowsTheCourse) {
    const UniversePosition_t current = UniversePosition_t::FromSectorAndOffset({1, 1, 1}, {2, 2, 2});
    const UniversePosition_t destination = UniversePosition_t::FromSectorAndOffset({-9, 0, 3}, {4, 4, 4});
    struct Case {
        SpaceLocationKey location;
        std::optional<Database::ShipCourseRecord_t> course;
        ESpaceShipState state;
        double start;
        VECTOR3<int64_t> sector;
    };
    const std::vector<Case> cases = {
        {{{1, 2, 3}, 4}, Database::ShipCourseRecord_t{1234.5, destination}, ESpaceShipState::OnCourse, 1234.5, {-9, 0, 3}},
        {kFreeSpaceLocationKey, Database::ShipCourseRecord_t{-1.0, destination}, ESpaceShipState::OnCourse, -1.0, {-9, 0, 3}},
        {kFreeSpaceLocationKey, std::nullopt, ESpaceShipState::FreeSpace, INFINITY, {1, 1, 1}},
        {{{1, 2, 3}, 4}, std::nullopt, ESpaceShipState::AtSpaceObject, INFINITY, {1, 1, 1}},
        {{{INT64_MAX, INT64_MAX, INT64_MAX}, 0}, std::nullopt, ESpaceShipState::AtSpaceObject, INFINITY, {1, 1, 1}},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        ShipRecord_t record;
        record.location = cases[i].location;
        record.SetCourse(cases[i].course, current);
        EXPECT_EQ(record.state, cases[i].state) << i;
        EXPECT_EQ(record.courseStart, cases[i].start) << i;
        EXPECT_EQ(record.position.GetSector(), cases[i].sector) << i;
    }
}

// A save writes every column but the ship type, column 13 and the home row id; an infinite
// course start survives the round trip; a name that is not valid text keeps the stored one.
TEST_F(SpaceShips, SaveWritesTheRecordIntoItsRow) {
    const uint64_t id = NewShipRow(tables, 7, kStartPlanet);
    MarkUnwrittenColumns(tables, id);
    ShipRecord_t ship = *Database::ReadSpaceShip(tables, id);
    ship.ownerId = 70;
    ship.ownerKind = ESpaceShipOwnerType::Group;
    ship.shipType = 18;
    ship.location = kFreeSpaceLocationKey;
    ship.origin = {{1, 2, 3}, 9};
    ship.originPosition = UniversePosition_t::FromSectorAndOffset({-5, 6, -7}, {1, 0, 0x7FFF'FFFF'FFFF'FFFF});
    ship.orientation = {1, 2, 3};
    ship.originOrientation = {-1, -2, -3};
    ship.column13 = {0, 0, 0};
    ship.homeRowId = 1;
    ship.name = "Wanderer";
    ship.items = {0, 0, 0, 2, 1, 2, 3, 4, 5, 6, 7, 8};
    ship.SetCourse(std::nullopt, UniversePosition_t::FromSectorAndOffset({8, 8, -8}, {3, 2, 1}));
    ASSERT_TRUE(Database::SaveSpaceShip(tables, ship));
    Restart();
    const ShipRecord_t stored = *Database::ReadSpaceShip(tables, id);
    EXPECT_EQ(stored.ownerId, 70u);
    EXPECT_EQ(stored.ownerKind, ESpaceShipOwnerType::Group);
    EXPECT_EQ(stored.location, kFreeSpaceLocationKey);
    EXPECT_EQ(stored.origin, ship.origin);
    EXPECT_EQ(stored.originPosition.GetSector(), (VECTOR3<int64_t>{-5, 6, -7}));
    EXPECT_EQ(stored.originPosition.GetPositionInSector(), (VECTOR3<uint64_t>{1, 0, 0x7FFF'FFFF'FFFF'FFFF}));
    EXPECT_TRUE(std::isinf(stored.courseStart) && stored.courseStart > 0);
    EXPECT_EQ(stored.position.GetSector(), (VECTOR3<int64_t>{8, 8, -8}));
    EXPECT_EQ(stored.position.GetPositionInSector(), (VECTOR3<uint64_t>{3, 2, 1}));
    EXPECT_EQ(stored.orientation, ship.orientation);
    EXPECT_EQ(stored.originOrientation, ship.originOrientation);
    EXPECT_EQ(stored.state, ESpaceShipState::FreeSpace);
    EXPECT_EQ(stored.name, "Wanderer");
    EXPECT_EQ(stored.items, ship.items);
    EXPECT_EQ(stored.shipType, 17u);
    EXPECT_EQ(stored.column13, (VECTOR3<double>{4, 5, 6}));
    EXPECT_EQ(stored.homeRowId, 777u);

    ship.name = std::string("Wan\0derer", 9);
    ship.orientation = {7, 7, 7};
    ASSERT_TRUE(Database::SaveSpaceShip(tables, ship));
    EXPECT_EQ(Database::ReadSpaceShip(tables, id)->name, "Wanderer");
    EXPECT_EQ(Database::ReadSpaceShip(tables, id)->orientation, (VECTOR3<double>{7, 7, 7}));

    ship.rowId = 5000;
    EXPECT_FALSE(Database::SaveSpaceShip(tables, ship));
    EXPECT_FALSE(tables.spaceShips->GetRows().contains(5000));
}

// A player's ships, then its group's, go to the builder in one hand-over, a row of an unknown
// state among them (the builder skips it); one ship by row id likewise; nothing for no rows.
TEST_F(SpaceShips, LoadsHandTheRecordsToTheBuilder) {
    const uint64_t mine = NewShipRow(tables, 7, kStartPlanet);
    const uint64_t others = NewShipRow(tables, 8, kStartPlanet);
    const uint64_t groups = NewShipRow(tables, 40, kStartPlanet);
    const uint64_t broken = NewShipRow(tables, 7, kStartPlanet);
    {
        DatabaseWriteTransaction transaction;
        tables.spaceShips->GetRow(transaction, groups)->SetColumns<S::OwnerKind>(ESpaceShipOwnerType::Group);
        tables.spaceShips->GetRow(transaction, broken)->SetColumns<S::State>(ESpaceShipState(3));
        ASSERT_TRUE(transaction.Commit());
    }
    Database::LoadSpaceShipsOfPlayer(tables, 7, 40);
    ASSERT_EQ(builder.calls.size(), 1u);
    std::vector<uint64_t> ids;
    for (const ShipRecord_t& record : builder.calls.front())
        ids.push_back(record.rowId);
    EXPECT_EQ(ids, (std::vector<uint64_t>{mine, broken, groups}));
    EXPECT_EQ(builder.calls.front()[1].state, ESpaceShipState(3));

    EXPECT_TRUE(Database::LoadSpaceShip(tables, others));
    ASSERT_EQ(builder.calls.size(), 2u);
    EXPECT_EQ(builder.calls.back().front().ownerId, 8u);
    EXPECT_FALSE(Database::LoadSpaceShip(tables, 999));
    Database::LoadSpaceShipsOfPlayer(tables, 12, ~uint64_t{0});
    EXPECT_EQ(builder.calls.size(), 2u);
}

// A save cut at any file operation leaves the old row or the new one, never a mix; cut at its
// first operation, the old one.
TEST(SpaceShipSaveCrash, ACrashInsideTheSaveLeavesTheOldRowOrTheNew) {
    const std::string folder = "world/";
    test::MemoryDatabaseFileSystem first;
    uint64_t id = 0;
    ShipRecord_t ship;
    {
        test::ScopedDatabaseFileSystem use(first);
        Database::WorldTables_t tables;
        std::string error;
        ASSERT_TRUE(Database::Initialize(tables, folder, nullptr, error)) << error;
        id = NewShipRow(tables, 7, kStartPlanet, "Old name");
        ship = *Database::ReadSpaceShip(tables, id);
    }
    const auto image = first.Snapshot();
    ship.name = "New name";
    ship.items.assign(300, 0xAB);
    ship.SetCourse(Database::ShipCourseRecord_t{55.0, UniversePosition_t::FromSectorAndOffset({1, 2, 3}, {4, 5, 6})},
                   ship.position);
    auto save = [&](Database::WorldTables_t& tables) { EXPECT_TRUE(Database::SaveSpaceShip(tables, ship)); };
    auto storedRow = [&](Database::WorldTables_t& tables) { return tables.spaceShips->GetRows().at(id).columns; };
    uint64_t operations = 0;
    bool crashed = false;
    const auto before = RunCutByCrash(image, folder, 0, [](Database::WorldTables_t&) {}, storedRow, operations, crashed);
    const auto after = RunCutByCrash(image, folder, 0, save, storedRow, operations, crashed);
    ASSERT_NE(before, after);
    EXPECT_EQ(std::get<S::Name>(after), "New name");
    ASSERT_GT(operations, 3u);
    for (uint64_t crashAt = 1; crashAt <= operations; ++crashAt) {
        uint64_t ignored = 0;
        const auto found = RunCutByCrash(image, folder, crashAt, save, storedRow, ignored, crashed);
        EXPECT_TRUE(crashed) << crashAt;
        EXPECT_TRUE(found == before || found == after) << "crashed at operation " << crashAt << " of " << operations;
        if (crashAt == 1) {
            EXPECT_EQ(found, before);
        }
    }
}

}  // namespace
