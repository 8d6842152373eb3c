// End to end: a child process saves a chunk (or a terrain of chunks, as the periodic save does)
// generation after generation and is killed with SIGKILL at an arbitrary moment after its first
// save; each chunk must then read back whole, as one generation that was saved.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "platform/Process.h"
#include "terrain/TerrainChunk.h"
#include "terrain/TerrainFiles.h"
#include "terrain/TerrainRecords.h"
#include "terrain/TerrainSaving.h"
#include "tests/support/TempFolder.h"
#include "tests/terrain/FlatTerrain.h"

namespace {

const char kChildFlag[] = "--chunk-kill-child=";
// The chunks of the terrain whose periodic save is killed: more than one batch of files.
constexpr int64_t kTerrainChunks = 300;

/// Generation g: lastWorldTick g and g % 40 + 1 single-cell edits of value g, spaced so that none
/// merge.
void FillGeneration(Terrain::ChunkContainer_t& chunk, uint64_t g) {
    chunk.lastWorldTick = g;
    std::vector<Terrain::BlockChange_t>& changes = chunk.baseSlices[0].changes;
    changes.clear();
    for (uint64_t k = 0; k <= g % 40; ++k)
        changes.push_back({uint32_t(g), uint8_t(2 * k + 1), 1, 1, 1, 1, 1});
}

std::unique_ptr<Terrain::ChunkContainer_t> NewChunk() {
    // A chunk made outside a terrain's map brings its own stripe.
    static SharedMutex killTestStripe;
    auto chunk = std::make_unique<Terrain::ChunkContainer_t>(killTestStripe, killTestStripe);
    chunk->phaseCopies.try_emplace(0);
    chunk->state = Terrain::ChunkContainer_t::kStateComplete;
    return chunk;
}

std::string ChildArgument() {
    for (const std::string& argument : ::testing::internal::GetArgvs())
        if (argument.starts_with(kChildFlag))
            return argument.substr(sizeof(kChildFlag) - 1);
    return "";
}

/// The kill delay after the first save, and the folder, given to a child.
struct ChildTask {
    std::string folder;
    int64_t killAfterUs = 0;
};
ChildTask ReadChildTask() {
    const std::string argument = ChildArgument();
    const size_t colon = argument.rfind(':');
    if (colon == std::string::npos)
        return {};
    return {argument.substr(0, colon), std::stoll(argument.substr(colon + 1))};
}

/// Raises SIGKILL `killAfterUs` after `saved` turns true (or after 30 s without it: the parent
/// then fails).
std::thread Killer(std::atomic<bool>& saved, int64_t killAfterUs) {
    return std::thread([&saved, killAfterUs] {
        for (int i = 0; i < 30000 && !saved.load(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        std::this_thread::sleep_for(std::chrono::microseconds(killAfterUs));
        std::raise(SIGKILL);
    });
}

/// Runs this test binary's disabled test `child` with the folder and the delay; expects it
/// killed.
void RunKilledChild(const char* child, const std::string& dir, int64_t killAfterUs) {
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    // The child runs the one test its filter names: a shard of CTest's would leave it out.
    ::unsetenv("GTEST_TOTAL_SHARDS");
    ::unsetenv("GTEST_SHARD_INDEX");
    int64_t pid = 0;
    ASSERT_EQ(platform::SpawnProcess(self,
                                     {self, std::string("--gtest_filter=ChunkFileKill.") + child,
                                      "--gtest_also_run_disabled_tests",
                                      std::string(kChildFlag) + dir + ":" + std::to_string(killAfterUs)},
                                     pid),
              0);
    int exitCode = 0;
    ASSERT_EQ(platform::WaitForProcess(pid, exitCode), 0);
    ASSERT_EQ(exitCode, 128 + SIGKILL);
}

/// The generation that the chunk file `name` in `dir` holds, after checking that it is whole;
/// 0 when it is not.
uint64_t ReadWholeGeneration(const std::string& dir, const std::string& name) {
    std::vector<uint8_t> bytes;
    if (!TerrainFiles::ReadWithBackup(dir + name, bytes, 4096)) {
        ADD_FAILURE() << name << " cannot be opened";
        return 0;
    }
    FlatTerrain terrain(true, 0, dir);
    auto read = NewChunk();
    if (!terrain.ParseChunkFile(*read, bytes)) {
        ADD_FAILURE() << name << " is damaged";
        return 0;
    }
    const uint64_t g = read->lastWorldTick;
    auto want = NewChunk();
    FillGeneration(*want, g);
    const auto& got = read->baseSlices[0].changes;
    EXPECT_EQ(got.size(), want->baseSlices[0].changes.size()) << name << ", generation " << g;
    for (const Terrain::BlockChange_t& change : got)
        EXPECT_EQ(change.value, uint32_t(g)) << name;
    return g;
}

// Runs only as the child of KilledWhileSavingLeavesOneWholeGeneration.
TEST(ChunkFileKill, DISABLED_Child) {
    const ChildTask task = ReadChildTask();
    ASSERT_FALSE(task.folder.empty());
    FlatTerrain terrain(true, 0, task.folder);
    auto chunk = NewChunk();
    // The delay counts from the end of the first save, so that every run checks a saved file.
    std::atomic<bool> saved{false};
    std::thread killer = Killer(saved, task.killAfterUs);
    for (uint64_t g = 1;; ++g) {
        FillGeneration(*chunk, g);
        if (terrain.SaveChunk(*chunk))
            saved = true;
    }
}

TEST(ChunkFileKill, KilledWhileSavingLeavesOneWholeGeneration) {
    for (int64_t killAfterUs : {3000, 7919, 15013, 40009}) {
        TempFolder folder;
        const std::string dir = folder.Path("");
        RunKilledChild("DISABLED_Child", dir, killAfterUs);
        EXPECT_GE(ReadWholeGeneration(dir, "x_0_z_0.chunk"), 1u)
            << "a save completed before the kill after " << killAfterUs << " us";
    }
}

// Runs only as the child of KilledDuringPeriodicSavesLeavesEveryChunkWhole: the periodic save of
// a terrain of kTerrainChunks chunks, all of one generation, the next generation each time.
TEST(ChunkFileKill, DISABLED_TerrainChild) {
    const ChildTask task = ReadChildTask();
    ASSERT_FALSE(task.folder.empty());
    SharedPointer<FlatTerrain> terrain(new FlatTerrain(true, 0, task.folder));
    terrain->SetSelf(SharedPointer<Terrain>(terrain));
    terrain->fileTickEvent = [](const SharedPointer<TickEvent>&, TIME) {};
    std::vector<Terrain::ChunkContainer_t*> chunks;
    for (int64_t i = 0; i < kTerrainChunks; ++i) {
        const Terrain::ChunkKey_t key{(i % 20) * 64, (i / 20) * 64};
        const uint32_t stripe = TerrainRecords::GetChunkStripe(key);
        Terrain::ChunkContainer_t& chunk =
            terrain->chunks
                .try_emplace(Terrain::ChunkMapKey_t{key, Terrain::kOpenWorld}, terrain->chunkEntityMutexes[stripe],
                             terrain->chunkBlockMutexes[stripe])
                .first->second;
        chunk.key = key;
        chunk.phaseCopies.try_emplace(0);
        chunk.state = Terrain::ChunkContainer_t::kStateComplete;
        chunks.push_back(&chunk);
    }
    std::atomic<bool> saved{false};
    std::thread killer = Killer(saved, task.killAfterUs);
    for (uint64_t g = 1;; ++g) {
        for (Terrain::ChunkContainer_t* chunk : chunks) {
            LOCK block(chunk->GetBlockMutex());
            LOCK entity(chunk->GetEntityMutex());
            FillGeneration(*chunk, g);
        }
        TerrainSaving::SaveGlobals(*terrain);
        saved = true;
    }
}

// The periodic save writes its chunks' files in batches synced together: a kill at any moment,
// inside a batch or between two, leaves every chunk file whole, as the generation of one save.
TEST(ChunkFileKill, KilledDuringPeriodicSavesLeavesEveryChunkWhole) {
    for (int64_t killAfterUs : {0, 1009, 5003, 20011, 60013}) {
        TempFolder folder;
        const std::string dir = folder.Path("");
        RunKilledChild("DISABLED_TerrainChild", dir, killAfterUs);
        uint64_t oldest = ~uint64_t(0), newest = 0;
        for (int64_t i = 0; i < kTerrainChunks; ++i) {
            const Terrain::ChunkKey_t key{(i % 20) * 64, (i / 20) * 64};
            const uint64_t g = ReadWholeGeneration(dir, TerrainRecords::GetChunkFileName(key));
            oldest = std::min(oldest, g);
            newest = std::max(newest, g);
        }
        EXPECT_GE(oldest, 1u) << "every chunk was saved once before the kill after " << killAfterUs << " us";
        EXPECT_LE(newest - oldest, 1u) << "a chunk is one save behind the others at most";
    }
}

} // namespace
