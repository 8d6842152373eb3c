// Riding vehicles: seats, getting out (where a flight or the air forbids it), a shuttle's heat,
// and taking a world vehicle back into the bags, once, whole or not at all.
#include "universe/Vehicle.h"

#include <atomic>
#include <initializer_list>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "core/Host.h"
#include "items/Item.h"
#include "items/ItemDefinitions.h"
#include "net/packets/CharacterInfoPackets.h"
#include "terrain/TerrainSpawnSearch.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestLogs.h"
#include "tests/physics/TestTerrain.h"
#include "tests/universe/UniverseTestHosts.h"
#include "tests/world/players/InventoryTestSupport.h"
#include "universe/Sector.h"
#include "universe/SpaceObject.h"
#include "universe/UniverseStandIns.h"
#include "universe/VehicleType.h"
#include "world/players/Player.h"

namespace {

/// The test terrain as a planet or as the inside of a ship, with exits of its own.
class RidingTerrain final : public PhysicsTestTerrain {
public:
    using PhysicsTestTerrain::PhysicsTestTerrain;
    bool planet = true;
    std::vector<MovementStep_t> exits;
    int32_t GetTerrainType() const override { return planet ? 0 : 1; }
    bool IsPlanetFlagB() const override { return planet; }
    bool IsPlanetFlagC() const override { return planet; }
    std::vector<MovementStep_t> GetExitPoints(const VECTOR3<double>&, const VECTOR3<double>&) const override {
        return exits;
    }
};

class RidingTerrains final : public PlanetTerrainFactoryHost {
public:
    TempFolder folder{"tessaroth-riding-"};
    SharedPointer<Terrain> CreatePlanetTerrain(const PlanetTerrainParams_t& params) override {
        return SharedPointer<Terrain>(new RidingTerrain(folder.Path("planet") + "/", params.location));
    }
};

/// Every place asked for is free ground: a player who gets out stands where it was asked.
class FreeGround final : public SpawnPointTestHost {
public:
    Answer_t TestSpawnPoint(Terrain&, const VECTOR3<double>&, const VECTOR3<double>&, const VECTOR3<double>&,
                            const VECTOR3<double>&, const SharedPointer<Player_t>&, TIME, const Terrain::PhaseSet_t&,
                            uint64_t) override {
        return {true, false};
    }
};

constexpr VECTOR3<double> kParked{10, 4, 10};

/// Vehicle types 1 (two seats), 2 (a shuttle, heat 300 per take-off up to 300), 3 (one seat, may
/// be left in the air); a planet of the test universe whose loaded terrain the vehicles stand on.
class Riding : public InventoryTest::InventoryFixture {
protected:
    Riding() {
        TestLogFolder();
        Vehicle::ResetRegistryForTests();
        data.Put("vehicles.xml", R"(<vehicles>
            <vehicle ID="1"><seat/><seat/></vehicle>
            <vehicle ID="2" Type="Shuttle"><takeoff Heat="300" Threshold="300"/></vehicle>
            <vehicle ID="3" CanLeaveInAir="1"/>
        </vehicles>)");
        EXPECT_TRUE(VehicleType::Initialize(data.Dir().string() + "/"));
        const SharedPointer<Sector> sector = Universe::GetSector({0, 0, 0});
        for (const auto& object : sector->GetObjects())
            if (auto* withTerrain = dynamic_cast<SpaceObjectWithTerrain*>(object.get());
                withTerrain && object->GetSpaceObjectType() == SPACEOBJECT_PLANET) {
                terrainHandle = withTerrain->LoadTerrain();
                break;
            }
        terrain = dynamic_cast<RidingTerrain*>(terrainHandle.get());
        if (!terrain) {
            ADD_FAILURE() << "no planet terrain";
            return;
        }
        Place(player);
    }
    ~Riding() override {
        // A queued packet holds its recipient, whose connection holds the queue.
        for (const SharedPointer<Player_t>& other : strangers)
            ClearSendQueues(*other);
        Vehicle::ResetRegistryForTests();
        VehicleType::ClearForTests();
    }

