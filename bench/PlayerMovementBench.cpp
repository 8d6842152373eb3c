// One movement report of a player walking on flat ground and one walking into a wall, replayed by
// Player_t::SetPlayerPosition (per-call median and p99), beside the bare Physics::Move of the same
// step: the cost of the check around the physics.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "bench/Percentile.h"
#include "bench/PlayerTerrainBenchHosts.h"
#include "net/PlayerNetworkData.h"
#include "net/packets/MovementPackets.h"
#include "physics/Physics.h"
#include "tests/physics/TestTerrain.h"
#include "tests/support/ReceivedPackets.h"
#include "tests/world/players/PlayerInWorld.h"
#include "world/players/Player.h"
#include "world/players/PlayerTerrainMovement.h"

namespace player_movement_bench {

namespace {

// Built during static initialisation, so it exists before a benchmark makes its first terrain or
// player and outlives them all.
bench::PlayerTerrainBenchHosts hosts;

using Vec = VECTOR3<double>;
constexpr double kStep = 1.0 / 64;
// Half extents: the box is 0.4375 wide and 1.875 tall, and its centre lies 0.9375 above the feet.
const Vec kHalf{0.21875, 0.9375, 0.21875};

// The test terrain with a wall across x at cells 40 to 41 when `wall`; chunk (0, 0) loaded.
SharedPointer<Terrain> MakeTerrain(bool wall) {
    auto* terrain = new PhysicsTestTerrain(wall ? "movement-bench-wall/" : "movement-bench-flat/");
    if (wall)
        terrain->Fill({40, 8, 0}, {42, 16, 64}, PhysicsTestTerrain::kStone);
    terrain->Load(16, 16);
    SharedPointer<Terrain> handle(terrain);
    handle->SetSelf(handle);
    // Jobs the terrain hands to this hook are dropped, so no job runs beside the timed calls.
    handle->addJob = [](const SharedPointer<QueueJob>&) {};
    return handle;
}

// Storage is reserved up front and samples beyond the capacity are discarded, so the vector never
// reallocates between timed calls. The calls still run when full, but the percentiles then
// describe the earliest samples only.
struct Timings {
    std::vector<double> nanoseconds;
    Timings() { nanoseconds.reserve(1 << 20); }
    template <class F> void Time(F&& f) {
        const auto start = std::chrono::steady_clock::now();
        f();
        const auto end = std::chrono::steady_clock::now();
        if (nanoseconds.size() < nanoseconds.capacity())
            nanoseconds.push_back(double(std::chrono::duration_cast<std::chrono::nanoseconds>(end - start).count()));
    }
    void Report(benchmark::State& state) {
        state.counters["median_us"] = Percentile(nanoseconds, 50) / 1000;
        state.counters["p99_us"] = Percentile(nanoseconds, 99) / 1000;
    }
};

// state.range(0): 1 walks into a wall, 0 on flat ground (turning back before the chunk's edge).
void BM_SetPlayerPosition(benchmark::State& state) {
    const bool wall = state.range(0) != 0;
    SharedPointer<Terrain> terrain = MakeTerrain(wall);
    SharedPointer<Player_t> player = PlayerInWorld(7, {.maxHealth = 100, .health = 100}, {});
    {
        LOCK lock(player->GetMutex());
        player->positionRecord->terrain = terrain;
        player->positionRecord->position = {8.25, PhysicsTestTerrain::kFloorTop, 8.25};
        player->positionRecord->currentChunkKey = {0, 0};
        player->movement.terrainMovement.contact.onGround = true;
    }
    SharedPointer<NetworkPacketPlayerPositionReceive> report(
        new NetworkPacketPlayerPositionReceive(SharedPointer<NetworkPeer>(player), ReceivedHeader(9, 0)));
    report->speed = 100;
    TIME clock = TIME::FromSeconds(1000);
    Timings timings;
    uint64_t steps = 0;
    for (auto _ : state) {
        {
            LOCK lock(player->GetMutex());
            // Position and sequence are read afresh for each report because the previous call may
            // have moved the player. The lock ends with this block, before SetPlayerPosition is
            // called.
            report->position = player->positionRecord->position;
            report->positionCounter = player->movement.movementSequence;
        }
        // On flat ground, steps 0 to 255 go forward and 256 to 511 go back: 256 × 3.5/64 = 14, so
        // x swings between 8.25 and 22.25. With a wall the direction stays forward; from 8.25 the
        // box needs about 577 full steps to touch x = 40, so the samples include that approach.
        const bool back = !wall && (steps++ / 256) % 2 == 1;
        report->movement = {back ? -3.5f / 64 : 3.5f / 64, 0, 0};
        // Receive times advance by exactly one step per report, however fast the loop runs, so
        // 3.5/64 of movement always reads as 3.5 per second.
        clock += TIME::FromSeconds(kStep);
        report->receiveTime = clock;
        timings.Time([&] { Player_t::SetPlayerPosition(player, *report); });
    }
    timings.Report(state);
    // Declared after the player handle, so it unlocks before that handle is destroyed.
    LOCK lock(player->GetMutex());
    state.counters["x"] = player->positionRecord->position.x;
    player->positionRecord->terrain.Release();
}
BENCHMARK(BM_SetPlayerPosition)->Arg(0)->Arg(1);

// The same steps as the bare physics: the player's box, shapes and speed rule, no check.
void BM_PhysicsMove(benchmark::State& state) {
    const bool wall = state.range(0) != 0;
    SharedPointer<Terrain> terrain = MakeTerrain(wall);
    SharedPointer<Player_t> player(new Player_t(SharedPointer<PlayerNetworkData_t>()));
    // Physics takes the box centre, whereas the player's position is at the feet, hence the added
    // half height.
    Vec centre{8.25, PhysicsTestTerrain::kFloorTop + kHalf.y, 8.25};
    // Kept outside the loop because each move takes the contact state left by the one before; it
    // starts grounded, like the player in the other benchmark.
    Physics::Carried_t carried;
    carried.contact.onGround = true;
    const Terrain::PhaseSet_t phases;
    auto rule = [](uint64_t) { return std::pair{40.0, 3.5}; };
    Timings timings;
    uint64_t steps = 0;
    for (auto _ : state) {
        const bool back = !wall && (steps++ / 256) % 2 == 1;
        timings.Time([&] {
            // The wrapped result becomes the next step's start. Collecting shapes, reading the
            // time and wrapping all fall inside the measured interval.
            centre = terrain->WrapPosition(Physics::Move<PlayerCollisionEntry>(
                {.terrain = terrain.get(), .shapes = Physics::CollectPlayerBlockShapes, .player = player,
                 .time = TIME::Now(), .phases = phases, .instanceId = Terrain::kOpenWorld},
                {.box = {centre, kHalf}, .probeHalfExtents = {0.2, 0.4, 0.2}, .probeOffset = {0, 0, 0}},
                {.intent = {back ? -3.5 / 64 : 3.5 / 64, 0, 0}, .timeStep = kStep, .mediumRule = rule,
                 .gravity = -double(terrain->GetGravity())},
                carried));
        });
    }
    timings.Report(state);
    state.counters["x"] = centre.x;
}
BENCHMARK(BM_PhysicsMove)->Arg(0)->Arg(1);

} // namespace

} // namespace player_movement_bench
