// The road search of one big chunk's block: a road round a wall across the straight line on the
// 384 x 384 road grid, beside a plain walk over every cell of the same grid asking whether a
// road may use it (the least any search over the whole grid would cost). Ratio: search / walk.
#include <benchmark/benchmark.h>

#include "terrain/planet/Biome.h"
#include "terrain/planet/RoadPathSearch.h"
#include "tests/support/TempFolder.h"
#include "tests/terrain/planet/TestPlanet.h"

namespace road_path_search_bench {

namespace {

struct RoadGridBench {
    TempFolder folder;
    SharedPointer<TestPlanet> planet{new TestPlanet(65536, folder.Path(""))};
    BiomeBase_t land;
    RoadGrid_t grid;
    RoadGridBench() {
        for (int64_t x = 0; x < RoadGrid_t::kSide; ++x)
            for (int64_t z = 0; z < RoadGrid_t::kSide; ++z)
                grid.At(x, z) = {&land, 600, 600};
        for (int64_t z = 180; z <= 205; ++z)
            grid.Block(190, z);
    }
    static VECTOR3<int64_t> Cell(int64_t x, int64_t z) { return {8 * x + 4, 600, 8 * z + 4}; }
};

RoadGridBench& Bench() {
    static RoadGridBench bench;
    return bench;
}

void BM_RoadPathSearchRoundAWall(benchmark::State& state) {
    RoadGridBench& b = Bench();
    for (auto _ : state) {
        BigChunkPath path;
        const bool found = FindRoadPath(*b.planet, 500, RoadGridBench::Cell(30, 192), RoadGridBench::Cell(350, 192), 1,
                                        {0, 0}, b.grid, path, [] { return uint64_t(27); });
        benchmark::DoNotOptimize(found);
        benchmark::DoNotOptimize(path.data());
    }
}
BENCHMARK(BM_RoadPathSearchRoundAWall)->Unit(benchmark::kMillisecond);

void BM_RoadGridPlainWalk(benchmark::State& state) {
    RoadGridBench& b = Bench();
    const VECTOR3<int64_t> start{30, 75, 192}, line{320, 0, 0};
    const RoadPathSearch search(start, line, b.grid, 500);
    for (auto _ : state) {
        uint64_t passable = 0;
        for (int64_t x = 0; x < RoadGrid_t::kSide; ++x)
            for (int64_t z = 0; z < RoadGrid_t::kSide; ++z)
                passable += search.IsPassable(x, z);
        benchmark::DoNotOptimize(passable);
    }
}
BENCHMARK(BM_RoadGridPlainWalk)->Unit(benchmark::kMillisecond);

} // namespace

} // namespace road_path_search_bench
