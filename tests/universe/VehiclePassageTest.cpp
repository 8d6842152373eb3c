// A ridden vehicle between a terrain and space: the take-off flag of a shuttle over a planet, and
// a vehicle flying out of a station's or a ship's block box.
#include "universe/VehiclePassage.h"

#include <cmath>
#include <functional>
#include <initializer_list>
#include <memory>

#include <gtest/gtest.h>

#include "core/JobManager.h"
#include "net/packets/LoginPackets.h"
#include "net/packets/MovementPackets.h"
#include "tests/support/CoreTestHosts.h"
#include "tests/support/ReceivedPackets.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TerrainStandIns.h"
#include "tests/support/TestLogs.h"
#include "tests/terrain/FlatTerrain.h"
#include "tests/universe/UniverseTestHosts.h"
#include "tests/universe/VehicleUniverseTest.h"
#include "tests/world/players/SentPackets.h"
#include "tests/world/players/PlayerInWorld.h"
#include "physics/PhysicsSpawnPointTest.h"
#include "universe/Sector.h"
#include "universe/SpaceMovement.h"
#include "universe/SpaceObject.h"
#include "universe/SpaceShip.h"
#include "universe/Universe.h"
#include "universe/UniversePlayerHost.h"
#include "universe/Vehicle.h"
#include "universe/VehicleHosts.h"
#include "universe/VehicleType.h"
#include "world/players/PartyHosts.h"
#include "world/players/Player.h"
#include "world/players/store/TableSocialStore.h"
#include "world/players/PlayerTerrainHost.h"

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
class VehiclePassageTest : public VehicleUniverseTest {
protected:
    VehiclePassageTest()
        : VehicleUniverseTest("tessaroth-vehicle-passage-",
                              R"(<vehicles><vehicle ID="2" Type="Shuttle" CanFly="1"/></vehicles>)") {}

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
    /// The player's own position report (type 9, in its current sequence), replayed whole.
    void Report(const VECTOR3<double>& at, const VECTOR3<float>& movement) {
        NetworkPacketPlayerPositionReceive report(SharedPointer<NetworkPeer>(player), ReceivedHeader(9, 0));
        {
            LOCK lock(player->GetMutex());
            player->vitals->health = 100;
            report.positionCounter = player->movement.movementSequence;
        }
        report.position = at;
        report.movement = movement;
        report.speed = 100;
        report.receiveTime = TIME::FromMilliseconds(1000000);
        Player_t::SetPlayerPosition(player, report);
    }
    /// Rides at (0, 50, 0) on the terrain of a new ship (its id 2^33) that `place` puts
    /// somewhere, aboard it. The interior is owned by the ship's own address, as the server's
    /// ship terrains are, never by the place the ship is at.
    SharedPointer<SpaceShip> RideAboardShip(const std::function<void(SpaceShip&)>& place) {
        SpaceObjectInit_t init;
        init.location = {{0, 0, 0}, uint64_t(1) << 33};
        const SharedPointer<SpaceShip> ship(new SpaceShip(init));
        place(*ship);
        Ride(1, SpaceLocationKey{{0, 0, 0}, ship->GetId()}, {0, 50, 0});
        LOCK lock(player->GetMutex());
        player->positionRecord->ship = SharedPointer<PlayerShip>(ship);
        return ship;
    }

