// A ridden vehicle between a terrain and space: the take-off flag of a shuttle over a planet, and
// a vehicle flying out of a station's or a ship's block box.
#include "universe/VehiclePassage.h"

#include <cmath>
#include <initializer_list>

#include <gtest/gtest.h>

#include "core/JobManager.h"
#include "net/packets/LoginPackets.h"
#include "tests/support/CoreTestHosts.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TerrainStandIns.h"
#include "tests/support/TestLogs.h"
#include "tests/terrain/FlatTerrain.h"
#include "tests/universe/UniverseTestHosts.h"
#include "tests/world/players/InventoryTestSupport.h"
#include "tests/world/players/PlayerInWorld.h"
#include "universe/Sector.h"
#include "universe/SpaceObject.h"
#include "universe/SpaceShip.h"
#include "universe/Universe.h"
#include "universe/Vehicle.h"
#include "universe/VehicleHosts.h"
#include "universe/VehicleType.h"

namespace {

using H = UniversePositionHighPrecision_t;
constexpr uint64_t kVehicleId = 12;

/// A flat terrain of a given kind whose block box ends 10 units out along x, as ship and station
/// interiors have one; planets have none.
class KindOfTerrain final : public FlatTerrain {
public:
    KindOfTerrain(int32_t type, const std::string& folder, SpaceLocationKey location)
        : Terrain(folder, location, 77, true), FlatTerrain(true, 0, folder, location), type_(type) {}
    int32_t GetTerrainType() const override { return type_; }
    bool TestObjectBounds(const VECTOR3<double>& position, uint32_t outside) const override {
        if (type_ == 0)
            return false;
        return outside ? std::fabs(position.x) > 10 : std::fabs(position.x) <= 10;
    }

private:
    const int32_t type_;
};

/// A player riding a lifted shuttle (no model: half-extents 0.5) on a terrain of `type`.
class VehiclePassageTest : public ::testing::Test {
protected:
    static inline CoreTestHosts* core = nullptr;
    static void SetUpTestSuite() { core = new CoreTestHosts; }
    static void TearDownTestSuite() {
        delete core;
        core = nullptr;
    }
    VehiclePassageTest() {
        TestLogFolder();
        Vehicle::ResetRegistryForTests();
        data.Put("vehicles.xml", R"(<vehicles><vehicle ID="2" Type="Shuttle" CanFly="1"/></vehicles>)");
        EXPECT_TRUE(VehicleType::Initialize(data.Dir().string() + "/"));
    }
    ~VehiclePassageTest() override {
        JobManager::Stop(); // drops the vehicles' queued position jobs
        ClearSendQueues(*player);
        Universe::ResetForTests();
        Vehicle::ResetRegistryForTests();
        VehicleType::ClearForTests();
    }

    void Ride(int32_t type, SpaceLocationKey location, const VECTOR3<double>& at) {
        terrain = SharedPointer<Terrain>(new KindOfTerrain(type, data.Path("t/"), location));
        vehicle = Vehicle::RegisterVehicle(SharedPointer<Vehicle>(new Vehicle(
            kVehicleId, VehicleType::GetVehicleType(2), 7, H::FromVECTOR3(at), {}, {}, location.x, location.y,
            Vehicle::OnTerrain, {}, {}, {})));
        {
            LOCK lock(vehicle->GetMutex());
            vehicle->lifted = true;
        }
        LOCK lock(player->GetMutex());
        PlayerPosition_t& where = *player->positionRecord;
        where.vehicleId = kVehicleId;
        where.terrain = terrain;
        where.spaceLocation = location;
        where.position = at;
        where.terrainInstanceId = Terrain::kOpenWorld;
    }
    /// The error codes the player was sent since the last call.
    std::vector<uint32_t> ErrorCodes() {
        std::vector<uint32_t> codes;
        const auto sent = InventoryTest::TakeSent(*player);
        for (const NetworkPacketErrorCode* packet : SentOf<NetworkPacketErrorCode>(sent[0]))
            codes.push_back(packet->errorCode);
        return codes;
    }
    VehiclePassage_t Step(const VECTOR3<double>& at, const VECTOR3<float>& velocity, uint32_t mode = 0) {
        LOCK lock(player->GetMutex());
        player->positionRecord->position = at;
        player->positionRecord->movementDelta = velocity;
        return passage.MoveRiddenVehicle(player, terrain, mode, false);
    }

