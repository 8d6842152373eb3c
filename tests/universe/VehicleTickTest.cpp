// The tick of an unridden vehicle on the physics tests' terrain: resting, falling, stuck in the
// floor, driven, and standing on another terrain.
#include "universe/Vehicle.h"

#include <cmath>
#include <future>
#include <thread>
#include <string>

#include <gtest/gtest.h>

#include "game/quests/QuestInstall.h"
#include "items/ItemDefinitions.h"
#include "net/PlayerNetworkData.h"
#include "physics/BlockShapes.h"
#include "terrain/TerrainEdits.h"
#include "terrain/TerrainGeometry.h"
#include "tests/terrain/support/TestTerrains.h"
#include "tests/support/SubsystemHosts.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TerrainStandIns.h"
#include "tests/support/TestLogs.h"
#include "universe/VehicleTickPass.h"
#include "universe/VehicleType.h"
#include "tests/world/players/support/TestPlayers.h"
#include "world/players/Player.h"
#include "world/players/PlayerHandle.h"
#include "world/players/PlayerTerrainHost.h"

namespace {

/// The sample items (their blocks' ground types and shapes) once for the program, the terrain
/// program's hosts, a vehicle type without model (a box of half-extents 0.5) and the test
/// terrain with its chunk at the origin loaded.
class VehicleTick : public ::testing::Test {
protected:
    VehicleTick() {
        TestLogFolder();
        // Loaded with the hosts the item loader asks, once for the program.
        static const bool loaded = [] {
            ItemManager::Initialize1(std::string(TESSAROTH_SOURCE_DIR) + "/data/");
            ItemManager::FinishInitialization();
            return true;
        }();
        (void)loaded;
        Vehicle::ResetRegistryForTests();
        data.Put("vehicles.xml", R"(<vehicles><vehicle ID="1"/></vehicles>)");
        EXPECT_TRUE(VehicleType::Initialize(data.Dir().string() + "/"));
        terrain.Load(0, 0);
    }
    ~VehicleTick() override {
        Vehicle::ResetRegistryForTests();
        VehicleType::ClearForTests();
    }

    SharedPointer<Vehicle> At(const VECTOR3<double>& position, bool onGround) {
        SharedPointer<Vehicle> vehicle(
            new Vehicle(Vehicle::kFirstWorldVehicleId + 1, VehicleType::GetVehicleType(1), Vehicle::kNoOwner,
                        UniversePositionHighPrecision_t::FromVECTOR3(position), {0, 1, 0}, {},
                        TerrainGeometry::LocationOf(terrain).x, TerrainGeometry::LocationOf(terrain).y,
                        Vehicle::OnTerrain, {}, {}, {}));
        vehicle->physicsState.onGround = onGround;
        return vehicle;
    }
    void Tick(const SharedPointer<Vehicle>& vehicle, int times = 1) {
        for (int i = 0; i < times; ++i)
            Vehicle::DoTick(vehicle, terrain, TIME::Now());
    }