    UniverseTestHosts hosts;
    TerrainStandIns terrainHosts;
    PlayerTerrainHost players;
    ScopedHost<TerrainPlayerHost> playerHost{players};
    Database::TableSocialStore socialStore; // a terrain tells the markers of a player who comes onto it
    ScopedHost<SocialStore> socialHost{socialStore};
    SpaceVehicles vehicles;
    ScopedHost<SpaceVehicleHost> vehicleHost{vehicles};
    VehiclePassage passage;
    ScopedHost<PlayerVehiclePassageHost> passageHost{passage};
    PlayerVehicles riders;
    ScopedHost<PlayerVehicleHost> riderHost{riders};
    UniverseForPlayers universe;
    ScopedHost<PlayerUniverseHost> universeHost{universe};
    UniverseVisitedObjects visited; // a landing counts a visit of the planet
    ScopedHost<AchievementVisitHost> visitedHost{visited};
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
    const SharedPointer<SpaceShip> ship = RideAboardShip([](SpaceShip& s) {
        s.position = H::FromSectorAndOffset({3, 1, 2}, {uint64_t(1) << 62, uint64_t(1) << 62, uint64_t(1) << 62});
    });
    ASSERT_EQ(ship->GetStateAt(Universe::GetUniverseTime()), ESpaceShipState::FreeSpace);
    EXPECT_FALSE(Step({9, 50, 0}, {0, 0, 0}).leftTerrain) << "within the 10 units round the hull";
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

/// The first object of `kind` in sector (0, 0, 0) (stations only when the test hosts pick them).
const SpaceObject* FirstObject(int32_t kind) {
    for (const auto& object : Universe::GetSector({0, 0, 0})->GetObjects())
        if (object && object->GetSpaceObjectType() == kind)
            return object.get();
    return nullptr;
}

// Leaving a ship parked at a planet puts the vehicle next to that planet, where the ship is: its
// step off the ship, in the planet's frame. The clock reads 0.05 s, where the planet has turned so
// little that its rotation's cosine snaps to 1: turned there and back, the ship's distance from
// the planet would come back tens of units off.
TEST_F(VehiclePassageTest, LeavingAShipParkedAtAPlanetGoesNextToThePlanet) {
    Universe::SetClockForTests(TIME::Now(), 50);
    const auto* planet = static_cast<const Planet*>(FirstObject(SPACEOBJECT_PLANET));
    ASSERT_NE(planet, nullptr);
    const SpaceLocationKey key = planet->GetLocationKey();
    const double parkedAt = 3 * planet->GetRadius();
    const SharedPointer<SpaceShip> ship = RideAboardShip([&](SpaceShip& s) {
        s.locationKey = key;
        s.position = H::FromVECTOR3({parkedAt, 0, 0});
    });
    ASSERT_EQ(ship->GetStateAt(Universe::GetUniverseTime()), ESpaceShipState::AtSpaceObject);
    const VehiclePassage_t left = Step({-12, 50, 0}, {0, 0, 0});
    ASSERT_TRUE(left.leftTerrain);
    EXPECT_EQ(left.location, key);
    LOCK vehicleLock(vehicle->GetMutex());
    EXPECT_EQ(vehicle->state, Vehicle::NearSpaceObject);
    EXPECT_EQ(vehicle->GetLocationKey(), key);
    const VECTOR3<double> at = vehicle->position.ToVECTOR3();
    EXPECT_NEAR(at.x, parkedAt - 12, 0.01) << "the step off the ship";
    EXPECT_NEAR(at.y, 50, 0.01);
    EXPECT_NEAR(at.z, 0, 0.01);
    vehicleLock.Unlock();
    LOCK lock(player->GetMutex());
    EXPECT_FALSE(player->positionRecord->ship);
    EXPECT_FALSE(player->positionRecord->terrain);
}

// A shuttle allowed to take off leaves the planet only in walking mode 32 and pitched below
// -0.35π (exactly that pitch keeps it down); it is then 0.6 atmospheres above the surface, at
// rest, the client hears its place in space and the player is off the terrain.
TEST_F(VehiclePassageTest, TakingOffNeedsTheModeAndASteepPitch) {
    const auto* planet = static_cast<const Planet*>(FirstObject(SPACEOBJECT_PLANET));
    ASSERT_NE(planet, nullptr);
    Ride(0, planet->GetLocationKey(), {100, 300, 100});
    const float steep = float(VehiclePassage::kTakeOffPitch);
    struct Case {
        const char* what;
        uint32_t mode;
        float pitch;
        bool leaves;
    };
    for (const Case& c : std::initializer_list<Case>{{"exactly -0.35π", 32, steep, false},
                                                     {"walking mode 16", 16, std::nextafter(steep, -4.0f), false},
                                                     {"just steeper", 32, std::nextafter(steep, -4.0f), true}}) {
        VehiclePassage_t result;
        {
            LOCK lock(player->GetMutex());
            player->takeOffPossible = true;
            player->positionRecord->rotation = {c.pitch, 0, 0};
            result = passage.MoveRiddenVehicle(player, terrain, c.mode, false);
        }
        EXPECT_EQ(result.leftTerrain, c.leaves) << c.what;
    }
    const double radius = planet->GetRadius();
    LOCK vehicleLock(vehicle->GetMutex());
    EXPECT_EQ(vehicle->state, Vehicle::NearSpaceObject);
    EXPECT_EQ(vehicle->GetLocationKey(), planet->GetLocationKey());
    EXPECT_NEAR(vehicle->position.ToVECTOR3().GetLength(), radius + 0.6 * radius / 6000 * 400, 1e-3);
    EXPECT_EQ(vehicle->velocity, (VECTOR3<float>{0, 0, 0}));
    vehicleLock.Unlock();
    const auto sent = InventoryTest::TakeSent(*player);
    EXPECT_EQ(SentOf<NetworkPacketPlayerUniversePositionSend>(sent[0]).size(), 1u);
    LOCK lock(player->GetMutex());
    EXPECT_FALSE(player->positionRecord->terrain);
    EXPECT_EQ(player->positionRecord->currentChunkKey, (std::array<int64_t, 2>{-1, -1}));
}

// A vehicle from space is put onto a station's terrain only inside its block box, and one that
// comes faster than 1.25 × its normal speed is slowed to that speed in the same direction.
TEST_F(VehiclePassageTest, EnteringAStationTerrainHoldsTheSpeed) {
    hosts.picks.stations = true;
    const auto* station = static_cast<const SpaceObjectWithTerrain*>(FirstObject(SPACEOBJECT_SPACESTATION));
    ASSERT_NE(station, nullptr);
    Ride(3, station->GetLocationKey(), {0, 50, 0});
    {
        LOCK lock(vehicle->GetMutex());
        vehicle->state = Vehicle::NearSpaceObject;
        vehicle->velocity = {100, 0, 0};
    }
    SpaceEntry_t entry;
    entry.halfHeight = 0.5;
    entry.normalSpeed = 50;
    const H centre = station->GetPositionHighPrecision(0);
    for (const double x : {20.0, 5.0}) {
        entry.centre = H::Add(centre, H::FromVECTOR3({x, 50.5, 0}));
        LOCK playerLock(player->GetMutex());
        LOCK vehicleLock(vehicle->GetMutex());
        const bool entered =
            EnterTerrainFromSpace(entry, *station, {}, terrain, vehicle, player, playerLock, vehicleLock);
        EXPECT_EQ(entered, x == 5.0) << x;
        EXPECT_EQ(vehicleLock.IsHeld(), !entered);
        EXPECT_EQ(playerLock.IsHeld(), !entered);
    }
    LOCK vehicleLock(vehicle->GetMutex());
    EXPECT_EQ(vehicle->state, Vehicle::OnTerrain);
    EXPECT_NEAR(vehicle->position.ToVECTOR3().x, 5, 1e-9);
    EXPECT_NEAR(vehicle->position.ToVECTOR3().y, 50, 1e-9);
    EXPECT_NEAR(vehicle->velocity.x, 62.5f, 1e-3);
    EXPECT_NEAR(std::hypot(vehicle->velocity.y, vehicle->velocity.z), 0, 1e-6);
}

// The landing column follows the longitude around the planet and the latitude from pole to pole
// over half the terrain's size; the search starts at height 2048.
TEST(LandingPositionTest, LongitudeAndLatitudeGiveTheColumn) {
    constexpr uint32_t kSize = 1000;
    struct Case {
        const char* what;
        VECTOR3<double> local;
        double x, z;
    };
    for (const Case& c : std::initializer_list<Case>{{"the centre", {0, 0, 0}, 0, 250},
                                                     {"+x on the equator", {10, 0, 0}, 0, 250},
                                                     {"+z: a quarter turn", {0, 0, 10}, 250, 250},
                                                     {"-z: wrapped from -250", {0, 0, -10}, 750, 250},
                                                     {"the +y pole", {0, 10, 0}, 0, 500},
                                                     {"the -y pole", {0, -10, 0}, 0, 0}}) {
        const VECTOR3<double> at = LandingPosition(c.local, kSize);
        EXPECT_EQ(at.x, c.x) << c.what;
        EXPECT_EQ(at.y, kLandingHeight) << c.what;
        EXPECT_NEAR(at.z, c.z, 1e-9) << c.what;
    }
}

// A shuttle flying near a planet that lets shuttles land comes down once it is within half an
// atmosphere of the surface: it stands on the planet's terrain, the player waits for its chunks
// and is told first where it arrives, then where it was set down.
TEST_F(VehiclePassageTest, AShuttleLandsWithinHalfAnAtmosphere) {
    const auto* planet = static_cast<const Planet*>(FirstObject(SPACEOBJECT_PLANET));
    ASSERT_NE(planet, nullptr);
    const double radius = planet->GetRadius();
    const SpaceLocationKey key = planet->GetLocationKey();
    Ride(0, key, {0, 0, 0});
    const H local = H::FromVECTOR3({0, radius + 0.4 * radius / 6000 * 400, 0});
    uint32_t sequence = 0;
    {
        LOCK lock(vehicle->GetMutex());
        vehicle->state = Vehicle::NearSpaceObject;
        vehicle->position = local;
    }
    {
        LOCK lock(player->GetMutex());
        player->positionRecord->terrain.Release();
        sequence = player->movement.movementSequence;
    }
    SpaceMovementCheck check;
    ScopedHost<PlayerSpaceMovementHost> installed{check};
    Physics::PhysicsSpawnPointTest ground;
    ScopedHost<SpawnPointTestHost> groundHost{ground};
    NetworkPacketPlayerUniversePositionReceive report(PacketIds_t{}, {}, 82);
    report.movement = local;
    report.position = local;
    report.positionCounter = sequence;
    report.receiveTime = TIME::FromMilliseconds(1000000);
    Player_t::SetPlayerUniversePosition(player, report);

    SharedPointer<Terrain> landedOn;
    {
        LOCK lock(player->GetMutex());
        landedOn = player->positionRecord->terrain;
    }
    ASSERT_TRUE(landedOn);
    LOCK vehicleLock(vehicle->GetMutex());
    EXPECT_EQ(vehicle->state, Vehicle::OnTerrain);
    EXPECT_EQ(vehicle->GetLocationKey(), landedOn->ownerLocation) << "on the terrain the planet loaded";
    vehicleLock.Unlock();
    const auto sent = InventoryTest::TakeSent(*player);
    const auto moves = SentOf<NetworkPacketPlayerMovement>(sent[0]);
    ASSERT_EQ(moves.size(), 2u);
    EXPECT_EQ(moves[0]->flags, 8) << "the arrival, before the chunks";
    EXPECT_EQ(moves[0]->position.y, kLandingHeight);
    EXPECT_EQ(moves[1]->flags, 0);
    EXPECT_EQ(moves[1]->value32, sequence + 2);
    LOCK lock(player->GetMutex());
    EXPECT_EQ(player->positionRecord->spaceLocation, key);
    EXPECT_EQ(player->movement.loadingCount, 1u) << "position reports wait for the spawn";
}

// Where a planet's terrain forbids shuttles, a vehicle near it is held at R + 0.625 atmospheres
// from the centre; farther out, and away from planets, nothing changes.
TEST_F(VehiclePassageTest, AVehicleKeepsItsDistanceFromAPlanetThatForbidsShuttles) {
    hosts.terrains.allowShuttles = false;
    const auto* planet = static_cast<const Planet*>(FirstObject(SPACEOBJECT_PLANET));
    ASSERT_NE(planet, nullptr);
    const double radius = planet->GetRadius();
    const double atmosphere = radius / 6000 * 400;
    const SpaceLocationKey key = planet->GetLocationKey();
    struct Case {
        const char* what;
        SpaceLocationKey key;
        VECTOR3<double> at;
        double want; // distance from the centre afterwards
    };
    for (const Case& c : std::initializer_list<Case>{
             {"half an atmosphere up: pushed out", key, {0, radius + 0.5 * atmosphere, 0}, radius + 0.625 * atmosphere},
             {"at the centre: pushed out along x", key, {0, 0, 0}, radius + 0.625 * atmosphere},
             {"0.7 atmospheres up: stays", key, {radius + 0.7 * atmosphere, 0, 0}, radius + 0.7 * atmosphere},
             {"free space: stays", kFreeSpaceLocationKey, {0, 10, 0}, 10}}) {
        H n = H::FromVECTOR3(c.at);
        KeepVehicleMinimumDistance(c.key, n);
        EXPECT_NEAR(n.ToVECTOR3().GetLength(), c.want, 1e-6) << c.what;
    }
}

// A vehicle past a ship's block box stays aboard while the ship flies a course: there is no
// place in space to put it that would hold still.
TEST_F(VehiclePassageTest, LeavingAShipOnACourseKeepsTheVehicleAboard) {
    const SharedPointer<SpaceShip> ship = RideAboardShip([](SpaceShip& s) {
        const double t = Universe::GetUniverseTime();
        auto course = std::make_unique<ShipCourse>();
        course->startTime = t - 10;
        course->endTime = t + 1000;
        s.SetCourse(std::move(course));
    });
    ASSERT_EQ(ship->GetStateAt(Universe::GetUniverseTime()), ESpaceShipState::OnCourse);
    const VehiclePassage_t stays = Step({12, 50, 0}, {3, 0, 0});
    EXPECT_FALSE(stays.leftTerrain);
    {
        LOCK vehicleLock(vehicle->GetMutex());
        EXPECT_EQ(vehicle->state, Vehicle::OnTerrain);
        EXPECT_EQ(vehicle->position.ToVECTOR3(), (VECTOR3<double>{12, 50, 0}));
    }
    LOCK lock(player->GetMutex());
    EXPECT_EQ(player->positionRecord->terrain, terrain);
    EXPECT_TRUE(player->positionRecord->ship);
}

// A rider who flies out of a station's block box through its own position reports: the step
// takes over the vehicle, moves it past ten units, and the vehicle is in space next to the
// station while the player is off the terrain.
TEST_F(VehiclePassageTest, ARiderFliesOutOfAStationThroughItsReports) {
    hosts.picks.stations = true;
    Universe::GetSector({0, 0, 0});
    const SpaceObject* station = FirstObject(SPACEOBJECT_SPACESTATION);
    ASSERT_NE(station, nullptr);
    const SpaceLocationKey key = station->GetLocationKey();
    Ride(3, key, {9.9, 50, 0});
    {
        LOCK lock(vehicle->GetMutex());
        vehicle->velocity = {30, 0, 0};
    }
    Report({10.4, 50, 0}, {0.5f, 0, 0});

    {
        LOCK vehicleLock(vehicle->GetMutex());
        EXPECT_EQ(vehicle->state, Vehicle::NearSpaceObject);
        EXPECT_EQ(vehicle->GetLocationKey(), key);
        EXPECT_GT(vehicle->position.ToVECTOR3().x, 10);
    }
    LOCK lock(player->GetMutex());
    EXPECT_FALSE(player->positionRecord->terrain);
    EXPECT_EQ(player->positionRecord->locationKind, 2u);
}

// A passenger stays on the terrain it boarded on when its driver lands the vehicle on another:
// its reports must not replay the vehicle there. The client hears where the vehicle is (type 82,
// the next sequence) and neither the vehicle nor the player moves.
TEST_F(VehiclePassageTest, ARiderDoesNotMoveAVehicleOnAnotherTerrain) {
    Ride(0, {{0, 0, 0}, 1}, {1, 50, 1});
    const SpaceLocationKey otherPlanet{{0, 0, 0}, 2};
    const VECTOR3<double> there{100, 20, 100};
    {
        LOCK lock(vehicle->GetMutex());
        vehicle->locationIndex = otherPlanet.y;
        vehicle->position = H::FromVECTOR3(there);
    }
    uint32_t sequence = 0;
    {
        LOCK lock(player->GetMutex());
        sequence = player->movement.movementSequence;
    }
    ClearSendQueues(*player);
    Report({1.05, 50, 1}, {0.05f, 0, 0});

    {
        LOCK vehicleLock(vehicle->GetMutex());
        EXPECT_EQ(vehicle->state, Vehicle::OnTerrain);
        EXPECT_EQ(vehicle->GetLocationKey(), otherPlanet);
        EXPECT_EQ(vehicle->position.ToVECTOR3(), there);
    }
    LOCK lock(player->GetMutex());
    EXPECT_EQ(player->positionRecord->position, (VECTOR3<double>{1, 50, 1}));
    EXPECT_EQ(player->movement.movementSequence, sequence + 1);
    const auto sent = InventoryTest::TakeSent(*player);
    const auto answers = SentOf<NetworkPacketPlayerUniversePositionSend>(sent[0]);
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0]->sector, otherPlanet.x);
    EXPECT_EQ(answers[0]->value64, otherPlanet.y);
    EXPECT_EQ(answers[0]->position, H::FromVECTOR3(there));
    EXPECT_EQ(answers[0]->counter, sequence + 1);
}

} // namespace
