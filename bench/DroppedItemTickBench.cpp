// Piles in the terrain's 50 ms NPC tick: 1,000 piles resting on one chunk of a flat terrain, 1.5
// apart (none merges, none is near the one viewer), ticked by the NPC tick, beside 1,000 bare
// movement steps of the same boxes, the floor any pile tick pays.
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "core/Host.h"
#include "items/ItemDefinitions.h"
#include "items/ItemHandle.h"
#include "physics/BlockShapes.h"
#include "physics/Physics.h"
#include "terrain/NpcTick.h"
#include "terrain/TerrainChunk.h"
#include "terrain/TerrainChunkAccess.h"
#include "terrain/TerrainHandle.h"
#include "terrain/TerrainRecords.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TerrainStandIns.h"
#include "tests/terrain/support/TestTerrains.h"
#include "tests/world/players/support/TestPlayers.h"
#include "world/items/DroppedItem.h"
#include "world/items/TerrainDroppedItems.h"
#include "world/players/PlayerTerrainHost.h"

namespace dropped_item_tick_bench {

namespace {

constexpr int kPiles = 1000;
constexpr double kGround = kFlatTerrainGroundHeight * 0.5;
// The pile's movement box: its centre 1/16 above the pile, half-extents 1/16, 1/32, 1/16.
constexpr double kLift = 0.0625;
constexpr VECTOR3<double> kHalf{0.0625, 0.03125, 0.0625};

// Fills rows of 32 by whole-number division: pile 999 has column 7 in row 31, so x is 11.5 and z
// 47.5. The nearest pile is more than 21 away from the viewer at 62, 62.
VECTOR3<double> PilePlace(int i) { return {1.0 + 1.5 * (i % 32), kGround, 1.0 + 1.5 * (i / 32)}; }

// Does nothing for an NPC, so the measured tick holds the cost of the piles and of the tick
// itself.
struct NoNpcTicks final : NpcTickHost {
    void TickNpc(Terrain&, NpcTickEntry_t&, const NpcTickSnapshot_t&, TIME, uint64_t) override {}
};

/// A flat terrain with its chunk at the origin loaded and one viewer far from the piles.
struct PileWorld {
    PileWorld() {
        // The item definitions are global to the process while a PileWorld is built per benchmark
        // call, so a static runs the loading once.
        static const bool loaded = [] {
            ItemManager::Initialize1(std::string(TESSAROTH_SOURCE_DIR) + "/data/");
            ItemManager::FinishInitialization();
            return true;
        }();
        (void)loaded;
        UsePlainGround(*terrain);
        RouteTerrainJobs(*terrain, [](const SharedPointer<QueueJob>&) {}); // the tick thread does all the work
        chunk = TerrainChunkAccess::GetChunk(
            *terrain, {0, 0}, {.load = true, .requireComplete = true, .instanceId = TerrainRecords::kOpenWorld});
        viewer = MakeTestPlayer(9);
        StandPlayerIn(*viewer, SharedPointer<Terrain>(terrain), {0, 0});
        SetTestPosition(*viewer, {62, kGround, 62});
        // Here and in the destructor the chunk's containers are changed under its entity mutex.
        // The map holds the player weakly; the viewer member keeps it alive.
        LOCK guard(chunk->GetEntityMutex());
        chunk->characterReceivers.emplace(WeakPointer<Player_t>(viewer).OwnerKey(), WeakPointer<Player_t>(viewer));
    }
    // Runs before the members go, while terrain, chunk and hosts still exist. The items leave the
    // registry one by one before the chunk's list lets go of them.
    ~PileWorld() {
        LOCK guard(chunk->GetEntityMutex());
        for (const SharedPointer<ChunkDroppedItem>& item : chunk->droppedItems)
            item->RemoveFromRegistry();
        chunk->droppedItems.clear();
    }

