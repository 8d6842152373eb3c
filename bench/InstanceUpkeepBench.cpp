// The NPC tick of a terrain with 20 instance chunks, each watched by a player: argument 1 looks
// after 20 live runs of two players and three members each (the steady state: nobody to add,
// send away or drop, the expiry ahead), argument 0, the reference, finds no run for any of them
// (the tick as it runs while the registry has none). The ratio of the two is the instance pass's
// share of the tick.
#include <map>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "core/Host.h"
#include "core/Time.h"
#include "game/instances/InstanceUpkeep.h"
#include "terrain/NpcTick.h"
#include "terrain/TerrainChunk.h"
#include "terrain/TerrainChunkAccess.h"
#include "terrain/TerrainHandle.h"
#include "terrain/TerrainRecords.h"
#include "terrain/instances/InstanceExpiryStore.h"
#include "terrain/instances/TerrainInstance.h"
#include "tests/support/RecordingTerrainPlayers.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TerrainStandIns.h"
#include "tests/terrain/FakeChunkNpc.h"
#include "tests/terrain/support/TestTerrains.h"
#include "tests/terrain/NpcTickTerrain.h"
#include "tests/world/players/support/TestPlayers.h"
#include "world/players/PlayerHandle.h"

namespace instance_upkeep_bench {

namespace {

constexpr uint64_t kRuns = 20;
constexpr double kGround = kFlatTerrainGroundHeight * 0.5;

struct NoNpcTicks final : NpcTickHost {
    void TickNpc(Terrain&, NpcTickEntry_t&, const NpcTickSnapshot_t&, TIME, uint64_t) override {}
};

struct Registry final : InstanceUpkeepHost {
    std::map<uint64_t, SharedPointer<TerrainInstance>> runs;
    // While false, every lookup comes back empty even though the runs are registered, so both
    // arguments share the same setup and differ only in what the pass finds.
    bool live = false;
    SharedPointer<TerrainInstance> GetInstance(uint64_t id) override {
        if (!live)
            return {};
        auto found = runs.find(id);
        return found == runs.end() ? SharedPointer<TerrainInstance>() : found->second;
    }
    void DoScenarioTick(const SharedPointer<TerrainInstance>&, LOCK&) override {}
};

struct NoExpiryWrites final : InstanceExpiryStore {
    void SetInstanceExpiry(uint64_t, std::span<const uint64_t>, int64_t) override {}
    bool DeleteInstance(uint64_t) override { return true; }
    std::set<uint64_t> GetExpiredInstances(int64_t) override { return {}; }
};

// Passed to the pass as its clock and used to set each expiry 3,600 ahead, so the runs never come
// nearer to expiring however long the benchmark lasts.
int64_t FixedWallClock() { return 1'800'000'000; }

void BM_NpcTickWithInstances(benchmark::State& state) {
    TerrainProgramHosts hosts;
    RecordingTerrainPlayers players;
    NoNpcTicks npcTicks;
    ScopedHost<NpcTickHost> tickHost{npcTicks};
    Registry registry;
    registry.live = state.range(0) == 1;
    ScopedHost<InstanceUpkeepHost> registryHost{registry};
    NoExpiryWrites expiries;
    ScopedHost<InstanceExpiryStore> expiryHost{expiries};
    InstanceUpkeepPass pass(&FixedWallClock);
    ScopedHost<NpcTickInstancePassHost> passHost{pass};
    // Declared before the terrain that uses its path, so the folder is destroyed after it.
    TempFolder folder{"tessaroth-instance-upkeep-bench-"};
    NpcTickTerrain_t ticked{folder.Dir().string() + "/"};
    const SharedPointer<Terrain>& terrain = ticked.terrain;
    UsePlainGround(*ticked.terrain);
    // Jobs routed here are dropped without being run, which keeps their work out of the measured
    // tick.
    RouteTerrainJobs(*terrain, [](const SharedPointer<QueueJob>&) {});

    std::vector<SharedPointer<Player_t>> everyone;
    // Borrowed pointers, kept only so that the receivers can be cleared at the end.
    std::vector<TerrainRecords::ChunkContainer_t*> chunks;
    for (uint64_t id = 1; id <= kRuns; ++id) {
        // Every run uses the same chunk coordinates; the instance id alone tells the 20 chunks
        // apart.
        TerrainRecords::ChunkContainer_t* chunk =
            TerrainChunkAccess::GetChunk(*terrain, {0, 0}, {.load = true, .requireComplete = true, .instanceId = id});
        chunks.push_back(chunk);
        SharedPointer<TerrainInstance> run(new TerrainInstance);
        run->id = id;
        run->expiry = FixedWallClock() + 3600;
        for (uint64_t p = 0; p < 2; ++p) {
            // Ids are unique across runs because p stays below 10: run 1 gets 10 and 11, run 20
            // gets 200 and 201.
            SharedPointer<Player_t> player = LivingPlayerAt(id * 10 + p, SharedPointer<Terrain>(terrain), {10, kGround, 10});
            everyone.push_back(player);
            // The run refers to its players only weakly; the vector of everyone holds a strong
            // pointer to each through the whole measurement.
            run->players[id * 10 + p] = WeakPointer<Player_t>(player);
            NpcTickTerrain_t::AddViewer(*chunk, player);
        }
        // Members 100 to 102 repeat in every run, which is no clash because each run has its own
        // map.
        for (uint64_t m = 0; m < 3; ++m)
            run->members[100 + m] = SharedPointer<ChunkNpc>(new FakeChunkNpc(100 + m, {12, kGround, 12}));
        registry.runs[id] = run;
    }
    TIME now = TIME::Now();
    for (auto _ : state) {
        DoNPCTick(*terrain, now);
        // Game time advances by 50 ms per tick whatever the tick really took, so 1,000 iterations
        // cover 50 simulated seconds.
        now += TIME::FromMilliseconds(50);
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
    // The receivers are emptied under the chunk's entity mutex, after the last tick and while the
    // terrain still exists.
    for (TerrainRecords::ChunkContainer_t* chunk : chunks) {
        LOCK guard(chunk->GetEntityMutex());
        chunk->characterReceivers.clear();
    }
    // The registry is declared before the terrain and so is destroyed after it. Without this
    // clearing, the runs would still hold their members once the terrain had gone. Each run is
    // emptied under the mutex for its own id.
    for (auto& [id, run] : registry.runs) {
        LOCK held(TerrainInstance::GetMutex(id));
        run->players.clear();
        run->members.clear();
    }
}
BENCHMARK(BM_NpcTickWithInstances)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

} // namespace

} // namespace instance_upkeep_bench
