// The caves' share of what a planet chunk costs: collecting the caves of its nine big chunks into
// the chunk's 32 slices, and building the cave packets its first receiver is sent (later receivers
// get the same packets). The big chunk holds one tunnel of 1,000 steps that starts in the chunk;
// each reports the time and the heap allocations per chunk.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "bench/AllocationCount.h"
#include "net/NetworkPacket.h"
#include "terrain/planet/GeneratedObjects.h"
#include "tests/terrain/planet/SectionContentPlanet.h"

namespace chunk_caves_bench {

namespace {

constexpr Terrain::ChunkKey_t kChunk{2048, 2048};

/// The planet with a 1,000-step tunnel from the middle of kChunk, 500 units up, in the cave list
/// of the chunk's big chunk.
struct TunnelPlanet {
    SectionContentPlanet planet;
    size_t segments = 0;

    TunnelPlanet() {
        PlanetTerrain& terrain = planet.Terrain();
        const FunctionHeightMap heights(0, 0, 8192, 8192, [](int64_t, int64_t) { return uint16_t(4000); });
        const FunctionBiomeMap biomes([](int64_t, int64_t) { return uint16_t(0); });
        CaveGroup group;
        std::mt19937 engine(1);
        int32_t mark = -1;
        terrain.GenerateCaveTunnel(heights, biomes, {2 * kChunk.x + 64, 1000, 2 * kChunk.y + 64}, 1000, 0, false, engine,
                                   group.segments, mark);
        segments = group.segments.size();
        terrain.GetBigChunkData().caves[terrain.GetBigChunkKey(kChunk)] = {std::move(group)};
    }
};

size_t CountRecords(const ChunkSectionCaves& sections) {
    size_t n = 0;
    for (const auto& slice : sections)
        for (const auto& [kind, caves] : slice)
            n += caves.size();
    return n;
}

void BM_CollectChunkCaves(benchmark::State& state) {
    TunnelPlanet fixture;
    PlanetTerrain& terrain = fixture.planet.Terrain();
    size_t records = 0;
    const uint64_t before = bench::allocations.load();
    for (auto _ : state) {
        ChunkSectionCaves sections;
        terrain.CollectChunkCaves(kChunk, sections);
        records = CountRecords(sections);
        benchmark::DoNotOptimize(sections);
    }
    state.counters["allocations"] =
        benchmark::Counter(double(bench::allocations.load() - before), benchmark::Counter::kAvgIterations);
    state.counters["records"] = double(records);
    state.counters["tunnel_segments"] = double(fixture.segments);
}
BENCHMARK(BM_CollectChunkCaves)->Unit(benchmark::kMicrosecond);

void BM_BuildChunkCavePackets(benchmark::State& state) {
    TunnelPlanet fixture;
    PlanetTerrain& terrain = fixture.planet.Terrain();
    ChunkSectionCaves sections;
    terrain.CollectChunkCaves(kChunk, sections);
    size_t packets = 0;
    const uint64_t before = bench::allocations.load();
    for (auto _ : state) {
        std::vector<SharedPointer<NetworkPacket>> built;
        for (size_t slice = 0; slice < sections.size(); ++slice)
            for (const auto& [kind, caves] : sections[slice])
                built.push_back(GeneratedChunkData::MakeCavePacket(terrain, {kChunk.x, int64_t(64 * slice), kChunk.y},
                                                                   kind, caves));
        packets = built.size();
        benchmark::DoNotOptimize(built);
    }
    state.counters["allocations"] =
        benchmark::Counter(double(bench::allocations.load() - before), benchmark::Counter::kAvgIterations);
    state.counters["packets"] = double(packets);
    state.counters["records"] = double(CountRecords(sections));
}
BENCHMARK(BM_BuildChunkCavePackets)->Unit(benchmark::kMicrosecond);

} // namespace

} // namespace chunk_caves_bench
