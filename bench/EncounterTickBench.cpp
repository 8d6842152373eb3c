// One engagement tick of an encounter with 20 NPCs on its roster and 5 players in the run, in the
// steady state (every pair already tried, every player a participant), beside one bare NPC-tick
// pass of the terrain over a chunk holding the same 20 NPCs and watched by the same players
// (argument 0). The ratio of the two is what an engagement adds to its run every 50 ms.
#include <memory>
#include <vector>

#include <benchmark/benchmark.h>

#include "core/Host.h"
#include "core/Time.h"
#include "game/instances/EncounterRuntime.h"
#include "game/instances/EncounterAchievements.h"
#include "terrain/NpcTick.h"
#include "terrain/TerrainChunk.h"
#include "terrain/TerrainHandle.h"
#include "terrain/TerrainRecords.h"
#include "tests/support/RecordingTerrainPlayers.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TerrainStandIns.h"
#include "tests/terrain/support/TestTerrains.h"
#include "tests/terrain/NpcTickTerrain.h"
#include "tests/world/players/support/TestPlayers.h"
#include "world/npcs/Npc.h"
#include "world/players/PlayerHandle.h"

namespace encounter_tick_bench {

namespace {

constexpr uint64_t kRun = 7;
constexpr uint64_t kNpcs = 20;
constexpr uint64_t kPlayers = 5;
constexpr double kGround = kFlatTerrainGroundHeight * 0.5;

struct NoNpcTicks final : NpcTickHost {
    void TickNpc(Terrain&, NpcTickEntry_t&, const NpcTickSnapshot_t&, TIME, uint64_t) override {}
};

void BM_EncounterTick(benchmark::State& state) {
    TerrainProgramHosts hosts;
    RecordingTerrainPlayers players;
    NoNpcTicks npcTicks;
    ScopedHost<NpcTickHost> tickHost{npcTicks};
    EncounterAchievements achievements;
    ScopedHost<EncounterAchievementHost> achievementHost{achievements};
    TempFolder folder{"tessaroth-encounter-tick-bench-"};
    NpcTickTerrain_t ticked{folder.Dir().string() + "/"};
    const SharedPointer<Terrain>& terrain = ticked.terrain;
    UsePlainGround(*ticked.terrain);
    RouteTerrainJobs(*terrain, [](const SharedPointer<QueueJob>&) {});
    TerrainRecords::ChunkContainer_t* chunk = LoadCompleteChunk(*terrain, {0, 0});

    SharedPointer<TerrainInstance> run(new TerrainInstance);
    run->id = kRun;
    run->name = "Crypt";
    auto definition = std::make_shared<TerrainInstance::Encounter_t>(0, "Hall");
    run->encounters.emplace_back(kRun, definition);
    EncounterRuntime runtime([&](uint64_t) { return run; }, [](const TerrainInstance&) { return SharedPointer<Terrain>(); },
                             EncounterJobs_t{});
    ScopedHost<EncounterRuntimeHost> runtimeHost{runtime};

    std::vector<SharedPointer<Player_t>> everyone;
    for (uint64_t p = 0; p < kPlayers; ++p) {
        SharedPointer<Player_t> player = LivingPlayerAt(900 + p, SharedPointer<Terrain>(terrain), {10, kGround, 10});
        everyone.push_back(player);
        run->players[900 + p] = WeakPointer<Player_t>(player);
        NpcTickTerrain_t::AddViewer(*chunk, player);
    }
    std::vector<SharedPointer<NPC_t>> npcs;
    {
        LOCK guard(chunk->GetEntityMutex());
        for (uint64_t n = 0; n < kNpcs; ++n) {
            SharedPointer<NPC_t> npc(new NPC_t(NpcInit_t{.id = 0x7100 + n}));
            npcs.push_back(npc);
            chunk->npcs[npc->ID] = SharedPointer<ChunkNpc>(npc);
        }
    }
    {
        LOCK held(TerrainInstance::GetMutex(kRun));
        for (const SharedPointer<NPC_t>& npc : npcs)
            run->encounters[0].AddNPC({npc->ID, WeakPointer<NPC_t>(npc), true}, 1000);
    }
    EncounterEngagement_t id{kRun, 1, 1, 2, 1000, definition};
    auto engagement = runtime.MakeEngagement(id);
    runtime.Tick(*engagement, 1, TIME::Now()); // pairs tried, participants registered
    runtime.Tick(*engagement, 2, TIME::Now());

    const bool encounter = state.range(0) == 1;
    uint64_t runCount = 3;
    TIME now = TIME::Now();
    for (auto _ : state) {
        if (encounter)
            benchmark::DoNotOptimize(runtime.Tick(*engagement, runCount++, now));
        else
            benchmark::DoNotOptimize(DoNPCTick(*terrain, now));
        now += TIME::FromMilliseconds(50);
    }
    state.SetItemsProcessed(int64_t(state.iterations()));

    {
        LOCK guard(chunk->GetEntityMutex());
        chunk->characterReceivers.clear();
        chunk->npcs.clear();
    }
    {
        LOCK held(TerrainInstance::GetMutex(kRun));
        run->encounters.clear();
        run->players.clear();
    }
    // The notices the engagement sent wait in the players' send queues and hold their players.
    for (const SharedPointer<Player_t>& player : everyone)
        InventoryTest::TakeSent(*player);
}
BENCHMARK(BM_EncounterTick)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

} // namespace

} // namespace encounter_tick_bench
