// The NPC object: writing and reading 10,000 side-file records beside copying the same bytes,
// NPC lookups by id from 8 threads through the registry (its lock taken shared) beside the
// same map behind the lock taken exclusively, a player's info request for an NPC with 20
// quest entries, a loot window over 10 corpses, and a terrain's NPC tick with 1,000 and 5,000
// NPCs.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <span>
#include <unordered_map>
#include <vector>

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
#include "tests/support/TerrainStandIns.h"
#include "tests/terrain/FlatTerrain.h"
#include "tests/terrain/NpcTickTerrain.h"
#include "tests/world/npcs/NpcPlacement.h"
#include "tests/world/npcs/definitions/DefinitionTestSupport.h"
#include "world/npcs/Npc.h"
#include "world/npcs/NpcHosts.h"
#include "world/npcs/NpcScriptEvents.h"
#include "world/npcs/NpcStandIns.h"
#include "world/players/Player.h"
#include "world/npcs/definitions/Species.h"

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
    NoNpcQuestDefinitions definitions;
    NoNpcQuestProgress progress;
    NoNpcs npcHosts;
    ScopedHost<NpcQuestDefinitionHost> definitionHost(definitions);
    ScopedHost<NpcQuestProgressHost> progressHost(progress);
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
        npc->GroupLoot[40] = {{InventoryItem_t(100, {}, 0, 1, item), ~uint64_t(0)}};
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

// One terrain of 10 x 10 loaded chunks with N NPCs spread over them and 20 players watching the
// 3 x 3 chunks in the middle; one iteration is one whole NPC tick (gathering, the think steps on
// the tick thread and its partner, the finish pass). p50 and p99 of the tick in microseconds.
void BM_NpcTick(benchmark::State& state) {
    BenchNpcWorld npcWorld;
    TerrainProgramHosts hosts;
    RecordingTerrainPlayers players;
    WorldNpcs npcHost;
    ScopedHost<NpcTickHost> tickHost{npcHost};
    NoNpcInstances instances;
    ScopedHost<NpcInstanceHost> instanceHost{instances};
    NoNpcs observers;
    ScopedHost<NpcObserverHost> observerHost{observers};
    TempFolder folder{"tessaroth-npc-tick-bench-"};
    NpcTickTerrain_t ticked{folder.Dir().string() + "/"};
    const SharedPointer<FlatTerrain>& terrain = ticked.terrain;
    std::vector<Terrain::ChunkContainer_t*> chunks;
    for (int64_t x = 0; x < 10; ++x)
        for (int64_t z = 0; z < 10; ++z)
            chunks.push_back(ticked.Load({x * 64, z * 64}));
    std::vector<SharedPointer<NPC_t>> npcs;
    const int64_t count = state.range(0);
    for (int64_t i = 0; i < count; ++i) {
        Terrain::ChunkContainer_t* chunk = chunks[size_t(i) % chunks.size()];
        NpcInit_t init;
        init.id = 700000 + uint64_t(i);
        init.speciesId = 3;
        init.position = {double(chunk->key.x) + double(i % 60), 1, double(chunk->key.y) + double((i / 60) % 60)};
        npcs.push_back(PlaceNpc(std::move(init), *chunk, terrain));
    }
    std::vector<SharedPointer<Player_t>> watchers;
    for (uint64_t i = 0; i < 20; ++i) {
        SharedPointer<Player_t> p(new Player_t(SharedPointer<PlayerNetworkData_t>(new PlayerNetworkData_t)));
        p->characterId = 900 + i;
        ticked.StandIn(*p, {5 * 64, 5 * 64});
        p->SetPosition({5 * 64.0 + double(i), 1, 5 * 64.0});
        for (int64_t dx = 4; dx <= 6; ++dx)
            for (int64_t dz = 4; dz <= 6; ++dz)
                NpcTickTerrain_t::AddViewer(*chunks[size_t(dx * 10 + dz)], p);
        watchers.push_back(p);
    }
    std::vector<double> micros;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        DoNPCTick(*terrain, TIME::Now());
        micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(micros.begin(), micros.end());
    if (!micros.empty()) {
        state.counters["p50_us"] = micros[micros.size() / 2];
        state.counters["p99_us"] = micros[std::min(micros.size() - 1, micros.size() * 99 / 100)];
    }
    for (Terrain::ChunkContainer_t* chunk : chunks) {
        LOCK guard(chunk->GetEntityMutex());
        chunk->npcs.clear();
        chunk->characterReceivers.clear();
    }
    for (const SharedPointer<NPC_t>& npc : npcs)
        NPC_t::Unregister(*npc);
    state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(BM_NpcTick)->Arg(1000)->Arg(5000)->Iterations(200)->Unit(benchmark::kMicrosecond);

} // namespace
