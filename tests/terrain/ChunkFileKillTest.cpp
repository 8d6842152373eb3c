// End to end: a child process saves a chunk generation after generation and is killed with
// SIGKILL at an arbitrary moment after its first save; the chunk must then read back whole, as
// one generation that was saved.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <thread>

#include "platform/Process.h"
#include "terrain/TerrainChunk.h"
#include "terrain/TerrainFiles.h"
#include "tests/support/TempFolder.h"
#include "tests/terrain/FlatTerrain.h"

namespace {

const char kChildFlag[] = "--chunk-kill-child=";

/// Generation g: tickSeed g and g % 40 + 1 single-cell edits of value g, spaced so that none
/// merge.
void FillGeneration(Terrain::ChunkContainer_t& chunk, uint64_t g) {
    chunk.tickSeed = g;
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

// Runs only as the child of KilledWhileSaving.
TEST(ChunkFileKill, DISABLED_Child) {
    const std::string argument = ChildArgument();
    const size_t colon = argument.rfind(':');
    ASSERT_NE(colon, std::string::npos);
    const std::string folder = argument.substr(0, colon);
    const int64_t killAfterUs = std::stoll(argument.substr(colon + 1));
    FlatTerrain terrain(true, 0, folder);
    auto chunk = NewChunk();
    // The delay counts from the end of the first save, so that every run checks a saved file.
    // Saves that never succeed still end in the kill, after 30 s: the parent then fails.
    std::atomic<bool> saved{false};
    std::thread killer([&saved, killAfterUs] {
        for (int i = 0; i < 30000 && !saved.load(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        std::this_thread::sleep_for(std::chrono::microseconds(killAfterUs));
        std::raise(SIGKILL);
    });
    for (uint64_t g = 1;; ++g) {
        FillGeneration(*chunk, g);
        if (terrain.SaveChunk(*chunk))
            saved = true;
    }
}

TEST(ChunkFileKill, KilledWhileSavingLeavesOneWholeGeneration) {
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    for (int64_t killAfterUs : {3000, 7919, 15013, 40009}) {
        TempFolder folder;
        const std::string dir = folder.Path("");
        int64_t child = 0;
        ASSERT_EQ(platform::SpawnProcess(self,
                                         {self, "--gtest_filter=ChunkFileKill.DISABLED_Child", "--gtest_also_run_disabled_tests",
                                          std::string(kChildFlag) + dir + ":" + std::to_string(killAfterUs)},
                                         child),
                  0);
        int exitCode = 0;
        ASSERT_EQ(platform::WaitForProcess(child, exitCode), 0);
        ASSERT_EQ(exitCode, 128 + SIGKILL);

        std::vector<uint8_t> bytes;
        ASSERT_TRUE(TerrainFiles::ReadWithBackup(dir + "x_0_z_0.chunk", bytes, 4096)) << "killed after " << killAfterUs << " us";
        FlatTerrain terrain(true, 0, dir);
        auto read = NewChunk();
        ASSERT_TRUE(terrain.ParseChunkFile(*read, bytes)) << "killed after " << killAfterUs << " us";
        const uint64_t g = read->tickSeed;
        ASSERT_GE(g, 1u) << "a save completed before the kill";
        auto want = NewChunk();
        FillGeneration(*want, g);
        const auto& got = read->baseSlices[0].changes;
        ASSERT_EQ(got.size(), want->baseSlices[0].changes.size()) << "generation " << g;
        for (const Terrain::BlockChange_t& change : got)
            EXPECT_EQ(change.value, uint32_t(g));
    }
}

} // namespace
