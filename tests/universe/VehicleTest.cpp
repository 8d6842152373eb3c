/*
 * Tests what a vehicle computes and stores: heat, flight, state data, packets, chunk records,
 * table rows, ids and places. A fixture loads four vehicle types from a temporary folder and
 * builds vehicles either directly, outside the registry, or through the registry's own entry
 * points. Byte helpers spell out the expected state data, info packets and chunk records, so the
 * layouts are checked independently of the code that writes them. The registry, the vehicle types,
 * the job queue and the id counter are shared by the whole process, so the fixture resets the
 * registry and types before and after a test and stops the jobs at its end.
 */
#include "universe/Vehicle.h"

#include <initializer_list>
#include <string>

#include <gtest/gtest.h>

#include "core/ByteWriter.h"
#include "core/Host.h"
#include "core/JobManager.h"
#include "net/packets/MovementPackets.h"
#include "net/packets/CharacterInfoPackets.h"
#include "terrain/ForcedMovement.h"
#include "terrain/TerrainGeometry.h"
#include "tests/terrain/support/TestTerrains.h"
#include "tests/support/ReceivedPackets.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestLogs.h"
#include "tests/universe/MemoryVehicleTable.h"
#include "tests/world/characters/TestCharacters.h"
#include "universe/VehicleType.h"
#include "world/npcs/Npc.h"

namespace {

/// A stored exit point: a step that ends at `target`.
ForcedMovement ExitPointAt(const VECTOR3<double>& target) {
    // Only the target is set; the other fields keep their defaults, which is enough for tests that
    // care whether a vehicle has exit points at all.
    ForcedMovement step;
    step.target = target;
    return step;
}

/// A block model file of version 4 with the given half extents and no parts.
std::string VehicleModelBytes(const VECTOR3<double>& extents) {
    // The layout is 8 signature bytes, four 32-bit values of which the first is the version, six
    // 64-bit zeros and then the three half extents as doubles: 8 + 16 + 48 + 24 = 96 bytes.
    std::vector<uint8_t> out{'3', 'd', 'm', 'o', 'd', 'e', 'x', 'p'};
    Network::ByteWriter w(out);
    w.Put(uint32_t(4)).Put(uint32_t(0)).Put(uint32_t(0)).Put(uint32_t(0));
    for (int i = 0; i < 6; ++i)
        w.Put(int64_t(0));
    w.Put(extents.x).Put(extents.y).Put(extents.z);
    return std::string(out.begin(), out.end());
}

// Gives a test vehicle types 1 to 4 and a terrain to stand on. Types 3 and 4 name no model file;
// an id such as 999 has no type and is used to check the fallbacks.
class Vehicles : public ::testing::Test {
protected:
    Vehicles() {
        // Leftovers of an earlier test are cleared first, because types and registered vehicles
        // outlive a fixture object.
        TestLogFolder();
        VehicleType::ClearForTests();
        Vehicle::ResetRegistryForTests();
        // The model goes into the folder before Initialize runs, since types 1 and 2 name it by
        // file.
        data.Put("box.3dmodexp", VehicleModelBytes({0.3, 1.0, 0.55}));
        data.Put("vehicles.xml", R"(<vehicles>
            <vehicle ID="1" FileName="box.3dmodexp"><seat/><seat/></vehicle>
            <vehicle ID="2" Type="Shuttle" FileName="box.3dmodexp"><takeoff Heat="300" Threshold="300"/></vehicle>
            <vehicle ID="3" FlyingSpeed="5" CanLeaveInAir="1"/>
            <vehicle ID="4" FlyingSpeed="0"/>
        </vehicles>)");
        // Types have to be loaded before a test calls Make, which looks its type up at once and
        // would build an untyped vehicle otherwise.
        EXPECT_TRUE(VehicleType::Initialize(data.Dir().string() + "/"));
    }
    ~Vehicles() override {
        // Order matters: queued jobs hold shared pointers to vehicles, and vehicles point to their
        // types. Jobs go first, then the registry, then the types.
        JobManager::Stop(); // drops the jobs a test queued and did not run
        Vehicle::ResetRegistryForTests();
        VehicleType::ClearForTests();
    }

    // Builds a vehicle without registering it, so GetVehicle and the locations map don't know it
    // until a test registers it. It stands at (1, 2, 3) with rotation (0, 0.5, 0), no velocity,
    // and location sector (7, 7, 7), index 1; later tests compare against these values.
    static SharedPointer<Vehicle> Make(uint64_t id, uint64_t typeId, uint64_t owner = 5,
                                       std::vector<uint8_t> stateData = {}, uint32_t state = Vehicle::OnTerrain) {
        return SharedPointer<Vehicle>(new Vehicle(id, VehicleType::GetVehicleType(typeId), owner,
                                                  UniversePositionHighPrecision_t::FromVECTOR3({1, 2, 3}), {0, 0.5, 0},
                                                  {0, 0, 0}, {7, 7, 7}, 1, state, std::move(stateData), {}, {}));
    }

