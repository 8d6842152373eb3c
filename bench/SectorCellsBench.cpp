// The sectors' cells beside what they replace: a player's move between cells (one fine cell, a
// coarse crossing, a change of key), one cell's notice to 100 observers beside a distance scan
// over the sector's players, the sector tick over 200 filed ships, and the flight planner (its
// iterations as a counter).
#include <cmath>
#include <vector>

#include <benchmark/benchmark.h>

#include "core/Host.h"
#include "net/NetworkPacket.h"
#include "net/NetworkPeer.h"
#include "net/packets/CharacterInfoPackets.h"
#include "tests/universe/CellObserver.h"
#include "universe/FlightPlanner.h"
#include "universe/Sector.h"
#include "universe/SpaceShip.h"
#include "universe/SpaceTypePicks.h"
#include "universe/Universe.h"
#include "universe/UniverseStandIns.h"

namespace sector_cells_bench {

namespace {

constexpr __int128 kBenchMiddle = __int128(1) << 62;
constexpr __int128 kBenchFine = __int128(1) << kFineCellShift;
constexpr __int128 kBenchCoarse = __int128(1) << kCoarseCellShift;

/// The cells alone: every ship is kept and does nothing.
struct BenchKeptShipTicks final : SectorShipTickHost {
    bool DoShipTick(const SharedPointer<SpaceShip>&, const std::vector<TickedShip_t>&, const std::vector<TickedShip_t>&,
                    TIME, double, uint64_t) override {
        return true;
    }
    void UnloadShip(const SharedPointer<SpaceShip>&) override {}
};

struct CellBenchHosts {
    NoSpaceTypePicks picks;
    BenchKeptShipTicks ticks;
    ScopedHost<SpaceTypePickHost> pickHost{picks};
    ScopedHost<SectorShipTickHost> tickHost{ticks};
    CellBenchHosts() {
        Universe::ResetForTests();
        Universe::LoadSectorVersions(0, 12345, {{{0, 6}}}, "/nonexistent-world/");
    }
    ~CellBenchHosts() { Universe::ResetForTests(); }
};

UniversePositionHighPrecision_t BenchAt(__int128 x) {
    return UniversePosition_t{x, kBenchMiddle, kBenchMiddle}.ToHighPrecision();
}

SharedPointer<NetworkPacket> BenchNotice() {
    SharedPointer<NetworkPacketCharacterEvent> p(
        new NetworkPacketCharacterEvent(PacketIds_t{}, SharedPointer<NetworkPeer>(), NetworkPacketCharacterEvent::kType, 1));
    p->AddElement();
    return SharedPointer<NetworkPacket>(p);
}

// A player moving back and forth: by one fine cell, across a coarse cell's face, or between two
// keys at one place.
void BM_MovePlayer(benchmark::State& state) {
    CellBenchHosts hosts;
    SharedPointer<CellObserver> observer(new CellObserver);
    const SharedPointer<NetworkPeer> peer(observer);
    const SpaceLocationKey free = kFreeSpaceLocationKey;
    const SpaceLocationKey other{{0, 0, 0}, SpaceShip::kFirstShipId + 5};
    const int kind = int(state.range(0));
    const __int128 from = kind == 1 ? kBenchMiddle + kBenchCoarse - 1 : kBenchMiddle;
    const __int128 to = kind == 0 ? from + kBenchFine : kind == 1 ? from + 1 : from;
    const SpaceLocationKey toKey = kind == 2 ? other : free;
    Universe::AddPlayer(free, BenchAt(from), peer);
    bool there = false;
    for (auto _ : state) {
        if (there)
            Universe::MovePlayer(toKey, BenchAt(to), free, BenchAt(from), peer, {}, {});
        else
            Universe::MovePlayer(free, BenchAt(from), toKey, BenchAt(to), peer, {}, {});
        there = !there;
    }
    Universe::RemovePlayer(*observer);
    state.SetLabel(kind == 0 ? "one fine cell" : kind == 1 ? "coarse crossing" : "key change");
}
BENCHMARK(BM_MovePlayer)->Arg(0)->Arg(1)->Arg(2);

// The packet to the 100 observers of one fine cell, found by the cell lookup.
void BM_CellNoticeTo100(benchmark::State& state) {
    CellBenchHosts hosts;
    std::vector<SharedPointer<CellObserver>> observers;
    for (int i = 0; i < 100; ++i) {
        observers.emplace_back(new CellObserver);
        Universe::AddPlayer(kFreeSpaceLocationKey, BenchAt(kBenchMiddle + i), SharedPointer<NetworkPeer>(observers.back()));
    }
    const SharedPointer<NetworkPacket> packet = BenchNotice();
    uint64_t n = 0;
    for (auto _ : state) {
        Universe::SendPacketToNearbyPlayers(packet, 1, kFreeSpaceLocationKey, BenchAt(kBenchMiddle), 0, nullptr);
        if (++n % 256 == 0)
            for (const auto& observer : observers)
                observer->ClearReceived();
    }
    for (const auto& observer : observers) {
        Universe::RemovePlayer(*observer);
        observer->ClearReceived();
    }
}
BENCHMARK(BM_CellNoticeTo100);

// The same packet to the same 100 players found by measuring the distance to each of the
// sector's players (100 near, 900 elsewhere in the sector).
void BM_DistanceScanTo100(benchmark::State& state) {
    struct Placed {
        UniversePosition_t at;
        SharedPointer<CellObserver> observer;
    };
    std::vector<Placed> players;
    for (int i = 0; i < 1000; ++i)
        players.push_back({UniversePosition_t{kBenchMiddle + (i < 100 ? i : __int128(i) * kBenchCoarse), kBenchMiddle,
                                              kBenchMiddle},
                           SharedPointer<CellObserver>(new CellObserver)});
    const SharedPointer<NetworkPacket> packet = BenchNotice();
    const UniversePosition_t centre{kBenchMiddle, kBenchMiddle, kBenchMiddle};
    uint64_t n = 0;
    for (auto _ : state) {
        for (const Placed& p : players)
            if (UniversePosition_t::Subtract(p.at, centre).GetLengthSquared() <= 1024.0 * 1024.0 * 3)
                NetworkPacket::Send(packet, SharedPointer<NetworkPeer>(p.observer), 1);
        if (++n % 256 == 0)
            for (int i = 0; i < 100; ++i)
                players[size_t(i)].observer->ClearReceived();
    }
    for (const Placed& p : players)
        p.observer->ClearReceived();
}
BENCHMARK(BM_DistanceScanTo100);

// One sector tick over 200 ships filed in its cells (no player looks on, so nothing spawns).
void BM_SectorNpcTick200(benchmark::State& state) {
    CellBenchHosts hosts;
    std::vector<SharedPointer<SpaceShip>> ships;
    for (int i = 0; i < 200; ++i) {
        SpaceShip::Init_t init;
        init.id = int64_t(SpaceShip::kFirstShipId + uint64_t(i));
        init.position = BenchAt(kBenchMiddle + __int128(i) * kBenchCoarse / 8);
        ships.emplace_back(new SpaceShip(std::move(init)));
        Universe::AddSpaceShipToSector(kFreeSpaceLocationKey, ships.back()->position, ships.back(), {});
    }
    const SharedPointer<Sector> sector = Universe::GetSector({0, 0, 0});
    uint64_t run = 0;
    for (auto _ : state) {
        ++run;
        benchmark::DoNotOptimize(sector->DoNpcTick(run, run));
    }
}
BENCHMARK(BM_SectorNpcTick200)->Unit(benchmark::kMicrosecond);

// The planner, near (one cubic piece) and far (the cruise line); the iterations it took.
void BM_PlanFlight(benchmark::State& state) {
    CellBenchHosts hosts;
    const SharedPointer<Sector> sector = Universe::GetSector({0, 0, 0});
    SpaceShip::Init_t init;
    init.id = int64_t(SpaceShip::kFirstShipId + 1);
    init.position = BenchAt(kBenchMiddle);
    const SpaceShip ship(std::move(init));
    const double distance = state.range(0) == 0 ? 3e8 : 2e15;
    const ArrivalPoint_t arrival{
        UniversePosition_t::Add(UniversePosition_t{kBenchMiddle, kBenchMiddle, kBenchMiddle},
                                UniversePosition_t::FromVECTOR3({distance, 1e5, -2e5})),
        {0.1, 0.9, 0}};
    int iterations = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(PlanFlight(50, sector, nullptr, sector, nullptr, ship, arrival, {}, &iterations));
    state.counters["iterations"] = iterations;
    state.SetLabel(state.range(0) == 0 ? "near" : "far");
}
BENCHMARK(BM_PlanFlight)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

} // namespace

} // namespace sector_cells_bench
