// The universe: generating sectors (each generation holds the sector-map lock throughout, so its
// time is the lock's hold), finding a loaded one, the start-planet search on a fresh world, and
// the fixed-point arithmetic of positions beside Boost's 256-bit integers.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <new>
#include <vector>

#include <benchmark/benchmark.h>
#include <boost/multiprecision/cpp_int.hpp>

#include "bench/AllocationCount.h"
#include "bench/SmokeRun.h"
#include "core/Collision.h"
#include "core/Host.h"
#include "core/UniversePosition.h"
#include "core/UniverseQuad.h"
#include "universe/Sector.h"
#include "universe/SpaceObjectBounds.h"
#include "universe/SpaceObject.h"
#include "universe/SpaceTypePicks.h"
#include "universe/Universe.h"

namespace universe_bench {

namespace {

struct UniverseBenchHosts {
    NoSpaceTypePicks picks;
    ScopedHost<SpaceTypePickHost> pickHost{picks};
};

void BM_GenerateSectors(benchmark::State& state) {
    UniverseBenchHosts hosts;
    const int64_t count = state.range(0);
    std::vector<double> ms;
    uint64_t bytes = 0;
    for (auto _ : state) {
        Universe::ResetForTests();
        Universe::LoadSectorVersions(0, 12345, {{{0, 6}}}, "/nonexistent-world/");
        ms.clear();
        const uint64_t before = bench::allocatedBytes.load();
        for (int64_t i = 0; i < count; ++i) {
            const auto start = std::chrono::steady_clock::now();
            benchmark::DoNotOptimize(Universe::GetSector({i, -i, i / 7}));
            ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        }
        bytes = bench::allocatedBytes.load() - before;
    }
    std::sort(ms.begin(), ms.end());
    state.counters["median_ms"] = ms[ms.size() / 2];
    state.counters["p99_ms"] = ms[ms.size() * 99 / 100];
    state.counters["lock_hold_max_ms"] = ms.back();
    state.counters["MiB_per_sector"] = double(bytes) / double(count) / (1024.0 * 1024.0);
    Universe::ResetForTests();
}
BENCHMARK(BM_GenerateSectors)->Arg(bench::Size(1000, 10))->Iterations(bench::Iterations(1))->Unit(benchmark::kMillisecond);

void BM_GetSectorHit(benchmark::State& state) {
    UniverseBenchHosts hosts;
    Universe::ResetForTests();
    Universe::GetSector({1, 2, 3});
    for (auto _ : state)
        benchmark::DoNotOptimize(Universe::GetSector({1, 2, 3}));
    Universe::ResetForTests();
}
BENCHMARK(BM_GetSectorHit);

// The start planet on a fresh world: a species whose type generation picks (found in the first
// sector with a level-1 planet) and one whose type it never picks (refused before generating).
void BM_GetStartPlanet(benchmark::State& state) {
    UniverseBenchHosts hosts;
    const bool suitable = state.range(0) != 0;
    const std::vector<PlanetTypeKey_t> types{suitable ? PlanetTypeKey_t{} : PlanetTypeKey_t{{1, 1}, 9}};
    for (auto _ : state) {
        state.PauseTiming();
        Universe::ResetForTests();
        state.ResumeTiming();
        VECTOR3<int64_t> sector;
        uint64_t index = 0;
        benchmark::DoNotOptimize(Universe::GetStartPlanet(sector, index, types));
    }
    Universe::ResetForTests();
}
BENCHMARK(BM_GetStartPlanet)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

// 10^7 mixed operations: 128-bit add, subtract and compare, 256-bit add and subtract.
const int kMixedOperations = int(bench::Size(10000000, 100000));

void BM_MixedFixedPoint(benchmark::State& state) {
    UniversePosition_t a = UniversePosition_t::FromVECTOR3({1e12, -3e11, 5}), step = UniversePosition_t::FromVECTOR3({1, 2, 3});
    Int256_t w{0, 5, 7, 9}, d{0, 0, 3, ~uint64_t(0)};
    for (auto _ : state) {
        uint64_t less = 0;
        for (int i = 0; i < kMixedOperations / 5; ++i) {
            a = UniversePosition_t::Add(a, step);
            a = UniversePosition_t::Subtract(a, UniversePosition_t{1, 0, 0}); // all three axes
            less += UniversePosition_t::Less(a, step) ? 1 : 0;
            w = Int256Add(w, d);
            w = Int256Subtract(w, Int256_t{0, 0, 0, 1});
        }
        benchmark::DoNotOptimize(less);
        benchmark::DoNotOptimize(w);
    }
    benchmark::DoNotOptimize(a);
    state.SetItemsProcessed(state.iterations() * kMixedOperations);
}
BENCHMARK(BM_MixedFixedPoint)->Unit(benchmark::kMillisecond);

// The same mix with Boost's fixed 256-bit integers for both widths: the position operations on
// all three axes, as the positions do them.
void BM_MixedBoostInt256(benchmark::State& state) {
    using boost::multiprecision::int256_t;
    int256_t a[3] = {int256_t(256000000000000ll) * 1000, -int256_t(76800000000000ll), 1280};
    const int256_t step[3] = {256, 512, 768};
    int256_t w = int256_t(5) << 128, d = (int256_t(3) << 64) - 1;
    const int256_t one = 1, unit[3] = {1, 0, 0};
    for (auto _ : state) {
        uint64_t less = 0;
        for (int i = 0; i < kMixedOperations / 5; ++i) {
            for (int axis = 0; axis < 3; ++axis)
                a[axis] += step[axis];
            for (int axis = 0; axis < 3; ++axis)
                a[axis] -= unit[axis];
            less += a[0] != step[0] ? (a[0] < step[0] ? 1 : 0) : a[1] != step[1] ? (a[1] < step[1] ? 1 : 0) : (a[2] < step[2] ? 1 : 0);
            w += d;
            w -= one;
        }
        benchmark::DoNotOptimize(less);
        benchmark::DoNotOptimize(w);
    }
    benchmark::DoNotOptimize(a);
    state.SetItemsProcessed(state.iterations() * kMixedOperations);
}
BENCHMARK(BM_MixedBoostInt256)->Unit(benchmark::kMillisecond);

void BM_Int256ToDouble(benchmark::State& state) {
    Int256_t v{0x1234, 0x5678abcdef, 0x9abcdef012345678, 0xfedcba9876543210};
    for (auto _ : state) {
        benchmark::DoNotOptimize(v);
        benchmark::DoNotOptimize(Int256ToDouble(v));
    }
}
BENCHMARK(BM_Int256ToDouble);

void BM_QuadVectorRoundTrip(benchmark::State& state) {
    UniversePositionHighPrecision_t p = UniversePositionHighPrecision_t::FromVECTOR3({1.5e15, -2.25e14, 3.125});
    for (auto _ : state) {
        benchmark::DoNotOptimize(p);
        benchmark::DoNotOptimize(FromQuadVector(ToQuadVector(p)));
    }
}
BENCHMARK(BM_QuadVectorRoundTrip);

void BM_MultiplyFixed128ByDouble(benchmark::State& state) {
    __int128 v = (__int128(123456789) << 64) | 987654321;
    double factor = 0.3183098861837907;
    for (auto _ : state) {
        benchmark::DoNotOptimize(v);
        benchmark::DoNotOptimize(MultiplyFixed128ByDouble(v, factor));
    }
}
BENCHMARK(BM_MultiplyFixed128ByDouble);

// One movement step tested against a ship's box in quad precision, beside the double slab test
// of the same box and ray that the terrain sweeps use.
void BM_DistanceToSpaceShipBounds(benchmark::State& state) {
    const VoxelModel_t::Box_t cells{{-40, -20, -60}, {60, 80, 20}};
    QuadVector3_t from{Quad_t(-70.25), Quad_t(3.5), Quad_t(-1.125)};
    QuadVector3_t to{Quad_t(-10.5), Quad_t(4.75), Quad_t(2.0)};
    for (auto _ : state) {
        benchmark::DoNotOptimize(from);
        benchmark::DoNotOptimize(GetDistanceToSpaceShipBounds(cells, from, to));
    }
}
BENCHMARK(BM_DistanceToSpaceShipBounds);

void BM_DistanceToBoundsDoublePeer(benchmark::State& state) {
    const CollisionAABB box{{5, 15, -10}, {35, 35, 30}}; // the widened box of `cells`
    const VECTOR3<double> d{59.75, 1.25, 3.125};
    const double length = d.GetLength();
    const CollisionRay<double> ray({-70.25, 3.5, -1.125}, {d.x / length, d.y / length, d.z / length});
    for (auto _ : state) {
        double entry = 0;
        uint8_t face = 0;
        benchmark::DoNotOptimize(ray);
        benchmark::DoNotOptimize(box.IntersectRay(ray, 0, length, entry, face));
        benchmark::DoNotOptimize(entry);
    }
}
BENCHMARK(BM_DistanceToBoundsDoublePeer);

} // namespace

} // namespace universe_bench
