// What a planet section's generation scatters: one cave tunnel walk (300 steps with two side
// tunnels, and 1,000 steps alone) over a deep map, the ore veins of one ground section (512
// tries, cells and ore map), and the plant scatter of one section (16,384 columns, two plants
// sharing 60 % of the draws). Then whole chunk columns as the chunk pipeline makes them (content,
// column data and 32 sections of one phase copy) over flat and hilly ground, with their p50 and
// p95 and their heap allocations per chunk once the thread's scratch is warm, and one empty and
// one ground section alone; and the hilly chunks on 1, 2, 4 and 8 job workers at once. The big
// chunk's generated data is computed before timing.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <latch>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <random>
#include <vector>

#include "bench/AllocationCount.h"
#include "bench/ChunkSections.h"
#include "bench/PlainColumnPass.h"
#include "bench/SmokeRun.h"
#include "core/Host.h"
#include "core/JobManager.h"
#include "items/Item.h"
#include "terrain/planet/PlanetChunkContent.h"

#include "terrain/BlockData.h"
#include "terrain/ColumnSpanBuilder.h"
#include "terrain/TerrainChunk.h"
#include "terrain/TerrainGeneration.h"
#include "terrain/TerrainSection.h"
#include "terrain/planet/PlantScatter.h"
#include "tests/support/CoreTestHosts.h"
#include "tests/terrain/planet/PlacedObjects.h"
#include "tests/terrain/planet/SectionContentPlanet.h"

namespace section_content_bench {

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

/// A planet with ground, layers, a sea biome and cover for whole-chunk generation: biome 0 land
/// of three layers under grass, biome 1 a sea over sand; ground from `height`.
struct ChunkColumnPlanet {
    explicit ChunkColumnPlanet(HandMadeBigChunk::ColumnFunction_t height) {
        using Material = BiomeBase_t::WeightedMaterial_t;
        planet.biomes[0].DefaultMaterials = {{0x20000001, 0.7}, {0x20000002, 0.3}};
        planet.biomes[0].CoverMaterials = {{0xA00001E3, 0.8}, {0, 0.2}};
        for (uint16_t layer = 0; layer < 3; ++layer)
            planet.biomes[0].Layers.emplace_back(std::vector<Material>{{0x20000003u + layer, 1.0}}, 2, 0, 6, 40, 3,
                                                 -1000, 1000, 0, 1000, 0, 1000, true, 0);
        planet.biomes[1].DefaultMaterials = {{0x20000004, 1.0}};
        planet.biomes[1].LiquidBlock = 0x40000002;
        planet.definition.Generation.GroundHeight = 100;
        bigChunk = std::make_unique<HandMadeBigChunk>(
            planet.Terrain(), std::move(height), [](int64_t x, int64_t z) { return uint16_t((x + z) % 300 < 40); });
        bigChunk->record.GetGeneratedData();
        for (auto& buffer : buffers) {
            buffer = std::make_unique<Terrain::FullChunk_t>();
            buffer->bigChunk = &bigChunk->container;
            buffer->terrain = planet.terrain.get();
        }
    }
    /// The chunk at (64, 64): a new content with its column data, then its 32 sections in order,
    /// each over the one below as the pipeline links them, and `finish` called with each (its
    /// index, its buffer, whether it has content). The sections with content.
    template <class Finish>
    int GenerateColumn(Finish finish) {
        SharedMutex stripe;
        Terrain::ChunkContainer_t chunk{stripe, stripe};
        Terrain::BigChunkContainer_t* around[] = {&bigChunk->container};
        const Terrain::ChunkKey_t key{64, 64};
        planet.terrain->BuildChunkContainer(chunk, around, memory, workspace, key, 3);
        return bench::GenerateChunkSections(*planet.terrain, memory, workspace, buffers, chunk, key, finish);
    }
    int GenerateColumn() {
        return GenerateColumn([](int64_t, Terrain::FullChunk_t&, bool) {});
    }

