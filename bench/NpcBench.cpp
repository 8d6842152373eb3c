// The NPC object: writing and reading 10,000 side-file records beside copying the same bytes,
// NPC lookups by id from 8 threads through the registry (its lock taken shared) beside the
// same map behind the lock taken exclusively, a player's info request for an NPC with 20
// quest entries, a loot window over 10 corpses, a terrain's NPC tick with 1,000 and 5,000
// NPCs beside the bare physical moves of their boxes, an NPC's movement-media table, and NPC
// path jobs.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <optional>
#include <span>
#include <unordered_map>
#include <vector>

#include "bench/Percentile.h"
#include "bench/SmokeRun.h"
#include "core/Host.h"
#include "core/JobManager.h"
#include "core/Mutex.h"
#include "core/TickEvent.h"
#include "items/Item.h"
#include "terrain/planet/BiomeTable.h"
#include "terrain/planet/PlanetType.h"
#include "net/NetworkPacket.h"
#include "net/PlayerNetworkData.h"
#include "terrain/TerrainChunk.h"
#include "tests/support/CoreTestHosts.h"
#include "tests/support/RecordingTerrainPlayers.h"
#include "tests/support/TempFolder.h"
#include "tests/support/SubsystemHosts.h"
#include "tests/support/TerrainStandIns.h"
#include "tests/terrain/FlatTerrain.h"
#include "tests/terrain/NpcTickTerrain.h"
#include "tests/world/npcs/NpcPlacement.h"
#include "tests/world/npcs/ai/NpcTickHookStandIns.h"
#include "tests/world/npcs/definitions/DefinitionTestSupport.h"
#include "world/npcs/Npc.h"
#include "world/npcs/ai/NpcAiTick.h"
#include "world/npcs/ai/NpcMovement.h"
#include "world/npcs/NpcHosts.h"
#include "world/npcs/ai/NpcAiTicks.h"
#include "world/npcs/pathfinding/NpcPathJob.h"
#include "physics/BlockShapes.h"
#include "physics/MovementMedia.h"
#include "physics/Physics.h"
#include "tests/physics/TestTerrain.h"
#include "items/BlockTables.h"
#include "world/npcs/NpcScriptEvents.h"
#include "world/npcs/NpcStandIns.h"
#include "game/instances/InstanceInstall.h"
#include "game/quests/QuestInstall.h"
#include "world/players/Player.h"
#include "world/npcs/definitions/Species.h"
#include "game/combat/CombatInstall.h"
#include "game/combat/NpcCombatPass.h"
#include "game/combat/NpcCombatPosition.h"

