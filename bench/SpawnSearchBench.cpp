// TerrainSpawnSearch::FindSpawnPosition for a 2 x 4 x 2-cell box on loaded chunks of the physics test
// terrain: a request standing on open ground (the direct collision test alone), one floating
// above open ground (the first radius of the area search), and one on blocked ground, where a
// burning layer over the whole floor refuses every place, so the search walks every radius up
// to 115 units (25 loaded chunks) before it returns the requested position.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>

#include "core/Host.h"
#include "items/ItemDefinitions.h"
#include "physics/Physics.h"
#include "game/quests/QuestInstall.h"
#include "physics/PhysicsSpawnPointTest.h"
#include "terrain/TerrainGeneration.h"
#include "terrain/TerrainSpawnSearch.h"
#include "tests/physics/TestTerrain.h"
#include "tests/support/SubsystemHosts.h"
#include "tests/support/TerrainStandIns.h"
#include "world/players/PlayerHandle.h"

namespace spawn_search_bench {

namespace {

// The terrain program's stand-ins, with the sample items (whose liquid 2 burns).
const TerrainProgramHosts hosts;
const SubsystemHosts<InstallQuests> quests;
Physics::PhysicsSpawnPointTest spawnTest;
const ScopedHost<SpawnPointTestHost> spawnTestHost(spawnTest);

[[maybe_unused]] const bool itemsLoaded = [] {
    ItemManager::Initialize1(std::string(TESSAROTH_SOURCE_DIR) + "/data/");
    ItemManager::FinishInitialization();
    return true;
}();

using Vec = VECTOR3<double>;

/// The physics test terrain with, where `burning`, a layer of burning liquid right on the floor.
class SpawnBenchTerrain final : public PhysicsTestTerrain {
public:
    explicit SpawnBenchTerrain(bool burning) : PhysicsTestTerrain("spawn-bench-terrain/"), burning(burning) {}
    bool GenerateFullChunk(QueueThreadMemory_t& memory, GenerationWorkspace_t& workspace, FullChunk_t& buffer,
                           const Cell_t& origin, ChunkContainer_t& chunk, uint64_t copyIndex, bool hint) override {
        const bool content = PhysicsTestTerrain::GenerateFullChunk(memory, workspace, buffer, origin, chunk, copyIndex, hint);
        if (burning && origin.y == 0)
            for (size_t x = 0; x < 128; ++x)
                for (size_t z = 0; z < 128; ++z)
                    buffer.cells[x * 16384 + size_t(kFloorCells) * 128 + z] = 0x400001E2;
        return content;
    }
    const bool burning;
};

Terrain::SpawnLocation_t Find(Terrain& terrain, const Vec& position, uint16_t flags) {
    return TerrainSpawnSearch::FindSpawnPosition(terrain, position, 0.5, 0, {position.x, position.z}, flags, {},
                                                 TIME(), {}, Terrain::kOpenWorld, {}, 0, {2, 4, 2}, {0.5, 1, 0.5},
                                                 {0.25, 0.25, 0.25}, {0, 0.75, 0});
}

void BM_FindSpawnPosition_OpenGround(benchmark::State& state) {
    SpawnBenchTerrain terrain(false);
    terrain.Load(64, 64);
    // Standing on the floor: the direct test; 2 units above it: the first radius' nine places.
    const Vec position{32, state.range(0) ? 6.0 : 4.0, 32};
    Terrain::SpawnLocation_t found;
    for (auto _ : state) {
        found = Find(terrain, position, 0);
        benchmark::DoNotOptimize(found);
    }
    state.counters["y"] = found.Position.y;
}
BENCHMARK(BM_FindSpawnPosition_OpenGround)->ArgName("floating")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void BM_FindSpawnPosition_BlockedGround(benchmark::State& state) {
    SpawnBenchTerrain terrain(true);
    // Every chunk of the widest radius around (32, 32), loaded before the clock runs.
    for (int64_t x = -256; x <= 256; x += 128)
        for (int64_t z = -256; z <= 256; z += 128)
            terrain.Load(x, z);
    const Vec position{32, 6, 32};
    Terrain::SpawnLocation_t found;
    for (auto _ : state) {
        found = Find(terrain, position, SpawnSearchFlags::AvoidHazards);
        benchmark::DoNotOptimize(found);
    }
    state.counters["chunks"] = double(terrain.chunks.size());
    state.counters["fallback"] = found.Position == position ? 1 : 0;
}
BENCHMARK(BM_FindSpawnPosition_BlockedGround)->Unit(benchmark::kMillisecond);

} // namespace

} // namespace spawn_search_bench
