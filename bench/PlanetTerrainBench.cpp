// Planet terrain: the planet-wide biome grid of generator version 2 for the smallest and the
// largest planet (growth and refinement, the refinement's share, peak resident memory), the river
// flow simulation alone over the largest planet's grid, the geometry operations per call, and the
// spawn-biome search on a planet where no biome allows spawning.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

#include "bench/PeakResidentMemory.h"
#include "bench/SmokeRun.h"
#include "core/JobManager.h"
#include "terrain/planet/PlanetBiomeGrid.h"
#include "terrain/planet/PlanetTerrain.h"
#include "terrain/planet/RiverFlow.h"
#include "tests/support/CoreTestHosts.h"
#include "tests/support/TempFolder.h"
#include "tests/terrain/planet/LakePlanetType.h"

namespace planet_terrain_bench {

namespace {

/// Land (two climates), a lake that swallows rivers, a river and a shore made near lakes; every
/// land biome in two categories.
struct BenchPlanetType {
    Biome_t biomes[5];
    PlanetTypeDefinition definition;
    BenchPlanetType(bool spawnable) {
        for (Biome_t& biome : biomes)
            biome.AllowPlayerSpawning = spawnable;
        AddClimateLakePlanet(definition.Generation, biomes);
    }
};

/// Argument 1: worker threads for the generation jobs (0: the caller runs every job itself).
void BM_GenerateBiomes(benchmark::State& state) {
    CoreTestHosts hosts;
    if (state.range(1) > 0)
        JobManager::Start(uint32_t(state.range(1)));
    const BenchPlanetType planet(true);
    const std::vector<uint32_t> seeds{1, 2, 3, 4, 5};
    double refineSeconds = 0, totalSeconds = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        std::vector<uint16_t> grid = GrowPlanetBiomeGrid(planet.definition.Generation, uint32_t(state.range(0)), 255, seeds);
        const auto grown = std::chrono::steady_clock::now();
        const BiomeGridTables_t tables = RefinePlanetBiomeGrid(planet.definition.Generation, uint32_t(state.range(0)), seeds, grid);
        const auto done = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(tables.categoryDistances.data());
        refineSeconds += std::chrono::duration<double>(done - grown).count();
        totalSeconds += std::chrono::duration<double>(done - start).count();
    }
    if (state.range(1) > 0)
        JobManager::Stop();
    state.counters["refine_share"] = totalSeconds > 0 ? refineSeconds / totalSeconds : 0;
    state.counters["peak_rss_kib"] = PeakResidentKiB();
}
BENCHMARK(BM_GenerateBiomes)->Args({16384, 0})->Args({16384, 2})->Apply(bench::MeasuredOnly<65536, 0>)->Apply(bench::MeasuredOnly<65536, 2>)->Unit(benchmark::kMillisecond)->Iterations(bench::Iterations(1))->UseRealTime();

void BM_RiverFlowAlone(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        RiverFlowGrid grid(4096, 2048);
        for (int64_t x = 0; x < 4096; ++x)
            for (int64_t z = 0; z < 2050; ++z) {
                float& height = grid.Height(x, z);
                height = float(std::abs(z - 1025)) * 0.3f + float((x * 7 + z * 13) % 17) * 0.05f;
                grid.Source(x, z) = height > 64 ? 1 : 0;
            }
        state.ResumeTiming();
        grid.SimulateFlow(12345);
        benchmark::DoNotOptimize(grid.Flow(0).water);
    }
}
BENCHMARK(BM_RiverFlowAlone)->Unit(benchmark::kMillisecond)->Iterations(bench::Iterations(3));

/// A planet of 16384 units with its grid, no biome allowing spawning.
struct BenchPlanet {
    TempFolder folder;
    BenchPlanetType type{false};
    SharedPointer<PlanetTerrain> planet;
    BenchPlanet() {
        PlanetTerrainParams_t params;
        params.seeds = {1, 2, 3};
        params.terrainSize = 16384;
        params.temperature = 255;
        params.folder = folder.Path("");
        params.type = &type.definition;
        SharedPointer<Terrain> terrain = PlanetTerrain::Create(params);
        planet = SharedPointer<PlanetTerrain>(terrain);
        planet->SetSelf(terrain);
        planet->fileTickEvent = [](const SharedPointer<TickEvent>&, TIME) {};
        planet->InitializeGeneration();
    }
};

BenchPlanet& SharedBenchPlanet() {
    static CoreTestHosts hosts;
    static BenchPlanet planet;
    return planet;
}

void BM_GeometryPerCall(benchmark::State& state) {
    const PlanetTerrain& planet = *SharedBenchPlanet().planet;
    int64_t x = -5000, sum = 0;
    double position = -3.5;
    for (auto _ : state) {
        sum += planet.WrapCell2D(x, x & 16383).x;
        sum += planet.GetCellDifference2D({x, 5}, {-x, 7}).x;
        sum += planet.WrapChunkKey({x * 64, (x & 127) * 64}).x;
        position += planet.GetPositionDifference({position, 0, 0}, {position * 3, 1, 2}).x * 1e-9;
        x += 977;
    }
    benchmark::DoNotOptimize(sum);
    benchmark::DoNotOptimize(position);
    state.SetItemsProcessed(state.iterations() * 4);
}
BENCHMARK(BM_GeometryPerCall);

void BM_FindSpawnBiomePositionNoneSpawnable(benchmark::State& state) {
    const PlanetTerrain& planet = *SharedBenchPlanet().planet;
    double x = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(planet.FindSpawnBiomePosition(x, 1000));
        x += 1.5;
    }
}
BENCHMARK(BM_FindSpawnBiomePositionNoneSpawnable);

} // namespace

} // namespace planet_terrain_bench
