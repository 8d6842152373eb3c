// Vehicles: 1,000 world vehicles' chunk records written and read back (the live vehicles found
// in the registry, as a chunk reload finds them, and fresh ones), and one info packet with four
// riders built and serialised.
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "core/NetworkBuffer.h"
#include "net/packets/CharacterInfoPackets.h"
#include "tests/physics/TestTerrain.h"
#include "tests/support/TempFolder.h"
#include "universe/Vehicle.h"
#include "universe/VehicleType.h"

namespace {

constexpr int kVehicles = 1000;

/// A data folder with one vehicle type (id 1) and no model; removed with the object.
struct VehicleDataFolder {
    TempFolder folder{"tessaroth-vehicle-bench-"};
    VehicleDataFolder() {
        folder.Put("vehicles.xml", "<vehicles><vehicle ID=\"1\"><seat/><seat/><seat/><seat/></vehicle></vehicles>");
        VehicleType::Initialize(folder.Dir().string() + "/");
    }
    ~VehicleDataFolder() { VehicleType::ClearForTests(); }
};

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
    SharedPointer<Terrain> terrain(new PhysicsTestTerrain("vehicle-bench-terrain/"));
    const std::vector<SharedPointer<Vehicle>> vehicles = MakeVehicles(terrain);
    std::vector<uint8_t> out;
    for (auto _ : state) {
        out.clear();
        for (const SharedPointer<Vehicle>& vehicle : vehicles) {
            LOCK guard(vehicle->GetMutex());
            vehicle->WriteSideFileRecord(out);
        }
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations() * kVehicles);
    Vehicle::ResetRegistryForTests();
}
BENCHMARK(BM_WriteChunkRecords);

/// Reads the records of 1,000 vehicles; `live` keeps them registered (a chunk reloaded while its
/// vehicles live), otherwise each pass builds and registers them anew.
void ReadChunkRecords(benchmark::State& state, bool live) {
    VehicleDataFolder data;
    SharedPointer<Terrain> terrain(new PhysicsTestTerrain("vehicle-bench-terrain/"));
    std::vector<uint8_t> records;
    {
        const std::vector<SharedPointer<Vehicle>> vehicles = MakeVehicles(terrain);
        for (const SharedPointer<Vehicle>& vehicle : vehicles) {
            LOCK guard(vehicle->GetMutex());
            vehicle->WriteSideFileRecord(records);
        }
        if (!live)
            Vehicle::ResetRegistryForTests();
    }
    for (auto _ : state) {
        if (!live) {
            state.PauseTiming();
            Vehicle::ResetRegistryForTests();
            state.ResumeTiming();
        }
        Network::CBuffer_t in(records);
        for (int i = 0; i < kVehicles; ++i)
            benchmark::DoNotOptimize(Vehicle::ReadFromChunk(terrain, in, Terrain::kOpenWorld));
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
    SharedPointer<Terrain> terrain(new PhysicsTestTerrain("vehicle-bench-terrain/"));
    std::vector<SharedPointer<Vehicle>> riders = MakeVehicles(terrain); // any characters will do
    SharedPointer<Vehicle> vehicle = riders.back();
    for (uint8_t seat = 0; seat < 4; ++seat)
        vehicle->riders[seat] = riders[seat];
    const TIME now = TIME::Now();
    for (auto _ : state) {
        LOCK guard(vehicle->GetMutex());
        SharedPointer<NetworkPacketVehicleInfo> packet = vehicle->CreateInfoPacket({}, {}, now);
        benchmark::DoNotOptimize(packet->GetSerializedBuffer(true, false).size);
    }
    vehicle->riders.clear();
    Vehicle::ResetRegistryForTests();
}
BENCHMARK(BM_InfoPacketWithFourRiders);

} // namespace
