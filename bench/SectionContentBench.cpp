// What a planet section's generation scatters: one cave tunnel walk (300 steps with two side
// tunnels, and 1,000 steps alone) over a deep map, the ore veins of one ground section (512
// tries, cells and ore map), and the plant scatter of one section (16,384 columns, two plants
// sharing 60 % of the draws). The big chunk's generated data is computed before timing.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "terrain/TerrainGeneration.h"
#include "terrain/planet/PlantScatter.h"
#include "tests/terrain/planet/SectionContentPlanet.h"

namespace {

void BM_CaveTunnel(benchmark::State& state) {
    SectionContentPlanet planet;
    const FunctionHeightMap heights(0, 0, 8192, 8192, [](int64_t, int64_t) { return uint16_t(4000); });
    const FunctionBiomeMap biomes([](int64_t, int64_t) { return uint16_t(0); });
    std::vector<CaveSegment> segments;
    segments.reserve(4096);
    uint32_t seed = 1;
    size_t total = 0;
    for (auto _ : state) {
        segments.clear();
        std::mt19937 engine(seed++);
        int32_t mark = -1;
        benchmark::DoNotOptimize(planet.Terrain().GenerateCaveTunnel(heights, biomes, {4096, 3000, 4096},
                                                                     uint64_t(state.range(0)), uint64_t(state.range(1)),
                                                                     false, engine, segments, mark));
        total += segments.size();
    }
    state.counters["segments"] = benchmark::Counter(double(total), benchmark::Counter::kAvgIterations);
    state.counters["segments_per_s"] = benchmark::Counter(double(total), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_CaveTunnel)->Args({300, 2})->Args({1000, 0})->Unit(benchmark::kMicrosecond);

void BM_OreVeinsOfOneSection(benchmark::State& state) {
    SectionContentPlanet planet;
    planet.biomes[0].Ores = {{.OreId = 3, .MaxDepth = 40, .Probability = 1.0},
                             {.OreId = 4, .MinDepth = 20, .Probability = 2.0}};
    HandMadeBigChunk bigChunk(planet.Terrain(), [](int64_t x, int64_t z) { return uint16_t(100 + (x + z) % 40); },
                              [](int64_t, int64_t) { return uint16_t(0); });
    bigChunk.record.GetGeneratedData();
    Terrain::FullChunk_t section;
    std::fill(section.cells.begin(), section.cells.end(), 0x20000001u);
    PlanetTerrain::RolledContent_t ores;
    for (auto _ : state) {
        ores.clear();
        planet.terrain->RollChunkContent(bigChunk.record, section.cells, {64, 0, 64}, &ores, {}, 1.0);
        benchmark::DoNotOptimize(ores.size());
    }
    state.counters["marked_cells"] = double(ores.size());
}
BENCHMARK(BM_OreVeinsOfOneSection)->Unit(benchmark::kMicrosecond);

void BM_ScatterPlantsOfOneSection(benchmark::State& state) {
    SectionContentPlanet planet;
    auto plant = [](uint16_t id, uint16_t height) {
        auto* item = new ItemPlant;
        item->plantId = id;
        item->heightDistribution = {{0.5, height}, {0.5, uint16_t(height + 1)}};
        return SharedPointer<const Item>(static_cast<const Item*>(item));
    };
    planet.biomes[0].Plants = {{0.4, plant(1, 1), {}}, {0.2, plant(2, 2), {}}};
    HandMadeBigChunk bigChunk(planet.Terrain(), [](int64_t x, int64_t z) { return uint16_t(40 + (x * 7 + z) % 5); },
                              [](int64_t, int64_t) { return uint16_t(0); });
    bigChunk.record.GetGeneratedData();
    Terrain::FullChunk_t section;
    section.bigChunk = &bigChunk.container;
    section.terrain = planet.terrain.get();
    size_t placed = 0;
    for (auto _ : state) {
        state.PauseTiming();
        section.modelIndex.clear();
        state.ResumeTiming();
        planet.terrain->ScatterPlants(section, {64, 64});
        placed = section.modelIndex.size();
    }
    state.counters["plant_cells"] = double(placed);
}
BENCHMARK(BM_ScatterPlantsOfOneSection)->Unit(benchmark::kMillisecond);

}  // namespace