    // The order of the members matters: a ScopedHost follows the host it installs, and the terrain
    // follows the hosts and its folder, so it is built after them and destroyed before them.
    TerrainProgramHosts hosts;
    PlayerTerrainHost playerHost;
    ScopedHost<TerrainPlayerHost> installedPlayers{playerHost};
    NoNpcTicks npcTicks;
    ScopedHost<NpcTickHost> installedTicks{npcTicks};
    DroppedItemTickPass pilePass;
    ScopedHost<NpcTickPassHost> installedPass{pilePass};
    TempFolder folder{"tessaroth-pile-bench-"};
    SharedPointer<Terrain> terrain = MakeTickedFlatTerrain(folder.Path(""));
    TerrainRecords::ChunkContainer_t* chunk = nullptr;
    SharedPointer<Player_t> viewer;
};

void BM_NpcTickOf1000RestingPiles(benchmark::State& state) {
    PileWorld world;
    std::vector<SharedPointer<DroppedItem_t>> piles;
    const InventoryItem_t plank(41, {}, 0, 5, ItemManager::GetItem(41));
    for (int i = 0; i < kPiles; ++i)
        piles.push_back(DropItem(SharedPointer<Terrain>(world.terrain), plank, PilePlace(i), {0, 0, 0}, {},
                                 TerrainRecords::kOpenWorld));
    // A made-up clock that moves exactly 50 ms per tick, so simulated time doesn't depend on how
    // fast the machine runs. The first tick is at 1,000,050 ms.
    TIME now = TIME::FromMilliseconds(1000000);
    // Three ticks pass untimed, so the work of the first ticks after the drop stays out of the
    // figure.
    for (int settle = 0; settle < 3; ++settle)
        DoNPCTick(*world.terrain, now += TIME::FromMilliseconds(50));
    uint64_t ticks = 0;
    for (auto _ : state) {
        DoNPCTick(*world.terrain, now += TIME::FromMilliseconds(50));
        // They stay for the whole run: their lifetime is not what is measured.
        if (++ticks % 5000 == 0) {
            // Reached after every 5000 timed ticks, 250 s of simulated time; the walk over the
            // piles isn't timed.
            state.PauseTiming();
            for (const SharedPointer<DroppedItem_t>& pile : piles)
                pile->age = 0;
            state.ResumeTiming();
        }
    }
    state.SetItemsProcessed(state.iterations() * kPiles);
}
BENCHMARK(BM_NpcTickOf1000RestingPiles)->Unit(benchmark::kMillisecond);

void BM_BareMoveOf1000RestingPileBoxes(benchmark::State& state) {
    PileWorld world;
    std::vector<VECTOR3<double>> centres;
    // The state Move carries from one step to the next, one entry per pile, kept over all
    // iterations.
    std::vector<Physics::Carried_t> carried(kPiles);
    for (int i = 0; i < kPiles; ++i) {
        const VECTOR3<double> at = PilePlace(i);
        // With a half-height of 1/32 and a lift of 1/16 the centre lies 1/32 above the ground.
        centres.push_back({at.x, at.y - kHalf.y + kLift, at.z}); // resting: the box's bottom on the ground
        carried[size_t(i)].contact.onGround = true;
    }
    const SharedPointer<Player_t> noPlayer;
    const TerrainRecords::PhaseSet_t phases;
    auto rule = [](uint64_t) { return std::pair{40.0, 0.0}; };
    for (auto _ : state) {
        const TIME now = TIME::Now();
        // The returned centre replaces the old one, so a box continues from where its last step
        // left it. Gravity still pulls on it, and the step of 0.05 s matches the tick's 50 ms.
        for (int i = 0; i < kPiles; ++i)
            centres[size_t(i)] = Physics::Move<CollisionEntry>(
                {.terrain = world.terrain.get(), .shapes = Physics::CollectBlockShapes, .player = noPlayer,
                 .time = now, .phases = phases, .instanceId = TerrainRecords::kOpenWorld},
                {.box = {centres[size_t(i)], kHalf}, .probeHalfExtents = kHalf, .probeOffset = {0, 0, 0}},
                {.intent = {0, 0, 0}, .timeStep = 0.05, .mediumRule = rule, .gravity = -10.0}, carried[size_t(i)]);
    }
    state.SetItemsProcessed(state.iterations() * kPiles);
}
BENCHMARK(BM_BareMoveOf1000RestingPileBoxes)->Unit(benchmark::kMillisecond);

} // namespace

} // namespace dropped_item_tick_bench
