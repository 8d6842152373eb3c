// The ships' tick in one sector: 200 ships (100 of players, 100 aggressive NPC ships), 20 of them
// fighting in ten pairs, ticked 200 times. Each tick's time is taken, and the same sector is
// ticked as often with a ship tick that does nothing; the counters give p50 and p99 per sector
// tick and their ratios to the empty tick.
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/SmokeRun.h"
#include "core/Host.h"
#include "tests/universe/ShipTerrainFiles.h"
#include "universe/Sector.h"
#include "universe/SectorCells.h"
#include "universe/SpaceShip.h"
#include "universe/SpaceShipType.h"
#include "universe/SpaceTypePicks.h"
#include "universe/Universe.h"

namespace ship_tick_bench {

namespace {

constexpr __int128 kMiddle = __int128(1) << 62;
constexpr int kTicks = 200;

/// The ships' own tick; nothing is unloaded, so every run ticks the same ships.
struct RealTicks final : SectorShipTickHost {
    bool DoShipTick(const SharedPointer<SpaceShip>& ship, const std::vector<TickedShip_t>& players,
                    const std::vector<TickedShip_t>& npcs, TIME now, double universeTime, uint64_t run) override {
        return SpaceShip::DoTick(ship, players, npcs, now, universeTime, run);
    }
    void UnloadShip(const SharedPointer<SpaceShip>&) override {}
};

/// The reference: a ship tick that keeps every ship and does nothing.
struct EmptyTicks final : SectorShipTickHost {
    bool DoShipTick(const SharedPointer<SpaceShip>&, const std::vector<TickedShip_t>&, const std::vector<TickedShip_t>&,
                    TIME, double, uint64_t) override {
        return true;
    }
    void UnloadShip(const SharedPointer<SpaceShip>&) override {}
};

UniversePositionHighPrecision_t At(double x, double y) {
    return UniversePosition_t{kMiddle + __int128(x * 256), kMiddle + __int128(y * 256), kMiddle}.ToHighPrecision();
}

struct ShipSector {
    NoSpaceTypePicks picks;
    ScopedHost<SpaceTypePickHost> pickHost{picks};
    std::filesystem::path folder = std::filesystem::temp_directory_path() /
                                   ("tessaroth-shiptick-" + std::to_string(std::random_device{}()));
    std::vector<SharedPointer<SpaceShip>> ships;

    ShipSector() {
        std::filesystem::create_directories(folder);
        std::ofstream(folder / "small.shipterr", std::ios::binary) << SmallShipTerrain();
        std::ofstream(folder / "spaceships.xml") << R"(<spaceships>
            <spaceship ID="1" FileName="small.shipterr" Faction="1" Attitude="Friendly"/>
            <spaceship ID="2" FileName="small.shipterr" Attitude="Hostile"/>
          </spaceships>)";
        SpaceShipType::Initialize(folder.string() + "/");
        Universe::ResetForTests();
        SpaceShip::ResetRegistryForTests();
        Universe::LoadSectorVersions(0, 12345, {{{0, 6}}}, "/nonexistent-world/");
        // Players in a row 2000 units apart, NPC ships a row 5000 units off: out of each
        // other's threat range, so the scan runs over every pair and finds nobody close.
        for (int i = 0; i < 100; ++i) {
            ships.push_back(Add(int64_t(SpaceShip::kFirstShipId + uint64_t(i)), 1, SpaceShip::EOwnerType::Player,
                                At(i * 2000.0, 0)));
            ships.push_back(Add(-1000 - i, 2, SpaceShip::EOwnerType::Npc, At(i * 2000.0, i < 10 ? 300 : 5000)));
        }
        // The first ten NPC ships sit 300 units from a player and fight it.
        for (int i = 0; i < 10; ++i) {
            const auto& player = ships[size_t(2 * i)];
            const auto& npc = ships[size_t(2 * i + 1)];
            npc->combat.opponents[player->GetId()] = {player, 10};
            player->combat.opponents[npc->GetId()] = {npc, 0};
        }
    }
    ~ShipSector() {
        for (const auto& ship : ships)
            ship->combat.opponents.clear();
        ships.clear();
        Universe::ResetForTests();
        SpaceShip::ResetRegistryForTests();
        SpaceShipType::ClearForTests();
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }
    static SharedPointer<SpaceShip> Add(int64_t id, uint64_t type, SpaceShip::EOwnerType owner,
                                        const UniversePositionHighPrecision_t& at) {
        SpaceShip::Init_t init;
        init.id = id;
        init.typeId = type;
        init.ownerType = owner;
        init.position = at;
        SharedPointer<SpaceShip> ship(new SpaceShip(std::move(init)));
        Universe::AddSpaceShipToSector(kFreeSpaceKey, at, ship, {});
        return ship;
    }
};

/// The times of `kTicks` sector ticks with `host`, sorted, in microseconds.
std::vector<double> TickTimes(Sector& sector, SectorShipTickHost& host, uint64_t& run) {
    ScopedHost<SectorShipTickHost> installed(host);
    std::vector<double> times;
    for (int i = 0; i < kTicks; ++i) {
        const uint64_t number = ++run;
        const auto start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(sector.DoNpcTick(number, number));
        times.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(times.begin(), times.end());
    return times;
}

double Percentile(const std::vector<double>& sorted, double p) {
    return sorted[std::min(sorted.size() - 1, size_t(p * double(sorted.size())))];
}

void BM_ShipTick200Ships20Fighting(benchmark::State& state) {
    ShipSector fixture;
    RealTicks real;
    EmptyTicks empty;
    const SharedPointer<Sector> sector = Universe::GetSector({0, 0, 0});
    uint64_t run = 0;
    std::vector<double> realTimes, emptyTimes;
    for (auto _ : state) {
        const std::vector<double> r = TickTimes(*sector, real, run);
        const std::vector<double> e = TickTimes(*sector, empty, run);
        realTimes.insert(realTimes.end(), r.begin(), r.end());
        emptyTimes.insert(emptyTimes.end(), e.begin(), e.end());
    }
    std::sort(realTimes.begin(), realTimes.end());
    std::sort(emptyTimes.begin(), emptyTimes.end());
    state.counters["p50_us"] = Percentile(realTimes, 0.5);
    state.counters["p99_us"] = Percentile(realTimes, 0.99);
    state.counters["empty_p50_us"] = Percentile(emptyTimes, 0.5);
    state.counters["empty_p99_us"] = Percentile(emptyTimes, 0.99);
    state.counters["p50_ratio"] = Percentile(realTimes, 0.5) / Percentile(emptyTimes, 0.5);
    state.counters["p99_ratio"] = Percentile(realTimes, 0.99) / Percentile(emptyTimes, 0.99);
}
BENCHMARK(BM_ShipTick200Ships20Fighting)->Unit(benchmark::kMillisecond)->Iterations(bench::Iterations(1));

} // namespace

} // namespace ship_tick_bench
