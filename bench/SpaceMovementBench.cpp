// The check of a pilot's space report (type 82), from the player's side to the universe's cells:
// alone in free space, and with ten ships of the sample type filed ahead of it, whose hulls every
// travelling step is tested against (the step stops before the nearest).
#include <chrono>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/Percentile.h"
#include "core/Host.h"
#include "core/JobManager.h"
#include "net/PlayerNetworkData.h"
#include "net/packets/MovementPackets.h"
#include "universe/SpaceMovement.h"
#include "universe/SpaceShip.h"
#include "universe/SpaceShipPlayers.h"
#include "universe/SpaceShipType.h"
#include "universe/SpaceTypePicks.h"
#include "universe/Universe.h"
#include "tests/world/players/PlayerInWorld.h"
#include "world/players/Player.h"
#include "world/npcs/definitions/DefinitionHosts.h"
#include "world/players/PlayerSpaceMovement.h"

namespace space_movement_bench {

namespace {

using H = UniversePositionHighPrecision_t;
// The receive time moves on by this much per report, so every check sees the same time elapsed:
// 156250 / 10,000,000 = 0.015625 s.
constexpr TIME kStep{156250}; // 1/64 s

// The one reference point of the benchmark: the ship's reset in each iteration, the other hulls
// and the claims of the report are all offsets from it, so the geometry stays the same from one
// iteration to the next.
H Start() { return H::FromSectorAndOffset({3, 1, 2}, {uint64_t(1) << 62, uint64_t(1) << 62, uint64_t(1) << 62}); }

// Empties the send queues under their lock. The benchmark calls it at intervals, so that whatever
// the checks queue for the player does not pile up with the number of iterations.
void DropSent(Player_t& player) {
    LOCK lock(player.connection->sendLock);
    for (auto& queue : player.connection->sendQueues)
        queue.clear();
}

void BM_SetPlayerUniversePosition(benchmark::State& state) {
    // Each ScopedHost below is declared after the object it is given. Locals are destroyed in
    // reverse order, so a host goes before the object it refers to.
    LootListReader lootLists; // the ship types' loot lists
    ScopedHost<LootListHost> lootHost{lootLists};
    NoSpaceTypePicks picks;
    ScopedHost<SpaceTypePickHost> pickHost{picks};
    SpaceMovementCheck check;
    ScopedHost<PlayerSpaceMovementHost> installed{check};
    SpaceShipPlayers ownShips;
    ScopedHost<PlayerShipsHost> ownShipsHost{ownShips};
    // The types must be loaded before the ships below are built, since those name their type by
    // typeId.
    SpaceShipType::Initialize(std::string(TESSAROTH_SOURCE_DIR) + "/data/");
    Universe::ResetForTests();
    Universe::LoadSectorVersions(0, 12345, {{{0, 6}}}, "/nonexistent-world/");

    std::vector<SharedPointer<SpaceShip>> others;
    for (int64_t i = 0; i < state.range(0); ++i) {
        SpaceShip::Init_t init;
        init.id = int64_t(SpaceShip::kFirstShipId) + 100 + i;
        init.typeId = 1;
        SharedPointer<SpaceShip> ship(new SpaceShip(std::move(init)));
        // Rows of five, 900 apart and centred on x, all 300 above the start. i = 7 gives column 2
        // and row 1, so x = 2 * 900 - 1800 = 0 and z = 900 + 400 = 1300. The row depends on i / 5
        // being an integer division.
        ship->position = H::Add(Start(), H::FromVECTOR3({double(i % 5) * 900 - 1800, 300, double(i / 5) * 900 + 400}));
        Universe::AddSpaceShipToSector(kFreeSpaceLocationKey, ship->position, ship, {});
        others.push_back(ship);
    }
    SpaceObjectInit_t init;
    init.location = {{0, 0, 0}, 5};
    SharedPointer<SpaceShip> own(new SpaceShip(init));
    own->position = Start();
    SharedPointer<Player_t> player = PlayerInWorld(7, {.maxHealth = 100, .health = 100});
    {
        LOCK lock(player->GetMutex());
        player->positionRecord->ship = SharedPointer<PlayerShip>(own);
        player->positionRecord->interactionBlock = {1, 2, 3, -1};
        player->movement.piloting = true;
    }

    // Each report starts from the same place, travelling forward fast enough that the step is
    // tested against every hull ahead, and claims a place the server does not agree with.
    TIME clock = TIME::FromMilliseconds(1000000);
    NetworkPacketPlayerUniversePositionReceive report(PacketIds_t{}, {}, 82);
    report.movementFlags = SpaceFlight::kFlagTravel;
    report.movement = H::Add(Start(), H::FromVECTOR3({0, 0, 1e6}));
    report.position = H::Add(Start(), H::FromVECTOR3({0, 0, 1e12}));
    uint64_t n = 0;
    std::vector<double> microseconds;
    // Room for 1,048,576 samples is taken up front, so that push_back never reallocates within the
    // loop. Once the vector is full, further iterations still run but leave no sample, and the
    // percentiles describe the earlier ones.
    microseconds.reserve(1 << 20);
    for (auto _ : state) {
        {
            // The ship's lock covers only the reset and ends before the check is called. The
            // counter is read anew each time, so that the report carries the ship's current
            // sequence number even if the previous check changed it.
            LOCK lock(own->GetMutex());
            own->position = Start();
            own->velocity = {0, 0, 640};
            report.positionCounter = own->movementSequence;
        }
        clock = clock + kStep;
        report.receiveTime = clock;
        // These samples time the call alone. The benchmark's own time per iteration also includes
        // the reset above and the clearing of the queues below.
        const auto start = std::chrono::steady_clock::now();
        Player_t::SetPlayerUniversePosition(player, report);
        if (microseconds.size() < microseconds.capacity())
            microseconds.push_back(
                std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
        if (++n % 256 == 0)
            DropSent(*player);
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
    state.counters["p50_us"] = Percentile(microseconds, 50);
    state.counters["p99_us"] = Percentile(microseconds, 99);
    DropSent(*player);
    {
        // The player's record lets go of the ship before the player is removed and the universe is
        // reset.
        LOCK lock(player->GetMutex());
        player->positionRecord->ship = {};
    }
    Universe::RemovePlayer(*player);
    for (const SharedPointer<SpaceShip>& ship : others)
        Universe::RemoveSpaceShipFromSector(kFreeSpaceLocationKey, ship->position, ship);
    JobManager::Stop();
    Universe::ResetForTests();
    SpaceShipType::ClearForTests();
}
BENCHMARK(BM_SetPlayerUniversePosition)->Arg(0)->Arg(10);

} // namespace

} // namespace space_movement_bench
