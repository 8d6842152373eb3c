// Gradient noise per call in 2D, 3D, 4D and 6D at 1 and 8 octaves, 3D beside stb_perlin.h (when
// found); a cold build of each noise cache and a warm load of all five; the biome and
// planet-type loader on the sample data; and the block pick per ground cell.
#include <benchmark/benchmark.h>
#include <pugixml.hpp>

#include <filesystem>
#include <memory>
#include <random>
#include <string>

#include "bench/SmokeRun.h"
#include "core/Host.h"
#include "items/ItemDefinitions.h"
#include "terrain/planet/Biome.h"
#include "terrain/planet/BiomeTable.h"
#include "terrain/planet/NoiseCaches.h"
#include "terrain/planet/Perlin.h"
#include "terrain/planet/PerlinNoise.h"
#include "terrain/planet/PlanetType.h"

#ifdef TESSAROTH_HAVE_STB_PERLIN
#define STB_PERLIN_IMPLEMENTATION
#include <stb_perlin.h>
#endif

namespace planet_noise_bench {

namespace {

const Perlin6D& BenchPerlin() {
    static const std::unique_ptr<Perlin6D> table = [] {
        std::mt19937 engine(7);
        return std::make_unique<Perlin6D>(engine);
    }();
    return *table;
}

// Points that walk through many lattice cells, so the table reads are not all cached.
struct BenchPoints {
    double x = 0.137, y = 0.731, z = 0.419;
    void Step() {
        x += 1.618;
        y += 0.707;
        z += 2.414;
    }
};

void PlanetNoise2D(benchmark::State& state) {
    const PerlinNoise2D noise(&BenchPerlin(), static_cast<int32_t>(state.range(0)), 1.0, 1.0);
    BenchPoints p;
    for (auto _ : state) {
        benchmark::DoNotOptimize(noise.Get(p.x, p.y));
        p.Step();
    }
}
BENCHMARK(PlanetNoise2D)->Arg(1)->Arg(8);

// A 3D octave sum, written as the 2D one is: the frequency doubles, the amplitude halves.
double BenchOctaves3D(const Perlin3D& table, int octaves, double x, double y, double z) {
    double sum = 0.0, a = 1.0;
    for (int k = 0; k < octaves; ++k) {
        sum += table.Noise(x, y, z) * a;
        a *= 0.5;
        x *= 2.0;
        y *= 2.0;
        z *= 2.0;
    }
    return sum;
}

void PlanetNoise3D(benchmark::State& state) {
    const int octaves = static_cast<int>(state.range(0));
    BenchPoints p;
    for (auto _ : state) {
        benchmark::DoNotOptimize(BenchOctaves3D(BenchPerlin(), octaves, p.x, p.y, p.z));
        p.Step();
    }
}
BENCHMARK(PlanetNoise3D)->Arg(1)->Arg(8);

#ifdef TESSAROTH_HAVE_STB_PERLIN
// The peer: stb's 3D Perlin noise (period 256) with the same octave rule.
void StbPerlinNoise3D(benchmark::State& state) {
    const int octaves = static_cast<int>(state.range(0));
    BenchPoints p;
    for (auto _ : state) {
        if (octaves == 1)
            benchmark::DoNotOptimize(stb_perlin_noise3(static_cast<float>(p.x), static_cast<float>(p.y), static_cast<float>(p.z), 0, 0, 0));
        else
            benchmark::DoNotOptimize(stb_perlin_fbm_noise3(static_cast<float>(p.x), static_cast<float>(p.y), static_cast<float>(p.z), 2.0f, 0.5f, octaves));
        p.Step();
    }
}
BENCHMARK(StbPerlinNoise3D)->Arg(1)->Arg(8);
#endif

void PlanetNoise4D(benchmark::State& state) {
    const PerlinNoise4D noise(&BenchPerlin(), static_cast<int32_t>(state.range(0)), 1.0, 1.0);
    double angle = 0.1;
    for (auto _ : state) {
        benchmark::DoNotOptimize(noise.GetPeriodic(angle, 0.17453292519943295, angle * 0.5, 0.17453292519943295));
        angle += 0.01;
    }
}
BENCHMARK(PlanetNoise4D)->Arg(1)->Arg(8);

void PlanetNoise6D(benchmark::State& state) {
    const PerlinNoise6D noise(&BenchPerlin(), static_cast<int32_t>(state.range(0)), 6.0, 1.0);
    double angle = 0.1;
    for (auto _ : state) {
        benchmark::DoNotOptimize(noise.GetPeriodic(angle, angle * 0.5, angle * 0.25, 0.17453292519943295));
        angle += 0.01;
    }
}
BENCHMARK(PlanetNoise6D)->Arg(1)->Arg(8);

std::string BenchCacheFolder() {
    static const std::string folder = [] {
        const std::filesystem::path dir = std::filesystem::temp_directory_path() / "tessaroth-noise-bench";
        std::filesystem::create_directories(dir);
        return dir.string() + "/";
    }();
    return folder;
}

/// The smoke run's start for the builds of a minute under the sanitizers: the file the tests'
/// caches hold (built with the tests), so that the loader runs to its end on it; the full builds
/// of both tables run under the sanitizers in terrain_planet_tests. False otherwise.
bool SmokeRunStartsFromTheTestCache(const char* file) {
#ifdef TESSAROTH_NOISE_CACHE_DIR
    std::error_code error;
    return bench::SmokeRun() && std::filesystem::copy_file(std::string(TESSAROTH_NOISE_CACHE_DIR) + "/" + file,
                                                           BenchCacheFolder() + file,
                                                           std::filesystem::copy_options::overwrite_existing, error);
#else
    static_cast<void>(file);
    return false;
#endif
}

// A cold build: the file is removed before every run (but for a long build in the smoke run).
void NoiseCacheColdBuild(benchmark::State& state, bool (*load)(const std::string&, NoiseBuildObserver*),
                         const char* file, bool longBuild) {
    for (auto _ : state) {
        state.PauseTiming();
        if (!longBuild || !SmokeRunStartsFromTheTestCache(file))
            std::filesystem::remove(BenchCacheFolder() + file);
        state.ResumeTiming();
        benchmark::DoNotOptimize(load(BenchCacheFolder(), nullptr));
    }
}
BENCHMARK_CAPTURE(NoiseCacheColdBuild, distance, &NoiseCaches::LoadOrBuildDistanceNoise, "distance_noise", false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(NoiseCacheColdBuild, river, &NoiseCaches::LoadOrBuildRiverNoise, "river_noise", false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(NoiseCacheColdBuild, cave, &NoiseCaches::LoadOrBuildCaveNoise, "cave_noise", true)->Unit(benchmark::kMillisecond)->Iterations(bench::Iterations(1));
BENCHMARK_CAPTURE(NoiseCacheColdBuild, block, &NoiseCaches::LoadOrBuildBlockNoise, "block_noise", true)->Unit(benchmark::kMillisecond)->Iterations(bench::Iterations(1));

// A warm start: all five caches from their files (built by the runs above, or here once).
void NoiseCachesWarmLoad(benchmark::State& state) {
    const std::string folder = BenchCacheFolder();
    NoiseCaches::LoadOrBuildDistanceNoise(folder);
    NoiseCaches::LoadOrBuildRiverNoise(folder);
    NoiseCaches::LoadOrBuildCaveNoise(folder);
    NoiseCaches::LoadOrBuildBlockNoise(folder);
    for (auto _ : state) {
        bool all = NoiseCaches::LoadOrBuildDistanceNoise(folder);
        all &= NoiseCaches::LoadOrBuildRiverNoise(folder);
        all &= NoiseCaches::LoadOrBuildCaveNoise(folder);
        all &= NoiseCaches::LoadOrBuildBlockNoise(folder);
        if (!all) state.SkipWithError("a cache was rebuilt");
    }
}
BENCHMARK(NoiseCachesWarmLoad)->Unit(benchmark::kMillisecond);

// One ground cell of a column: two layers, three deep lists, the default materials.
void PickBlockMaterialPerCell(benchmark::State& state) {
    BiomeBase_t biome;
    biome.DefaultMaterials = {{1, 0.6}, {2, 0.4}};
    biome.Layers.emplace_back(std::vector<BiomeBase_t::WeightedMaterial_t>{{3, 0.5}, {4, 0.5}}, 4, 0, 4, 0, 0, -32768, 32767, 0,
                              4294967295u, 0, 4294967295u, false, 0);
    biome.Layers.emplace_back(std::vector<BiomeBase_t::WeightedMaterial_t>{{5, 1.0}}, 6, 0, 6, 0, 0, -32768, 32767, 0,
                              4294967295u, 0, 4294967295u, false, 0);
    const BiomeBase_t::MaterialList deep0 = {{6, 1.0}}, deep1 = {{7, 0.5}, {8, 0.5}}, deep2 = {{9, 1.0}};
    const BiomeBase_t::MaterialList* deep[] = {&deep0, &deep1, &deep2};
    XOrShift_RNG_64 rng(3);
    LayerThicknesses thickness;
    biome.ComputeLayerThicknesses(rng, 0, 0, 0, thickness);
    uint16_t height = 0;
    int64_t x = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(biome.PickBlockMaterial(1000, height, x, height, x * 3, thickness, deep));
        height = static_cast<uint16_t>((height + 7) % 1001);
        ++x;
    }
}
BENCHMARK(PickBlockMaterialPerCell);

// The biomes name blocks by item; the items' loot lists do not matter here.
struct BenchNoLootLists final : LootListHost {
    std::shared_ptr<const LootList_t> ParseLootList(pugi::xml_node) override { return {}; }
};

// The start-up load of the biome file and the world's planet-type files, on the sample data: the
// work of LoadBiomesAndPlanetTypes, into fresh tables each run so that every run loads the same.
void LoadBiomesAndPlanetTypesOnSampleData(benchmark::State& state) {
    const std::string data = std::string(TESSAROTH_SOURCE_DIR) + "/data/";
    static const bool itemsLoaded = [&] {
        BenchNoLootLists lootLists;
        const ScopedHost<LootListHost> lootListHost(lootLists);
        ItemManager::Initialize1(data);
        return true;
    }();
    benchmark::DoNotOptimize(itemsLoaded);
    const std::filesystem::path world = std::filesystem::temp_directory_path() / "tessaroth-planet-type-bench";
    std::filesystem::create_directories(world / "planettypes");
    const auto copy = std::filesystem::copy_options::overwrite_existing;
    std::filesystem::copy_file(data + "planettypes0.xml", world / "planettypes/0_0.xml", copy);
    std::filesystem::copy_file(data + "planettypes.xml", world / "planettypes/0_6.xml", copy);
    const std::vector<PlanetTypeGeneration> generations = {{{0, 0}}, {{0, 6}}};
    for (auto _ : state) {
        BiomeTable biomes;
        PlanetTypeTables tables;
        const bool loaded = LoadBiomeFile(data + "biomes.xml", biomes, &ItemManager::GetItem) &&
                            LoadPlanetTypes(world.string() + "/planettypes/", generations, biomes, data, tables);
        if (!loaded) state.SkipWithError("the sample data did not load");
        benchmark::DoNotOptimize(tables.PlanetTypePackets.size());
    }
}
BENCHMARK(LoadBiomesAndPlanetTypesOnSampleData)->Unit(benchmark::kMicrosecond);

} // namespace

} // namespace planet_noise_bench
