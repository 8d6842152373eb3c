// One flight to a planet planned with ten quest places offered as preferred arrivals, beside the
// same flight without them, alternating in one run: the p99 of each and their ratio.
#include <algorithm>
#include <chrono>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/SmokeRun.h"
#include "core/Host.h"
#include "universe/FlightPlanner.h"
#include "universe/Sector.h"
#include "universe/SpaceObject.h"
#include "universe/SpaceShip.h"
#include "universe/SpaceTypePicks.h"
#include "universe/Universe.h"

namespace flight_plan_bench {

namespace {

// Sorts the caller's vector in place and picks by rank: 2,000 samples give index 1980, 100 samples
// give index 99, the largest. An empty vector gives 0, which the ratio below tests for.
double P99(std::vector<double>& micros) {
    std::sort(micros.begin(), micros.end());
    return micros.empty() ? 0 : micros[std::min(micros.size() - 1, micros.size() * 99 / 100)];
}

void BM_PlanFlightWithQuestPlaces(benchmark::State& state) {
    NoSpaceTypePicks picks;
    ScopedHost<SpaceTypePickHost> pickHost{picks};
    Universe::ResetForTests();
    Universe::LoadSectorVersions(0, 12345, {{{0, 6}}}, "/nonexistent-world/");
    const SharedPointer<Sector> sector = Universe::GetSector({0, 0, 0});
    std::vector<const SpaceObject*> planets;
    // The raw pointers borrow from the sector's objects, so the sector has to stay held for as
    // long as they are used.
    for (const auto& object : sector->GetObjects())
        if (object->GetSpaceObjectType() == SPACEOBJECT_PLANET && planets.size() < 2)
            planets.push_back(object.get());
    if (planets.size() < 2) {
        state.SkipWithError("the sector has fewer than two planets");
        return;
    }
    SpaceShip::Init_t init;
    init.id = int64_t(SpaceShip::kFirstShipId + 1);
    init.location = planets[0]->GetLocationKey();
    init.position = UniversePositionHighPrecision_t::FromVECTOR3({0, 0, 1e8});
    const SpaceShip ship(std::move(init));
    std::vector<VECTOR3<int64_t>> places;
    for (int64_t i = 0; i < 10; ++i)
        places.push_back({1000 * i, 40, 500 * i});

    std::vector<double> with, without;
    bool withPlaces = false;
    for (auto _ : state) {
        // Flipping before the call makes the first flight one with places. Taking turns lets slow
        // drift of the machine fall on both series alike.
        withPlaces = !withPlaces;
        const auto start = std::chrono::steady_clock::now();
        // The conditional yields a new vector either way, so the timed span with places includes
        // copying ten entries. The end time is read before push_back runs, so growth of the sample
        // vector is not measured.
        benchmark::DoNotOptimize(PlanFlight(50, sector, planets[0], sector, planets[1], ship, std::nullopt,
                                            withPlaces ? places : std::vector<VECTOR3<int64_t>>{}));
        (withPlaces ? with : without)
            .push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
    }
    const double p99With = P99(with), p99Without = P99(without);
    state.counters["p99_with_places_us"] = p99With;
    state.counters["p99_without_us"] = p99Without;
    // A run of a single iteration has no flight without places: its p99 is 0, and the ratio is
    // reported as 0 instead of dividing by it.
    state.counters["p99_ratio"] = p99Without > 0 ? p99With / p99Without : 0;
    Universe::ResetForTests();
}
BENCHMARK(BM_PlanFlightWithQuestPlaces)->Unit(benchmark::kMicrosecond)->Iterations(bench::Iterations(4000));

} // namespace

} // namespace flight_plan_bench
