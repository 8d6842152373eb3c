// Edits of a loaded terrain: one cell with its checks and neighbour pass beside the bare write of
// the same cell into a dense brick with its 27 neighbours marked, a 4 x 4 x 4 model placed and
// removed, and the variation job over 1,000 queued model cells.
#include <benchmark/benchmark.h>

#include "formulas/ModelVariationSlot.h"

#include "terrain/TerrainChunk.h"
#include "terrain/TerrainChunkAccess.h"
#include "terrain/TerrainEdits.h"
#include "terrain/TerrainRecords.h"
#include "terrain/TerrainSection.h"
#include "tests/support/CoreTestHosts.h"
#include "tests/support/TerrainStandIns.h"
#include "tests/terrain/support/TestTerrains.h"
#include "tests/terrain/OneCellModel.h"
#include "tests/terrain/TestItem.h"
#include "world/players/PlayerHandle.h"

namespace terrain_edit_bench {

namespace {

// Both objects live at namespace scope, so they are built in this order before the benchmarks run
// and destroyed in reverse order.
const CoreTestHosts coreHosts;
const TerrainStandIns standIns;

/// The chunks around (0, 0) loaded, so that the neighbour pass finds them all.
void LoadAround(Terrain& terrain) {
    // Each axis takes the values -64, 0 and 64, which makes nine chunks. Edits near a border of
    // chunk (0, 0) then reach neighbours that are already complete, and no chunk is loaded inside
    // a timed loop.
    for (int64_t x = -64; x <= 64; x += 64)
        for (int64_t z = -64; z <= 64; z += 64)
            TerrainChunkAccess::GetChunk(terrain, {x, z}, {.load = true, .requireComplete = true});
}

void BM_UpdateBlockWithNeighbourPass(benchmark::State& state) {
    const SharedPointer<Terrain> terrain = MakeFlatTerrain(true);
    LoadAround(*terrain);
    const uint32_t values[2] = {0x20000009u, 0};
    uint64_t i = 0;
    for (auto _ : state) {
        // The walk covers x 4 to 123, y 50 to 57 and z 4 to 123, so a neighbour one cell away
        // stays within 0 to 127. A sweep takes 120 * 8 * 120 = 115,200 edits. The value flips
        // every 7,680 edits, 15 times a sweep; as 15 is odd, a cell gets the other value in the
        // next sweep: {4, 50, 4} is set to 0x20000009 at i = 0 and to 0 at i = 115,200.
        const TerrainRecords::Cell_t cell{int64_t(i % 120) + 4, 50 + int64_t((i / 120) % 8), int64_t((i / 960) % 120) + 4};
        uint8_t used = 0;
        auto result = TerrainEdits::UpdateBlock(*terrain, {}, cell, nullptr, 0, &values[(i / 7680) & 1],
                                                TerrainRecords::kEveryPhaseCopy, TerrainRecords::kOpenWorld, used,
                                                TerrainRecords::kPermanentEdit);
        benchmark::DoNotOptimize(result);
        ++i;
    }
    // The rate divides by the run's seconds and the inversion turns that into time per edit. One
    // million edits in 2 s give 1 / 2 = 0.5, inverted to 2 us.
    state.counters["us/edit"] = benchmark::Counter(double(state.iterations()) * 1e-6,
                                                   benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_UpdateBlockWithNeighbourPass);

// The least an edit must do: write the cell into its dense brick and mark the 27 cells.
void BM_BareDenseWriteAndMark27(benchmark::State& state) {
    // The section outlives the loop, so bricks already made dense and marks already inserted carry
    // over into later iterations.
    TerrainRecords::Section_t section;
    uint64_t i = 0;
    for (auto _ : state) {
        // This is the same walk as in BM_UpdateBlockWithNeighbourPass. The neighbours span 3 to
        // 124 and 49 to 58, so the narrowing to uint8_t below never wraps.
        const TerrainRecords::LocalCell_t local{uint8_t(i % 120 + 4), uint8_t(50 + (i / 120) % 8), uint8_t((i / 960) % 120 + 4)};
        TerrainRecords::MakeBrickDense(section, TerrainRecords::BrickIndexOf(local))[TerrainRecords::GetCellIndexInBrick(local)] =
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
    const SharedPointer<Terrain> terrain = MakeFlatTerrain(true);
    LoadAround(*terrain);
    SharedPointer<Item> item = TestItem(900, Item::TypeModel);
    SharedPointer<VoxelModel_t> model(new VoxelModel_t);
    // An extent of 1.0 stands for four cells here.
    model->Extents = {1.0, 1.0, 1.0};
    const std::vector<uint8_t> data;
    TerrainModelPosition_t at = ModelPosition(60, 50, 60, 256);
    bool placed = false;
    for (auto _ : state) {
        TerrainRecords::QuestInfo_t quests;
        std::pair<bool, uint64_t> result;
        // The first iteration places the model and the second removes it by passing an empty model
        // and item. The index is set back to 256 before each placement, so all placements make the
        // same request.
        if (placed)
            result = TerrainEdits::SetModel(*terrain, at, {}, {}, 0, 0, false, data, TerrainRecords::kOpenWorld, false,
                                            quests);
        else
            at.index = 256, result = TerrainEdits::SetModel(*terrain, at, model, item, 0, 0, false, data,
                                                            TerrainRecords::kOpenWorld, true, quests);
        // A refused call would break the alternation: the next removal would find no model, and
        // the time would no longer be that of real edits.
        if (!result.first)
            state.SkipWithError("the model was refused");
        placed = !placed;
    }
    state.counters["us/call"] = benchmark::Counter(double(state.iterations()) * 1e-6,
                                                   benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_SetModel4x4x4);

// One run of a chunk's variation job over 1,000 queued cells, each holding a one-cell model
// whose variation reads the cell below it and its own active flag (queued again between runs).
void BM_VariationJob1000Cells(benchmark::State& state) {
    const SharedPointer<Terrain> terrain = MakeTickedFlatTerrain(kFlatTerrainFolder);
    LoadAround(*terrain);
    SharedPointer<Item> item = TestItem(900, Item::TypeModel);
    // The cast is unchecked and relies on TestItem returning an ItemModel for TypeModel.
    ItemModel& door = static_cast<ItemModel&>(*item);
    door.modelType = "door";
    door.variationSlots.resize(1);
    // Two bits hold the formula's range when each call yields 0 or 1: a solid cell below and an
    // inactive model give 1 * 2 + 0 = 2, and the largest value is 3.
    door.variationSlots[0].Bits = 2;
    door.variationSlots[0].Value = ModelVariationSlot::Formula_t::Compile(
        "{Bottom:IsSolid()}*2+{Self:IsActive()}", {}, &ModelVariationSlot::ResolveVariable);
    TerrainRecords::ChunkContainer_t& chunk =
        *TerrainChunkAccess::GetChunk(*terrain, {0, 0}, {.load = true, .requireComplete = true});
    TerrainRecords::PhaseChunkContainer_t& copy = *chunk.GetPhaseCopy({});
    std::vector<TerrainRecords::Cell_t> cells;
    for (int64_t x = 0; x < 10; ++x)
        for (int64_t y = 0; y < 10; ++y)
            for (int64_t z = 0; z < 10; ++z)
                cells.push_back({4 + 12 * x, 50 + 2 * y, 4 + 12 * z});
    // The models are written straight into the phase copy, so three records must agree for each
    // cell: the section's index entry, the model flag in the dense brick and the description in
    // the snapshot. The largest y is 68, and 68 >> 7 is 0, so all of them fall into the first
    // section.
    for (const TerrainRecords::Cell_t& cell : cells) {
        TerrainRecords::ModelDesc_t desc;
        desc.model = OneCellModel();
        desc.item = item;
        TerrainRecords::Section_t& section = copy.sections[size_t(cell.y >> 7)];
        const TerrainRecords::LocalCell_t local = TerrainRecords::LocalCellOf(cell);
        section.modelIndex.emplace(local, TerrainRecords::ModelIndexEntry_t{});
        TerrainRecords::MakeBrickDense(section, TerrainRecords::BrickIndexOf(local))[TerrainRecords::GetCellIndexInBrick(local)] =
            TerrainBlock::kModelFlag;
        copy.modelsSnapshot.emplace(ModelPosition(cell.x, int32_t(cell.y), cell.z, 0), desc);
    }
    for (auto _ : state) {
        state.PauseTiming();
        // Each run drains the queue, so it is filled again outside the timing, and the chunk's
        // queued flag is set by hand before the job is called.
        for (const TerrainRecords::Cell_t& cell : cells)
            copy.AddToModelVariationQueue(*terrain, cell);
        chunk.modelVariationQueued.store(1);
        state.ResumeTiming();
        ProcessModelVariationQueue(*terrain, {0, 0}, TerrainRecords::kOpenWorld);
        // The time per cell below assumes that 1,000 cells were handled in each run, so a job that
        // leaves some behind must not count as a result.
        if (!copy.variationQueue.empty())
            state.SkipWithError("cells were left queued");
    }
    state.counters["us/cell"] = benchmark::Counter(double(state.iterations()) * 1000 * 1e-6,
                                                   benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_VariationJob1000Cells)->Unit(benchmark::kMillisecond);

} // namespace

} // namespace terrain_edit_bench
