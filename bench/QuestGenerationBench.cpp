// Quest generation's placement search on a synthetic big chunk: the stride-1 scan of a
// 1,024 x 1,024-unit quest area (128 x 128 cells of 8 units) with a generator that refuses
// every cell, beside a plain loop over the same cells (the ratio is the figure), and the
// parallel search against the sequential one on the same state (same committed cell required).
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <thread>

#include "core/JobManager.h"
#include "game/quests/ItemObjectives.h"
#include "game/quests/Quest.h"
#include "game/quests/QuestEnds.h"
#include "game/quests/QuestStarts.h"
#include "game/quests/generation/QuestEntityLookup.h"
#include "game/quests/generation/QuestGenerationDriver.h"
#include "game/quests/generation/QuestPlacementSearch.h"
#include "game/quests/generation/QuestStructurePlacement.h"
#include "terrain/planet/PlacementGrid.h"
#include "tests/game/quests/generation/FakeStructure.h"
#include "tests/game/quests/generation/SyntheticBigChunk.h"
#include "tests/support/CoreTestHosts.h"

namespace quest_generation_bench {

using namespace QuestGenerationTest;

namespace {

// The state keeps a pointer to `area`, and `area` is built with a pointer to `heights`. So
// `heights` must be declared before `area`, and a BenchState must stay where it was built: a copy
// would still point into the original.
struct BenchState {
    Fixture f;
    ConstantHeightMap heights{1024, 1024, 1024, 1024, 40};
    QuestAreaGrid_t area = MakeArea({1024, 1024}, 0, 0, 128, 1, &heights, [](uint16_t, uint16_t) { return uint16_t(40); });
    std::vector<QuestDistanceRequirement_t> requirements;
    BenchState() {
        f.state.areas = {&area};
        QuestDistanceRequirement_t r;
        r.type = EQuestDistanceType::TerrainObject;
        r.max = 50; // stride 1
        r.ids = {72};
        requirements.push_back(r);
    }
};

// The generator returns false without ever calling its claim, so no candidate can end the search
// early and the scan has to go through all 16,384 cells. The last argument, false, asks for the
// sequential search.
void BM_StrideOneScanRefusingAll(benchmark::State& s) {
    BenchState b;
    auto refuse = [](uint64_t, uint32_t, bool&, QuestPlacementClaim_t, QuestAreaGrid_t&) { return false; };
    for (auto _ : s)
        benchmark::DoNotOptimize(SearchQuestPlacement(b.f.state, {}, {}, b.requirements, refuse, {}, {}, false));
    s.counters["cells"] = 128 * 128;
}

/// The same cells by hand: one engine draw, the level test and the Manhattan score per cell.
void BM_PlainLoopOverTheSameCells(benchmark::State& s) {
    BenchState b;
    const std::set<uint64_t> none;
    for (auto _ : s) {
        double sum = 0;
        for (uint16_t x = 0; x < 128; ++x)
            for (uint16_t z = 0; z < 128; ++z) {
                const QuestAreaCell_t* cell = b.area.Cell(x, z);
                const uint64_t seed = b.f.state.engine();
                // The score is the distance on both axes from the point (212, 180): cell (0, 0)
                // gives 212 + 180 = 392, cell (26, 22) gives 4 + 4 = 8. The coordinates are
                // promoted to int, so the differences may go negative before std::abs. Adding the
                // seed's lowest bit makes the sum depend on the engine draw, which therefore can't
                // be dropped as unused.
                if (cell->levels.AcceptsRange(none, none, 0, 41, 41))
                    sum += double(std::abs(8 * x - 212) + std::abs(8 * z - 180)) + double(seed & 1);
            }
        benchmark::DoNotOptimize(sum);
    }
}

/// A generator that works a while on every candidate and succeeds on one in 64 seeds.
bool Busy(uint64_t seed, QuestPlacementClaim_t claim) {
    // Each square root needs the one before it, so the steps can't be run side by side, and
    // DoNotOptimize keeps the result alive.
    double x = double(seed & 0xFFFF);
    for (int i = 0; i < 4000; ++i)
        x = std::sqrt(x + i);
    benchmark::DoNotOptimize(x);
    // The claim is asked only when the low six bits are zero: seed 128 asks for it, seed 130
    // returns false at once. A refused claim makes the candidate fail as well.
    return (seed & 63) == 0 && claim();
}

void Search(benchmark::State& s, bool parallel) {
    CoreTestHosts hosts;
    // hardware_concurrency may return 0 when the number is unknown, hence the minimum of one
    // worker.
    JobManager::Start(std::max(1u, std::thread::hardware_concurrency()));
    uint32_t first = 0;
    for (auto _ : s) {
        // A new state for each run gives every search the same starting point; without it the
        // committed cells could not be compared.
        BenchState b;
        uint32_t committed = 0;
        auto generator = [&](uint64_t seed, uint32_t cell, bool&, QuestPlacementClaim_t claim, QuestAreaGrid_t&) {
            if (!Busy(seed, claim))
                return false;
            // Reached only after the claim was granted. The variable is written without a lock, so
            // the parallel search relies on the claim to let one candidate through.
            committed = cell;
            return true;
        };
        benchmark::DoNotOptimize(SearchQuestPlacement(b.f.state, {}, {}, {}, generator, {}, {}, parallel));
        // Zero stands for "no cell recorded yet"; later runs of this call are held against the
        // recorded cell.
        if (first == 0)
            first = committed;
        if (committed != first)
            s.SkipWithError("the committed cell changed between runs");
    }
    // The check in the loop covers the runs of one call only; this counter shows the cell of the
    // sequential and of the parallel benchmark side by side.
    s.counters["cell"] = first;
    JobManager::Stop();
}

void BM_SearchSequential(benchmark::State& s) { Search(s, false); }
void BM_SearchParallel(benchmark::State& s) { Search(s, true); }

} // namespace

/// Species 900 and nothing else.
class BenchLookup final : public QuestEntityLookup_t {
public:
    QuestEntityModel_t Species(uint64_t id) const override {
        // For an id other than 900 the model goes back as default-constructed, without a box of
        // its own.
        QuestEntityModel_t m;
        if (id == 900) {
            m.found = EQuestEntityFound::Found;
            m.box = {4, 8, 4};
        }
        return m;
    }
    QuestEntityModel_t ModelItem(uint64_t) const override { return {}; }
    bool ItemExists(uint64_t) const override { return false; }
    // Draws once from the caller's generator, so the result follows from the seed and the caller's
    // sequence moves on by one.
    std::array<uint64_t, 2> RandomVariation(uint64_t, XOrShift_RNG_64& rng) const override { return {rng.Next(), 0}; }
};

/// A quest of three item-drop objectives, each in a tower of its own, started by an NPC and
/// ended at it, in the synthetic big chunk with its two hubs.
struct QuestBench {
    // The order of the members matters: the grid is built from the fixture's terrain and the
    // attempt from its state. State and attempt are then given pointers to the grid, the tower,
    // the lookup and the start, so the object must not be moved; the benchmarks hold it by
    // unique_ptr.
    Fixture f;
    PlacementGrid_t grid = PlacementGrid_t::Fresh(f.terrain, {1024, 1024});
    FakeStructure tower{300, {Object(300, {0, 0, 0}, {16, 16, 16})}};
    BenchLookup lookup;
    SharedPointer<Quest> quest{new Quest};
    QuestStartNPC start;
    QuestGenerationAttempt_t attempt{f.state};
    QuestBench() {
        f.state.grid = &grid;
        f.state.instanceIds = {f.state.generatedId};
        f.state.terrainObjects[300] = &tower;
        // Twelve spawns in two rows of six, 12 units apart: i = 7 lands at x = 1112, z = 1308.
        // Their name matches the guards' spawn type below, and their size equals the box the
        // lookup gives species 900.
        for (int i = 0; i < 12; ++i) {
            TerrainObject::SpawnDefinition_t s;
            s.position = {1100 + 12 * (i % 6), 40, 1296 + 12 * (i / 6)};
            s.size = {4, 8, 4};
            s.spawnName = "guard";
            tower.spawns.push_back(s);
        }
        quest->id = f.state.questId;
        for (uint16_t n = 0; n < 3; ++n) {
            auto objective = std::make_unique<QuestObjectiveCollectItemDropTerrainObject>();
            objective->index = n;
            objective->decisionBranches = {0};
            objective->count = 1;
            objective->itemId = 963;
            QuestTerrainObjectNpcDesc_t guard;
            guard.speciesId = 900;
            guard.spawnTypes = {"guard"};
            // The biome key is a made-up non-null pointer that serves as a map key only and must
            // never be dereferenced. The inner key 300 is the one the tower is filed under.
            objective->terrainObjectNpcs[reinterpret_cast<const BiomeIdentifier*>(uintptr_t(1))][300] = {guard};
            // The plain pointer is taken before the move, which leaves `objective` null.
            // `parseOrder` owns the objective; `objectives` only refers to it.
            quest->objectives.push_back(objective.get());
            quest->parseOrder.push_back(std::move(objective));
        }
        quest->ends.push_back(std::make_unique<QuestEndSameAsStart>());
        attempt.quest = quest;
        attempt.lookup = &lookup;
        attempt.hubSeed = 5;
        attempt.start.start = &start;
        attempt.start.referencedId = 900;
        QuestSpawnPoint_t at;
        at.x = 60, at.y = 40, at.z = 60, at.sizeX = 4, at.sizeY = 8, at.sizeZ = 4;
        attempt.start.spawns = {at};
        // Matches the single spawn point in the list above.
        attempt.start.usableSpawns = 1;
    }
};

void BM_GenerateQuestOfThreeStructures(benchmark::State& s) {
    for (auto _ : s) {
        s.PauseTiming();
        // Each iteration generates into a fresh set-up, so none sees what an earlier one placed.
        // Held by pointer, it can be destroyed by reset() while the clock is paused.
        auto b = std::make_unique<QuestBench>();
        s.ResumeTiming();
        if (!GenerateQuestInBigChunk(b->attempt))
            s.SkipWithError("the quest was not generated");
        s.PauseTiming();
        b.reset();
        s.ResumeTiming();
    }
}

/// The three towers alone, at three cells of the same area, with checks that accept.
void BM_PlaceThreeStructuresAlone(benchmark::State& s) {
    for (auto _ : s) {
        s.PauseTiming();
        auto b = std::make_unique<QuestBench>();
        s.ResumeTiming();
        const bool touched[9] = {true, true, true, true, true, true, true, true, true};
        // The towers go to x = 1060, 1124 and 1188 and share one grid and one engine within an
        // iteration.
        for (int k = 0; k < 3; ++k) {
            QuestStructureResult_t result;
            auto element = [](const VECTOR3<int64_t>&, const VECTOR3<int64_t>&) { return true; };
            auto final = [](const std::vector<TerrainObjectGenerateInfo>&, uint64_t) { return true; };
            benchmark::DoNotOptimize(PlaceQuestStructure(b->f.state, {1024, 1024}, {256, 256}, b->tower,
                                                         {1060 + 64 * k, 40, 1100}, b->f.flat, {touched, 9}, b->f.state.engine,
                                                         b->grid, result, QuestElementCheck_t(element), QuestFinalCheck_t(final)));
        }
        s.PauseTiming();
        b.reset();
        s.ResumeTiming();
    }
}

BENCHMARK(BM_GenerateQuestOfThreeStructures)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlaceThreeStructuresAlone)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StrideOneScanRefusingAll)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainLoopOverTheSameCells)->Unit(benchmark::kMillisecond);
// Both searches are timed by the wall clock, since the CPU time of the benchmark's own thread
// would leave out what the workers do.
BENCHMARK(BM_SearchSequential)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SearchParallel)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace quest_generation_bench
