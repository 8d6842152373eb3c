// One pass of the scenario tick over 100 populated runs with 10 started actions each that do not
// change (the steady state of a run waiting for its players): argument 1 calls each run's
// "Server" handler in a real plugin, argument 0, the reference, calls none. The ratio of the two is
// the handler's share of the pass; "allocs/pass" counts the allocations of one pass.
#include <atomic>
#include <cstdlib>
#include <new>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/AllocationCount.h"
#include "core/Host.h"
#include "core/Mutex.h"
#include "game/instances/ScenarioActions.h"
#include "game/instances/ScenarioTick.h"
#include "scripting/LuaContext.h"
#include "scripting/LuaPluginManager.h"
#include "terrain/instances/TerrainInstance.h"
#include "tests/support/TempFolder.h"

namespace scenario_tick_bench {

namespace {

constexpr uint64_t kRuns = 100;
constexpr uint64_t kActions = 10;
constexpr uint64_t kQuest = 700;
constexpr uint16_t kObjective = 1;

// Started, never finished, never changed: a run waiting for its players.
struct Waiting final : ScenarioActionBase {
    explicit Waiting(uint64_t id) : ScenarioActionBase(id, {}, {}) {}
    EStart Start(const SharedPointer<TerrainInstance>&, Lockable&, std::vector<uint8_t>& state) const override {
        state = {0};
        return EStart::Skipped;
    }
    ScenarioProgress_t DoTick(const SharedPointer<TerrainInstance>&, Lockable&, ScenarioActionState_t&) const override {
        return {0, 1};
    }
};

struct Objective final : ScenarioObjectiveBase {
    uint64_t GetDefinitionId() const override { return 0; }
};

struct Scenarios final : ScenarioActionsHost {
    Objective objective;
    const ScenarioObjectiveBase* FindScenario(uint64_t, uint16_t) override { return &objective; }
    std::optional<uint64_t> GetStageCount(uint64_t, uint16_t) override { return objective.phases.size(); }
    bool IsFinished(uint64_t, uint16_t, uint64_t, uint64_t, std::span<const uint8_t>) override { return true; }
    void Restore(const SharedPointer<TerrainInstance>&, LOCK&) override {}
    void PlayerAdded(const SharedPointer<TerrainInstance>&, const SharedPointer<Player_t>&, ScenarioBuffUpdates_t&) override {}
    void NpcAdded(const SharedPointer<TerrainInstance>&, const SharedPointer<NPC_t>&, const std::string&,
                  ScenarioBuffUpdates_t&) override {}
    EScenarioCompletion CompleteScenario(const SharedPointer<Player_t>&, uint64_t, uint16_t) override {
        return EScenarioCompletion::AlreadyDone;
    }
};

// The handler as the server calls it, on one plugin set of the benchmark's own.
struct PluginHandler final : ScenarioScriptHost {
    LuaPluginManager* plugins = nullptr;
    void CallServerHandler(const SharedPointer<TerrainInstance>& instance, const ScenarioObjectiveBase& objective,
                           uint64_t scenarioTime) override {
        if (!plugins)
            return;
        const SharedPointer<LuaContext::Object_t> info(new Lua::ScenarioInfoObject(std::any(instance), std::any()));
        plugins->CallObjectFunction(objective.serverScript, 0, 1, TIME(0), info, double(scenarioTime));
    }
};

void BM_ScenarioTickPass(benchmark::State& state) {
    TempFolder folder{"tessaroth-scenario-tick-bench-"};
    folder.Put("p/main.lua", "function Tick(scenario, clock) if clock < 0 then error('never') end end\n");
    LuaPluginManager::SetPluginNames({{"p", 0}});
    LuaPluginManager plugins(folder.Dir().string());

    Scenarios scenarios;
    scenarios.objective.phases.resize(1);
    for (uint64_t key = 1; key <= kActions; ++key)
        scenarios.objective.phases[0][key] = std::make_unique<Waiting>(key);
    scenarios.objective.serverScript = "Tick";
    ScopedHost<ScenarioActionsHost> scenarioHost{scenarios};
    PluginHandler handler;
    handler.plugins = state.range(0) == 1 ? &plugins : nullptr;
    ScopedHost<ScenarioScriptHost> handlerHost{handler};

    std::vector<SharedPointer<TerrainInstance>> runs;
    for (uint64_t id = 1; id <= kRuns; ++id) {
        SharedPointer<TerrainInstance> run(new TerrainInstance);
        run->id = id;
        run->scenario = kQuest;
        run->objectiveIndex = kObjective;
        run->players[id];
        run->stages.emplace_back();
        for (uint64_t key = 1; key <= kActions; ++key)
            run->stages[0][key] = {0};
        runs.push_back(run);
    }
    const auto pass = [&] {
        for (const SharedPointer<TerrainInstance>& run : runs) {
            LOCK stripe(TerrainInstance::GetMutex(run->id));
            ScenarioTick::DoScenarioTick(run, stripe);
        }
    };
    pass(); // the per-thread buffers grow once
    uint64_t passes = 0;
    const uint64_t before = bench::allocations.load();
    for (auto _ : state) {
        pass();
        ++passes;
    }
    state.counters["allocs/pass"] = double(bench::allocations.load() - before) / double(passes ? passes : 1);
    LuaPluginManager::SetPluginNames({});
}
BENCHMARK(BM_ScenarioTickPass)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

} // namespace

} // namespace scenario_tick_bench
