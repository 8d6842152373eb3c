// Vehicles: 1,000 world vehicles' chunk records written and read back (the live vehicles found
// in the registry, as a chunk reload finds them, and fresh ones), one info packet with four
// riders built and serialised, and the tick of 1,000 resting vehicles beside the bare movement
// steps of the same boxes (the floor any tick pays).
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "core/NetworkBuffer.h"
#include "game/quests/QuestInstall.h"
#include "items/ItemDefinitions.h"
#include "net/packets/CharacterInfoPackets.h"
#include "physics/BlockShapes.h"
#include "physics/Physics.h"
#include "terrain/TerrainRecords.h"
#include "tests/terrain/support/TestTerrains.h"
#include "tests/support/SubsystemHosts.h"
#include "tests/support/TerrainStandIns.h"
#include "tests/support/TempFolder.h"
#include "universe/Vehicle.h"
#include "universe/VehicleType.h"
#include "world/players/PlayerHandle.h"
#include "world/players/PlayerTerrainHost.h"

namespace vehicle_bench {

namespace {

// Also the number of records in the read benchmarks' buffer and of items counted per pass, so
// building, reading and reported rate stay in step.
constexpr int kVehicles = 1000;

/// A data folder with one vehicle type (id 1) and no model; removed with the object.
struct VehicleDataFolder {
    TempFolder folder{"tessaroth-vehicle-bench-"};
    // The file has to be in the folder before Initialize is given its path, and that path ends in
    // a slash because Dir() is turned into a plain string here. The four seat elements are the
    // seats 0 to 3 that the info packet benchmark fills.
    VehicleDataFolder() {
        folder.Put("vehicles.xml", "<vehicles><vehicle ID=\"1\"><seat/><seat/><seat/><seat/></vehicle></vehicles>");
        VehicleType::Initialize(folder.Dir().string() + "/");
    }
    // The destructor body runs before members are destroyed, so the types are cleared while the
    // folder still exists.
    ~VehicleDataFolder() { VehicleType::ClearForTests(); }
};

// Needs a live VehicleDataFolder, since type 1 is looked up for each vehicle. Positions differ by
// index: vehicle 40 stands at x 40, y 40, z 9 (40 % 31). Each carries an item with 12 bytes of
// data, so the records written from these vehicles include more than bare defaults.
std::vector<SharedPointer<Vehicle>> MakeVehicles(const SharedPointer<Terrain>& terrain) {
    std::vector<SharedPointer<Vehicle>> vehicles;
    for (int i = 0; i < kVehicles; ++i)
        vehicles.push_back(Vehicle::CreateWorldVehicle(terrain, {double(i), 40, double(i % 31)}, {0, 0.5, 0},
                                                       VehicleType::GetVehicleType(1), {0, 0, 0}, {},
                                                       InventoryItem_t(77, std::vector<uint8_t>(12, 3), 0, 1, {})));
    return vehicles;
}

void BM_WriteChunkRecords(benchmark::State& state) {
    VehicleDataFolder data;
    SharedPointer<Terrain> terrain = TestGround("vehicle-bench-terrain/").Handle();
    const std::vector<SharedPointer<Vehicle>> vehicles = MakeVehicles(terrain);
    std::vector<uint8_t> out;
    for (auto _ : state) {
        // clear() keeps the capacity, so after the first pass the vector no longer has to grow and
        // the timing is that of writing the records, not of reallocating.
        out.clear();
        for (const SharedPointer<Vehicle>& vehicle : vehicles) {
            // Taken per vehicle and released before the next one, so the measured time includes
            // 1,000 lock and unlock pairs.
            LOCK guard(vehicle->GetMutex());
            vehicle->WriteSideFileRecord(out);
        }
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations() * kVehicles);
    // The registry outlives this function; without the reset the next benchmark would start with
    // these vehicles still in it.
    Vehicle::ResetRegistryForTests();
}
BENCHMARK(BM_WriteChunkRecords);

/// Reads the records of 1,000 vehicles; `live` keeps them registered (a chunk reloaded while its
/// vehicles live), otherwise each pass builds and registers them anew.
void ReadChunkRecords(benchmark::State& state, bool live) {
    VehicleDataFolder data;
    SharedPointer<Terrain> terrain = TestGround("vehicle-bench-terrain/").Handle();
    std::vector<uint8_t> records;
    {
        // These handles end with the block, so during the timed loop this function itself holds
        // none of the vehicles.
        const std::vector<SharedPointer<Vehicle>> vehicles = MakeVehicles(terrain);
        for (const SharedPointer<Vehicle>& vehicle : vehicles) {
            LOCK guard(vehicle->GetMutex());
            vehicle->WriteSideFileRecord(records);
        }
        if (!live)
            Vehicle::ResetRegistryForTests();
    }
    for (auto _ : state) {
        // From the second pass on, the registry holds what the previous pass built. Dropping it
        // first makes every pass build new vehicles, and the pause keeps that teardown out of the
        // timing.
        if (!live) {
            state.PauseTiming();
            Vehicle::ResetRegistryForTests();
            state.ResumeTiming();
        }
        // A fresh buffer starts each pass at the first record. The records lie back to back in one
        // vector, so each read has to end exactly where the next record begins, and the loop must
        // run as often as records were written.
        Network::CBuffer_t in(records);
        for (int i = 0; i < kVehicles; ++i)
            benchmark::DoNotOptimize(Vehicle::ReadFromChunk(terrain, in, TerrainRecords::kOpenWorld));
    }
    state.SetItemsProcessed(state.iterations() * kVehicles);
    Vehicle::ResetRegistryForTests();
}
void BM_ReadChunkRecordsOfLiveVehicles(benchmark::State& state) { ReadChunkRecords(state, true); }
void BM_ReadChunkRecordsOfNewVehicles(benchmark::State& state) { ReadChunkRecords(state, false); }
BENCHMARK(BM_ReadChunkRecordsOfLiveVehicles);
BENCHMARK(BM_ReadChunkRecordsOfNewVehicles);

void BM_InfoPacketWithFourRiders(benchmark::State& state) {
    VehicleDataFolder data;
    SharedPointer<Terrain> terrain = TestGround("vehicle-bench-terrain/").Handle();
    std::vector<SharedPointer<Vehicle>> riders = MakeVehicles(terrain); // any characters will do
    // The last vehicle, index 999, carries those with index 0 to 3, so it is never its own rider.
    SharedPointer<Vehicle> vehicle = riders.back();
    for (uint8_t seat = 0; seat < 4; ++seat)
        vehicle->riders[seat] = riders[seat];
    const TIME now = TIME::Now();
    for (auto _ : state) {
        // Held until the end of the pass, so it covers both building the packet and serialising
        // it.
        LOCK guard(vehicle->GetMutex());
        SharedPointer<NetworkPacketVehicleInfo> packet = vehicle->CreateInfoPacket({}, {}, now);
        benchmark::DoNotOptimize(packet->GetSerializedBuffer(true, false).size);
    }
    // Empties the seats so that the vehicle no longer refers to its riders when the registry is
    // reset.
    vehicle->riders.clear();
    Vehicle::ResetRegistryForTests();
}
BENCHMARK(BM_InfoPacketWithFourRiders);

/// What a movement step reads: the sample items (block shapes, ground types) once, the terrain
/// program's hosts, and every model seen as placed.
struct MovementHosts {
    TerrainProgramHosts hosts;
    // Declared before playerHost, which is constructed from it; members are destroyed in reverse
    // order, so the host registration ends before the object it refers to.
    PlayerTerrainHost players;
    ScopedHost<TerrainPlayerHost> playerHost{players};
    SubsystemHosts<InstallQuests> quests; // every model is seen as placed
    MovementHosts() {
        // A function-level static is initialised once per process, so the second movement
        // benchmark to build a MovementHosts skips loading the items.
        static const bool loaded = [] {
            ItemManager::Initialize1(std::string(TESSAROTH_SOURCE_DIR) + "/data/");
            ItemManager::FinishInitialization();
            return true;
        }();
        (void)loaded;
    }
};

/// 1,000 vehicles resting on the floor of the loaded chunk at the origin, 32 to a row.
std::vector<SharedPointer<Vehicle>> RestingVehicles(const SharedPointer<Terrain>& terrain) {
    std::vector<SharedPointer<Vehicle>> vehicles;
    for (int i = 0; i < kVehicles; ++i) {
        // i / 32 is an integer division and gives the row: vehicle 33 stands at x 2, z 2, and the
        // last, 999, at x 8, z 32.
        vehicles.push_back(Vehicle::CreateWorldVehicle(terrain, {1.0 + i % 32, TestGround::kFloorTop, 1.0 + i / 32},
                                                       {}, VehicleType::GetVehicleType(1), {}, {}, {}));
        // Set by hand so that the first tick already sees a resting vehicle, not one that has yet
        // to land.
        vehicles.back()->physicsState.onGround = true;
    }
    return vehicles;
}

void BM_DoTickOf1000RestingVehicles(benchmark::State& state) {
    MovementHosts hosts;
    VehicleDataFolder data;
    TestGround ground("vehicle-bench-terrain/");
    ground.Load(0, 0);
    const SharedPointer<Terrain> terrain = ground.Handle();
    const std::vector<SharedPointer<Vehicle>> vehicles = RestingVehicles(terrain);
    for (auto _ : state) {
        // One time for the whole pass, so all vehicles are ticked for the same moment and the
        // clock is read once, not 1,000 times.
        const TIME now = TIME::Now();
        for (const SharedPointer<Vehicle>& vehicle : vehicles)
            Vehicle::DoTick(vehicle, *terrain, now);
    }
    state.SetItemsProcessed(state.iterations() * kVehicles);
    Vehicle::ResetRegistryForTests();
}
BENCHMARK(BM_DoTickOf1000RestingVehicles);

void BM_BareMoveOf1000RestingBoxes(benchmark::State& state) {
    MovementHosts hosts;
    VehicleDataFolder data;
    TestGround ground("vehicle-bench-terrain/");
    ground.Load(0, 0);
    const SharedPointer<Terrain> terrain = ground.Handle();
    const VECTOR3<double> half{0.5, 0.5, 0.5};
    std::vector<VECTOR3<double>> centres;
    std::vector<Physics::Carried_t> carried(kVehicles);
    for (int i = 0; i < kVehicles; ++i) {
        // The same grid as RestingVehicles, but a box is given by its centre: with a half height
        // of 0.5 it is raised by that much, so its underside lies on the floor top.
        centres.push_back({1.0 + i % 32, TestGround::kFloorTop + half.y, 1.0 + i / 32});
        // Matches the onGround flag the resting vehicles start with, so both benchmarks begin from
        // the same state.
        carried[size_t(i)].contact.onGround = true;
    }
    const SharedPointer<Player_t> noPlayer;
    const TerrainRecords::PhaseSet_t phases;
    // Ignores its argument and answers with the same pair every time, so no lookup adds to the
    // cost of the bare step.
    auto rule = [](uint64_t) { return std::pair{40.0, 0.0}; };
    for (auto _ : state) {
        const TIME now = TIME::Now();
        // Each result replaces the box's centre, so a pass continues from where the last one left
        // the boxes. The step is a fixed 0.05 however quickly passes follow each other; with no
        // intent and gravity -10, that is a speed change of -0.5 per step for the floor to stop.
        for (int i = 0; i < kVehicles; ++i)
            centres[size_t(i)] = Physics::Move<CollisionEntry>(
                {.terrain = terrain.get(), .shapes = Physics::CollectBlockShapes, .player = noPlayer, .time = now,
                 .phases = phases, .instanceId = TerrainRecords::kOpenWorld},
                {.box = {centres[size_t(i)], half}, .probeHalfExtents = {0.5, 0.25, 0.5}, .probeOffset = {0, 0, 0}},
                {.intent = {0, 0, 0}, .timeStep = 0.05, .mediumRule = rule, .gravity = -10.0}, carried[size_t(i)]);
    }
    state.SetItemsProcessed(state.iterations() * kVehicles);
    Vehicle::ResetRegistryForTests();
}
BENCHMARK(BM_BareMoveOf1000RestingBoxes);

} // namespace

} // namespace vehicle_bench
