// The start vehicles a new character finds in its ship: which elements give a vehicle, where it
// stands and how it faces, and a store that refuses the rows.
#include "universe/StartVehicles.h"

#include <cmath>
#include <initializer_list>
#include <numbers>
#include <string>

#include <gtest/gtest.h>

#include "core/Host.h"
#include "database/engine/DatabaseTransaction.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestLogs.h"
#include "tests/universe/MemoryVehicleTable.h"
#include "universe/SpaceShip.h"
#include "universe/SpaceShipType.h"
#include "universe/VehicleType.h"

namespace {


ShipTerrainPoint Point(int64_t x, int64_t y, int64_t z, uint8_t kind, uint8_t side = 0) {
    ShipTerrainPoint point;
    point.x = x;
    point.y = y;
    point.z = z;
    point.sizeX = 2;
    point.sizeY = 8;
    point.sizeZ = 6;
    point.kind = uint8_t(kind | side << 3);
    return point;
}

class StartVehiclesTest : public ::testing::Test {
protected:
    StartVehiclesTest() {
        TestLogFolder();
        data.Put("vehicles.xml", R"(<vehicles><vehicle ID="1"/><vehicle ID="2" Type="Shuttle"/><vehicle ID="3"/></vehicles>)");
        EXPECT_TRUE(VehicleType::Initialize(data.Dir().string() + "/"));
        ship.namedPoints = {{"bay", Point(4, 2, -6, SHIPPOINT_OPENING, 4)},
                            {"dock", Point(-3, 0, 1, SHIPPOINT_OPENING, 1)},
                            {"hatch", Point(0, 0, 0, SHIPPOINT_OPENING, 0)},
                            {"port", Point(0, 0, 0, SHIPPOINT_OPENING, 2)},
                            {"seat", Point(1, 1, 1, SHIPPOINT_CHARACTER_SPAWN)}};
    }
    ~StartVehiclesTest() override { VehicleType::ClearForTests(); }

    TempFolder data{"tessaroth-start-vehicles-"};
    SpaceShipType ship;
    MemoryVehicleTable table;
    ScopedHost<VehicleStoreHost> installed{table};
    StartVehicles host;
};

// Each start vehicle of an opening gets a row: owned by the character, standing at the element
// in the character's ship, facing by the element's side. An element the ship lacks or that is
// no opening, an unknown type and a type the character owns already give none.
TEST_F(StartVehiclesTest, RowsStandAtTheShipsOpenings) {
    table.Row(7, 9, 3, EVehicleState::FreeSpace, kFreeSpaceLocationKey);
    DatabaseWriteTransaction transaction;
    host.CreateStartVehicles(transaction,
                             {{"bay", 1}, {"dock", 2}, {"seat", 1}, {"nowhere", 1}, {"hatch", 55}, {"port", 3}}, ship, 9,
                             12);
    struct Want { uint64_t type; VECTOR3<double> at; double yaw; };
    std::vector<Want> got;
    for (const auto& [rowId, row] : table.rows)
        if (rowId != 7) {
            EXPECT_EQ(row.ownerId, 9u);
            EXPECT_EQ(row.location, (SpaceLocationKey{{0, 0, 0}, SpaceShip::kFirstShipId + 12}));
            EXPECT_EQ(row.state, EVehicleState::OnTerrain);
            EXPECT_EQ(row.orientation.x, 0);
            EXPECT_EQ(row.orientation.z, 0);
            got.push_back({row.vehicleType, row.position.ToHighPrecision().ToVECTOR3(), row.orientation.y});
        }
    // In element-name order: "bay" (side 4), "dock" (side 1).
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].type, 1u);
    EXPECT_EQ(got[0].at, (VECTOR3<double>{2.5, 1, -1.5}));
    EXPECT_EQ(got[0].yaw, std::numbers::pi);
    EXPECT_EQ(got[1].type, 2u);
    EXPECT_EQ(got[1].at, (VECTOR3<double>{-1, 0, 2}));
    EXPECT_EQ(got[1].yaw, std::numbers::pi / 2);
}

// The facing of every side: -x 3π/2, +x π/2, -z π, any other 0.
TEST_F(StartVehiclesTest, FacingFollowsTheOpeningsSide) {
    struct Case { uint8_t side; double yaw; };
    for (const Case& c : std::initializer_list<Case>{{0, 3 * std::numbers::pi / 2}, {1, std::numbers::pi / 2}, {2, 0}, {3, 0}, {4, std::numbers::pi}, {5, 0}, {7, 0}}) {
        table.rows.clear();
        ship.namedPoints = {{"door", Point(0, 0, 0, SHIPPOINT_OPENING, c.side)}};
        DatabaseWriteTransaction transaction;
        host.CreateStartVehicles(transaction, {{"door", 1}}, ship, 9, 12);
        ASSERT_EQ(table.rows.size(), 1u) << int(c.side);
        EXPECT_DOUBLE_EQ(table.rows.begin()->second.orientation.y, c.yaw) << int(c.side);
    }
}

// A store that cannot take the rows leaves the character without any, and says so.
TEST_F(StartVehiclesTest, RefusedRowsAreReported) {
    table.refuseInserts = true;
    const size_t logged = TestErrorLogText().size();
    DatabaseWriteTransaction transaction;
    host.CreateStartVehicles(transaction, {{"bay", 1}, {"dock", 2}}, ship, 9, 12);
    EXPECT_TRUE(table.rows.empty());
    const std::string added = TestErrorLogText().substr(logged);
    EXPECT_NE(added.find("start vehicles of character 9 could not be stored"), std::string::npos) << added;
}

} // namespace
