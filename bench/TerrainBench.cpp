// Reading cells of a loaded chunk: one cell through a cursor, and a 64^3 box scan; a chunk
// brought to the complete level beside the plain per-column span pass over its content;
// removing models from a generation buffer.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>

#include "bench/PlainColumnPass.h"

#include "core/JobManager.h"
#include "terrain/BlockCursor.h"
#include "terrain/NpcSpawnRecord.h"
#include "terrain/NpcSpawning.h"
#include "terrain/TerrainChunk.h"
#include "terrain/TerrainGeneration.h"
#include "terrain/VoxelModel.h"
#include "tests/support/TerrainStandIns.h"
#include "tests/support/TempFolder.h"
#include "tests/support/CoreTestHosts.h"
#include "tests/terrain/FlatTerrain.h"
#include "tests/terrain/TestItem.h"
#include "world/npcs/NoChunkNpcs.h"

namespace terrain_bench {

namespace {

// Thread contexts with empty slots (chunk generation asks for one).
const CoreTestHosts coreHosts;

// The server's stand-ins for the terrain's hosts, for the whole program.
const TerrainStandIns standIns;


// Cells in the bands of the flat terrain: solid runs, liquid, dense bricks and air.
void BM_GetBlockThroughCursor(benchmark::State& state) {
    FlatTerrain terrain(true);
    terrain.GetChunk({0, 0}, {.load = true, .requireComplete = true});
    Terrain::LockSlot_t lock = terrain.LockChunk({0, 0}, EChunkLock::BlockShared);
    Terrain::BlockCursor_t cursor;
    uint32_t block = 0;
    uint64_t i = 0;
    for (auto _ : state) {
        const uint64_t n = i++ * 2654435761u;
        terrain.GetBlock(ModelPosition(int64_t(n & 127), int32_t((n >> 7) & 63), int64_t((n >> 13) & 127)), &block, nullptr, nullptr, nullptr, EChunkLock::None, cursor);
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
    terrain.GetChunk({0, 0}, {.load = true, .requireComplete = true});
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

// The NPC population of one phase copy: the spawn summary of its 32 finished sections (the
// flat terrain's cells: ground, liquid, a block on every eighth column, air), then the spot
// search of one whole-chunk group on the ground with a 1 x 2 x 1 footprint.
void BM_SpawnSummaryAndSearch(benchmark::State& state) {
    FlatTerrain terrain(true);
    Terrain::FullChunk_t ground, air;
    SharedMutex stripe;
    Terrain::ChunkContainer_t chunk(stripe, stripe);
    Terrain::GenerationWorkspace_t workspace;
    terrain.GenerateFullChunk(GetQueueThreadMemory(), workspace, ground, {0, 0, 0}, chunk, 0, true);
    terrain.GenerateFullChunk(GetQueueThreadMemory(), workspace, air, {0, 64, 0}, chunk, 0, true);
    const std::vector<uint8_t> marks(Terrain::FullChunk_t::kCellCount, 0);
    std::vector<uint8_t> summary(NpcSpawning::kSummaryBytes);
    Terrain::NpcSpawnGroup_t group;
    group.sizeX = 128, group.sizeY = 4096, group.sizeZ = 128;
    group.elements.resize(1);
    group.elements[0].footprint = {1, 2, 1};
    std::vector<Terrain::SpawnCandidate_t> found;
    air.uniform = true; // as the pipeline marks a section without content
    const bool fill = state.range(0) & 1, search = state.range(0) & 2;
    for (uint32_t section = 0; section < 32; ++section)
        NpcSpawning::FillSection(summary, section == 0 ? ground : air, section * 128, marks);
    for (auto _ : state) {
        if (fill)
            for (uint32_t section = 0; section < 32; ++section)
                NpcSpawning::FillSection(summary, section == 0 ? ground : air, section * 128, marks);
        if (search) {
            std::mt19937_64 engine(1);
            found.clear();
            NpcSpawning::FindCandidates(summary, group, nullptr, engine, found);
        }
        benchmark::DoNotOptimize(summary.data());
        benchmark::DoNotOptimize(found.data());
    }
    state.counters["spots"] = double(found.size());
}
// 1: the summary alone, 2: the search alone, 3: both.
BENCHMARK(BM_SpawnSummaryAndSearch)->Arg(1)->Arg(2)->Arg(3)->Unit(benchmark::kMillisecond);

/// The plain per-column pass over the content of the flat terrain's chunk (0, 0): its sections
/// generated as the chunk's initialisation generates them (untimed), a section without content
/// uniform, each walked by the pass.
struct PlainPassOverFlatChunk {
    /// Returns the seconds of the walks.
    double operator()() {
        plain.Begin();
        double seconds = 0;
        for (int64_t i = 0; i < TerrainRecords::kSectionCount; ++i) {
            buffer->uniform =
                !content.GenerateFullChunk(GetQueueThreadMemory(), workspace, *buffer, {0, 64 * i, 0}, chunk, 0, i == 0);
            const auto start = std::chrono::steady_clock::now();
            plain.AddSection(*buffer, uint32_t(i * 128));
            seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        }
        benchmark::DoNotOptimize(plain.Spans());
        return seconds;
    }

    FlatTerrain content{true};
    SharedMutex stripe;
    Terrain::ChunkContainer_t chunk{stripe, stripe};
    Terrain::GenerationWorkspace_t workspace;
    std::unique_ptr<Terrain::FullChunk_t> buffer = std::make_unique<Terrain::FullChunk_t>();
    bench::PlainColumnPass plain;
};

// A chunk of the flat terrain brought to the complete level, without spawn records (0) and
// with one record over the whole chunk (1), whose spots are searched and picked (the NPC
// layer here makes no NPC). Beside it, each iteration, the plain per-column span pass over the
// same content (`plain_pass_ms`) and the chunk's mean time over it (`ratio_to_plain_pass`).
void BM_CompleteChunk(benchmark::State& state) {
    // An NPC layer that spawns (so the spots are searched) but makes nothing.
    struct SpawnNothing final : NoChunkNpcs {
        bool HasNpcs() const override { return true; }
    } spawnNothing;
    ScopedHost<ChunkNpcHost> npcHost(spawnNothing);
    Terrain::NpcSpawnRecord_t record;
    record.density = 0.5;
    record.maxCount = 1000;
    Terrain::NpcSpawnGroup_t& group = record.groups.emplace_back();
    group.sizeX = 128, group.sizeY = 4096, group.sizeZ = 128;
    group.phases = {~uint64_t(0)};
    group.elements.resize(1);
    PlainPassOverFlatChunk plainPass;
    double chunkSeconds = 0, plainSeconds = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto folder = std::make_unique<TempFolder>();
        SharedPointer<FlatTerrain> terrain(new FlatTerrain(true, 0, folder->Path("")));
        terrain->SetSelf(SharedPointer<Terrain>(terrain));
        if (state.range(0))
            terrain->spawnRecords = {record};
        state.ResumeTiming();
        const auto start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(terrain->GetChunk({0, 0}, {.load = true, .requireComplete = true}));
        chunkSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.PauseTiming();
        terrain.Release();
        folder.reset();
        plainSeconds += plainPass();
        state.ResumeTiming();
    }
    const double iterations = double(state.iterations());
    state.counters["chunk_ms"] = 1000 * chunkSeconds / iterations;
    state.counters["plain_pass_ms"] = 1000 * plainSeconds / iterations;
    state.counters["ratio_to_plain_pass"] = plainSeconds > 0 ? chunkSeconds / plainSeconds : 0;
}
BENCHMARK(BM_CompleteChunk)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// Removing each of `range(0)` models of 2 x 2 x 2 cells from a generation buffer that holds them
// all (8 entries each), one at a time; placing them back is not timed.
void BM_RemoveGeneratedModel(benchmark::State& state) {
    FlatTerrain terrain(false);
    Terrain::FullChunk_t buffer;
    buffer.terrain = &terrain;
    buffer.origin = {0, 0, 0};
    auto model = SharedPointer<VoxelModel_t>(new VoxelModel_t);
    model->Extents = {0.5, 0.5, 0.5};
    const SharedPointer<const Item> item = TestItem(900, Item::TypeModel);
    std::vector<TerrainModelPosition_t> anchors;
    for (int64_t i = 0; i < state.range(0); ++i)
        anchors.push_back(ModelPosition(2 * (i % 60), int32_t(2 * (i / 3600)), 2 * (i / 60 % 60), 0));
    auto placeAll = [&] {
        for (const TerrainModelPosition_t& anchor : anchors)
            terrain.PlaceGeneratedModels(buffer, anchor, model, item, 0, {}, {}, false, false, false, false);
    };
    placeAll();
    for (auto _ : state) {
        for (const TerrainModelPosition_t& anchor : anchors)
            benchmark::DoNotOptimize(buffer.RemoveModel(anchor, false));
        state.PauseTiming();
        placeAll();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * state.range(0));
}
BENCHMARK(BM_RemoveGeneratedModel)->Arg(100)->Arg(2000);

} // namespace

} // namespace terrain_bench
