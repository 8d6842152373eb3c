// The hot path of achievements: 1,000 events (kills of 50 species, levels) on a player's progress
// with 200 loaded achievements, beside the same run's lookup of the 1,000 event names in the
// handler map alone. Their ratio is the cost of matching and counting per found handler list.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "rules/Achievement.h"

namespace achievement_bench {

namespace {

constexpr int kAchievements = 200;
constexpr int kEvents = 1000;
constexpr int kSpecies = 50;

// 200 achievements of one objective each, four per species kill plus none of the level: counts so
// high that no objective completes while the benchmark runs.
struct LoadedAchievements {
    LoadedAchievements() {
        const std::filesystem::path dir = std::filesystem::temp_directory_path() / "tessaroth-achievement-bench";
        std::filesystem::create_directories(dir);
        std::ofstream file(dir / "achievements.xml");
        file << "<achievements><category>";
        for (int i = 1; i <= kAchievements; ++i)
            file << "<achievement ID=\"" << i << "\"><objective Count=\"1000000000000\"><event Name=\"DefeatNPC:"
                 << i % kSpecies << "\" MinValue=\"0\"/></objective></achievement>";
        file << "</category></achievements>";
        file.close();
        loaded = Achievement::Initialize(dir.string() + "/");
        std::filesystem::remove_all(dir);
        for (int i = 0; i < kEvents; ++i)
            names.push_back(i % 10 == 9 ? std::string("Character.Level") : "DefeatNPC:" + std::to_string(i % kSpecies));
    }
    bool loaded = false;
    std::vector<std::string> names;
};

const LoadedAchievements& Loaded() {
    static const LoadedAchievements loaded;
    return loaded;
}

void BM_HandleThousandEvents(benchmark::State& state) {
    const LoadedAchievements& a = Loaded();
    if (!a.loaded)
        return state.SkipWithError("the achievements did not load");
    Achievement::ProgressMap_t progress;
    size_t moved = 0;
    for (auto _ : state)
        for (const std::string& name : a.names)
            moved += Achievement::HandleEvent(name, {}, progress, 1, {}, 0).size();
    if (moved == 0)
        state.SkipWithError("no event moved an objective");
    state.SetItemsProcessed(int64_t(state.iterations()) * kEvents);
}
BENCHMARK(BM_HandleThousandEvents);

void BM_LookUpThousandEventNames(benchmark::State& state) {
    const LoadedAchievements& a = Loaded();
    for (auto _ : state)
        for (const std::string& name : a.names)
            benchmark::DoNotOptimize(Achievement::FindHandlers(name));
    state.SetItemsProcessed(int64_t(state.iterations()) * kEvents);
}
BENCHMARK(BM_LookUpThousandEventNames);

} // namespace

} // namespace achievement_bench