    TerrainProgramHosts hosts;
    PlayerTerrainHost players;
    ScopedHost<TerrainPlayerHost> playerHost{players};
    SubsystemHosts<InstallQuests> quests; // every model is seen as placed
    TempFolder data{"tessaroth-vehicle-tick-"};
    TempFolder saves{"tessaroth-vehicle-tick-terrain-"};
    TestGround terrain{saves.Path("terrain") + "/"};
};

// A vehicle at rest on the floor stays where it is, without speed; only its sequence moves on.
TEST_F(VehicleTick, RestingStaysPut) {
    const VECTOR3<double> floor{3, TestGround::kFloorTop, 3};
    const SharedPointer<Vehicle> vehicle = At(floor, true);
    Tick(vehicle, 5);
    LOCK hold(vehicle->GetMutex());
    EXPECT_EQ(vehicle->GetPosition(), floor);
    EXPECT_EQ(vehicle->velocity, (VECTOR3<float>{0, 0, 0}));
    EXPECT_EQ(vehicle->verticalSpeed, 0.0f);
    EXPECT_TRUE(vehicle->physicsState.onGround);
    EXPECT_EQ(vehicle->positionSequence, 5u);
}

// A vehicle in the air gains the terrain's gravity times 0.05 s of falling speed per tick and
// comes to rest on the floor.
TEST_F(VehicleTick, FallsUntilItLands) {
    const SharedPointer<Vehicle> vehicle = At({3, 10, 3}, false);
    Tick(vehicle);
    {
        LOCK hold(vehicle->GetMutex());
        EXPECT_NEAR(std::fabs(vehicle->verticalSpeed), 10 * Vehicle::kTickSeconds, 1e-6);
        EXPECT_LT(vehicle->GetPosition().y, 10);
    }
    Tick(vehicle);
    {
        LOCK hold(vehicle->GetMutex());
        EXPECT_NEAR(std::fabs(vehicle->verticalSpeed), 2 * 10 * Vehicle::kTickSeconds, 1e-6);
    }
    Tick(vehicle, 60);
    LOCK hold(vehicle->GetMutex());
    EXPECT_TRUE(vehicle->physicsState.onGround);
    EXPECT_NEAR(vehicle->GetPosition().y, TestGround::kFloorTop, 1e-3);
    EXPECT_EQ(vehicle->verticalSpeed, 0.0f);
}

// A vehicle found stuck rises by 1/16 before its step, without gravity, and by another 1/32
// after it while it is still inside.
TEST_F(VehicleTick, StuckRisesOutOfTheFloor) {
    const double inside = TestGround::kFloorTop - 2;
    const SharedPointer<Vehicle> vehicle = At({3, inside, 3}, false);
    {
        LOCK hold(vehicle->GetMutex());
        vehicle->physicsState.blocked = true;
        vehicle->verticalSpeed = -3;
    }
    Tick(vehicle);
    LOCK hold(vehicle->GetMutex());
    EXPECT_NEAR(vehicle->GetPosition().y, inside + Vehicle::kStuckRaise + Vehicle::kStillStuckRaise, 1e-9);
    EXPECT_TRUE(vehicle->physicsState.blocked) << "still inside";
    EXPECT_EQ(vehicle->verticalSpeed, 0.0f);
}

// A driven vehicle is its driver's to move, and one standing on another terrain that one's: the
// tick changes neither, not even the sequence.
TEST_F(VehicleTick, DrivenOrElsewhereIsLeftAlone) {
    const SharedPointer<Vehicle> driven = At({3, 10, 3}, false);
    const SharedPointer<Player_t> driver = MakeTestPlayer(~uint64_t(0), SharedPointer<PlayerNetworkData_t>(new PlayerNetworkData_t));
    {
        LOCK hold(driven->GetMutex());
        driven->riders.emplace(0, PlayerAsCharacter(driver));
    }
    const SharedPointer<Vehicle> elsewhere = At({3, 10, 3}, false);
    {
        LOCK hold(elsewhere->GetMutex());
        elsewhere->locationIndex = TerrainGeometry::LocationOf(terrain).y + 1;
    }
    for (const SharedPointer<Vehicle>& vehicle : {driven, elsewhere}) {
        Tick(vehicle, 3);
        LOCK hold(vehicle->GetMutex());
        EXPECT_EQ(vehicle->GetPosition(), (VECTOR3<double>{3, 10, 3}));
        EXPECT_EQ(vehicle->verticalSpeed, 0.0f);
        EXPECT_EQ(vehicle->positionSequence, 0u);
    }
    LOCK hold(driven->GetMutex());
    driven->riders.clear();
}

// A vehicle at rest sleeps (its step is skipped, its sequence still counts on) until something
// it reads changes: then it moves exactly as a twin that never slept, set to the same state.
TEST_F(VehicleTick, ARestingVehicleWakesWhenTouched) {
    using Disturb = void (*)(const SharedPointer<Vehicle>&, Terrain&);
    // The last case digs the floor away for good.
    const std::vector<std::pair<const char*, Disturb>> cases{
        {"pushed", [](const SharedPointer<Vehicle>& v, Terrain&) {
             LOCK hold(v->GetMutex());
             v->velocity = {3, 0, 0};
         }},
        {"raised by a move", [](const SharedPointer<Vehicle>& v, Terrain&) {
             LOCK hold(v->GetMutex());
             v->position = UniversePositionHighPrecision_t::FromVECTOR3(v->GetPosition() + VECTOR3<double>{0, 2, 0});
         }},
        {"the ground under it dug away", [](const SharedPointer<Vehicle>&, Terrain& t) {
             // The floor's top layer (cells of y 7) under the box of x, z 2.5 to 3.5.
             const TerrainRecords::BlockDataType air = 0;
             for (int64_t x = 4; x <= 7; ++x)
                 for (int64_t z = 4; z <= 7; ++z) {
                     uint8_t used = 0;
                     ASSERT_TRUE(TerrainEdits::UpdateBlock(t, {}, {x, 7, z}, nullptr, 0, &air,
                                                           TerrainRecords::kEveryPhaseCopy, TerrainRecords::kOpenWorld,
                                                           used, TerrainRecords::kPermanentEdit)
                                     .first);
                 }
         }},
    };
    for (const auto& [name, disturb] : cases) {
        SCOPED_TRACE(name);
        const SharedPointer<Vehicle> vehicle = At({3, TestGround::kFloorTop, 3}, true);
        Tick(vehicle, 3);
        {
            LOCK hold(vehicle->GetMutex());
            ASSERT_TRUE(vehicle->rest.has_value()) << "asleep after a step that changed nothing";
        }
        disturb(vehicle, terrain);
        const SharedPointer<Vehicle> twin = At({0, 0, 0}, false);
        {
            LOCK hold(vehicle->GetMutex());
            twin->position = vehicle->position;
            twin->velocity = vehicle->velocity;
            twin->verticalSpeed = vehicle->verticalSpeed;
            twin->physicsState = vehicle->physicsState;
            twin->positionSequence = vehicle->positionSequence;
        }
        for (int i = 0; i < 20; ++i) {
            Tick(vehicle);
            Tick(twin);
        }
        LOCK hold(vehicle->GetMutex());
        EXPECT_NE(vehicle->GetPosition(), (VECTOR3<double>{3, TestGround::kFloorTop, 3})) << "it moved";
        EXPECT_EQ(vehicle->GetPosition(), twin->GetPosition());
        EXPECT_EQ(vehicle->velocity, twin->velocity);
        EXPECT_EQ(vehicle->verticalSpeed, twin->verticalSpeed);
        EXPECT_EQ(vehicle->physicsState.onGround, twin->physicsState.onGround);
        EXPECT_EQ(vehicle->positionSequence, twin->positionSequence);
    }
}

// A driver entering and leaving without moving it leaves it asleep; one who drove it off leaves it
// where the next steps take it from there.
TEST_F(VehicleTick, AnEnteredVehicleStaysAsleepUntilDriven) {
    const SharedPointer<Vehicle> vehicle = At({3, TestGround::kFloorTop, 3}, true);
    const SharedPointer<Player_t> driver = MakeTestPlayer(~uint64_t(0), SharedPointer<PlayerNetworkData_t>(new PlayerNetworkData_t));
    Tick(vehicle, 3);
    {
        LOCK hold(vehicle->GetMutex());
        vehicle->riders.emplace(0, PlayerAsCharacter(driver));
    }
    Tick(vehicle, 2);
    {
        LOCK hold(vehicle->GetMutex());
        vehicle->riders.clear();
        EXPECT_EQ(vehicle->positionSequence, 3u) << "not stepped while driven";
    }
    Tick(vehicle);
    {
        LOCK hold(vehicle->GetMutex());
        EXPECT_TRUE(vehicle->rest.has_value());
        EXPECT_EQ(vehicle->positionSequence, 4u);
        vehicle->riders.emplace(0, PlayerAsCharacter(driver));
        // Driven up a slope and left there, in the air.
        vehicle->position = UniversePositionHighPrecision_t::FromVECTOR3({5, TestGround::kFloorTop + 1, 3});
        vehicle->riders.clear();
    }
    Tick(vehicle, 30);
    LOCK hold(vehicle->GetMutex());
    EXPECT_NEAR(vehicle->GetPosition().y, TestGround::kFloorTop, 1e-3) << "it fell back onto the floor";
    EXPECT_EQ(vehicle->GetPosition().x, 5);
    EXPECT_TRUE(vehicle->physicsState.onGround);
}

// The NPC tick finds the vehicle a player rides through the player's interaction object, and
// none once the player got off or when the id names no registered vehicle.
TEST_F(VehicleTick, TheTickPassFindsTheVehicleAPlayerRides) {
    const SharedPointer<Vehicle> vehicle = Vehicle::RegisterVehicle(At({3, TestGround::kFloorTop, 3}, true));
    ASSERT_TRUE(vehicle);
    const SharedPointer<Player_t> rider = MakeTestPlayer(7);
    VehicleTickPass pass;
    struct Case {
        uint64_t interaction;
        bool found;
    };
    for (const Case& c : {Case{Player_t::kNone, false}, Case{vehicle->id, true}, Case{vehicle->id + 100, false}}) {
        LOCK hold(rider->GetMutex());
        rider->SetInteractionObject(c.interaction, 0);
        const SharedPointer<ChunkVehicle> ridden = pass.GetRiddenVehicle(*rider);
        EXPECT_EQ(ridden.get(), c.found ? static_cast<ChunkVehicle*>(vehicle.get()) : nullptr) << c.interaction;
    }
}

// A ridden vehicle takes its first rider's context for the NPC tick, the rider's lock held by
// the tick itself or free; a rider another thread holds, or no rider, leaves the last one.
TEST_F(VehicleTick, ARiddenVehicleTakesItsFirstRidersContextUnlessTheRiderIsHeldElsewhere) {
    const SharedPointer<Vehicle> vehicle = Vehicle::RegisterVehicle(At({3, TestGround::kFloorTop, 3}, true));
    ASSERT_TRUE(vehicle);
    const SharedPointer<Player_t> driver = MakeTestPlayer(7), passenger = MakeTestPlayer(8);
    VehicleTickPass pass;
    auto refresh = [&] {
        LOCK own(vehicle->GetMutex());
        NpcTickVehicle_t record;
        pass.RefreshRiddenVehicle(*vehicle, record);
        EXPECT_EQ(record.extents, vehicle->GetExtents());
        EXPECT_FALSE(record.dead);
        return vehicle->occupantContext;
    };
    EXPECT_EQ(refresh().character, nullptr) << "nobody rides";
    vehicle->riders[0] = SharedPointer<CharacterBase>(driver);
    vehicle->riders[1] = SharedPointer<CharacterBase>(passenger);
    EXPECT_EQ(refresh().character, driver.get()) << "the driver's lock free";
    vehicle->occupantContext = {};
    {
        LOCK held(driver->GetMutex()); // as the tick holds a viewer it gathers
        EXPECT_EQ(refresh().character, driver.get()) << "the driver held by this thread";
    }
    vehicle->occupantContext = {};
    std::promise<void> taken, done;
    std::thread other([&] {
        LOCK held(driver->GetMutex());
        taken.set_value();
        done.get_future().wait();
    });
    taken.get_future().wait();
    const CharacterContext_t whileHeld = refresh();
    done.set_value();
    other.join();
    EXPECT_EQ(whileHeld.character, nullptr) << "tried once, not waited for";
    EXPECT_EQ(whileHeld.kind, CharacterContext_t{}.kind);
    EXPECT_EQ(refresh().kind, driver->GetCharacterContext().kind);
    vehicle->riders.clear();
}

} // namespace
