// The world tick per tick: over 1,000 loaded quiet chunks, and over 10,000 active liquid cells,
// each beside the bare cell reads (Terrain::GetBlock) over the same cells as the reference of
// the same run.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "bench/SmokeRun.h"
#include "terrain/BlockCursor.h"
#include "terrain/TerrainChunk.h"
#include "terrain/TerrainSection.h"
#include "terrain/WorldTick.h"
#include "tests/support/CoreTestHosts.h"
#include "tests/support/TerrainStandIns.h"
#include "tests/support/TempFolder.h"
#include "tests/terrain/FlatTerrain.h"

namespace world_tick_bench {

namespace {

using Cell = Terrain::Cell_t;

const CoreTestHosts coreHosts;
const TerrainStandIns standIns;

constexpr uint32_t kStill16 = 0x40000000u | 2 | (15u << 5);
constexpr int64_t kWaterHeight = FlatTerrain::kGroundHeight;

struct PlainTerrain final : FlatTerrain {
    explicit PlainTerrain(const std::string& folder) : Terrain(folder, SpaceLocationKey{{1, 2, 3}, 4}, 77, true),
                                                       FlatTerrain(true, 0, folder) {
        plain = true;
    }
};

/// A plain terrain with `side` x `side` chunks loaded (their edges included, so that the inner
/// ones have all four neighbours).
struct World {
    TempFolder folder;
    SharedPointer<PlainTerrain> terrain{new PlainTerrain(folder.Path(""))};
    BlockUpdateQueue queue;

    explicit World(int64_t side) {
        terrain->SetSelf(SharedPointer<Terrain>(terrain));
        terrain->fileTickEvent = [](const SharedPointer<TickEvent>&, TIME) {};
        terrain->clock = [] { return TIME(1000); };
        for (int64_t x = 0; x < side; ++x)
            for (int64_t z = 0; z < side; ++z)
                terrain->GetChunk({x * 64, z * 64}, {.load = true, .requireComplete = true});
    }
    Terrain::Section_t& Section(const Cell& c) {
        return terrain->GetChunk(terrain->GetChunkKeyOfCell(c.x, c.z), {})->phaseCopies.at(0).sections[size_t(c.y >> 7)];
    }
    uint64_t ReadAll(const std::vector<Cell>& cells) {
        uint64_t sum = 0;
        Terrain::BlockCursor_t cursor;
        for (const Cell& c : cells) {
            Terrain::BlockDataType value = 0;
            TerrainModelPosition_t at;
            at.x = c.x, at.y = int32_t(c.y), at.z = c.z, at.index = -1;
            terrain->GetBlock(at, &value, nullptr, nullptr, nullptr, EChunkLock::None, cursor);
            sum += value;
        }
        return sum;
    }
};

/// The side of the quiet world in chunks: 32 (about 1,000 chunks), 4 in the smoke run.
const int64_t kQuietSide = bench::Size(32, 4);

/// One cell a chunk over the quiet world's chunks, nothing active.
std::vector<Cell> QuietCells() {
    std::vector<Cell> cells;
    for (int64_t x = 0; x < kQuietSide; ++x)
        for (int64_t z = 0; z < kQuietSide; ++z)
            cells.push_back({x * 128 + 5, kWaterHeight, z * 128 + 5});
    return cells;
}

/// 100 x 100 cells of still water inside chunk (64, 64), all active.
std::vector<Cell> WaterCells() {
    std::vector<Cell> cells;
    for (int64_t x = 0; x < 100; ++x)
        for (int64_t z = 0; z < 100; ++z)
            cells.push_back({128 + 10 + x, kWaterHeight, 128 + 10 + z});
    return cells;
}

World& QuietWorld() {
    static World* world = new World(kQuietSide);
    return *world;
}

World& WaterWorld() {
    static World* world = [] {
        auto* w = new World(3);
        for (const Cell& c : WaterCells()) {
            const Terrain::LocalCell_t local = TerrainRecords::LocalCellOf(c);
            TerrainRecords::MakeBrickDense(w->Section(c), TerrainRecords::BrickIndexOf(local))
                [TerrainRecords::GetCellIndexInBrick(local)] = kStill16;
        }
        return w;
    }();
    return *world;
}

void BM_WorldTickQuietChunks(benchmark::State& state) {
    World& world = QuietWorld();
    for (auto _ : state)
        benchmark::DoNotOptimize(WorldTick::DoWorldTick(*world.terrain, world.queue, WorldTick::kIntervalMs));
    state.counters["chunks"] = double(world.terrain->chunks.size());
}
BENCHMARK(BM_WorldTickQuietChunks)->Unit(benchmark::kMillisecond);

void BM_GetBlockQuietChunks(benchmark::State& state) {
    World& world = QuietWorld();
    const std::vector<Cell> cells = QuietCells();
    for (auto _ : state)
        benchmark::DoNotOptimize(world.ReadAll(cells));
}
BENCHMARK(BM_GetBlockQuietChunks)->Unit(benchmark::kMillisecond);

void BM_WorldTickLiquidCells(benchmark::State& state) {
    World& world = WaterWorld();
    const std::vector<Cell> cells = WaterCells();
    for (auto _ : state) {
        state.PauseTiming();
        // Still water level with its neighbours changes nothing, so every tick sees the same cells.
        for (const Cell& c : cells)
            world.Section(c).cellsToReexamine.insert(TerrainRecords::LocalCellOf(c));
        state.ResumeTiming();
        benchmark::DoNotOptimize(WorldTick::DoWorldTick(*world.terrain, world.queue, WorldTick::kIntervalMs));
    }
    state.counters["queued"] = double(world.queue.Size());
}
BENCHMARK(BM_WorldTickLiquidCells)->Unit(benchmark::kMillisecond);

void BM_GetBlockLiquidCells(benchmark::State& state) {
    World& world = WaterWorld();
    const std::vector<Cell> cells = WaterCells();
    for (auto _ : state)
        benchmark::DoNotOptimize(world.ReadAll(cells));
}
BENCHMARK(BM_GetBlockLiquidCells)->Unit(benchmark::kMillisecond);

} // namespace

} // namespace world_tick_bench