    SectionContentPlanet planet;
    std::unique_ptr<HandMadeBigChunk> bigChunk;
    QueueThreadMemory_t memory; // no terrain objects: none are listed
    Terrain::GenerationWorkspace_t workspace;
    std::array<std::unique_ptr<Terrain::FullChunk_t>, 2> buffers;
};

/// The planet objects host the fixtures generate under: none listed. One for all the fixtures
/// that run at once.
struct NoPlanetObjectsInstalled {
    NoPlanetObjects objects;
    ScopedHost<PlanetChunkObjectsHost> installed{objects};
};

uint16_t FlatGround(int64_t, int64_t) { return 120; }
uint16_t HillyGround(int64_t x, int64_t z) {
    return uint16_t(60 + (x * 37 + z * 11) % 23 + 90.0 * (1.0 + std::sin(double(x) / 40.0) * std::cos(double(z) / 55.0)));
}

using bench::PlainColumnPass;

/// Per chunk: `initialise(nullptr)` (timed) and, over the same content, `initialise(&plain)`, which
/// returns the seconds its plain pass took (its generation untimed), with their ratio and the
/// chunk's p50 and p95.
template <class Initialise>
void ReportAgainstPlainPass(benchmark::State& state, Initialise initialise) {
    initialise(nullptr); // the thread's scratch takes its room
    PlainColumnPass plain;
    std::vector<double> millis;
    double plainSeconds = 0;
    const uint64_t allocationsBefore = bench::allocations.load();
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        initialise(nullptr);
        millis.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        state.PauseTiming();
        plainSeconds += initialise(&plain);
        state.ResumeTiming();
    }
    const uint64_t allocations = bench::allocations.load() - allocationsBefore;
    std::vector<double> sorted = millis;
    std::sort(sorted.begin(), sorted.end());
    auto percentile = [&](double p) { return sorted[std::min(sorted.size() - 1, size_t(p * double(sorted.size())))]; };
    double total = 0;
    for (double m : millis)
        total += m;
    const double plainMs = 1000 * plainSeconds / double(millis.size());
    state.counters["p50_ms"] = percentile(0.5);
    state.counters["p95_ms"] = percentile(0.95);
    state.counters["plain_pass_ms"] = plainMs;
    state.counters["ratio_to_plain_pass"] = plainMs > 0 ? total / double(millis.size()) / plainMs : 0;
    state.counters["allocs_per_chunk"] = double(allocations) / double(millis.size());
}

/// A chunk's whole initialisation as a request for the complete chunk makes it, over one fixture:
/// its content and column data, then each of the 32 sections generated, its column spans added
/// and encoded into brick storage. With a plain pass, that pass is timed over sections generated
/// alike instead (their generation untimed) and its seconds returned.
struct ChunkInitialisation {
    explicit ChunkInitialisation(HandMadeBigChunk::ColumnFunction_t height) : fixture(std::move(height)) {}
    double operator()(PlainColumnPass* plain) {
        double plainSeconds = 0;
        if (plain)
            plain->Begin();
        std::optional<Terrain::ColumnSpanBuilder> spans;
        if (!plain)
            spans.emplace(copy, spanScratch);
        withContent = fixture.GenerateColumn([&](int64_t i, Terrain::FullChunk_t& buffer, bool hasContent) {
            buffer.uniform = !hasContent;
            if (plain) {
                const auto start = std::chrono::steady_clock::now();
                plain->AddSection(buffer, uint32_t(i * 128));
                plainSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
                return;
            }
            spans->AddSection(buffer, i * 128, nullptr);
            Terrain::Section_t& section = copy.sections[size_t(i)];
            section.ClearBricks();
            TerrainRecords::EncodeSection(section, fixture.workspace.densePool, buffer, buffer.uniform);
            section.denseBricks.assign(fixture.workspace.densePool.begin(),
                                       fixture.workspace.densePool.begin() + section.denseBrickCount);
            TerrainRecords::BuildDenseBrickIndex(section);
        });
        if (spans)
            spans->Finish();
        return plainSeconds;
    }

    ChunkColumnPlanet fixture;
    Terrain::PhaseChunkContainer_t copy;
    std::vector<uint32_t> spanScratch;
    int withContent = 0;
};

