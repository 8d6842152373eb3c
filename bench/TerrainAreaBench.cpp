// The characters near a point: 100 players holding the 3 x 3 chunks around it (each found
// once however many of the walked chunks it holds) and 100 NPCs spread over them; and a
// terrain effect added to a chunk and shown to its 100 viewers.
#include <benchmark/benchmark.h>

#include "terrain/TerrainArea.h"
#include "terrain/TerrainChunk.h"
#include "terrain/TerrainChunkAccess.h"
#include "tests/support/CoreTestHosts.h"
#include "tests/support/RecordingTerrainPlayers.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TerrainStandIns.h"
#include "tests/terrain/FakeChunkNpc.h"
#include "tests/terrain/support/TestTerrains.h"
#include "tests/world/players/support/TestPlayers.h"
#include "world/players/PlayerHandle.h"

namespace terrain_area_bench {

namespace {

const CoreTestHosts coreHosts;
const TerrainStandIns standIns;

void BM_PlayersAndNpcsInRadius(benchmark::State& state) {
    RecordingTerrainPlayers host;
    TempFolder folder;
    const SharedPointer<Terrain> terrain = MakeFlatTerrain(true, 0, folder.Path(""));
    std::vector<SharedPointer<Player_t>> players;
    for (int i = 0; i < 100; ++i) {
        players.push_back(MakeTestPlayer());
        SetTestPosition(*players.back(), {double(i % 10) * 12, 50, double(i / 10) * 12});
    }
    for (int64_t x = -64; x <= 64; x += 64)
        for (int64_t z = -64; z <= 64; z += 64) {
            TerrainRecords::ChunkContainer_t* chunk = TerrainChunkAccess::GetChunk(*terrain, {x, z}, {.load = true});
            LOCK guard(chunk->GetEntityMutex());
            for (const SharedPointer<Player_t>& p : players)
                chunk->terrainReceivers.emplace(WeakPointer<Player_t>(p).OwnerKey(), WeakPointer<Player_t>(p));
            for (uint64_t n = 0; n < 11; ++n) {
                const uint64_t id = uint64_t(((x + 64) / 64) * 3 + (z + 64) / 64) * 100 + n;
                chunk->npcs[id] = SharedPointer<ChunkNpc>(
                    new FakeChunkNpc(id, {double(x) + double(n) * 5, 50, double(z) + double(n) * 5}));
            }
        }
    std::vector<TerrainArea::AreaCharacter_t> found;
    std::vector<SharedMutex*> locks;
    for (auto _ : state) {
        found.clear();
        locks.clear();
        TerrainArea::GetPlayersAndNPCsInRadius(*terrain, {32, 50, 32}, 64, {}, &found, &locks,
                                               TerrainRecords::kOpenWorld);
        benchmark::DoNotOptimize(found.data());
    }
    state.counters["found"] = double(found.size());
    state.counters["locks"] = double(locks.size());
}
BENCHMARK(BM_PlayersAndNpcsInRadius)->Unit(benchmark::kMicrosecond);

// An effect whose type asks for acknowledgement, so that every viewer records it. Each
// iteration adds an effect and then takes it out of the chunk and the registry again (one id
// throughout, so that the viewers' records are replaced, not piled up).
struct AcknowledgedEffect final : TerrainEffect {
    using TerrainEffect::TerrainEffect;
    VECTOR3<double> GetPosition() const override { return {10, 50, 10}; }
    bool AsksForAcknowledgement() const override { return true; }
};

void BM_AddEffectShownToHundredViewers(benchmark::State& state) {
    RecordingTerrainPlayers host;
    TempFolder folder;
    const SharedPointer<Terrain> terrain = MakeFlatTerrain(true, 0, folder.Path(""));
    TerrainRecords::ChunkContainer_t* chunk =
        TerrainChunkAccess::GetChunk(*terrain, {0, 0}, {.load = true, .requireComplete = true});
    std::vector<SharedPointer<Player_t>> viewers;
    for (int i = 0; i < 100; ++i) {
        viewers.push_back(MakeTestPlayer());
        LOCK guard(chunk->GetEntityMutex());
        chunk->characterReceivers.emplace(WeakPointer<Player_t>(viewers.back()).OwnerKey(),
                                          WeakPointer<Player_t>(viewers.back()));
    }
    const TerrainRecords::PhaseSet_t phases{~uint64_t(0)};
    const uint64_t id = 1;
    for (auto _ : state) {
        SharedPointer<TerrainEffect> effect(new AcknowledgedEffect(id));
        effect->phases = phases;
        TerrainArea::AddTerrainEffect(*terrain, effect, TerrainRecords::kOpenWorld);
        LOCK guard(chunk->GetEntityMutex());
        chunk->GetPhaseCopy(phases)->effects.erase(id);
        UnregisterTerrainEffect(*terrain, id, {0, 0}, TerrainRecords::kOpenWorld);
    }
}
BENCHMARK(BM_AddEffectShownToHundredViewers)->Unit(benchmark::kMicrosecond);

} // namespace

} // namespace terrain_area_bench