    UniverseTestHosts hosts;
    TerrainStandIns terrainHosts;
    SpaceVehicles vehicles;
    ScopedHost<SpaceVehicleHost> vehicleHost{vehicles};
    TempFolder data{"tessaroth-vehicle-passage-"};
    VehiclePassage passage;
    SharedPointer<Player_t> player = PlayerInWorld(7, {});
    SharedPointer<Terrain> terrain;
    SharedPointer<Vehicle> vehicle;
};

// Over loaded ground the highest occupied cell counts (liquid included), over a chunk that is not
// loaded 4096 cells; the client hears 1301 once when the shuttle gets high enough and 1302 once
// when it no longer is. A grounded shuttle never may.
TEST_F(VehiclePassageTest, TakeOffFlagFollowsTheHeightOverTheGround) {
    Ride(0, {{0, 0, 0}, 1}, {1, 60, 1});
    ASSERT_NE(terrain->GetChunk({0, 0}, {.load = true, .requireComplete = true}), nullptr);
    EXPECT_EQ(GetMaxColumnHeight(*terrain, 2, 2, 1, 1, {}, Terrain::kOpenWorld), 43) << "the liquid's top";
    EXPECT_EQ(GetMaxColumnHeight(*terrain, 100000, 2, 1, 1, {}, Terrain::kOpenWorld), 4096) << "not loaded";

    struct Case {
        const char* what;
        VECTOR3<double> at;
        std::vector<uint32_t> codes;
    };
    for (const Case& c : std::initializer_list<Case>{
             {"49 units up: not yet", {1, 43 * 0.5 + 49, 1}, {}},
             {"51 units up: possible", {1, 43 * 0.5 + 51, 1}, {VehiclePassage::kTakeOffPossible}},
             {"still high: told once", {1, 43 * 0.5 + 60, 1}, {}},
             {"back down", {1, 43 * 0.5 + 49, 1}, {VehiclePassage::kTakeOffNotPossible}},
             {"over unloaded ground at 2098", {50000.5, 2098, 1}, {}},
             {"over unloaded ground above 2098", {50000.5, 2098.5, 1}, {VehiclePassage::kTakeOffPossible}}}) {
        {
            LOCK lock(player->GetMutex());
            passage.UpdateTakeOffFlag(player, terrain, c.at);
        }
        EXPECT_EQ(ErrorCodes(), c.codes) << c.what;
    }

    {
        LOCK lock(vehicle->GetMutex());
        vehicle->lifted = false;
    }
    LOCK lock(player->GetMutex());
    passage.UpdateTakeOffFlag(player, terrain, {1, 1000, 1});
    EXPECT_FALSE(player->takeOffPossible) << "a shuttle on the ground cannot take off";
}

// A vehicle within 10 units of a station's block box stays on its terrain and takes the player's
// step; past that it is next to the station (the station's frame is the universe's), moving on
// with the same velocity, and the player is off the terrain.
TEST_F(VehiclePassageTest, AVehicleLeavesAStationPastTenUnits) {
    hosts.picks.stations = true;
    const SharedPointer<Sector> sector = Universe::GetSector({0, 0, 0});
    const SpaceObject* station = nullptr;
    for (const auto& object : sector->GetObjects())
        if (object && object->GetSpaceObjectType() == SPACEOBJECT_SPACESTATION) {
            station = object.get();
            break;
        }
    ASSERT_NE(station, nullptr);
    const SpaceLocationKey key = station->GetLocationKey();
    Ride(3, key, {0, 50, 0});

    const VehiclePassage_t stays = Step({9, 50, 0}, {3, 0, 0});
    EXPECT_FALSE(stays.leftTerrain);
    EXPECT_EQ(stays.location, key);
    {
        LOCK lock(vehicle->GetMutex());
        EXPECT_EQ(vehicle->state, Vehicle::OnTerrain);
        EXPECT_EQ(vehicle->position.ToVECTOR3(), (VECTOR3<double>{9, 50, 0})) << "the vehicle follows the step";
    }

    const VehiclePassage_t left = Step({10.5, 50, 0}, {3, 0, 0});
    EXPECT_TRUE(left.leftTerrain);
    EXPECT_EQ(left.location, key);
    LOCK vehicleLock(vehicle->GetMutex());
    EXPECT_EQ(vehicle->state, Vehicle::NearSpaceObject);
    EXPECT_EQ(vehicle->GetLocationKey(), key);
    EXPECT_NEAR((vehicle->position.ToVECTOR3() - VECTOR3<double>{10.5, 50, 0}).GetLength(), 0, 1e-9);
    EXPECT_EQ(left.position, vehicle->position);
    EXPECT_NEAR(vehicle->velocity.x, 3, 1e-6);
    EXPECT_NEAR(std::hypot(vehicle->velocity.y, vehicle->velocity.z), 0, 1e-6);
    vehicleLock.Unlock();
    LOCK lock(player->GetMutex());
    EXPECT_FALSE(player->positionRecord->terrain);
    EXPECT_EQ(player->positionRecord->locationKind, 2u);
}

// Leaving the interior of a ship in free space puts the vehicle into free space at the ship's
// place, and the player is no longer aboard.
TEST_F(VehiclePassageTest, LeavingAShipInFreeSpaceGoesToFreeSpace) {
    SpaceObjectInit_t init;
    init.location = {{0, 0, 0}, uint64_t(1) << 33};
    const SharedPointer<SpaceShip> ship(new SpaceShip(init));
    ship->position = H::FromSectorAndOffset({3, 1, 2}, {uint64_t(1) << 62, uint64_t(1) << 62, uint64_t(1) << 62});
    ASSERT_EQ(ship->GetStateAt(Universe::GetUniverseTime()), ESpaceShipState::FreeSpace);
    Ride(1, ship->GetLocationKey(), {0, 50, 0});
    {
        LOCK lock(player->GetMutex());
        player->positionRecord->ship = SharedPointer<PlayerShip>(ship);
    }
    const VehiclePassage_t left = Step({12, 50, 0}, {0, 0, 0});
    ASSERT_TRUE(left.leftTerrain);
    EXPECT_EQ(left.location, kFreeSpaceLocationKey);
    LOCK vehicleLock(vehicle->GetMutex());
    EXPECT_EQ(vehicle->state, Vehicle::FreeSpace);
    EXPECT_LT(std::sqrt(H::Difference(vehicle->position, ship->position).GetLengthSquared()), 60)
        << "next to the ship";
    vehicleLock.Unlock();
    LOCK lock(player->GetMutex());
    EXPECT_FALSE(player->positionRecord->ship);
}

} // namespace
