// The save of every terrain instance. BM_SaveAll writes 5,000 dungeon runs of two encounters
// (84 bytes each, under the backup rule); BM_PlainWrites, its reference, writes the
// same 5,000 files of 84 bytes once with no backup and no sync. BM_CreateDuringSave creates new
// runs one at a time, argument 1 while another thread saves 5,000 runs without pause, argument
// 0 with no save running: the ratio shows how long a creator waits for the save (the save holds
// the registry lock only to copy the registry).
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/SmokeRun.h"
#include "core/AtomicFile.h"
#include "core/File.h"
#include "core/Host.h"
#include "game/instances/InstanceRegistry.h"
#include "game/instances/InstanceStateFile.h"
#include "game/instances/ScenarioActions.h"
#include "terrain/instances/InstanceExpiryStore.h"
#include "tests/support/TempFolder.h"

namespace instance_bench {

namespace {

// Fifty in the smoke run.
const uint64_t kRuns = bench::Size(5000, 50);
constexpr int64_t kNow = 1'800'000'000;

struct NoStore final : InstanceExpiryStore {
    void SetInstanceExpiry(uint64_t, std::span<const uint64_t>, int64_t) override {}
    bool DeleteInstance(uint64_t) override { return true; }
    std::set<uint64_t> GetExpiredInstances(int64_t) override { return {}; }
};

// 5,000 registered dungeon runs of two encounters in a fresh world folder, for one benchmark.
struct Runs {
    Runs() {
        InstanceRegistry::UseWorldFolder(world.Dir().string());
        InstanceRegistry::Clear();
        data.name = "Crypt";
        data.groupSize = 5;
        for (uint64_t id = 1; id <= kRuns; ++id)
            TerrainInstance::Create(id, data, kNow + 86400);
        // The encounters' restore jobs are not the subject: runs are made without definitions,
        // then given their two records.
        for (uint64_t id = 1; id <= kRuns; ++id) {
            SharedPointer<TerrainInstance> run = TerrainInstance::GetInstance(id);
            LOCK stripe(TerrainInstance::GetMutex(id));
            run->encounters.emplace_back(*run, nullptr);
            run->encounters.emplace_back(*run, nullptr);
        }
    }
    ~Runs() { InstanceRegistry::Clear(); }
    TempFolder world;
    NoStore store;
    ScopedHost<InstanceExpiryStore> storeHost{store};
    // The runs here are dungeons: no objective resolves.
    struct NoScenarios final : ScenarioActionsHost {
        const ScenarioObjectiveBase* FindScenario(uint64_t, uint16_t) override { return nullptr; }
        std::optional<uint64_t> GetStageCount(uint64_t, uint16_t) override { return std::nullopt; }
        bool IsFinished(uint64_t, uint16_t, uint64_t, uint64_t, std::span<const uint8_t>) override { return false; }
        void Restore(const SharedPointer<TerrainInstance>&, LOCK&) override {}
        void PlayerAdded(const SharedPointer<TerrainInstance>&, const SharedPointer<Player_t>&,
                         ScenarioBuffUpdates_t&) override {}
        void NpcAdded(const SharedPointer<TerrainInstance>&, const SharedPointer<NPC_t>&, const std::string&,
                      ScenarioBuffUpdates_t&) override {}
        EScenarioCompletion CompleteScenario(const SharedPointer<Player_t>&, uint64_t, uint16_t) override {
            return EScenarioCompletion::AlreadyDone;
        }
    } scenarios;
    ScopedHost<ScenarioActionsHost> scenarioHost{scenarios};
    TerrainInstance::Data_t data;
};

void BM_SaveAll(benchmark::State& state) {
    Runs runs;
    for (auto _ : state)
        InstanceRegistry::SaveAllAt(kNow);
    state.counters["runs"] = double(kRuns);
}

void BM_PlainWrites(benchmark::State& state) {
    Runs runs;
    const std::vector<uint8_t> bytes(84, 1);
    for (auto _ : state)
        for (uint64_t id = 1; id <= kRuns; ++id) {
            File_t file;
            platform::FileOpenOptions options;
            options.write = true;
            options.creation = platform::FileCreation::CreateAlways;
            options.lock = platform::FileLock::Exclusive;
            file.Open(runs.world.Path("instance/" + std::to_string(id) + "/plain.dat"), options);
            file.WriteExactly(bytes.data(), uint32_t(bytes.size()));
        }
    state.counters["runs"] = double(kRuns);
}

void BM_CreateDuringSave(benchmark::State& state) {
    Runs runs;
    std::atomic<bool> stop{false};
    std::atomic<uint64_t> saves{0};
    std::thread saver;
    if (state.range(0) == 1)
        saver = std::thread([&] {
            while (!stop.load()) {
                InstanceRegistry::SaveAllAt(kNow);
                ++saves;
            }
        });
    uint64_t id = 1'000'000;
    for (auto _ : state)
        benchmark::DoNotOptimize(TerrainInstance::Create(++id, runs.data, kNow + 86400));
    stop = true;
    if (saver.joinable())
        saver.join();
    state.counters["saves"] = double(saves.load());
}

} // namespace

BENCHMARK(BM_SaveAll)->Unit(benchmark::kMillisecond)->Iterations(bench::Iterations(3));
BENCHMARK(BM_PlainWrites)->Unit(benchmark::kMillisecond)->Iterations(bench::Iterations(3));
BENCHMARK(BM_CreateDuringSave)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond)->Iterations(bench::Iterations(2000));

} // namespace instance_bench
