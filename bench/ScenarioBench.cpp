// The action pass of the scenario tick: 100 populated runs with 10 started actions each, ticked
// on one thread, beside the same walk over the runs' states without the actions' ticks (the
// baseline). Reports ns per pass and heap allocations per pass: actions whose state does not
// change allocate nothing.
#include <benchmark/benchmark.h>

#include <memory>
#include <set>
#include <vector>

#include "bench/AllocationCount.h"
#include "core/Mutex.h"
#include "game/quests/ScenarioObjective.h"
#include "quests/ScenarioInfo.h"
#include "terrain/instances/TerrainInstance.h"

namespace scenario_bench {

namespace {

using Scenario = QuestObjectiveScenario;
// A pass visits this many runs of ten actions, 1,000 actions in all, so a time of 12 microseconds
// per pass reads as 12 ns per action.
constexpr uint64_t kRuns = 100;

// One scenario is shared by all the runs, while each run keeps its own action states in stages[0].
// Those states are filed under the same ids as the actions in the phase, so phase.at(key) in the
// benchmarks finds an action for every state; a state filed under another id would make it throw.
struct Runs {
    Runs() {
        scenario.phases.resize(1);
        Scenario::Phase_t& phase = scenario.phases[0];
        for (uint64_t id = 1; id <= 10; ++id) {
            std::unique_ptr<ScenarioActionBase> action;
            // Ids 1 to 10 give two actions of each kind: 5 and 10 wait, 1 and 6 interact with a
            // model, 2 and 7 attack, 3 and 8 reach a location, 4 and 9 use an ability.
            switch (id % 5) {
            case 0: action = std::make_unique<Scenario::ActionWait>(id, std::set<uint64_t>{}, std::vector<DialogueLine_t>{}, 1u << 30); break;
            case 1: action = std::make_unique<Scenario::PlayerActionInteractModel>(id, std::set<uint64_t>{}, std::vector<DialogueLine_t>{}, "lever", 0, 0, 2); break;
            case 2: action = std::make_unique<Scenario::PlayerActionAttack>(id, std::set<uint64_t>{}, std::vector<DialogueLine_t>{}, "brute", 0.0, 2); break;
            case 3: action = std::make_unique<Scenario::PlayerActionReachLocation>(id, std::set<uint64_t>{}, std::vector<DialogueLine_t>{}, Scenario::SpawnPlace_t{kSpawnByName, 0, 0, "gate"}); break;
            default: action = std::make_unique<Scenario::ActionUseAbility>(id, std::set<uint64_t>{}, std::vector<DialogueLine_t>{}, "Nothing", "seer"); break;
            }
            phase.emplace(id, std::move(action));
        }
        for (uint64_t id = 1; id <= kRuns; ++id) {
            SharedPointer<TerrainInstance> run(new TerrainInstance);
            run->id = id;
            run->scenario = 5000;
            run->objectiveIndex = 0;
            run->name = "Scenario.bench." + std::to_string(id);
            ScenarioInfo_t info;
            ScenarioSpawnpoint_t point;
            point.x = 1'000'000;
            // The key carries the name "gate" that the reach-location actions ask for, and the
            // entry is registered under the run's name before any action of that run is started.
            info.spawnpoints[{"gate", 0, kScenarioSpawnByName}] = {point};
            ScenarioInfoRegistry::Insert(run->name, info);
            run->stages.resize(1);
            LOCK stripe(TerrainInstance::GetMutex(id));
            for (const auto& [key, action] : phase) {
                std::vector<uint8_t> state;
                action->Start(run, stripe, state);
                // Start is handed the lock itself and may come back with it released, so it is
                // taken again before the run's stages are changed.
                if (!stripe.IsHeld())
                    stripe.Relock();
                run->stages[0].emplace(key, std::move(state));
            }
            runs.push_back(run);
        }
    }
    Scenario scenario;
    std::vector<SharedPointer<TerrainInstance>> runs;
};

Runs& Shared() {
    // Built on the first call and kept for the whole process, so both benchmarks, and repeated
    // calls of one of them, work on the same runs with the states and scenario times left by
    // earlier passes.
    static Runs runs;
    return runs;
}

void BM_ActionPass(benchmark::State& state) {
    Runs& runs = Shared();
    const Scenario::Phase_t& phase = runs.scenario.phases[0];
    uint64_t finished = 0;
    // Read after Shared() has returned, so that the allocations of building the runs are not
    // counted.
    const uint64_t before = bench::allocations.load();
    for (auto _ : state)
        for (const SharedPointer<TerrainInstance>& run : runs.runs) {
            LOCK stripe(TerrainInstance::GetMutex(run->id));
            // Time moves on by 50 in every pass, as the baseline also does, so the ticks do not
            // see a standing clock.
            run->scenarioTime += 50;
            for (auto& [key, bytes] : run->stages[0]) {
                ScenarioActionState_t changeable{bytes};
                finished += phase.at(key)->DoTick(run, stripe, changeable).Finished() ? 1 : 0;
                // The lock is taken again inside the walk, so that the next state is also read and
                // ticked under this run's mutex.
                if (!stripe.IsHeld())
                    stripe.Relock();
            }
        }
    benchmark::DoNotOptimize(finished);
    // The difference is divided by the number of iterations: 3,000 allocations over 1,000 passes
    // are reported as 3.
    state.counters["allocations/pass"] =
        benchmark::Counter(double(bench::allocations.load() - before), benchmark::Counter::kAvgIterations);
    state.counters["actions/pass"] = double(kRuns * phase.size());
}
BENCHMARK(BM_ActionPass)->Unit(benchmark::kMicrosecond);

// The baseline: the same locks and walk, each state only read.
void BM_WalkOnly(benchmark::State& state) {
    Runs& runs = Shared();
    const Scenario::Phase_t& phase = runs.scenario.phases[0];
    uint64_t finished = 0;
    const uint64_t before = bench::allocations.load();
    for (auto _ : state)
        for (const SharedPointer<TerrainInstance>& run : runs.runs) {
            LOCK stripe(TerrainInstance::GetMutex(run->id));
            run->scenarioTime += 50;
            // GetProgress is not handed the lock, so it stays held for the whole walk and no check
            // is needed. The lookup by key is the same as in the action pass, which leaves the
            // ticks as the main difference between the two times.
            for (auto& [key, bytes] : run->stages[0])
                finished += phase.at(key)->GetProgress(bytes).Finished() ? 1 : 0;
        }
    benchmark::DoNotOptimize(finished);
    state.counters["allocations/pass"] =
        benchmark::Counter(double(bench::allocations.load() - before), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_WalkOnly)->Unit(benchmark::kMicrosecond);

} // namespace

} // namespace scenario_bench