    /// A registered vehicle of `typeId` owned by `owner`, parked on the terrain.
    SharedPointer<Vehicle> Park(uint64_t id, uint64_t typeId, uint64_t owner) {
        SharedPointer<Vehicle> vehicle(new Vehicle(id, VehicleType::GetVehicleType(typeId), owner,
                                                   UniversePositionHighPrecision_t::FromVECTOR3(kParked), {0.5, 2, 0.25},
                                                   {}, terrain->ownerLocation.x, terrain->ownerLocation.y,
                                                   Vehicle::OnTerrain, {}, {}, {}));
        vehicle->physicsState.onGround = true;
        return Vehicle::RegisterVehicle(vehicle);
    }
    /// A world vehicle placed from one item of `item`.
    SharedPointer<Vehicle> Placed(const SharedPointer<const Item>& item) {
        return Vehicle::CreateWorldVehicle(terrainHandle, kParked, {}, VehicleType::GetVehicleType(1), {}, {},
                                           InventoryTest::Stack(item, 1));
    }
    /// A player standing next to the parked vehicles.
    void Place(const SharedPointer<Player_t>& who) {
        LOCK lock(who->GetMutex());
        who->positionRecord->terrain = terrainHandle;
        who->positionRecord->position = kParked + VECTOR3<double>{1, 0, 0};
        who->vitals->health = 100;
    }
    SharedPointer<Player_t> Stranger(uint64_t id) {
        SharedPointer<Player_t> other(new Player_t(SharedPointer<PlayerNetworkData_t>(new PlayerNetworkData_t)));
        other->characterId = id;
        {
            LOCK lock(other->GetMutex());
            other->InitializeInventory(true);
        }
        Place(other);
        strangers.push_back(other);
        return other;
    }
    static std::map<uint8_t, uint64_t> Seats(const Vehicle& vehicle) {
        LOCK hold(vehicle.GetMutex());
        std::map<uint8_t, uint64_t> seats;
        for (const auto& [seat, rider] : vehicle.riders)
            seats[seat] = rider->GetID();
        return seats;
    }
    /// How many items of `item` the general bags (7, 0 to 4) hold.
    uint32_t InBags(const SharedPointer<Player_t>& who, const SharedPointer<const Item>& item) {
        LOCK lock(who->GetMutex());
        uint32_t count = 0;
        for (uint8_t bag : {7, 0, 1, 2, 3, 4}) {
            const auto& carried = who->inventory->bags[bag];
            for (size_t slot = 0; slot < carried.slotCount && slot < carried.slots.size(); ++slot)
                if (carried.slots[slot].id == item->id)
                    count += carried.slots[slot].count;
        }
        return count;
    }
    bool Leave(const SharedPointer<Vehicle>& vehicle) {
        LOCK lock(player->GetMutex());
        return Vehicle::Leave(vehicle, player, lock);
    }
    bool TakeOff(const SharedPointer<Vehicle>& vehicle) {
        LOCK lock(player->GetMutex());
        return Vehicle::TakeOff(vehicle, player, lock);
    }
    void Land(const SharedPointer<Vehicle>& vehicle) {
        LOCK lock(player->GetMutex());
        Vehicle::Land(vehicle, player, lock);
    }

