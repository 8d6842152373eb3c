// Vehicle rows as the vehicle code reads and writes them: every column through a record and
// back, the owner's records handed to the builder once, and a save of a row that is gone.
#include "database/schema/Vehicles.h"

#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "core/Host.h"
#include "database/engine/DatabaseTableBase.h"
#include "database/engine/DatabaseTransaction.h"
#include "database/tables/WorldTables.h"
#include "tests/database/schema/WorldFixture.h"

namespace {

using Database::VehicleRecord_t;
namespace V = Database::Columns::Vehicles;

class RecordingVehicleBuilder final : public Database::VehicleBuilderHost {
public:
    void AddVehicles(uint64_t ownerId, std::vector<VehicleRecord_t> records) override {
        owners.push_back(ownerId);
        calls.push_back(std::move(records));
    }
    std::vector<uint64_t> owners;
    std::vector<std::vector<VehicleRecord_t>> calls;
};

Database::VehiclesTable_t::Columns_t VehicleRow(uint64_t owner) {
    return {owner, 31, {-3, 0, 5}, (uint64_t{1} << 32) + 6, {-1, 2, 0}, {0x7FFF'FFFF'FFFF'FFFF, 0, 12345},
            {0.0, 1.5707963267948966, 0.0}, {0.1, -2.0, 1e-3}, EVehicleState::OnTerrain, {}, ~uint64_t{0}};
}

class Vehicles : public FreshWorld {
protected:
    uint64_t AddRow(Database::VehiclesTable_t::Columns_t row) {
        DatabaseWriteTransaction transaction;
        const uint64_t id = tables.vehicles->Insert(transaction, std::move(row));
        EXPECT_TRUE(transaction.Commit());
        return id;
    }
    RecordingVehicleBuilder builder;
    ScopedHost<Database::VehicleBuilderHost> install{builder};
};

// Every column a vehicle reads comes into the record: the position put together from its two
// parts (a negative sector too), the motion narrowed to single precision, an empty state blob.
// A save writes the terrain, pose, motion (widened), state and blob, never owner, type or column 10.
TEST_F(Vehicles, RecordsRoundTripThroughTheirRows) {
    const uint64_t id = AddRow(VehicleRow(7));
    auto records = Database::ReadVehicles(tables, 7);
    ASSERT_EQ(records.size(), 1u);
    VehicleRecord_t record = records.front();
    EXPECT_EQ(record.id, id);
    EXPECT_EQ(record.ownerId, 7u);
    EXPECT_EQ(record.vehicleType, 31u);
    EXPECT_EQ(record.location, (SpaceLocationKey{{-3, 0, 5}, (uint64_t{1} << 32) + 6}));
    EXPECT_EQ(record.position.GetSector(), (VECTOR3<int64_t>{-1, 2, 0}));
    EXPECT_EQ(record.position.GetPositionInSector(), (VECTOR3<uint64_t>{0x7FFF'FFFF'FFFF'FFFF, 0, 12345}));
    EXPECT_EQ(record.position.x, -1);  // one below the origin: sector -1, the largest offset
    EXPECT_EQ(record.orientation, (VECTOR3<double>{0.0, 1.5707963267948966, 0.0}));
    EXPECT_EQ(record.motion, (VECTOR3<float>{0.1f, -2.0f, 1e-3f}));
    EXPECT_EQ(record.state, EVehicleState::OnTerrain);
    EXPECT_TRUE(record.stateBlob.empty());

    record.ownerId = 99;
    record.vehicleType = 98;
    record.location = {{0, 0, 0}, (uint64_t{1} << 32) + 9};
    record.position = UniversePosition_t::FromSectorAndOffset({4, -5, 6}, {7, 8, 9});
    record.orientation = {0.5, 0.25, 0.125};
    record.motion = {0.3f, 0, -1};
    record.state = EVehicleState::FreeSpace;
    record.stateBlob = {0, 0, 0, 1, 0, 0, 0, 42, 0, 1};
    ASSERT_TRUE(Database::SaveVehicle(tables, record));
    Restart();
    const auto& c = tables.vehicles->GetRows().at(id).columns;
    const Database::VehiclesTable_t::Columns_t want{
        7, 31, {0, 0, 0}, (uint64_t{1} << 32) + 9, {4, -5, 6}, {7, 8, 9}, {0.5, 0.25, 0.125},
        {double(0.3f), 0.0, -1.0}, EVehicleState::FreeSpace, record.stateBlob, ~uint64_t{0}};
    EXPECT_EQ(c, want);
    EXPECT_EQ(Database::ReadVehicles(tables, 7).front().stateBlob, record.stateBlob);
}

// The builder gets the owner's records that its map does not hold yet, and nothing when there
// are none; a save of a vehicle whose row is gone writes nothing.
TEST_F(Vehicles, LoadHandsOnlyNewRecordsToTheBuilder) {
    const uint64_t first = AddRow(VehicleRow(7));
    AddRow(VehicleRow(8));
    const uint64_t second = AddRow(VehicleRow(7));
    Database::LoadVehicles(tables, 7);
    ASSERT_EQ(builder.calls.size(), 1u);
    EXPECT_EQ(builder.owners.front(), 7u);
    ASSERT_EQ(builder.calls.front().size(), 2u);
    EXPECT_EQ(builder.calls.front()[0].id, first);
    EXPECT_EQ(builder.calls.front()[1].id, second);
    Database::LoadVehicles(tables, 7, {first, second});
    Database::LoadVehicles(tables, 12);
    EXPECT_EQ(builder.calls.size(), 1u);

    VehicleRecord_t missing = builder.calls.front()[0];
    missing.id = 4242;
    EXPECT_FALSE(Database::SaveVehicle(tables, missing));
    EXPECT_FALSE(tables.vehicles->GetRows().contains(4242));
}

// New rows go in inside the caller's transaction and are read back as the owner's types; a
// batch with a row that cannot be stored leaves none of its rows, and a missing table none.
TEST_F(Vehicles, InsertedRowsAreAllOrNothing) {
    AddRow(VehicleRow(7));
    VehicleRecord_t bike;
    bike.ownerId = 7;
    bike.vehicleType = 40;
    bike.location = {{0, 0, 0}, (uint64_t{1} << 32) + 3};
    bike.position = UniversePosition_t::FromVECTOR3({1.5, 2, -0.25});
    bike.orientation = {0, 3.141592653589793, 0};
    std::vector<VehicleRecord_t> withTooLarge{bike, bike};
    withTooLarge[1].vehicleType = 41;
    withTooLarge[1].stateBlob.assign(Database::kMaxRowSize, 0);
    {
        DatabaseWriteTransaction transaction;
        EXPECT_TRUE(Database::InsertVehicles(tables, transaction, withTooLarge).empty());
        EXPECT_EQ(Database::ReadOwnedVehicleTypes(tables, transaction, 7), (std::set<uint64_t>{31}));
        const std::vector<uint64_t> ids = Database::InsertVehicles(tables, transaction, {bike});
        ASSERT_EQ(ids.size(), 1u);
        EXPECT_EQ(Database::ReadOwnedVehicleTypes(tables, transaction, 7), (std::set<uint64_t>{31, 40}));
        EXPECT_TRUE(transaction.Commit());
    }
    Restart();
    const std::vector<VehicleRecord_t> records = Database::ReadVehicles(tables, 7);
    ASSERT_EQ(records.size(), 2u);
    const VehicleRecord_t& read = records.back();
    EXPECT_EQ(read.vehicleType, 40u);
    EXPECT_EQ(read.location, bike.location);
    EXPECT_EQ(read.position.ToHighPrecision().ToVECTOR3(), (VECTOR3<double>{1.5, 2, -0.25}));
    EXPECT_EQ(read.orientation, bike.orientation);
    EXPECT_EQ(read.state, EVehicleState::OnTerrain);
    EXPECT_EQ(std::get<V::Column10>(tables.vehicles->GetRows().at(read.id).columns), ~uint64_t{0});

    Database::WorldTables_t closed;
    DatabaseWriteTransaction transaction;
    EXPECT_TRUE(Database::InsertVehicles(closed, transaction, {bike}).empty());
    EXPECT_TRUE(Database::ReadOwnedVehicleTypes(closed, transaction, 7).empty());
}

}  // namespace