// range(0): 0 flat, 1 hilly ground.
void BM_ChunkColumn(benchmark::State& state) {
    NoPlanetObjectsInstalled installed;
    ChunkInitialisation initialise(state.range(0) == 0 ? FlatGround : HillyGround);
    ReportAgainstPlainPass(state, std::ref(initialise));
    state.counters["sections_with_content"] = initialise.withContent;
}
BENCHMARK(BM_ChunkColumn)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The same initialisation of hilly chunks run as jobs on range(0) workers, each worker on a
// fixture of its own, 8 chunks per worker per iteration. The rate is set beside the one-worker
// rate of the same run (the argument 1 runs first): `scaling` 1.0 is a rate that grows with
// the workers' count.
double g_oneWorkerChunksPerSecond = 0;
void BM_ChunkColumnWorkers(benchmark::State& state) {
    const uint32_t workers = uint32_t(state.range(0));
    const uint32_t kChunksPerWorker = uint32_t(bench::Size(8, 1));
    NoPlanetObjectsInstalled installed;
    CoreTestHosts hosts;
    JobManager::Start(workers);
    // Each worker's fixture, made by its first job.
    std::mutex fixturesLock;
    std::map<std::thread::id, std::unique_ptr<ChunkInitialisation>> fixtures;
    auto mine = [&]() -> ChunkInitialisation& {
        std::lock_guard guard(fixturesLock);
        std::unique_ptr<ChunkInitialisation>& fixture = fixtures[std::this_thread::get_id()];
        if (!fixture)
            fixture = std::make_unique<ChunkInitialisation>(HillyGround);
        return *fixture;
    };
    auto runJobs = [&](uint32_t count, bool oneEach) {
        std::latch done(count);
        std::atomic<uint32_t> started{0};
        for (uint32_t i = 0; i < count; ++i)
            JobManager::AddNewJob(EQueuePriority::Background,
                                  SharedPointer<QueueJob>(new QueueJobLambda([&, oneEach, count] {
                                      // The first round waits for every worker to hold one job,
                                      // so that each makes its fixture before the timing starts.
                                      started.fetch_add(1);
                                      while (oneEach && started.load() < count)
                                          std::this_thread::yield();
                                      mine()(nullptr);
                                      done.count_down();
                                  })));
        done.wait();
    };
    runJobs(workers, true);
    double seconds = 0;
    uint64_t chunks = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        runJobs(workers * kChunksPerWorker, false);
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        chunks += workers * kChunksPerWorker;
    }
    JobManager::Stop();
    const double rate = double(chunks) / seconds;
    if (workers == 1)
        g_oneWorkerChunksPerSecond = rate;
    state.counters["chunks_per_s"] = rate;
    if (g_oneWorkerChunksPerSecond > 0)
        state.counters["scaling"] = rate / (g_oneWorkerChunksPerSecond * workers);
}
BENCHMARK(BM_ChunkColumnWorkers)->Apply(bench::Points<1, 2, 4, 8>)->Unit(benchmark::kMillisecond)->UseRealTime();

// range(0): the section index; 0 lies in the ground, 20 far above it (empty).
void BM_OneSection(benchmark::State& state) {
    NoPlanetObjectsInstalled installed;
    ChunkColumnPlanet fixture(HillyGround);
    SharedMutex stripe;
    Terrain::ChunkContainer_t chunk{stripe, stripe};
    Terrain::BigChunkContainer_t* around[] = {&fixture.bigChunk->container};
    QueueThreadMemory_t& memory = fixture.memory;
    fixture.planet.terrain->BuildChunkContainer(chunk, around, memory, fixture.workspace, {64, 64}, 3);
    Terrain::FullChunk_t& buffer = *fixture.buffers[0];
    buffer.origin = {64, 64 * state.range(0), 64};
    for (auto _ : state) {
        buffer.modelIndex.clear();
        benchmark::DoNotOptimize(
            fixture.planet.terrain->GenerateFullChunk(memory, fixture.workspace, buffer, buffer.origin, chunk, 0, false));
    }
}
BENCHMARK(BM_OneSection)->Arg(0)->Arg(20)->Unit(benchmark::kMicrosecond);

}  // namespace

} // namespace section_content_bench
