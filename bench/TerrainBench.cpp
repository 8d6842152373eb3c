// Reading cells of a loaded chunk: one cell through a cursor, and a 64^3 box scan.
#include <benchmark/benchmark.h>

#include "tests/terrain/FlatTerrain.h"

namespace {


// Cells in the bands of the flat terrain: solid runs, liquid, dense bricks and air.
void BM_GetBlockThroughCursor(benchmark::State& state) {
    FlatTerrain terrain(true);
    terrain.GetChunk({0, 0}, true, true, nullptr, 0, Terrain::kOpenWorld);
    Terrain::LockSlot_t lock = terrain.LockChunk({0, 0}, 1);
    Terrain::BlockCursor_t cursor;
    uint32_t block = 0;
    uint64_t i = 0;
    for (auto _ : state) {
        const uint64_t n = i++ * 2654435761u;
        terrain.GetBlock(ModelPosition(int64_t(n & 127), int32_t((n >> 7) & 63), int64_t((n >> 13) & 127)), &block, nullptr,
                         nullptr, nullptr, 0, cursor);
        benchmark::DoNotOptimize(block);
    }
    state.counters["ns/call"] =
        benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_GetBlockThroughCursor);

// The box from height `state.range(0)` up: 10 starts in the solid band, where every cell of a
// brick row differs from the next (the longest run lists), 44 in the dense and air bands.
void BM_ForEachBlockInBox64(benchmark::State& state) {
    FlatTerrain terrain(true);
    terrain.GetChunk({0, 0}, true, true, nullptr, 0, Terrain::kOpenWorld);
    const int64_t y = state.range(0);
    uint64_t sum = 0;
    auto visit = [&](Terrain::EGetBlockResult, const Terrain::Cell_t&, const uint32_t* value,
                     const Terrain::ModelInfo_t*) { sum += value ? *value : 0; };
    for (auto _ : state) {
        terrain.ForEachBlockInBox({0, y, 0}, {64, y + 64, 64}, false, {}, Terrain::kOpenWorld, visit);
        benchmark::DoNotOptimize(sum);
    }
    state.counters["ns/block"] = benchmark::Counter(double(state.iterations()) * 64 * 64 * 64,
                                                    benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ForEachBlockInBox64)->Arg(10)->Arg(44);

} // namespace