    // Declared before the terrain, because the terrain's initializer takes its path from this
    // folder; the reverse destruction order also lets the terrain handle go before the folder.
    TempFolder data;
    SharedPointer<Terrain> terrain = TestGround(data.Path("terrain") + "/").Handle();
};

// Ten bytes: a 32-bit 1, the 32-bit heat and the 16-bit flags, whose bit 0 means lifted. Another
// size cuts the tail off or pads it with zeros, so size 9 loses half of the flags.
std::vector<uint8_t> StateData(uint32_t heat, uint16_t flags, size_t size = Vehicle::kStateDataSize) {
    std::vector<uint8_t> out;
    Network::ByteWriter(out).Put(uint32_t(1)).Put(heat).Put(flags);
    out.resize(size);
    return out;
}

// The same questions are put to a vehicle with a type and to one without, because callers that see
// it as a character may ask either. A vehicle has no level of its own: it answers 50 without an
// observer and the observer's level with one.
TEST_F(Vehicles, CharacterAnswersWithAndWithoutTypeOrObserver) {
    SharedPointer<Vehicle> vehicle = Make(10, 1);
    EXPECT_EQ(vehicle->GetLevel(nullptr), 50);
    SharedPointer<TestCharacter> observer = MakeCharacter(BUFFCAUSER_PLAYER, 3);
    observer->level = 12;
    EXPECT_EQ(vehicle->GetLevel(observer.get()), 12);
    EXPECT_EQ(vehicle->GetOwnLevel(observer.get()), 12);
    // The result fits four times each half extent, rounded up: 0.3 gives 1.2 and so 2, 1.0 gives
    // exactly 4, and 0.55 gives 2.2 and so 3.
    EXPECT_EQ(vehicle->GetBlockSize(), (VECTOR3<int64_t>{2, 4, 3}));
    EXPECT_EQ(vehicle->GetExtents(), (VECTOR3<double>{0.3, 1.0, 0.55}));
    EXPECT_EQ(vehicle->GetEntityType(), BUFFCAUSER_VEHICLE);
    EXPECT_EQ(vehicle->GetCharacterType(), 2u);
    EXPECT_EQ(vehicle->GetCharacterContext().kind, 2u);
    EXPECT_EQ(vehicle->GetCharacterContext().character, vehicle.get());
    EXPECT_FALSE(vehicle->IsValidTarget());
    EXPECT_FALSE(vehicle->IsDead());
    EXPECT_EQ(vehicle->GetInteractionObjectID(), ~uint64_t(0));
    EXPECT_EQ(vehicle->GetPosition(), (VECTOR3<double>{1, 2, 3}));
    // Ids 128 apart share one mutex, so two different vehicles can have the same lock. Code that
    // locks two vehicles must allow for that.
    EXPECT_EQ(&vehicle->GetMutex(), &Vehicle::GetMutex(10 + 128)) << "the entity lock is the id's stripe";

    // Without a type the extents fall back to half a unit on each axis, while the block size is
    // zero and there is no model. Callers must be ready for a null type.
    SharedPointer<Vehicle> untyped = Make(11, 999);
    EXPECT_FALSE(untyped->type);
    EXPECT_EQ(untyped->GetExtents(), (VECTOR3<double>{0.5, 0.5, 0.5}));
    EXPECT_EQ(untyped->GetBlockSize(), (VECTOR3<int64_t>{0, 0, 0}));
    EXPECT_FALSE(untyped->GetModel());
    EXPECT_FALSE(untyped->GetTerrain()) << "its sector is not loaded";
}

// State data shorter than ten bytes is ignored as a whole: nine bytes holding heat 120 still give
// heat 0 and not lifted. Longer data is read from its front, and flag value 2 leaves the vehicle
// unlifted because only bit 0 counts for that.
TEST_F(Vehicles, StateDataLengths) {
    struct Case { std::vector<uint8_t> data; uint32_t heat; bool lifted; };
    for (const Case& c : std::initializer_list<Case>{{StateData(120, 1, 9), 0, false},
                                                     {StateData(120, 1), 120, true},
                                                     {StateData(7, 2, 12), 7, false},
                                                     {{}, 0, false}}) {
        SharedPointer<Vehicle> vehicle = Make(1, 2, 5, c.data);
        EXPECT_EQ(vehicle->heat, c.heat) << c.data.size();
        EXPECT_EQ(vehicle->lifted, c.lifted) << c.data.size();
    }
}

// Heat falls by one for each whole second since heatTime, and heatTime moves on by the seconds
// used, not to the current time. Otherwise frequent calls would throw the fractions away and the
// vehicle would cool too slowly.
TEST_F(Vehicles, HeatCoolsBySecondsAndCarriesTheFraction) {
    SharedPointer<Vehicle> vehicle = Make(1, 2, 5, StateData(290, 0));
    const TIME start(1'000'000'000);
    vehicle->heatTime = start;
    // AddTakeOffHeat changes the variable it is given and returns whether the take-off is allowed,
    // so the new heat has to be copied back to the vehicle. From 290, below the threshold of 300,
    // it gives 590.
    uint32_t heat = vehicle->heat;
    ASSERT_TRUE(vehicle->type->AddTakeOffHeat(heat));
    vehicle->heat = heat;
    EXPECT_EQ(vehicle->heat, 590u);
    // After 1.5 seconds one unit is gone and half a second is left over. The call at 2.0 seconds
    // then finds a full second and takes the heat from 589 to 588.
    vehicle->CoolDown(start + TIME::FromMilliseconds(1500));
    EXPECT_EQ(vehicle->heat, 589u);
    vehicle->CoolDown(start + TIME::FromMilliseconds(2000));
    EXPECT_EQ(vehicle->heat, 588u) << "the half second left over counts with the next";
    vehicle->CoolDown(start + TIME::FromSeconds(290));
    heat = vehicle->heat;
    // 590 less 290 seconds is exactly 300, and heat equal to the threshold still refuses. One
    // second later it is 299 and the take-off is allowed.
    EXPECT_EQ(heat, 300u);
    EXPECT_FALSE(vehicle->type->AddTakeOffHeat(heat));
    vehicle->CoolDown(start + TIME::FromSeconds(291));
    // The added heat stays in the local copy this time, so the vehicle itself remains at 299 for
    // the next step.
    heat = vehicle->heat;
    EXPECT_TRUE(vehicle->type->AddTakeOffHeat(heat)) << "291 seconds later it may take off again";
    // 9709 more seconds pass with only 299 units left: the unsigned heat has to stop at 0 instead
    // of wrapping round to a huge value.
    vehicle->CoolDown(start + TIME::FromSeconds(10000));
    EXPECT_EQ(vehicle->heat, 0u);
    EXPECT_EQ(vehicle->heatTime, start + TIME::FromSeconds(10000));

    vehicle->heat = 42;
    vehicle->lifted = true;
    // Passing heatTime as the current time means no second has passed, so the heat of 42 is
    // written unchanged.
    vehicle->RebuildStateData(vehicle->heatTime);
    EXPECT_EQ(vehicle->stateData, StateData(42, 1));
    // Storing exit points also takes a copy of the vehicle's present ground state. The lifted flag
    // is cleared after that, so the rebuilt data still has flag 1 from the copy.
    vehicle->SetExitPoints({ExitPointAt({1, 2, 3})});
    vehicle->lifted = false;
    vehicle->RebuildStateData(vehicle->heatTime);
    EXPECT_EQ(vehicle->stateData, StateData(42, 1)) << "while exit points are stored the ground copy is written";
}

// A shuttle (type 2) flies only once lifted, even when it touches the ground. Type 3, with a
// flying speed, needs no lifting but flies only off the ground; its flight counts as enabled
// either way. A speed of 0 or a missing type rules flight out, and for the untyped vehicle being
// lifted changes nothing.
TEST_F(Vehicles, FlightTests) {
    struct Case { uint64_t type; bool lifted; bool onGround; bool mayFly; bool enabled; };
    for (const Case& c : std::initializer_list<Case>{{2, false, false, false, false}, {2, true, true, true, true},
                                                     {3, false, false, true, true}, {3, false, true, false, true},
                                                     {4, false, false, false, false}, {999, true, false, false, false}}) {
        SharedPointer<Vehicle> vehicle = Make(1, c.type);
        vehicle->lifted = c.lifted;
        EXPECT_EQ(vehicle->MayFly(c.onGround), c.mayFly) << c.type << c.lifted << c.onGround;
        EXPECT_EQ(vehicle->IsFlightEnabled(), c.enabled) << c.type << c.lifted;
    }
}

// World vehicles get ids counted up from kFirstWorldVehicleId and are found by id, but
// RegisterAtLocation leaves them out of the locations map. A player vehicle is filed there only
// for the state OnTerrain.
TEST_F(Vehicles, WorldVehicleIdsAndTheLocationsMap) {
    for (uint64_t n = 1; n <= 3; ++n) {
        SharedPointer<Vehicle> made = Vehicle::CreateWorldVehicle(terrain, {1, 5, 1}, {0, 1, 0},
                                                                  VehicleType::GetVehicleType(1), {0, 0, 0}, {}, {});
        ASSERT_TRUE(made);
        // The exact numbers 1 to 3 depend on the id counter starting from zero in this test, so
        // nothing may draw an id before the loop.
        EXPECT_EQ(made->id, Vehicle::kFirstWorldVehicleId + n);
        EXPECT_EQ(made->ownerId, Vehicle::kNoOwner);
        EXPECT_EQ(made->GetLocationKey(), TerrainGeometry::LocationOf(*terrain));
        EXPECT_EQ(Vehicle::GetVehicle(made->id), made);
        const SpaceLocationKey& at = TerrainGeometry::LocationOf(*terrain);
        made->RegisterAtLocation(Vehicle::OnTerrain, at.x, at.y);
    }
    EXPECT_TRUE(Vehicle::GetVehiclesAt(TerrainGeometry::LocationOf(*terrain)).empty())
        << "world vehicles are not filed there";
    EXPECT_FALSE(Vehicle::GetVehicle(12345));

    SharedPointer<Vehicle> own = Make(20, 1);
    own->RegisterAtLocation(Vehicle::FreeSpace, {7, 7, 7}, 1);
    EXPECT_TRUE(Vehicle::GetVehiclesAt({{7, 7, 7}, 1}).empty());
    own->RegisterAtLocation(Vehicle::OnTerrain, {7, 7, 7}, 1);
    // Registering twice at one place must leave a single entry; a duplicate would make the vehicle
    // show up twice for whoever asks for that location, and a single removal would not clear it.
    own->RegisterAtLocation(Vehicle::OnTerrain, {7, 7, 7}, 1);
    ASSERT_EQ(Vehicle::GetVehiclesAt({{7, 7, 7}, 1}).size(), 1u);
    own->UnregisterFromLocation();
    EXPECT_TRUE(Vehicle::GetVehiclesAt({{7, 7, 7}, 1}).empty());
}

// The object id counter outlives a restart through the server information file, which start-up
// hands back with NPC_t::SetIdCounter: a world vehicle placed after the restart takes none of the
// ids placed before, and a stored one read back with its chunk later comes back as itself.
TEST_F(Vehicles, AWorldVehiclePlacedAfterARestartTakesAFreshId) {
    // The counter is raised before it is used: 41 gives the vehicle number 42, and that is the
    // value carried over the restart below. The vehicle placed afterwards therefore gets 43 and
    // leaves 42 to the stored one.
    NPC_t::SetIdCounter(41);
    SharedPointer<Vehicle> before = Vehicle::CreateWorldVehicle(terrain, {1, 5, 1}, {}, VehicleType::GetVehicleType(1),
                                                                {}, {}, {});
    ASSERT_TRUE(before);
    EXPECT_EQ(before->id, Vehicle::kFirstWorldVehicleId + 42) << "the counter NPCs take their ids from";
    std::vector<uint8_t> chunk;
    {
        // The record is written under the vehicle's own lock, as elsewhere in these tests, because
        // it reads position, item and state data that other threads may change.
        LOCK guard(before->GetMutex());
        ASSERT_TRUE(before->WriteSideFileRecord(chunk));
    }
    const uint64_t storedId = before->id;
    const uint64_t storedCounter = NPC_t::GetIdCounter();
    // The test's handle is let go and the registry emptied, so that the record has to be built
    // into a new vehicle instead of finding the old one alive.
    before = {};

    Vehicle::ResetRegistryForTests(); // the process ends
    NPC_t::SetIdCounter(storedCounter);
    const SharedPointer<Vehicle> after = Vehicle::CreateWorldVehicle(terrain, {3, 5, 3}, {},
                                                                     VehicleType::GetVehicleType(2), {}, {}, {});
    ASSERT_TRUE(after);
    EXPECT_NE(after->id, storedId);
    Network::CBuffer_t in(chunk);
    const SharedPointer<Vehicle> read = Vehicle::ReadFromChunk(terrain, in, 0);
    ASSERT_TRUE(read);
    EXPECT_NE(read, after) << "the chunk's vehicle is not replaced by the new one";
    EXPECT_EQ(read->id, storedId);
    // The two vehicles have different types on purpose: had the ids collided, the chunk's record
    // would have come back as the new vehicle of type 2.
    EXPECT_EQ(read->type, VehicleType::GetVehicleType(1));
}

/// The expected payload of an info packet, field by field as clients read it.
std::vector<uint8_t> InfoPayload(const VECTOR3<int64_t>& sector, uint64_t index, uint64_t id, uint64_t typeId,
                                 const VECTOR3<int64_t>& positionSector, const VECTOR3<uint64_t>& inSector,
                                 uint64_t owner, uint16_t flags, uint32_t heat, uint64_t instance,
                                 std::initializer_list<std::pair<uint64_t, uint8_t>> riders) {
    // Fixed part: 48 bytes of location, id and type, 48 of position, then owner 8, flags 2, heat
    // 4, instance 8 and the rider count 2, together 120. Each rider adds 9 bytes, an id and a seat
    // byte.
    std::vector<uint8_t> out;
    Network::ByteWriter w(out);
    w.Put(sector.x).Put(sector.y).Put(sector.z).Put(index).Put(id).Put(typeId);
    w.Put(positionSector.x).Put(positionSector.y).Put(positionSector.z);
    w.Put(inSector.x).Put(inSector.y).Put(inSector.z);
    w.Put(owner).Put(flags).Put(heat).Put(instance).Put(uint16_t(riders.size()));
    for (const auto& [rider, seat] : riders)
        w.Put(rider).Put(seat);
    return out;
}

TEST_F(Vehicles, InfoPacketBytes) {
    SharedPointer<Vehicle> vehicle = Make(10, 1);
    // x = 2^63 + 5 in the position's fixed-point units: sector 1, 5 into it.
    vehicle->position = UniversePositionHighPrecision_t::FromSectorAndOffset({1, 0, -1}, {5, 6, 7});
    vehicle->instanceId = 44;
    // Using the vehicle's heatTime as the current time makes the elapsed time zero, so cooling
    // cannot disturb the expected bytes.
    const TIME now = vehicle->heatTime;
    EXPECT_EQ(Payload(*vehicle->CreateInfoPacket({}, {}, now)),
              InfoPayload({7, 7, 7}, 1, 10, 1, {1, 0, -1}, {5, 6, 7}, 5, 1, 0, 44, {}));
    EXPECT_EQ(Payload(*vehicle->CreateInfoPacket({}, {}, now)).size(), 120u);

    SharedPointer<TestCharacter> owner = MakeCharacter(BUFFCAUSER_PLAYER, 5);
    SharedPointer<TestCharacter> npc = MakeCharacter(BUFFCAUSER_NPC, 77);
    // The riders are given out of order, yet the packet must list seat 0 before seat 2. Rider 5 in
    // seat 0 has the seat byte 64, rider 77 in seat 2 has 2. Two riders make 120 + 18 = 138 bytes,
    // and heat 30 is sent as 20 after ten seconds.
    vehicle->riders = {{2, npc}, {0, owner}};
    vehicle->heat = 30;
    const std::vector<uint8_t> two = Payload(*vehicle->CreateInfoPacket({}, {}, now + TIME::FromSeconds(10)));
    EXPECT_EQ(two.size(), 138u);
    EXPECT_EQ(two, InfoPayload({7, 7, 7}, 1, 10, 1, {1, 0, -1}, {5, 6, 7}, 5, 1, 20, 44, {{5, 64}, {77, 2}}))
        << "riders in seat order, the heat cooled first";

    // Flags add up from 1 for OnTerrain, 2 for FreeSpace, 8 for lifted and 16 for a held item;
    // NearSpaceObject adds no bit of its own. A lifted vehicle on terrain gives 1 + 8 = 9, a
    // lifted one with an item near an object 8 + 16 = 24.
    struct Case { uint32_t state; bool lifted; bool holdsItem; uint16_t flags; };
    for (const Case& c : std::initializer_list<Case>{{Vehicle::OnTerrain, true, false, 9},
                                                     {Vehicle::OnTerrain, false, true, 17},
                                                     {Vehicle::FreeSpace, false, false, 2},
                                                     {Vehicle::NearSpaceObject, true, true, 24}}) {
        vehicle->state = c.state;
        vehicle->lifted = c.lifted;
        vehicle->item = c.holdsItem ? InventoryItem_t(9, {}, 0, 1, {}) : InventoryItem_t();
        EXPECT_EQ(vehicle->CreateInfoPacket({}, {}, now)->flags, c.flags) << c.state << c.lifted << c.holdsItem;
    }
    // A vehicle whose type could not be found sends the all-ones id, not the 999 it was asked for.
    EXPECT_EQ(Make(11, 999)->CreateInfoPacket({}, {}, now)->typeId, ~uint64_t(0));
}

/// One chunk record as the file keeps it.
std::vector<uint8_t> ChunkRecord(uint64_t id, uint64_t typeId, uint64_t itemLength, uint64_t phaseCount,
                                 uint64_t stateLength, size_t cut = 0) {
    // The head takes 86 bytes: two ids, six doubles, three floats, the item id and its flags. Then
    // come item data, phases and state data, each behind its own 64-bit length or count, which
    // makes 110 bytes when all three are empty. Ten bytes of state data bring it to 120.
    std::vector<uint8_t> out;
    Network::ByteWriter w(out);
    w.Put(id).Put(typeId).Put(1.5).Put(4.0).Put(2.5).Put(0.0).Put(1.0).Put(0.0).Put(0.25f).Put(0.0f).Put(0.0f);
    w.Put(uint64_t(3)).Put(uint16_t(6)).Put(itemLength);
    // The length field keeps the number asked for, but at most 1048577 bytes follow it, so a case
    // can claim an enormous length without filling memory.
    out.resize(out.size() + size_t(std::min<uint64_t>(itemLength, 1048577)), 0xAB);
    Network::ByteWriter(out).Put(phaseCount);
    // At most four phase ids are written, whatever the count says; a larger count is a claim the
    // record does not back up.
    for (uint64_t i = 0; i < std::min<uint64_t>(phaseCount, 4); ++i)
        Network::ByteWriter(out).Put(uint64_t(100 + i));
    Network::ByteWriter(out).Put(stateLength);
    // Only the regular ten-byte length gets real content, heat 120 and lifted. Other lengths are
    // filled with zeros, as the length tests care about sizes alone.
    if (stateLength == Vehicle::kStateDataSize) {
        const std::vector<uint8_t> state = StateData(120, 1);
        out.insert(out.end(), state.begin(), state.end());
    } else {
        out.resize(out.size() + size_t(std::min<uint64_t>(stateLength, 1048577)));
    }
    // Cutting at the end makes a truncated record whose length fields still promise the full data.
    out.resize(out.size() - cut);
    return out;
}

// Reading a record and writing it back must give identical bytes, otherwise vehicles would drift
// with each save of their chunk. The owner, the location and the instance are not in the record:
// they come from the id range, the terrain and the caller.
TEST_F(Vehicles, ChunkRecordsRoundTrip) {
    const uint64_t id = Vehicle::kFirstWorldVehicleId + 40;
    std::vector<uint8_t> bytes = ChunkRecord(id, 2, 0, 0, Vehicle::kStateDataSize);
    ASSERT_EQ(bytes.size(), 120u);
    Network::CBuffer_t in(bytes);
    SharedPointer<Vehicle> read = Vehicle::ReadFromChunk(terrain, in, 9);
    ASSERT_TRUE(read);
    EXPECT_EQ(in.remaining, 0u);
    EXPECT_EQ(read->id, id);
    EXPECT_EQ(read->ownerId, Vehicle::kNoOwner);
    EXPECT_EQ(read->instanceId, 9u);
    EXPECT_EQ(read->state, uint32_t(Vehicle::OnTerrain));
    EXPECT_EQ(read->GetLocationKey(), TerrainGeometry::LocationOf(*terrain));
    EXPECT_EQ(read->GetTerrainPosition(), (VECTOR3<double>{1.5, 4.0, 2.5}));
    EXPECT_EQ(read->item.id, 3u);
    // The record has no count, so a vehicle read back stands for exactly one item.
    EXPECT_EQ(read->item.count, 1u);
    EXPECT_EQ(read->item.flags, 6u);
    EXPECT_EQ(read->heat, 120u);
    EXPECT_TRUE(read->lifted);
    EXPECT_EQ(Vehicle::GetVehicle(id), read);

    std::vector<uint8_t> written;
    {
        LOCK guard(read->GetMutex());
        read->heatTime = TIME::Now(); // less than a second passes: no cooling
        ASSERT_TRUE(read->WriteSideFileRecord(written));
    }
    EXPECT_EQ(written, bytes);

    Network::CBuffer_t again(bytes);
    EXPECT_EQ(Vehicle::ReadFromChunk(terrain, again, 9), read) << "the live vehicle, not a second one";

    // Taken off inside a ship: the record keeps where it took off.
    {
        LOCK guard(read->GetMutex());
        // This must come before the changes below, because it copies the ground position,
        // rotation, velocity and state data. Written later, the record still shows the place at
        // (1.5, 4.0, 2.5) and the lifted flag, not the values from inside the flight.
        read->SetExitPoints({ForcedMovement{}});
        read->position = UniversePositionHighPrecision_t::FromVECTOR3({50, 60, 70});
        read->rotation = {0, 3, 0};
        read->velocity = {9, 9, 9};
        read->lifted = false;
        written.clear();
        ASSERT_TRUE(read->WriteSideFileRecord(written));
    }
    EXPECT_EQ(written, bytes);
}

// There are three outcomes. A good record gives a vehicle. A damaged one gives none and leaves the
// input where it was, since its end can't be known. A well-formed record that may not become a
// vehicle gives none but is consumed, so that the records after it can still be read.
TEST_F(Vehicles, ChunkRecordLengthsAreCheckedBeforeUse) {
    const uint64_t id = Vehicle::kFirstWorldVehicleId + 50;
    struct Case { std::vector<uint8_t> bytes; bool read; bool consumed; const char* what; };
    // The limit itself is accepted and one more is refused, for item data and state data alike.
    // For the shortest case, 120 bytes less 30 leave 90, which ends inside the item length at
    // bytes 86 to 93.
    const uint64_t cap = Vehicle::kMaxChunkRecordLength;
    for (const Case& c : std::initializer_list<Case>{
             {ChunkRecord(id, 2, cap, 0, 0), true, true, "item data at the cap"},
             {ChunkRecord(id + 1, 2, cap + 1, 0, 0), false, false, "item data above the cap"},
             {ChunkRecord(id + 2, 2, 0, cap + 1, 0), false, false, "phases above the cap"},
             {ChunkRecord(id + 3, 2, 0, 3, 0), true, true, "three phases"},
             {ChunkRecord(id + 4, 2, 0, 1ull << 60, 0), false, false, "a phase count beyond the bytes"},
             {ChunkRecord(id + 5, 2, 0, 0, cap), true, true, "state data at the cap"},
             {ChunkRecord(id + 6, 2, 0, 0, cap + 1), false, false, "state data above the cap"},
             {ChunkRecord(id + 7, 2, 0, 0, 10, 1), false, false, "a short record"},
             {ChunkRecord(id + 8, 2, 0, 0, 10, 30), false, false, "a record shorter than its head"},
             {ChunkRecord(id + 9, 99, 0, 0, 10), false, true, "an unknown type"},
             {ChunkRecord(5, 2, 0, 0, 10), false, true, "a player vehicle's id"},
             {ChunkRecord(ChunkVehicle::kEndStoredId, 2, 0, 0, 10), false, true, "an id above the stored ones"}}) {
        Network::CBuffer_t in(c.bytes);
        SharedPointer<Vehicle> read = Vehicle::ReadFromChunk(terrain, in, 0);
        EXPECT_EQ(bool(read), c.read) << c.what;
        // After a refusal the number of remaining bytes is the full size again, even if the fault
        // showed up only at the last field.
        EXPECT_EQ(in.remaining, c.consumed ? 0u : c.bytes.size()) << c.what;
    }
    EXPECT_EQ(Vehicle::GetVehicle(id + 3)->phases, (PhaseSet_t{100, 101, 102}));
    SharedPointer<Vehicle> placed = Vehicle::CreateWorldVehicle(terrain, {0, 5, 0}, {}, VehicleType::GetVehicleType(1),
                                                                {}, {}, {});
    // The highest stored id in the world range was id + 9, whose record gave no vehicle because of
    // its unknown type. It still counts as taken, so the next one is id + 10. The player vehicle's
    // id and the one at kEndStoredId do not move the counter.
    EXPECT_EQ(placed->id, id + 10) << "a new world vehicle takes none of the ids read back";
}

/// Vehicles with a vehicle table in memory; the jobs the registry queues are run by the test
/// and dropped at the end.
class VehicleRegistry : public Vehicles {
protected:
    // The cast is unchecked, so this is for lists made up of AddToWorldJob only, such as the one
    // LoadVehiclesOfPlayer returns.
    static std::vector<uint64_t> IdsOf(const std::vector<SharedPointer<QueueJob>>& jobs) {
        std::vector<uint64_t> ids;
        for (const SharedPointer<QueueJob>& job : jobs)
            ids.push_back(static_cast<Vehicle::AddToWorldJob&>(*job).vehicle->id);
        return ids;
    }
    // Declared before the host that installs it, so the table is uninstalled before it is
    // destroyed. Both are gone when the base fixture's destructor stops the jobs and resets the
    // registry.
    MemoryVehicleTable table;
    ScopedHost<VehicleStoreHost> installed{table};
};

// A login builds the owner's vehicles (an unknown type too, a row with a world vehicle's id not)
// and queues each one's entry once; a later login leaves the loaded ones as they are and enters
// only a row that is new since.
TEST_F(VehicleRegistry, LoginEntersEachVehicleOnce) {
    // Of the five rows, owner 5 gets 3, 4 and 9: 8 belongs to owner 6, and the fourth row's id
    // lies in the world range.
    const SpaceLocationKey ground = TerrainGeometry::LocationOf(*terrain);
    table.Row(4, 5, 1, EVehicleState::OnTerrain, ground);
    table.Row(3, 5, 2, EVehicleState::FreeSpace, kFreeSpaceLocationKey);
    table.Row(9, 5, 777, EVehicleState::OnTerrain, ground);
    table.Row(Vehicle::kFirstWorldVehicleId + 1, 5, 1, EVehicleState::OnTerrain, ground);
    table.Row(8, 6, 1, EVehicleState::OnTerrain, ground);

    std::vector<SharedPointer<QueueJob>> jobs = Vehicle::LoadVehiclesOfPlayer(5);
    EXPECT_EQ(IdsOf(jobs), (std::vector<uint64_t>{3, 4, 9}));
    const SharedPointer<Vehicle> first = Vehicle::GetVehicle(4);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->ownerId, 5u);
    EXPECT_EQ(first->type, VehicleType::GetVehicleType(1));
    EXPECT_EQ(first->GetPosition(), (VECTOR3<double>{3, 6, 9}));
    ASSERT_TRUE(Vehicle::GetVehicle(9));
    EXPECT_FALSE(Vehicle::GetVehicle(9)->type) << "an unknown type still gives a vehicle";
    EXPECT_FALSE(Vehicle::GetVehicle(8)) << "another owner's vehicle";
    EXPECT_FALSE(Vehicle::GetVehicle(Vehicle::kFirstWorldVehicleId + 1));
    // Loading alone makes a vehicle known by id but not by location. Until its job has run, a
    // lookup by place does not find it.
    EXPECT_TRUE(Vehicle::GetVehiclesAt(ground).empty()) << "filed at its location by its job";

    // The one in free space enters its sector's cell (tests/universe/VehicleHostsTest.cpp).
    for (const SharedPointer<QueueJob>& job : jobs)
        if (static_cast<Vehicle::AddToWorldJob&>(*job).vehicle->state == Vehicle::OnTerrain) {
            EXPECT_TRUE(JobManager::RunOneWaitingRun(*job));
        }
    std::vector<uint64_t> filed;
    for (const SharedPointer<Vehicle>& vehicle : Vehicle::GetVehiclesAt(ground))
        filed.push_back(vehicle->id);
    // Vehicle 3 is missing because it is in free space and its job was not run.
    EXPECT_EQ(filed, (std::vector<uint64_t>{4, 9}));

    // Row 4 now claims another type and free space, as if the table had changed while the vehicle
    // was loaded. The live vehicle wins, since its state may be newer than the row.
    table.Row(4, 5, 2, EVehicleState::FreeSpace, kFreeSpaceLocationKey);
    table.Row(12, 5, 1, EVehicleState::OnTerrain, ground);
    jobs = Vehicle::LoadVehiclesOfPlayer(5);
    EXPECT_EQ(IdsOf(jobs), std::vector<uint64_t>{12});
    EXPECT_EQ(Vehicle::GetVehicle(4), first) << "a loaded vehicle is not replaced by its row";
    EXPECT_EQ(first->state, uint32_t(Vehicle::OnTerrain));
    // The count covers 3, 4, 9 and the new 12.
    EXPECT_EQ(Vehicle::GetVehiclesOfPlayer(5).size(), 4u);
}

// A save writes the vehicle's place and state data into its row; a shuttle that took off inside
// a ship writes where it stood before, one without exit points (a planet's) where it is now; a
// world vehicle writes nothing, not even a try.
TEST_F(VehicleRegistry, SavesWritePlayerVehiclesWithTheirGroundPlace) {
    table.Row(21, 5, 2, EVehicleState::OnTerrain, {{7, 7, 7}, 1});
    SharedPointer<Vehicle> shuttle = Make(21, 2, 5, StateData(0, 0));
    shuttle->heat = 30;
    shuttle->heatTime = TIME::Now() + TIME::FromSeconds(3600); // cools nothing while the test runs
    {
        LOCK hold(shuttle->GetMutex());
        // The order counts again: the ground copy is taken here, with the vehicle still unlifted
        // at (1, 2, 3). The flight's position, rotation, velocity and lifted flag set after it
        // must not reach the row.
        shuttle->SetExitPoints({ExitPointAt({1, 2, 3})});
        shuttle->lifted = true;
        shuttle->position = UniversePositionHighPrecision_t::FromVECTOR3({1, 40, 3});
        shuttle->rotation = {0, 2, 0};
        shuttle->velocity = {0, 5, 0};
    }
    ASSERT_TRUE(shuttle->Save());
    const Database::VehicleRecord_t& row = table.rows.at(21);
    EXPECT_EQ(row.position.ToHighPrecision().ToVECTOR3(), (VECTOR3<double>{1, 2, 3}));
    EXPECT_EQ(row.orientation, (VECTOR3<double>{0, 0.5, 0}));
    EXPECT_EQ(row.motion, (VECTOR3<float>{0, 0, 0}));
    EXPECT_EQ(row.location, (SpaceLocationKey{{7, 7, 7}, 1}));
    EXPECT_EQ(row.stateBlob, StateData(30, 0)) << "not lifted where it stood";

    {
        LOCK hold(shuttle->GetMutex());
        // With no exit points there is no ground copy to prefer, so the same vehicle now saves its
        // current place, its velocity and flag 1.
        shuttle->exitPoints.clear();
    }
    ASSERT_TRUE(shuttle->Save());
    EXPECT_EQ(table.rows.at(21).position.ToHighPrecision().ToVECTOR3(), (VECTOR3<double>{1, 40, 3}));
    EXPECT_EQ(table.rows.at(21).motion, (VECTOR3<float>{0, 5, 0}));
    EXPECT_EQ(table.rows.at(21).stateBlob, StateData(30, 1));

    EXPECT_FALSE(Make(22, 1)->Save()) << "no row";
    // Taken after the save that found no row, so the comparison at the end covers only the two
    // world-range vehicles.
    const int saves = table.saves;
    SharedPointer<Vehicle> placed = Vehicle::CreateWorldVehicle(terrain, {1, 5, 1}, {}, VehicleType::GetVehicleType(1),
                                                                {0, 0, 0}, {}, {});
    EXPECT_FALSE(placed->Save());
    // This vehicle has an ordinary owner, 5, but an id high in the world range: the id decides
    // that it is not saved, not the owner.
    EXPECT_FALSE(Make(~uint64_t(0) - 3, 1)->Save());
    EXPECT_EQ(table.saves, saves);
}

// A player vehicle may be moved anywhere; a world vehicle only within the kind of place it is in
// (its own terrain, near an object, free space). A refusal changes nothing and queues nothing.
TEST_F(Vehicles, SettersKeepWorldVehiclesInTheirKindOfPlace) {
    SharedPointer<Terrain> other = TestGround(data.Path("other") + "/", {{1, 2, 3}, 4}).Handle();
    enum Move { OwnTerrain, OtherTerrain, NearObject, InSpace };
    struct Case { bool world; uint32_t state; Move move; bool allowed; };
    const uint64_t worldId = Vehicle::kFirstWorldVehicleId + 5;
    for (const Case& c : std::initializer_list<Case>{
             {true, Vehicle::OnTerrain, OwnTerrain, true},        {true, Vehicle::OnTerrain, OtherTerrain, false},
             {true, Vehicle::OnTerrain, NearObject, false},       {true, Vehicle::OnTerrain, InSpace, false},
             {true, Vehicle::NearSpaceObject, NearObject, true},  {true, Vehicle::NearSpaceObject, OwnTerrain, false},
             {true, Vehicle::NearSpaceObject, InSpace, false},    {true, Vehicle::FreeSpace, InSpace, true},
             {true, Vehicle::FreeSpace, NearObject, false},       {false, Vehicle::OnTerrain, OtherTerrain, true},
             {false, Vehicle::OnTerrain, NearObject, true},       {false, Vehicle::FreeSpace, OwnTerrain, true},
             {false, Vehicle::NearSpaceObject, InSpace, true}}) {
        // A fresh vehicle for each case, so that a refused move can be compared with the untouched
        // start. It lies at sector (7, 7, 7), index 1; the near-object move goes to that same
        // location, and the own-terrain case needs the fixture's ground to lie there too.
        SharedPointer<Vehicle> vehicle = Make(c.world ? worldId : 40, 1, c.world ? Vehicle::kNoOwner : 5, {}, c.state);
        const UniversePositionHighPrecision_t to = UniversePositionHighPrecision_t::FromVECTOR3({9, 9, 9});
        // Empty at the start of each case, so a job found afterwards was made by this move and an
        // empty one proves that a refusal queued nothing.
        SharedPointer<QueueJob> job;
        bool moved = false;
        // The setters are called with the vehicle's lock held, as they change position, state and
        // location together.
        LOCK hold(vehicle->GetMutex());
        switch (c.move) {
        case OwnTerrain: moved = Vehicle::SetPositionOnTerrain(vehicle, terrain, {9, 9, 9}, 0, {}, &job); break;
        case OtherTerrain: moved = Vehicle::SetPositionOnTerrain(vehicle, other, {9, 9, 9}, 0, {}, &job); break;
        case NearObject: moved = Vehicle::SetPosition(vehicle, to, {7, 7, 7}, 1, &job); break;
        case InSpace: moved = Vehicle::SetPositionInSpace(vehicle, to, &job); break;
        }
        const std::string what = std::to_string(c.world) + " " + std::to_string(c.state) + " " + std::to_string(c.move);
        EXPECT_EQ(moved, c.allowed) << what;
        EXPECT_EQ(bool(job), c.allowed) << what;
        const VECTOR3<double> wantPosition = c.allowed ? VECTOR3<double>{9, 9, 9} : VECTOR3<double>{1, 2, 3};
        const uint32_t movedState = c.move == NearObject ? Vehicle::NearSpaceObject
                                    : c.move == InSpace  ? Vehicle::FreeSpace
                                                         : Vehicle::OnTerrain;
        EXPECT_EQ(vehicle->GetPosition(), wantPosition) << what;
        EXPECT_EQ(vehicle->state, c.allowed ? movedState : c.state) << what;
    }
}

// A player vehicle moved within its terrain keeps its entry at the terrain's location; moved to
// another terrain the entry moves along; into space it leaves the map, keeps its rotation and
// takes the free-space key. The job carries the place from before each change.
TEST_F(Vehicles, PlayerVehicleMovesKeepTheLocationsMapTrue) {
    SharedPointer<Terrain> other = TestGround(data.Path("other") + "/", {{1, 2, 3}, 4}).Handle();
    // Registering makes the vehicle known by id only; its entry in the locations map is made
    // separately below, before the moves that have to keep it in step.
    SharedPointer<Vehicle> vehicle = Vehicle::RegisterVehicle(Make(41, 1));
    auto filedAt = [](const SharedPointer<Terrain>& at) {
        return Vehicle::GetVehiclesAt(TerrainGeometry::LocationOf(*at)).size();
    };
    LOCK hold(vehicle->GetMutex());
    const SpaceLocationKey& here = TerrainGeometry::LocationOf(*terrain);
    vehicle->RegisterAtLocation(Vehicle::OnTerrain, here.x, here.y);
    SharedPointer<QueueJob> job;
    ASSERT_TRUE(Vehicle::SetPositionOnTerrain(vehicle, terrain, {4, 5, 6}, 3, {0, 1, 0}, &job));
    EXPECT_EQ(filedAt(terrain), 1u);
    EXPECT_EQ(vehicle->instanceId, 3u);
    EXPECT_EQ(vehicle->rotation, (VECTOR3<double>{0, 1, 0}));

    ASSERT_TRUE(Vehicle::SetPositionOnTerrain(vehicle, other, {7, 8, 9}, 0, {0, 2, 0}, &job));
    EXPECT_EQ(filedAt(terrain), 0u);
    EXPECT_EQ(filedAt(other), 1u);
    // The reference points into the object held by job, which the next move replaces, so it is
    // read before that. It shows the place the first move left, (4, 5, 6) in instance 3, so the
    // old surroundings can still be told.
    const auto& toOther = static_cast<const Vehicle::SendPositionJob&>(*job);
    EXPECT_EQ(toOther.oldPosition.ToVECTOR3(), (VECTOR3<double>{4, 5, 6}));
    EXPECT_EQ((SpaceLocationKey{toOther.oldLocationSector, toOther.oldLocationIndex}),
              TerrainGeometry::LocationOf(*terrain));
    EXPECT_EQ(toOther.oldInstanceId, 3u);

    const UniversePositionHighPrecision_t far = UniversePositionHighPrecision_t::FromVECTOR3({1e6, 0, 0});
    ASSERT_TRUE(Vehicle::SetPositionInSpace(vehicle, far, &job));
    EXPECT_EQ(filedAt(other), 0u);
    // The move into space takes no rotation, so the one from the last terrain move stays.
    EXPECT_EQ(vehicle->rotation, (VECTOR3<double>{0, 2, 0}));
    EXPECT_EQ(vehicle->GetLocationKey(), kFreeSpaceLocationKey);
    EXPECT_EQ(vehicle->locationIndex, ~uint64_t(0));
    EXPECT_EQ(static_cast<const Vehicle::SendPositionJob&>(*job).oldState, uint32_t(Vehicle::OnTerrain));

    // The old state in this job is FreeSpace, left by the move before; the job therefore describes
    // one step, not the way from the start.
    ASSERT_TRUE(Vehicle::SetPosition(vehicle, far, {1, 1, 1}, 2, &job));
    EXPECT_EQ(vehicle->GetLocationKey(), (SpaceLocationKey{{1, 1, 1}, 2}));
    EXPECT_EQ(vehicle->state, uint32_t(Vehicle::NearSpaceObject));
    EXPECT_EQ(static_cast<const Vehicle::SendPositionJob&>(*job).oldState, uint32_t(Vehicle::FreeSpace));
}

// The position packet follows the vehicle's state, each with the next sequence number.
TEST_F(Vehicles, PositionPacketsByState) {
    // The vehicle is not registered and the fields are set by hand, since only the step from
    // fields to packet is tested. A sequence of 7 beforehand means the first packet carries 8 and
    // the second 9, although they are of different kinds.
    SharedPointer<Vehicle> vehicle = Make(30, 1);
    LOCK hold(vehicle->GetMutex());
    vehicle->positionSequence = 7;
    vehicle->instanceId = 4;
    vehicle->velocity = {1, 2, 3};
    vehicle->verticalSpeed = 0.5f;
    vehicle->carriedSpeed = 0.25f;
    SharedPointer<NetworkPacket> onTerrain = vehicle->CreatePositionPacket();
    // The packet's type is asserted before the cast, which is unchecked and would read the wrong
    // fields from another packet class.
    ASSERT_EQ(onTerrain->header.type, NetworkPacketCharacterPositionEx::kType);
    const auto& terrainPacket = static_cast<const NetworkPacketCharacterPositionEx&>(*onTerrain);
    EXPECT_EQ(terrainPacket.sector, (VECTOR3<int64_t>{7, 7, 7}));
    EXPECT_EQ(terrainPacket.spaceObjectId, 1u);
    EXPECT_EQ(terrainPacket.instanceId, 4u);
    EXPECT_EQ(terrainPacket.elementCount, 1u);
    EXPECT_EQ(terrainPacket.element.characterId, 30u);
    EXPECT_EQ(terrainPacket.element.position, (VECTOR3<double>{1, 2, 3}));
    EXPECT_EQ(terrainPacket.element.rotation, (VECTOR3<float>{0, 0.5f, 0}));
    EXPECT_EQ(terrainPacket.element.movementFlags, 0x405);
    EXPECT_EQ(terrainPacket.element.positionSequence, 8u);
    EXPECT_EQ(terrainPacket.element.movementDelta, (VECTOR3<float>{1, 2, 3}));
    EXPECT_EQ(terrainPacket.element.movementValue1, 0.5f);
    EXPECT_EQ(terrainPacket.element.movementValue2, 0.25f);

    // State and location key are changed together, as a move into space would do, because the
    // packet takes its kind from the one and its sector and index from the other.
    vehicle->state = Vehicle::FreeSpace;
    vehicle->locationSector = kFreeSpaceLocationKey.x;
    vehicle->locationIndex = kFreeSpaceLocationKey.y;
    SharedPointer<NetworkPacket> inSpace = vehicle->CreatePositionPacket();
    ASSERT_EQ(inSpace->header.type, NetworkPacketCharacterUniversePositionEx::kType);
    const auto& spacePacket = static_cast<const NetworkPacketCharacterUniversePositionEx&>(*inSpace);
    EXPECT_EQ(spacePacket.sector, kFreeSpaceLocationKey.x);
    EXPECT_EQ(spacePacket.value64, kFreeSpaceLocationKey.y);
    EXPECT_EQ(spacePacket.characterId, 30u);
    EXPECT_EQ(spacePacket.vectors[0], (VECTOR3<float>{0, 0.5f, 0}));
    EXPECT_EQ(spacePacket.vectors[2], (VECTOR3<float>{1, 2, 3}));
    EXPECT_EQ(spacePacket.value16, 4);
    EXPECT_EQ(spacePacket.value32, 9u) << "sequences n + 1, n + 2";
}

} // namespace
