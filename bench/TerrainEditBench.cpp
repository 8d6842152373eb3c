// Edits of a loaded terrain: one cell with its checks and neighbour pass beside the bare write of
// the same cell into a dense brick with its 27 neighbours marked, and a 4 x 4 x 4 model placed
// and removed.
#include <benchmark/benchmark.h>

#include "terrain/TerrainChunk.h"
#include "terrain/TerrainSection.h"
#include "tests/support/CoreTestHosts.h"
#include "tests/support/TerrainStandIns.h"
#include "tests/terrain/FlatTerrain.h"
#include "world/players/Player.h"

namespace {

const CoreTestHosts coreHosts;
const TerrainStandIns standIns;

/// The chunks around (0, 0) loaded, so that the neighbour pass finds them all.
void LoadAround(FlatTerrain& terrain) {
    for (int64_t x = -64; x <= 64; x += 64)
        for (int64_t z = -64; z <= 64; z += 64)
            terrain.GetChunk({x, z}, {.load = true, .requireComplete = true});
}

void BM_UpdateBlockWithNeighbourPass(benchmark::State& state) {
    FlatTerrain terrain(true);
    LoadAround(terrain);
    const uint32_t values[2] = {0x20000009u, 0};
    uint64_t i = 0;
    for (auto _ : state) {
        const Terrain::Cell_t cell{int64_t(i % 120) + 4, 50 + int64_t((i / 120) % 8), int64_t((i / 960) % 120) + 4};
        uint8_t used = 0;
        auto result = terrain.UpdateBlock({}, cell, nullptr, 0, &values[(i / 7680) & 1], Terrain::kEveryPhaseCopy,
                                          Terrain::kOpenWorld, used, Terrain::kPermanentEdit);
        benchmark::DoNotOptimize(result);
        ++i;
    }
    state.counters["us/edit"] = benchmark::Counter(double(state.iterations()) * 1e-6,
                                                   benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_UpdateBlockWithNeighbourPass);

// The least an edit must do: write the cell into its dense brick and mark the 27 cells.
void BM_BareDenseWriteAndMark27(benchmark::State& state) {
    Terrain::Section_t section;
    uint64_t i = 0;
    for (auto _ : state) {
        const Terrain::LocalCell_t local{uint8_t(i % 120 + 4), uint8_t(50 + (i / 120) % 8), uint8_t((i / 960) % 120 + 4)};
        Terrain::MakeBrickDense(section, Terrain::GetBrickIndex(local))[Terrain::GetCellIndexInBrick(local)] =
            uint32_t(i);
        for (int dx = -1; dx <= 1; ++dx)
            for (int dy = -1; dy <= 1; ++dy)
                for (int dz = -1; dz <= 1; ++dz)
                    section.cellsToReexamine.insert(
                        {uint8_t(local.x + dx), uint8_t(local.y + dy), uint8_t(local.z + dz)});
        ++i;
    }
    state.counters["us/edit"] = benchmark::Counter(double(state.iterations()) * 1e-6,
                                                   benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_BareDenseWriteAndMark27);

// Placing and removing a 4 x 4 x 4 model in turn (one placement or removal per iteration).
void BM_SetModel4x4x4(benchmark::State& state) {
    FlatTerrain terrain(true);
    LoadAround(terrain);
    SharedPointer<Item> item = TestItem(900, Item::TypeModel);
    SharedPointer<VoxelModel_t> model(new VoxelModel_t);
    model->Extents = {1.0, 1.0, 1.0};
    const std::vector<uint8_t> data;
    TerrainModelPosition_t at = ModelPosition(60, 50, 60, 256);
    bool placed = false;
    for (auto _ : state) {
        Terrain::QuestInfo_t quests;
        std::pair<bool, uint64_t> result;
        if (placed)
            result = terrain.SetModel(at, {}, {}, 0, 0, false, data, Terrain::kOpenWorld, false, quests);
        else
            at.index = 256, result = terrain.SetModel(at, model, item, 0, 0, false, data, Terrain::kOpenWorld, true, quests);
        if (!result.first)
            state.SkipWithError("the model was refused");
        placed = !placed;
    }
    state.counters["us/call"] = benchmark::Counter(double(state.iterations()) * 1e-6,
                                                   benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_SetModel4x4x4);

} // namespace
