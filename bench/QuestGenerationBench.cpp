// Quest generation's placement search on a synthetic big chunk: the stride-1 scan of a
// 1,024 x 1,024-unit quest area (128 x 128 cells of 8 units) with a generator that refuses
// every cell, beside a plain loop over the same cells (the ratio is the figure), and the
// parallel search against the sequential one on the same state (same committed cell required).
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <thread>

#include "core/JobManager.h"
#include "game/quests/generation/QuestPlacementSearch.h"
#include "tests/game/quests/generation/SyntheticBigChunk.h"
#include "tests/support/CoreTestHosts.h"

using namespace QuestGenerationTest;

namespace {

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
                if (cell->levels.AcceptsRange(none, none, 0, 41, 41))
                    sum += double(std::abs(8 * x - 212) + std::abs(8 * z - 180)) + double(seed & 1);
            }
        benchmark::DoNotOptimize(sum);
    }
}

/// A generator that works a while on every candidate and succeeds on one in 64 seeds.
bool Busy(uint64_t seed, QuestPlacementClaim_t claim) {
    double x = double(seed & 0xFFFF);
    for (int i = 0; i < 4000; ++i)
        x = std::sqrt(x + i);
    benchmark::DoNotOptimize(x);
    return (seed & 63) == 0 && claim();
}

void Search(benchmark::State& s, bool parallel) {
    CoreTestHosts hosts;
    JobManager::Start(std::max(1u, std::thread::hardware_concurrency()));
    uint32_t first = 0;
    for (auto _ : s) {
        BenchState b;
        uint32_t committed = 0;
        auto generator = [&](uint64_t seed, uint32_t cell, bool&, QuestPlacementClaim_t claim, QuestAreaGrid_t&) {
            if (!Busy(seed, claim))
                return false;
            committed = cell;
            return true;
        };
        benchmark::DoNotOptimize(SearchQuestPlacement(b.f.state, {}, {}, {}, generator, {}, {}, parallel));
        if (first == 0)
            first = committed;
        if (committed != first)
            s.SkipWithError("the committed cell changed between runs");
    }
    s.counters["cell"] = first;
    JobManager::Stop();
}

void BM_SearchSequential(benchmark::State& s) { Search(s, false); }
void BM_SearchParallel(benchmark::State& s) { Search(s, true); }

} // namespace

BENCHMARK(BM_StrideOneScanRefusingAll)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainLoopOverTheSameCells)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SearchSequential)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SearchParallel)->Unit(benchmark::kMillisecond)->UseRealTime();