namespace npc_bench {

namespace {

constexpr int kRecords = 10000;

// Script events go nowhere; every stored value is taken.
struct SilentNpcScripts final : NpcScriptHost {
    void CallNpcEvent(const SharedPointer<NPC_t>&, const char*, std::span<const uint64_t>) override {}
    bool IsStoredValue(std::span<const uint8_t>) override { return true; }
};

// One species whose model loads, from a folder of its own.
struct BenchNpcWorld {
    BenchNpcWorld() {
        folder.Put("wolf.3dmodexp", SmallestSpeciesModel());
        folder.Put("characters.xml",
                   R"(<characters><npc ID="3" Name="Wolf" FileName="wolf.3dmodexp"/></characters>)");
        std::vector<std::function<void()>> deferred;
        Species::Initialize(deferred, folder.Dir().string() + "/", biomes, planets);
        JobManager::Start(1);
    }
    ~BenchNpcWorld() {
        JobManager::Stop();
        Species::ClearAll();
    }
    TempFolder folder{"tessaroth-npc-bench-"};
    BiomeTable biomes;
    PlanetTypeTables planets;
    SilentNpcScripts scripts;
    ScopedHost<NpcScriptHost> scriptHost{scripts};
    CoreTestHosts core;
};

// 10,000 NPCs with a name, some loot, a quest entry and two taggers each.
std::vector<SharedPointer<NPC_t>> MakeBenchNpcs() {
    std::vector<SharedPointer<NPC_t>> npcs;
    for (int i = 0; i < kRecords; ++i) {
        NpcInit_t init;
        init.id = 1000 + i;
        init.name = "Grey wolf";
        init.speciesId = 3;
        init.position = {double(i), 40, double(-i)};
        InventoryItem_t item;
        item.id = 40;
        item.count = 2;
        init.personalLoot[7] = {item};
        init.questInfo[300][1].text = "Hunt";
        SharedPointer<NPC_t> npc(new NPC_t(std::move(init)));
        npc->involvedPlayers = {{7, ~uint64_t(0)}, {8, ~uint64_t(0)}};
        npcs.push_back(npc);
    }
    return npcs;
}

std::vector<uint8_t> WriteAll(const std::vector<SharedPointer<NPC_t>>& npcs) {
    std::vector<uint8_t> bytes;
    for (const SharedPointer<NPC_t>& npc : npcs)
        npc->WriteSideFileRecord(bytes);
    return bytes;
}

void BM_NpcRecordsWrite(benchmark::State& state) {
    const std::vector<SharedPointer<NPC_t>> npcs = MakeBenchNpcs();
    size_t size = 0;
    for (auto _ : state) {
        std::vector<uint8_t> bytes = WriteAll(npcs);
        size = bytes.size();
        benchmark::DoNotOptimize(bytes.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations() * size));
}
BENCHMARK(BM_NpcRecordsWrite)->Unit(benchmark::kMillisecond);

void BM_NpcRecordsRead(benchmark::State& state) {
    BenchNpcWorld world;
    const std::vector<uint8_t> bytes = WriteAll(MakeBenchNpcs());
    SharedPointer<Terrain> noTerrain;
    for (auto _ : state) {
        Network::CBuffer_t records(bytes);
        std::vector<SharedPointer<NPC_t>> read;
        read.reserve(kRecords);
        while (records.remaining)
            if (SharedPointer<NPC_t> npc = NPC_t::ReadSideFileRecord(noTerrain, nullptr, records, 10, ~uint64_t(0)))
                read.push_back(std::move(npc));
            else
                break;
        state.PauseTiming();
        for (const SharedPointer<NPC_t>& npc : read)
            NPC_t::Unregister(*npc);
        read.clear();
        state.ResumeTiming();
    }
    state.SetBytesProcessed(int64_t(state.iterations() * bytes.size()));
}
BENCHMARK(BM_NpcRecordsRead)->Unit(benchmark::kMillisecond);

// The peer of both: copying the same bytes.
void BM_NpcRecordsCopy(benchmark::State& state) {
    const std::vector<uint8_t> bytes = WriteAll(MakeBenchNpcs());
    for (auto _ : state) {
        std::vector<uint8_t> copy(bytes.size());
        std::memcpy(copy.data(), bytes.data(), bytes.size());
        benchmark::DoNotOptimize(copy.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations() * bytes.size()));
}
BENCHMARK(BM_NpcRecordsCopy)->Unit(benchmark::kMillisecond);

// --- lookups from 8 threads ---

constexpr uint64_t kLookupNpcs = 2000;

struct RegisteredNpcs {
    RegisteredNpcs() {
        for (uint64_t i = 0; i < kLookupNpcs; ++i) {
            NpcInit_t init;
            init.id = 500000 + i;
            SharedPointer<NPC_t> npc(new NPC_t(std::move(init)));
            NPC_t::Register(npc);
            exclusive.emplace(npc->ID, npc);
            npcs.push_back(npc);
        }
    }
    ~RegisteredNpcs() {
        for (const SharedPointer<NPC_t>& npc : npcs)
            NPC_t::Unregister(*npc);
    }
    std::vector<SharedPointer<NPC_t>> npcs;
    SharedMutex exclusiveLock;
    std::unordered_map<uint64_t, SharedPointer<NPC_t>> exclusive;
};

RegisteredNpcs& LookupNpcs() {
    static RegisteredNpcs registered;
    return registered;
}

void BM_GetNpcShared(benchmark::State& state) {
    LookupNpcs();
    uint64_t i = uint64_t(state.thread_index()) * 7919;
    for (auto _ : state) {
        SharedPointer<NPC_t> npc = NPC_t::GetNPC(500000 + (i++ % kLookupNpcs));
        benchmark::DoNotOptimize(npc.get());
    }
}
BENCHMARK(BM_GetNpcShared)->Threads(8)->UseRealTime();

void BM_GetNpcExclusive(benchmark::State& state) {
    RegisteredNpcs& registered = LookupNpcs();
    uint64_t i = uint64_t(state.thread_index()) * 7919;
    for (auto _ : state) {
        SharedPointer<NPC_t> npc;
        {
            LOCK guard(registered.exclusiveLock);
            auto found = registered.exclusive.find(500000 + (i++ % kLookupNpcs));
            if (found != registered.exclusive.end())
                npc = found->second;
        }
        benchmark::DoNotOptimize(npc.get());
    }
}
BENCHMARK(BM_GetNpcExclusive)->Threads(8)->UseRealTime();

// --- the info request ---

void BM_SendNpcInfo(benchmark::State& state) {
    const SubsystemHosts<InstallQuests> quests;
    NoNpcs npcHosts;
    ScopedHost<NpcHost> npcHost(npcHosts);
    SharedPointer<Terrain> terrain(new FlatTerrain(false));
    SharedMutex entityStripe, blockStripe;
    Terrain::ChunkContainer_t chunk(entityStripe, blockStripe);
    NpcInit_t init;
    init.id = 600000;
    init.chunk = &chunk;
    init.terrain = terrain;
    init.name = "Quest giver";
    init.flags = 0x80000;
    for (uint16_t i = 0; i < 20; ++i)
        init.questInfo[700 + i][0] = {0x1, 0, {}, "Bring me ten pelts"};
    SharedPointer<NPC_t> npc(new NPC_t(std::move(init)));
    NPC_t::Register(npc);
    SharedPointer<Player_t> player(new Player_t(SharedPointer<PlayerNetworkData_t>(new PlayerNetworkData_t)));
    player->characterId = 7;
    player->positionRecord->terrain = terrain;
    int64_t sent = 0;
    for (auto _ : state) {
        NPC_t::SendNPCInfo(player, npc->ID);
        if (++sent % 64 == 0) {
            state.PauseTiming();
            ClearSendQueues(*player);
            state.ResumeTiming();
        }
    }
    ClearSendQueues(*player);
    NPC_t::Unregister(*npc);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SendNpcInfo);

// --- looting ---

void BM_GetLoot(benchmark::State& state) {
    TerrainProgramHosts hosts;
    RecordingTerrainPlayers players;
    TempFolder folder{"tessaroth-loot-bench-"};
    SharedPointer<FlatTerrain> terrain(new FlatTerrain(true, 0, folder.Dir().string() + "/"));
    terrain->SetSelf(SharedPointer<Terrain>(terrain));
    terrain->fileTickEvent = [](const SharedPointer<TickEvent>&, TIME) {};
    terrain->addJob = [](const SharedPointer<QueueJob>&) {};
    Terrain::ChunkContainer_t* chunk =
        terrain->GetChunk({0, 0}, {.load = true, .requireComplete = true, .instanceId = Terrain::kOpenWorld});
    auto* definition = new ItemDefault;
    definition->id = 100;
    SharedPointer<const Item> item{static_cast<const Item*>(definition)};
    std::vector<SharedPointer<NPC_t>> corpses;
    for (uint64_t i = 0; i < 10; ++i) {
        NpcInit_t init;
        init.id = 610000 + i;
        init.chunk = chunk;
        init.terrain = terrain;
        init.position = {20.0 + double(i % 4), 0, 20.0 + double(i / 4)};
        init.healthFraction = 0;
        init.terrainInstanceId = Terrain::kOpenWorld;
        init.personalLoot[7] = {InventoryItem_t(100, {}, 0, 2, item), InventoryItem_t(100, {}, 0, 3, item)};
        SharedPointer<NPC_t> npc(new NPC_t(std::move(init)));
        npc->involvedPlayers = {{7, 40}, {8, 40}};
        npc->involvedParties[40].members = {7, 8};
        npc->loot.GroupLoot[40] = {{InventoryItem_t(100, {}, 0, 1, item), ~uint64_t(0)}};
        NPC_t::Register(npc);
        LOCK guard(chunk->GetEntityMutex());
        chunk->npcs[npc->ID] = SharedPointer<ChunkNpc>(npc);
        corpses.push_back(npc);
    }
    SharedPointer<Player_t> player(new Player_t(SharedPointer<PlayerNetworkData_t>(new PlayerNetworkData_t)));
    player->characterId = 7;
    player->positionRecord->terrain = terrain;
    player->positionRecord->terrainInstanceId = Terrain::kOpenWorld;
    player->SetPosition({21, 0, 21});
    {
        LOCK lock(player->GetMutex());
        player->vitals->health = 100;
    }
    int64_t requests = 0;
    for (auto _ : state) {
        NPC_t::GetLoot(player, corpses[0]->ID, 1, false);
        if (++requests % 16 == 0) {
            state.PauseTiming();
            ClearSendQueues(*player);
            state.ResumeTiming();
        }
    }
    ClearSendQueues(*player);
    PlayerLoot::ForgetLootWindow(*player);
    {
        LOCK guard(chunk->GetEntityMutex());
        chunk->npcs.clear();
    }
    for (const SharedPointer<NPC_t>& npc : corpses)
        NPC_t::Unregister(*npc);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_GetLoot);

// --- the terrain's NPC tick ---

using BenchClock = std::chrono::steady_clock;

// Where the NPCs and players of the tick stand: on top of the plain ground.
constexpr double kGround = double(FlatTerrain::kGroundHeight) / 2;

// The NPCs' own tick host, timing where the tick's parallel part ends (the last decision) and
// where the finish pass (the moves) ends. Each move is kept by its entry's place in the tick's
// table, so that timing it allocates nothing the tick itself does not.
struct TimedNpcTicks final : NpcTickHost {
    explicit TimedNpcTicks(size_t npcs) : kept(npcs) {}
    void TickNpc(Terrain& terrain, NpcTickEntry_t& entry, const NpcTickSnapshot_t& snapshot, TIME now,
                 uint64_t tickNumber) override {
        ticks.TickNpc(terrain, entry, snapshot, now, tickNumber);
        Latest(lastDecision);
        if (!entry.finish)
            return;
        const size_t at = size_t(&entry - snapshot.npcs.data());
        kept.at(at) = std::move(entry.finish);
        entry.finish = [this, at] {
            const auto start = BenchClock::now();
            kept[at]();
            moveNanos.fetch_add((BenchClock::now() - start).count());
            moves.fetch_add(1);
        };
    }
    void DescribePlayer(const Player_t& player, NpcTickPlayer_t& record) override { ticks.DescribePlayer(player, record); }
    void DescribeNpc(const ChunkNpc& npc, NpcTickNpc_t& record) override { ticks.DescribeNpc(npc, record); }
    static void Latest(std::atomic<int64_t>& at) {
        const int64_t now = BenchClock::now().time_since_epoch().count();
        for (int64_t seen = at.load(); seen < now && !at.compare_exchange_weak(seen, now);) {
        }
    }
    NpcAiTicks ticks;
    std::vector<std::function<void()>> kept; // by the entry's place in the tick's table
    std::atomic<int64_t> lastDecision{0}, moveNanos{0}, moves{0};
};

// One terrain of 10 x 10 loaded chunks (3 x 3 in the smoke run) of plain ground with N NPCs standing on it: 80 % wander (away from the outer ring) by the default movement
// behaviour (with path searches on the worker), 20 % stand still near 20 players who watch
// the chunks around them; one iteration is one whole NPC tick (gathering, the think steps on
// the tick thread and its partner, the finish pass with the physical moves). p50 and p99 in
// microseconds of the whole tick, of its parallel part (to the last decision) and of the finish
// part (from there to the end); the moves' own time per move.
// The reference of the combat tick: a pass that answers "no combat" at once, so the fighting
// NPCs cost the tick only their upkeep.
struct NoCombatDecisions final : NpcCombatPassHost {
    ECombatPass RunCombatPass(const SharedPointer<NPC_t>& self, Lockable&, const NpcCombatTick_t&) override
        REQUIRES(self->GetMutex()) {
        static_cast<void>(self);
        return ECombatPass::Stays;
    }
};

void RunNpcTickBench(benchmark::State& state, bool fight, NpcCombatPassHost* pass);

void BM_NpcTick(benchmark::State& state) { RunNpcTickBench(state, false, nullptr); }

// As BM_NpcTick, with the 20 % near the players in combat with one of them (hostile to all):
// argument 1 runs the combat pass, 0 the reference that answers "no combat" (compare the two).
void BM_NpcCombatTick(benchmark::State& state) {
    const SubsystemHosts<InstallCombat> combat;
    NoCombatDecisions reference;
    NpcCombatPass real;
    RunNpcTickBench(state, true, state.range(1) == 0 ? static_cast<NpcCombatPassHost*>(&reference) : &real);
}

void RunNpcTickBench(benchmark::State& state, bool fight, NpcCombatPassHost* pass) {
    BenchNpcWorld npcWorld;
    TerrainProgramHosts hosts;
    RecordingTerrainPlayers players;
    TimedNpcTicks npcTicks{size_t(state.range(0))};
    ScopedHost<NpcTickHost> tickHost{npcTicks};
    WorldNpcs npcHosts;
    ScopedHost<NpcChunkMoveHost> moveHost{npcHosts};
    // The passes the instances' own wraps, as the server's vehicle pass is wrapped.
    NoNpcTickPasses noPasses;
    ScopedHost<NpcTickPassHost> passesHost{noPasses};
    const SubsystemHosts<InstallInstances> instances;
    NpcTickHookStandIns tickHooks;
    std::optional<ScopedHost<NpcCombatPassHost>> passHost;
    if (pass)
        passHost.emplace(*pass);
    NoNpcs observers;
    ScopedHost<NpcObserverHost> observerHost{observers};
    TempFolder folder{"tessaroth-npc-tick-bench-"};
    NpcTickTerrain_t ticked{folder.Dir().string() + "/"};
    const SharedPointer<Terrain>& terrain = ticked.terrain;
    ticked.Flat().plain = true;
    // The smoke run ticks 3 x 3 chunks with one player in the middle: loading a hundred chunks
    // was nearly all of its time.
    const int64_t side = bench::Size(10, 3), inner = side - 2;
    std::vector<Terrain::ChunkContainer_t*> chunks;
    for (int64_t x = 0; x < side; ++x)
        for (int64_t z = 0; z < side; ++z)
            chunks.push_back(ticked.Load({x * 64, z * 64}));
    // Players at the centres of chunks (1 + 2a, 1 + 2b), together watching every chunk.
    std::vector<SharedPointer<Player_t>> watchers;
    for (int64_t a = 0; a < 5; ++a)
        for (int64_t b = 0; b < 4; ++b) {
            const int64_t cx = 1 + 2 * a, cz = b < 3 ? 1 + 3 * b : 8;
            if (cx >= side || cz >= side)
                continue;
            SharedPointer<Player_t> p(new Player_t(SharedPointer<PlayerNetworkData_t>(new PlayerNetworkData_t)));
            p->characterId = 900 + uint64_t(watchers.size());
            ticked.StandIn(*p, {cx * 64, cz * 64});
            p->SetPosition({cx * 64.0 + 32, kGround, cz * 64.0 + 32});
            for (int64_t dx = -1; dx <= 1; ++dx)
                for (int64_t dz = -1; dz <= 1; ++dz)
                    if (cx + dx >= 0 && cx + dx < side && cz + dz >= 0 && cz + dz < side)
                        NpcTickTerrain_t::AddViewer(*chunks[size_t((cx + dx) * side + cz + dz)], p);
            watchers.push_back(p);
        }
    std::vector<SharedPointer<NPC_t>> npcs;
    const int64_t count = state.range(0);
    for (int64_t i = 0; i < count; ++i) {
        NpcInit_t init;
        init.id = 700000 + uint64_t(i);
        init.speciesId = 3;
        Terrain::ChunkContainer_t* chunk = nullptr;
        if (i % 5 == 0) {
            const SharedPointer<Player_t>& near = watchers[size_t(i / 5) % watchers.size()];
            const VECTOR3<double> at = near->GetPosition();
            init.aiId = AI_Base::kStandStillId;
            init.position = {at.x + double(i % 7) - 3, kGround, at.z + double(i % 11) - 5};
            chunk = chunks[size_t(int64_t(at.x) / 64 * side + int64_t(at.z) / 64)];
        } else {
            // Inside the outer ring of chunks, so that a wanderer's box never reaches an unloaded one.
            chunk = chunks[size_t((1 + i % inner) * side + 1 + (i / inner) % inner)];
            init.position = {double(chunk->key.x) + 2 + double(i % 60), kGround,
                             double(chunk->key.y) + 2 + double((i / 60) % 60)};
        }
        npcs.push_back(PlaceWalker(std::move(init), *chunk, terrain));
        if (fight && i % 5 == 0 && npcs.back()) {
            const SharedPointer<Player_t>& near = watchers[size_t(i / 5) % watchers.size()];
            const SharedPointer<CharacterBase> a(npcs.back()), b(near);
            MULTILOCK both(a->GetMutex(), b->GetMutex());
            npcs.back()->VisibleFlags = (npcs.back()->VisibleFlags & ~NPC_t::FlagBits::attitudeMask) | 2;
            CharacterBase::EnterCombatWith(a, b);
        }
    }
    std::vector<double> whole, parallel, finish;
    for (auto _ : state) {
        npcTicks.lastDecision.store(0);
        const auto start = BenchClock::now();
        DoNPCTick(*terrain, TIME::Now());
        const auto end = BenchClock::now();
        const auto decided = BenchClock::time_point(BenchClock::duration(npcTicks.lastDecision.load()));
        whole.push_back(std::chrono::duration<double, std::micro>(end - start).count());
        parallel.push_back(std::chrono::duration<double, std::micro>(decided - start).count());
        finish.push_back(std::chrono::duration<double, std::micro>(end - decided).count());
    }
    state.counters["p50_us"] = Percentile(whole, 50);
    state.counters["p99_us"] = Percentile(whole, 99);
    state.counters["parallel_p50_us"] = Percentile(parallel, 50);
    state.counters["parallel_p99_us"] = Percentile(parallel, 99);
    state.counters["finish_p50_us"] = Percentile(finish, 50);
    state.counters["finish_p99_us"] = Percentile(finish, 99);
    state.counters["moves_per_tick"] = double(npcTicks.moves.load()) / double(std::max<size_t>(whole.size(), 1));
    state.counters["ns_per_move"] = double(npcTicks.moveNanos.load()) / double(std::max<int64_t>(npcTicks.moves.load(), 1));
    for (Terrain::ChunkContainer_t* chunk : chunks) {
        LOCK guard(chunk->GetEntityMutex());
        chunk->npcs.clear();
        chunk->characterReceivers.clear();
    }
    for (const SharedPointer<NPC_t>& npc : npcs) {
        NPC_t::Unregister(*npc);
        LOCK lock(npc->GetMutex());
        npc->threat.clear();
        npc->combatPartners.clear();
    }
    for (const SharedPointer<Player_t>& p : watchers) {
        {
            LOCK lock(p->GetMutex());
            p->threat.clear();
            p->combatPartners.clear();
        }
        ClearSendQueues(*p); // a queued combat event holds its player
    }
    state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(BM_NpcTick)->Arg(bench::Size(1000, 50))->Apply(bench::MeasuredOnly<5000>)->Iterations(bench::Iterations(200))->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_NpcCombatTick)
    ->Args({bench::Size(1000, 50), 0})->Args({bench::Size(1000, 50), 1})->Apply(bench::MeasuredOnly<5000, 0>)->Apply(bench::MeasuredOnly<5000, 1>)
    ->Iterations(bench::Iterations(200))->Unit(benchmark::kMicrosecond);

// The NPC tick of a terrain with nothing to tick: 3 x 3 chunks of plain ground watched by one
// player standing in the middle one, no NPC, item stack, vehicle or effect (a ship in flight
// with its player). Argument 0: the ticks as they run (a look at the chunks); 1, the reference:
// the full tick that every 256th tick is, and every tick was before it could skip (gathering,
// the viewer checks, the snapshot). 100 such terrains at 20 ticks a second cost 2,000 times the
// time of one tick, in cores.
void BM_IdleTerrainTick(benchmark::State& state) {
    TerrainProgramHosts hosts;
    RecordingTerrainPlayers players;
    struct NoNpcTicks final : NpcTickHost {
        void TickNpc(Terrain&, NpcTickEntry_t&, const NpcTickSnapshot_t&, TIME, uint64_t) override {}
    } npcTicks;
    ScopedHost<NpcTickHost> tickHost{npcTicks};
    TempFolder folder{"tessaroth-idle-tick-bench-"};
    NpcTickTerrain_t ticked{folder.Dir().string() + "/"};
    const SharedPointer<Terrain>& terrain = ticked.terrain;
    ticked.Flat().plain = true;
    SharedPointer<Player_t> viewer(new Player_t(SharedPointer<PlayerNetworkData_t>(new PlayerNetworkData_t)));
    viewer->characterId = 900;
    ticked.StandIn(*viewer, {64, 64});
    viewer->SetPosition({96, kGround, 96});
    std::vector<Terrain::ChunkContainer_t*> chunks;
    for (int64_t x = 0; x < 3; ++x)
        for (int64_t z = 0; z < 3; ++z) {
            chunks.push_back(ticked.Load({x * 64, z * 64}));
            NpcTickTerrain_t::AddViewer(*chunks.back(), viewer);
        }
    const bool full = state.range(0) == 1;
    // Tick numbers that are not multiples of 256, or only such.
    terrain->npcTickCounter = full ? 255 : 0;
    const TIME now = TIME::Now();
    for (auto _ : state) {
        DoNPCTick(*terrain, now);
        if (full)
            terrain->npcTickCounter = 255;
        else if ((terrain->npcTickCounter.load() & 255) == 255)
            terrain->npcTickCounter += 1;
    }
    for (Terrain::ChunkContainer_t* chunk : chunks) {
        LOCK guard(chunk->GetEntityMutex());
        chunk->characterReceivers.clear();
    }
}
BENCHMARK(BM_IdleTerrainTick)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// The floor of the finish part: one bare Physics::Move per NPC box of BM_NpcTick (a walker's
// half-extents on the same terrain), per call.
void BM_BareNpcBoxMove(benchmark::State& state) {
    BenchNpcWorld npcWorld;
    TerrainProgramHosts hosts;
    TempFolder folder{"tessaroth-npc-move-bench-"};
    NpcTickTerrain_t ticked{folder.Dir().string() + "/"};
    ticked.Flat().plain = true;
    ticked.Load({0, 0});
    const SharedPointer<Player_t> noPlayer;
    const Terrain::PhaseSet_t phases{~uint64_t(0)};
    const VECTOR3<double> half = kWalkerExtents;
    const VECTOR3<double> probeHalf{half.x, 0.5 * half.y, half.z};
    VECTOR3<double> centre{10, kGround + half.y, 10};
    Physics::Carried_t carried;
    auto rule = [](uint64_t) { return std::pair{40.0, 0.8}; };
    for (auto _ : state) {
        centre = Physics::Move<CollisionEntry>({.terrain = ticked.terrain.get(), .shapes = Physics::CollectBlockShapes,
                                                .player = noPlayer, .time = TIME(), .phases = phases,
                                                .instanceId = Terrain::kOpenWorld},
                                               {.box = {centre, half}, .probeHalfExtents = probeHalf,
                                                .probeOffset = {0, 0, 0}},
                                               {.intent = {0.04, 0, 0}, .timeStep = 0.05, .mediumRule = rule,
                                                .gravity = -10.0},
                                               carried);
        if (centre.x > 60)
            centre.x = 10;
        benchmark::DoNotOptimize(centre);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BareNpcBoxMove);

// An NPC without buffs beside the sample's ground types, for the movement-media tables.
SharedPointer<NPC_t> MediaBenchNpc(uint64_t id) {
    for (const char* ground : {"", "air", "liquid", "ladder", "ice", "snow", "sand"})
        GetOrAddGroundType(ground);
    NpcInit_t init;
    init.id = id;
    init.speciesId = 3;
    return SharedPointer<NPC_t>(new NPC_t(std::move(init)));
}

// The movement-media table built afresh, as a step did for every NPC before it kept one.
void BM_NpcMovementMedia(benchmark::State& state) {
    BenchNpcWorld npcWorld;
    const SharedPointer<NPC_t> npc = MediaBenchNpc(790000);
    std::vector<MovementMedium> media;
    for (auto _ : state) {
        LOCK own(npc->GetMutex());
        GetMovementMedia(media, SharedPointer<Entity>(npc), TIME(0));
        benchmark::DoNotOptimize(media.data());
    }
    state.counters["media"] = double(media.size());
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_NpcMovementMedia);

// The same table as a step takes it: kept from the last step while the NPC has no buffs.
void BM_NpcMovementMediaKept(benchmark::State& state) {
    BenchNpcWorld npcWorld;
    const SharedPointer<NPC_t> npc = MediaBenchNpc(790001);
    for (auto _ : state) {
        LOCK own(npc->GetMutex());
        benchmark::DoNotOptimize(NpcMovement::GetMovementMediaOf(npc, TIME(0)).get());
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_NpcMovementMediaKept);

// NPC path jobs run one after the other on the calling thread: 8 units across the physics
// fixture's stone floor with a movement goal test, jobs per second.
void BM_NpcPathJobs(benchmark::State& state) {
    TerrainProgramHosts hosts;
    SharedPointer<PhysicsTestTerrain> terrain(new PhysicsTestTerrain("npc-path-job-bench-terrain/"));
    terrain->Load(0, 0);
    const SharedPointer<Terrain> shared(terrain);
    struct NullWalker final : Pathfinding::NpcPathWalker {
        std::optional<Reservation_t> TakeReservedCell() override { return std::nullopt; }
        void StoreSearchResult(std::list<VECTOR3<double>> path, int64_t) override { found += !path.empty(); }
        int64_t& found;
        explicit NullWalker(int64_t& f) : found(f) {}
    };
    int64_t found = 0;
    for (auto _ : state) {
        using Job_t = Pathfinding::NpcGetShortestPathJob<Pathfinding::NpcPathKey_t>;
        Job_t::Request_t request;
        request.start = {10.25, 4.0, 10.25};
        request.goal = {18.25, 4.0, 14.25};
        request.altitude = request.goal.y;
        request.extents = {0.25, 0.5, 0.25};
        request.extraNodes = 5;
        request.goalTest = [](const Terrain* t, VECTOR3<double>& goal, Pathfinding::Validator_t&,
                              const Terrain::Cell_t& cell, const VECTOR2<uint8_t>&, const Pathfinding::RegionRayCast&,
                              const Terrain::PhaseChunkContainer_t*, const Pathfinding::NpcPathSearchData_t&,
                              double) -> Pathfinding::NpcPathKey_t {
            const VECTOR3<double> centre{cell.x * 0.5 + 0.25, cell.y * 0.5, cell.z * 0.5 + 0.25};
            return t->GetPositionDifference(centre, goal).GetLengthSquared() <= 1.0;
        };
        Job_t job(std::make_unique<NullWalker>(found), shared, std::move(request));
        job.DoJob();
    }
    state.counters["found"] = double(found) / double(state.iterations());
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_NpcPathJobs)->Unit(benchmark::kMicrosecond);

// The combat position search against the plain path search of the same pairs on 3 x 3 chunks
// with pillars: argument 0 the movement goal test, 1 the pair-key search with the attack
// position goal and combat step cost. Requests per second and the p99 of one request.
void BM_CombatPositionSearch(benchmark::State& state) {
    TerrainProgramHosts hosts;
    SharedPointer<PhysicsTestTerrain> terrain(new PhysicsTestTerrain("npc-combat-search-bench-terrain/"));
    for (int64_t x = 8; x < 120; x += 12) // pillars every 6 units
        for (int64_t z = 8; z < 120; z += 12)
            terrain->Fill({x, PhysicsTestTerrain::kFloorCells, z}, {x + 1, 30, z + 1}, PhysicsTestTerrain::kStone);
    for (int64_t x : {-64, 0, 64})
        for (int64_t z : {-64, 0, 64})
            terrain->Load(x, z);
    const SharedPointer<Terrain> shared(terrain);
    struct NullWalker final : Pathfinding::NpcPathWalker {
        std::optional<Reservation_t> TakeReservedCell() override { return std::nullopt; }
        void StoreSearchResult(std::list<VECTOR3<double>> path, int64_t) override { found += !path.empty(); }
        int64_t& found;
        explicit NullWalker(int64_t& f) : found(f) {}
    };
    const double floor = PhysicsTestTerrain::kFloorTop;
    const std::vector<std::pair<VECTOR3<double>, VECTOR3<double>>> pairs{
        {{2.25, floor, 2.25}, {20.25, floor, 14.25}}, {{30.25, floor, 3.25}, {12.25, floor, 25.25}},
        {{5.25, floor, 28.25}, {27.25, floor, 6.25}}, {{16.25, floor, 16.25}, {-10.25, floor, 20.25}}};
    int64_t found = 0;
    size_t next = 0;
    std::vector<double> each;
    for (auto _ : state) {
        const auto& [from, to] = pairs[next++ % pairs.size()];
        const auto start = BenchClock::now();
        if (state.range(0) == 0) {
            using Job_t = Pathfinding::NpcGetShortestPathJob<Pathfinding::NpcPathKey_t>;
            Job_t::Request_t request;
            request.start = from;
            request.goal = to;
            request.altitude = to.y;
            request.extents = {0.25, 0.5, 0.25};
            request.extraNodes = 64;
            request.goalTest = [](const Terrain* t, VECTOR3<double>& goal, Pathfinding::Validator_t&,
                                  const Terrain::Cell_t& cell, const VECTOR2<uint8_t>&, const Pathfinding::RegionRayCast&,
                                  const Terrain::PhaseChunkContainer_t*, const Pathfinding::NpcPathSearchData_t&,
                                  double) -> Pathfinding::NpcPathKey_t {
                const VECTOR3<double> centre{cell.x * 0.5 + 0.25, cell.y * 0.5, cell.z * 0.5 + 0.25};
                return t->GetPositionDifference(centre, goal).GetLengthSquared() <= 2.7 * 2.7;
            };
            Job_t job(std::make_unique<NullWalker>(found), shared, std::move(request));
            job.DoJob();
        } else {
            using Job_t = Pathfinding::NpcGetShortestPathJob<NpcCombatKey_t>;
            auto search = std::make_shared<NpcCombatSearch_t>();
            search->extents = search->ownExtents = {0.25, 0.5, 0.25};
            search->targetExtents = {0.4, 0.9, 0.4};
            search->stopDistance = 2.7;
            search->targetPosition = to;
            Job_t::Request_t request;
            request.start = from;
            request.goal = to;
            request.altitude = to.y;
            request.extents = {0.25, 0.5, 0.25};
            request.noResult = {0, 0.0};
            request.extraNodes = 64;
            request.stepCost = NpcCombatPosition::CombatStepCost(search);
            request.goalTest = NpcCombatPosition::AttackPositionGoal(search);
            Job_t job(std::make_unique<NullWalker>(found), shared, std::move(request));
            job.DoJob();
        }
        each.push_back(std::chrono::duration<double, std::micro>(BenchClock::now() - start).count());
    }
    state.counters["found"] = double(found) / double(state.iterations());
    state.counters["p99_us"] = Percentile(each, 99);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CombatPositionSearch)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

} // namespace

} // namespace npc_bench
