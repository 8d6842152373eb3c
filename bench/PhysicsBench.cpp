// Moving a player's box for one 1/64 s step into a wall with step-ups (per-call median and p99,
// allocations per call once the working lists have grown), a 64-unit ray sweep through loaded
// terrain, and the movement-media table of 30 ground types for a character with 10 buffs.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>

#include "bench/AllocationCount.h"
#include "bench/Percentile.h"
#include "items/BlockTables.h"
#include "net/PlayerNetworkData.h"
#include "physics/MovementMedia.h"
#include "physics/Physics.h"
#include "game/quests/QuestInstall.h"
#include "terrain/TerrainModel.h"
#include "terrain/TerrainRecords.h"
#include "tests/terrain/support/TestTerrains.h"
#include "tests/support/CoreTestHosts.h"
#include "tests/support/SubsystemHosts.h"
#include "tests/support/TerrainStandIns.h"
#include "tests/world/characters/TestCharacters.h"
#include "world/players/PlayerHandle.h"

namespace physics_bench {

namespace {

// Thread contexts with empty slots (chunk loading asks for one).
const CoreTestHosts coreHosts;

using bench::allocations;

// The server's stand-ins for the hosts of the terrain and of the players' quest views.
const TerrainStandIns standIns;
// Every player sees every model as placed, as the server's stand-in answers.
const SubsystemHosts<InstallQuests> quests;

using Vec = VECTOR3<double>;

void BM_MovePlayerIntoWallWithStepUps(benchmark::State& state) {
    GetOrAddGroundType("");
    GetOrAddGroundType("air");
    TestGround terrain("physics-bench-terrain/");
    // Two stairs of one cell, then a wall three cells high.
    terrain.Fill({4, 8, 0}, {5, 9, 8}, TestGround::kStone);
    terrain.Fill({5, 8, 0}, {6, 10, 8}, TestGround::kStone);
    terrain.Fill({6, 8, 0}, {7, 14, 8}, TestGround::kStone);
    terrain.Load(0, 0);
    const Vec half{0.25, 0.875, 0.25};
    Vec centre{0.75, 4.875, 1.25};
    Physics::Carried_t carried;
    carried.contact.onGround = true;
    const SharedPointer<Player_t> noPlayer;
    const TerrainRecords::PhaseSet_t phases;
    auto rule = [](uint64_t) { return std::pair{40.0, 5.0}; };
    auto step = [&] {
        centre = Physics::Move<CollisionEntry>({.terrain = &terrain.Get(),
                                                .shapes = Physics::CollectBlockShapes,
                                                .player = noPlayer,
                                                .time = TIME(),
                                                .phases = phases,
                                                .instanceId = TerrainRecords::kOpenWorld},
                                               {.box = {centre, half}, .probeHalfExtents = {0.25, 0.25, 0.25},
                                                .probeOffset = {0, 0.5, 0}},
                                               {.intent = {5.0 / 64, 0, 0},
                                                .timeStep = 1.0 / 64,
                                                .mediumRule = rule,
                                                .gravity = -10.0},
                                               carried);
    };
    // Up both stairs to the wall; the working lists reach their size on the way.
    for (int i = 0; i < 400; ++i)
        step();
    std::vector<double> nanoseconds;
    nanoseconds.reserve(1 << 20);
    const uint64_t before = allocations.load();
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        step();
        const auto end = std::chrono::steady_clock::now();
        if (nanoseconds.size() < nanoseconds.capacity())
            nanoseconds.push_back(double(std::chrono::duration_cast<std::chrono::nanoseconds>(end - start).count()));
    }
    const double calls = double(state.iterations());
    state.counters["allocs_per_call"] = double(allocations.load() - before) / calls;
    state.counters["median_us"] = Percentile(nanoseconds, 50) / 1000;
    state.counters["p99_us"] = Percentile(nanoseconds, 99) / 1000;
    state.counters["x"] = centre.x;
}
BENCHMARK(BM_MovePlayerIntoWallWithStepUps);

// state.range(0): 1 to keep each chunk's lock across its cells, 0 to lock per cell.
void BM_SweepRay64(benchmark::State& state) {
    TestGround terrain("physics-bench-terrain/");
    terrain.Load(0, 0);
    terrain.Load(128, 0);
    // Just above the floor, slanting across x and z: 64 units without a hit.
    const Vec direction = Vec{1, 0, 0.5}.Normalized();
    const CollisionRay<double> ray({0.1, 4.2, 0.1}, direction);
    TerrainRecords::Cell_t cell{};
    uint8_t face = 0;
    TerrainRecords::BlockDataType block = 0;
    const SharedPointer<Player_t> noPlayer;
    const bool hold = state.range(0) != 0;
    Physics::ChunkLockHolder_t holder;
    const uint64_t before = allocations.load();
    double t = 0;
    for (auto _ : state) {
        t = Physics::SweepThroughTerrain(terrain, ray, 0, 64, Physics::CollectBlockBoxes, cell, face, block, noPlayer,
                                         TIME(), {}, TerrainRecords::kOpenWorld, hold, &holder);
        holder.lock.reset();
        benchmark::DoNotOptimize(t);
    }
    state.counters["t"] = t;
    state.counters["allocs_per_call"] = double(allocations.load() - before) / double(state.iterations());
}
BENCHMARK(BM_SweepRay64)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void BM_GetMovementMedia30GroundTypes10Buffs(benchmark::State& state) {
    GetOrAddGroundType("");
    GetOrAddGroundType("air");
    for (int i = 0; GetGroundType(29) == nullptr; ++i)
        GetOrAddGroundType("ground" + std::to_string(i));
    auto character = MakeCharacter(BUFFCAUSER_PLAYER, 1);
    const TIME now = TIME::FromMilliseconds(1000000);
    for (uint64_t b = 0; b < 10; ++b) {
        auto definition = MakeDefinition(b + 1);
        const GroundType_t* type = GetGroundType(2 + b * 2);
        definition->modifiers = {{type->speedFactorKey, {modifierPercent, 10}}, {type->accelerationKey, {0, 5}}};
        Entity::AddBuff(character, kSharedBuffCauser, MakeBuff(definition, character, 0, now));
    }
    std::vector<MovementMedium> table;
    const SharedPointer<Entity> entity = character;
    for (auto _ : state) {
        GetMovementMedia(table, entity, now);
        benchmark::DoNotOptimize(table.data());
    }
    state.counters["media"] = double(table.size());
}
BENCHMARK(BM_GetMovementMedia30GroundTypes10Buffs)->Unit(benchmark::kMicrosecond);

} // namespace

} // namespace physics_bench