    UniverseTestHosts hosts;
    RidingTerrains terrains;
    ScopedHost<PlanetTerrainFactoryHost> terrainHost{terrains};
    FreeGround ground;
    ScopedHost<SpawnPointTestHost> groundHost{ground};
    NoRiderCasts casts;
    ScopedHost<VehicleRiderCastHost> castHost{casts};
    TempFolder data{"tessaroth-riding-data-"};
    SharedPointer<Terrain> terrainHandle;
    RidingTerrain* terrain = nullptr;
    std::vector<SharedPointer<Player_t>> strangers;
};

// The owner of a two-seat vehicle drives (seat 0), a second player gets seat 1, a third nothing;
// a stranger never takes the owner's seat, anyone drives a world vehicle. A seated player has
// the vehicle as its interaction object and is sent the vehicle's riders.
TEST_F(Riding, SeatsGoToTheOwnerFirst) {
    ASSERT_TRUE(terrain);
    const SharedPointer<Vehicle> owned = Park(40, 1, player->characterId);
    const SharedPointer<Player_t> second = Stranger(8), third = Stranger(9);
    Vehicle::Enter(owned, second);
    Vehicle::Enter(owned, player);
    Vehicle::Enter(owned, third);
    EXPECT_EQ(Seats(*owned), (std::map<uint8_t, uint64_t>{{0, 7}, {1, 8}}));
    {
        LOCK lock(second->GetMutex());
        EXPECT_EQ(second->GetInteractionObjectID(), 40u);
        EXPECT_EQ(second->GetInteractionType(), 1u) << "the seat";
        EXPECT_FALSE(third->HasInteractionObject());
    }
    const auto sent = Drain(2);
    ASSERT_EQ(sent.size(), 1u);
    const auto& info = static_cast<const NetworkPacketVehicleInfo&>(*sent.front());
    EXPECT_EQ(info.vehicleId, 40u);
    EXPECT_EQ(info.header.packetId, -1);

    const SharedPointer<Vehicle> oneSeat = Park(41, 3, player->characterId);
    Vehicle::Enter(oneSeat, third);
    EXPECT_TRUE(Seats(*oneSeat).empty()) << "seat 0 is the owner's";
    const SharedPointer<Vehicle> world = Park(Vehicle::kFirstWorldVehicleId + 1, 3, Vehicle::kNoOwner);
    Vehicle::Enter(world, third);
    EXPECT_EQ(Seats(*world), (std::map<uint8_t, uint64_t>{{0, 9}}));

    // A player busy with a block, and a vehicle without type, take nobody.
    const SharedPointer<Player_t> busy = Stranger(10);
    {
        LOCK lock(busy->GetMutex());
        busy->SetInteractionBlock(VECTOR3<int64_t>{1, 2, 3}, 1);
    }
    const SharedPointer<Vehicle> free = Park(42, 1, Vehicle::kNoOwner);
    Vehicle::Enter(free, busy);
    Vehicle::Enter(Park(43, 99, Vehicle::kNoOwner), second);
    EXPECT_TRUE(Seats(*free).empty());

    // Dropping a rider frees its seat and leaves its interaction object alone.
    Vehicle::RemoveRider(owned, second);
    EXPECT_EQ(Seats(*owned), (std::map<uint8_t, uint64_t>{{0, 7}}));
    LOCK lock(second->GetMutex());
    EXPECT_EQ(second->GetInteractionObjectID(), 40u);
}

// Getting out puts the player down where the search found room, clears its interaction and the
// vehicle's flight; a flight inside a ship, the air without permission or a vehicle the player
// does not ride keep it in (or out) and change nothing.
TEST_F(Riding, LeavingNeedsGroundOrAPlanet) {
    ASSERT_TRUE(terrain);
    struct Case { uint64_t type; bool planet, lifted, onGround, inLiquid, leaves; };
    uint64_t id = 50;
    for (const Case& c : std::initializer_list<Case>{{2, true, true, true, false, true},
                                                     {2, false, true, true, false, false},
                                                     {2, false, false, true, false, true},
                                                     {1, true, false, false, false, false},
                                                     {1, true, false, true, false, true},
                                                     {1, true, false, false, true, true},
                                                     {3, false, false, false, false, true}}) {
        terrain->planet = c.planet;
        const SharedPointer<Vehicle> vehicle = Park(++id, c.type, player->characterId);
        Vehicle::Enter(vehicle, player);
        {
            LOCK hold(vehicle->GetMutex());
            vehicle->lifted = c.lifted;
            vehicle->physicsState.onGround = c.onGround;
            vehicle->physicsState.inLiquid = c.inLiquid;
            vehicle->exitPoints = {Terrain::MovementStep_t{}};
        }
        const std::string what = "type " + std::to_string(c.type) + (c.planet ? " planet" : " ship") +
                                 (c.lifted ? " lifted" : "") + (c.onGround ? " ground" : "") + (c.inLiquid ? " liquid" : "");
        EXPECT_EQ(Leave(vehicle), c.leaves) << what;
        EXPECT_EQ(Seats(*vehicle).empty(), c.leaves) << what;
        LOCK lock(player->GetMutex());
        LOCK hold(vehicle->GetMutex());
        EXPECT_EQ(player->HasInteractionObject(), !c.leaves) << what;
        EXPECT_EQ(vehicle->lifted, c.lifted && !c.leaves) << what;
        EXPECT_EQ(vehicle->exitPoints.empty(), c.leaves) << what;
        if (c.leaves) {
            EXPECT_EQ(player->GetPosition(), kParked) << what;
            EXPECT_EQ(vehicle->rotation, (VECTOR3<double>{0, 2, 0})) << "the heading stays; " << what;
        } else {
            // Still seated: out by the rules of the next case.
            vehicle->riders.clear();
            player->SetInteractionObject(Player_t::kNone, 0);
        }
    }
    terrain->planet = true;
    const SharedPointer<Vehicle> notRidden = Park(70, 1, player->characterId);
    EXPECT_FALSE(Leave(notRidden));
}

// A shuttle on a planet heats by 300 per take-off and refuses once the heat reached 300, until it
// has cooled below (a second a unit); lifted already, it takes off again at no cost. Inside a ship
// it never heats and keeps the ship's exits for the way out.
TEST_F(Riding, TakeOffHeatsOnPlanetsOnly) {
    ASSERT_TRUE(terrain);
    const SharedPointer<Vehicle> shuttle = Park(80, 2, player->characterId);
    const TIME now = TIME::Now();
    auto setHeat = [&](uint32_t heat, int64_t secondsAgo) {
        LOCK hold(shuttle->GetMutex());
        shuttle->heat = heat;
        // Half a second more than the whole seconds ago, so the test's own run cools no more.
        shuttle->heatTime = now - TIME::FromSeconds(secondsAgo) - TIME::FromSeconds(0.5);
    };
    auto heat = [&] {
        LOCK hold(shuttle->GetMutex());
        return shuttle->heat;
    };
    setHeat(290, 0);
    ASSERT_TRUE(TakeOff(shuttle));
    EXPECT_EQ(heat(), 590u);
    EXPECT_TRUE(TakeOff(shuttle)) << "lifted already";
    EXPECT_EQ(heat(), 590u);
    Land(shuttle);
    EXPECT_FALSE(TakeOff(shuttle));
    setHeat(590, 290);
    EXPECT_FALSE(TakeOff(shuttle)) << "cooled to 300";
    setHeat(590, 291);
    EXPECT_TRUE(TakeOff(shuttle)) << "cooled to 299";
    EXPECT_EQ(heat(), 599u);
    Land(shuttle);

    terrain->planet = false;
    Terrain::MovementStep_t exit;
    exit.target = {1, 2, 3};
    terrain->exits = {exit};
    setHeat(300, 0);
    ASSERT_TRUE(TakeOff(shuttle));
    LOCK hold(shuttle->GetMutex());
    EXPECT_EQ(shuttle->heat, 300u);
    EXPECT_TRUE(shuttle->lifted);
    ASSERT_EQ(shuttle->exitPoints.size(), 1u);
    EXPECT_EQ(shuttle->exitPoints.front().target, (VECTOR3<double>{1, 2, 3}));
    EXPECT_EQ(shuttle->groundPosition.ToVECTOR3(), kParked) << "where it took off";
}

// A picked-up world vehicle is one stack in the bags and nothing in the world: gone from the
// registry and from its chunk's records. It cannot be picked up while ridden, by a rider, or a
// second time.
TEST_F(Riding, PickedUpOnceIntoTheBags) {
    ASSERT_TRUE(terrain);
    const SharedPointer<Vehicle> vehicle = Placed(block);
    const SharedPointer<Player_t> rider = Stranger(8);
    Vehicle::Enter(vehicle, rider);
    EXPECT_FALSE(Vehicle::PickUp(vehicle, player)) << "ridden";
    EXPECT_FALSE(Vehicle::PickUp(vehicle, rider)) << "rides something";
    Vehicle::RemoveRider(vehicle, rider);

    ASSERT_TRUE(Vehicle::PickUp(vehicle, player));
    EXPECT_EQ(InBags(player, block), 1u);
    EXPECT_FALSE(Vehicle::GetVehicle(vehicle->id));
    std::vector<uint8_t> records;
    {
        LOCK hold(vehicle->GetMutex());
        EXPECT_TRUE(vehicle->WriteSideFileRecord(records));
        EXPECT_FALSE(vehicle->StandsOn(terrain->ownerLocation));
    }
    EXPECT_TRUE(records.empty()) << "in the bags, not in the chunk";
    EXPECT_FALSE(Vehicle::PickUp(vehicle, player));
    EXPECT_EQ(InBags(player, block), 1u);
}

// With no room for the stack the vehicle stays where it is and the bags as they were.
TEST_F(Riding, NoRoomLeavesTheVehicleInTheWorld) {
    ASSERT_TRUE(terrain);
    for (uint8_t bag : {7, 0})
        for (uint16_t slot = 0; slot < player->inventory->bags[bag].slotCount; ++slot)
            Bag(bag, slot) = InventoryTest::Stack(other, 1);
    const SharedPointer<Vehicle> vehicle = Placed(block);
    EXPECT_FALSE(Vehicle::PickUp(vehicle, player));
    EXPECT_EQ(Vehicle::GetVehicle(vehicle->id), vehicle);
    LOCK hold(vehicle->GetMutex());
    EXPECT_FALSE(vehicle->removed);
    EXPECT_EQ(vehicle->item.count, 1u);
    EXPECT_EQ(InBags(player, block), 0u);
    EXPECT_EQ(InBags(player, other), 18u);
}

// Two players reaching for one vehicle at once: one of them gets it.
TEST_F(Riding, TwoPickUpsOfOneVehicleGiveOneStack) {
    ASSERT_TRUE(terrain);
    const SharedPointer<Player_t> second = Stranger(8);
    {
        LOCK lock(second->GetMutex());
        second->inventory->bags[5].slots[0] = InventoryTest::Stack(InventoryTest::BagItem(50, 8), 1);
    }
    for (int round = 0; round < 20; ++round) {
        const SharedPointer<Vehicle> vehicle = Placed(block);
        std::atomic<int> taken{0};
        std::thread a([&] { taken += Vehicle::PickUp(vehicle, player); });
        std::thread b([&] { taken += Vehicle::PickUp(vehicle, second); });
        a.join();
        b.join();
        EXPECT_EQ(taken.load(), 1) << round;
    }
    EXPECT_EQ(InBags(player, block) + InBags(second, block), 20u);
}

// A player's request reaches a vehicle on its own terrain and instance, close by, while it rides
// nothing else.
TEST_F(Riding, RequestsReachOnlyNearbyVehicles) {
    ASSERT_TRUE(terrain);
    const SharedPointer<Vehicle> near = Park(90, 1, Vehicle::kNoOwner);
    EXPECT_TRUE(Vehicle::IsWithinReach(near, player));
    {
        LOCK lock(player->GetMutex());
        player->positionRecord->position = kParked + VECTOR3<double>{Vehicle::kReach + 0.1, 0, 0};
    }
    EXPECT_FALSE(Vehicle::IsWithinReach(near, player)) << "too far";
    Place(player);
    {
        LOCK hold(near->GetMutex());
        near->instanceId = 5;
    }
    EXPECT_FALSE(Vehicle::IsWithinReach(near, player)) << "another instance";
    const SharedPointer<Vehicle> ridden = Park(91, 1, Vehicle::kNoOwner);
    Vehicle::Enter(ridden, player);
    EXPECT_FALSE(Vehicle::IsWithinReach(Park(92, 1, Vehicle::kNoOwner), player)) << "rides another";
    LOCK lock(player->GetMutex());
    player->positionRecord->terrain = {};
    EXPECT_FALSE(Vehicle::IsWithinReach(ridden, player));
}

} // namespace
