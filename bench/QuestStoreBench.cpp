// The quest registry under load: reading a "quests.dat" of 100,000 records beside reading its
// bytes alone; a save that appends 1,000 records and the longest a registration waits for it;
// lookups of generated quests and unique-map snapshots from 8 threads while quests are
// registered; the area lookups over 100,000 registered entities.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>
#include <vector>

#include "core/File.h"
#include "game/quests/QuestAreas.h"
#include "game/quests/QuestParts.h"
#include "game/quests/QuestRegistry.h"
#include "game/quests/QuestStore.h"

namespace quest_store_bench {

namespace {

namespace fs = std::filesystem;

GeneratedQuest MakeQuest(uint64_t i) {
    GeneratedQuest q;
    q.questId = 100 + i % 50;
    q.level = i % 30;
    GeneratedQuest::QuestObjective_t e;
    e.flags = i % 2 == 0 ? 0x1 : 0x4; // half in each area index
    e.sector = {int64_t(i % 7), 0, 0};
    e.position = {int64_t(i * 37 % 200000) - 100000, 64, int64_t(i * 91 % 100000)};
    e.size = {16, 8, 16};
    q.entities = {e, e};
    q.preQuests = {i / 2};
    q.links = {{1, 2, i / 3}};
    return q;
}

// An objective that takes progress while its player is in its area: its entities go to the
// fine index.
class AreaObjective final : public QuestObjective {
public:
    AreaObjective() { flags = kProgressWhileInArea; }
    uint32_t GetType() const override { return 26; }
    uint64_t GetProgressSize(const Network::CBuffer_t*) const override { return 0; }
    QuestObjectiveProgress_t GetProgress(const Player_t&, const QuestID_t&, const Network::CBuffer_t&,
                                         const std::vector<QuestObjectiveProgress_t>&,
                                         QuestItemReservations_t&) const override {
        return {0, 1};
    }
    void InitializeProgress(Network::Buffer_t&) const override {}
};

// Registers `n` quests of a definition with a rumour type, so that their entities are indexed.
void Register(uint64_t n) {
    if (!Quest::GetQuest(1)) {
        SharedPointer<Quest> definition(new Quest);
        definition->id = 1;
        definition->rumorTypes.insert("r");
        definition->parseOrder.push_back(std::make_unique<AreaObjective>());
        definition->objectives.push_back(definition->parseOrder.back().get());
        QuestRegistry::FileDefinition(definition);
    }
    AddQuestTransaction batch({});
    std::map<uint64_t, uint64_t> ids;
    for (uint64_t i = 0; i < n; ++i) {
        GeneratedQuest q = MakeQuest(i);
        q.questId = 1;
        Quest::AddQuest(batch, std::move(q), {i, i + 1}, ids);
    }
}

class FileStore final : public QuestStoreFile_t {
public:
    explicit FileStore(std::string path) : path_(std::move(path)) {}
    bool Open() override {
        return file_.Open(path_, {.read = true, .write = true, .creation = platform::FileCreation::OpenAlways,
                                  .lock = platform::FileLock::Exclusive}) == 0;
    }
    FileBase_t& File() override { return file_; }
    uint32_t Truncate(uint64_t size) override { return file_.GetHandle().Truncate(size); }

private:
    std::string path_;
    File_t file_;
};

const std::string& StoreOf100k() {
    static const std::string path = [] {
        const std::string p = (fs::temp_directory_path() / "quest-store-bench-100k.dat").string();
        QuestRegistry::ResetForTests();
        Register(100000);
        FileStore store(p);
        fs::remove(p);
        AppendGeneratedQuests(store);
        QuestRegistry::ResetForTests();
        return p;
    }();
    return path;
}

void BM_QuestStoreLoad100k(benchmark::State& state) {
    const std::string& path = StoreOf100k();
    for (auto _ : state) {
        state.PauseTiming();
        QuestRegistry::ResetForTests();
        state.ResumeTiming();
        File_t file;
        file.Open(path, {});
        std::string failure;
        benchmark::DoNotOptimize(LoadGeneratedQuests(file, failure));
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(fs::file_size(path)));
    QuestRegistry::ResetForTests();
}
BENCHMARK(BM_QuestStoreLoad100k)->Unit(benchmark::kMillisecond);

// The reference: the same bytes read from the file and nothing done with them.
void BM_QuestStoreBytesAlone100k(benchmark::State& state) {
    const std::string& path = StoreOf100k();
    std::vector<uint8_t> bytes;
    for (auto _ : state) {
        File_t file;
        file.Open(path, {});
        bytes.resize(size_t(file.GetSize()));
        uint32_t got = 0;
        file.Read(bytes.data(), uint32_t(bytes.size()), got);
        benchmark::DoNotOptimize(bytes.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(fs::file_size(path)));
}
BENCHMARK(BM_QuestStoreBytesAlone100k)->Unit(benchmark::kMillisecond);

// A save appending 1,000 records while a registration thread keeps asking for the
// generated-quest lock: the longest it waited is the longest the save held the lock.
void BM_QuestStoreAppend1000(benchmark::State& state) {
    const std::string path = (fs::temp_directory_path() / "quest-store-bench-append.dat").string();
    double longestWaitUs = 0, longestAloneUs = 0;
    // The probe: a registration's exclusive take of the lock, again and again, keeping the
    // longest wait. Run alone first for as long, its longest wait is what the machine adds.
    auto probe = [](std::atomic<bool>& done, std::atomic<int64_t>& longest) {
        QuestRegistry::Tables_t& t = QuestRegistry::Tables();
        while (!done.load()) {
            const auto asked = std::chrono::steady_clock::now();
            {
                LOCK lock(t.generatedLock); // as a registration takes it
            }
            const int64_t waited =
                std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - asked).count();
            longest.store(std::max(longest.load(), waited));
        }
    };
    for (auto _ : state) {
        state.PauseTiming();
        QuestRegistry::ResetForTests();
        fs::remove(path);
        Register(1000);
        std::atomic<bool> done{false};
        std::atomic<int64_t> longest{0}, alone{0};
        std::thread reference([&] { probe(done, alone); });
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        done = true;
        reference.join();
        done = false;
        std::thread writer([&] { probe(done, longest); });
        state.ResumeTiming();
        FileStore store(path);
        AppendGeneratedQuests(store);
        state.PauseTiming();
        done = true;
        writer.join();
        longestWaitUs = std::max(longestWaitUs, double(longest.load()) / 1000.0);
        longestAloneUs = std::max(longestAloneUs, double(alone.load()) / 1000.0);
        state.ResumeTiming();
    }
    state.counters["longest_lock_wait_us"] = longestWaitUs;
    state.counters["longest_wait_alone_us"] = longestAloneUs;
    fs::remove(path);
    QuestRegistry::ResetForTests();
}
BENCHMARK(BM_QuestStoreAppend1000)->Unit(benchmark::kMillisecond)->UseRealTime();

// 8 reader threads: one generated quest and one unique-map snapshot per iteration, while a
// ninth thread registers quests.
std::atomic<bool> gRegistering{false};
std::thread gRegistrar;

void BM_QuestLookupsWhileRegistering(benchmark::State& state) {
    if (state.thread_index() == 0) {
        QuestRegistry::ResetForTests();
        Register(10000);
        gRegistering = true;
        gRegistrar = std::thread([] {
            uint64_t i = 0;
            while (gRegistering.load()) {
                AddQuestTransaction batch({});
                std::map<uint64_t, uint64_t> ids;
                Quest::AddQuest(batch, MakeQuest(i++), {1}, ids);
                QuestRegistry::Tables_t& t = QuestRegistry::Tables();
                LOCK lock(t.uniqueLock);
                Quest::UpdateUniqueQuestMap(Quest::InsertUnique(1000 + i, i), false);
            }
        });
    }
    std::mt19937_64 rng(uint64_t(state.thread_index()));
    for (auto _ : state) {
        benchmark::DoNotOptimize(Quest::GetGeneratedQuest(rng() % 10000));
        benchmark::DoNotOptimize(Quest::GetGeneratedQuests());
    }
    if (state.thread_index() == 0) {
        gRegistering = false;
        gRegistrar.join();
        QuestRegistry::ResetForTests();
    }
}
BENCHMARK(BM_QuestLookupsWhileRegistering)->Threads(8)->UseRealTime();

VECTOR2<int64_t> NoWrap(int64_t x, int64_t z) { return {x, z}; }

void BM_QuestAreaLookups100k(benchmark::State& state) {
    QuestRegistry::ResetForTests();
    Register(50000); // two entities each, half of the quests in each index
    std::mt19937_64 rng(7);
    const bool coarse = state.range(0) == 0;
    size_t found = 0;
    for (auto _ : state) {
        const SpaceLocationKey at{{int64_t(rng() % 7), 0, 0}, 0};
        const int64_t x = int64_t(rng() % 200000) - 100000, z = int64_t(rng() % 100000);
        found += coarse ? FindCoarseAreaEntries(at, NoWrap, x, z).size() : FindFineAreaEntries(at, NoWrap, x, z).size();
    }
    state.counters["records_per_lookup"] = double(found) / double(state.iterations());
    QuestRegistry::ResetForTests();
}
BENCHMARK(BM_QuestAreaLookups100k)->Arg(0)->Arg(1);

} // namespace

} // namespace quest_store_bench
