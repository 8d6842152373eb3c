#include <gtest/gtest.h>

#include <filesystem>

#include "core/Log.h"
#include "core/TickEvent.h"
#include "terrain/SpecialBlocks.h"
#include "terrain/TerrainGeneration.h"
#include "terrain/TerrainChunk.h"
#include "terrain/TerrainPresence.h"
#include "terrain/TerrainSaving.h"
#include "tests/support/TempFolder.h"
#include "tests/terrain/FlatTerrain.h"
#include "tests/terrain/ManualScheduler.h"
#include "tests/world/players/support/TestPlayers.h"
#include "world/players/PlayerHandle.h"

namespace {

struct ChunkLifecycle : ::testing::Test {
    TempFolder folder;
    SharedPointer<FlatTerrain> terrain{new FlatTerrain(true, 0, folder.Path(""))};
    ManualScheduler scheduler;
    SharedPointer<Player_t> player = MakeTestPlayer(5);
    const Terrain::ChunkKey_t key{0, 0};

    ChunkLifecycle() {
        terrain->SetSelf(SharedPointer<Terrain>(terrain));
        scheduler.Attach(*terrain);
    }
    uint64_t instance = Terrain::kOpenWorld;
    Terrain::ChunkContainer_t* Chunk() { return terrain->GetChunk(key, {.instanceId = instance}); }
    Terrain::ChunkContainer_t* Load() { return terrain->GetChunk(key, {.load = true, .requireComplete = true, .instanceId = instance}); }
    void Receive(Terrain::ChunkContainer_t& chunk) {
        WeakPointer<Player_t> weak(player);
        chunk.terrainReceivers[weak.OwnerKey()] = weak;
        chunk.characterReceivers[weak.OwnerKey()] = weak;
    }
    void Release() { TerrainPresence::ReleasePlayerChunks(WeakPointer<Terrain>(SharedPointer<Terrain>(terrain)), 5, player); }
};

TEST_F(ChunkLifecycle, UnloadedFifteenSecondsAfterTheLastReceiverLeft) {
    Receive(*Load());
    terrain->players[5] = player;
    Release();
    EXPECT_TRUE(scheduler.filed.empty()) << "an active player keeps its chunks";

    terrain->players.clear();
    terrain->leavingPlayers[5] = player;
    Release();
    EXPECT_EQ(Chunk()->characterReceivers.size(), 0u) << "a leaving player stops receiving characters";
    EXPECT_EQ(Chunk()->terrainReceivers.size(), 1u) << "but keeps the blocks it was sent";
    EXPECT_TRUE(scheduler.filed.empty());

    terrain->leavingPlayers.clear();
    Release();
    ASSERT_EQ(scheduler.filed.size(), 1u);
    scheduler.Advance(14999);
    ASSERT_NE(Chunk(), nullptr);
    // Taken up again before its removal: the pending event finds it in use.
    Receive(*Chunk());
    scheduler.Advance(1);
    ASSERT_NE(Chunk(), nullptr);

    Release();
    scheduler.Advance(10000);
    terrain->ScheduleChunkRemoval(*Chunk()); // a newer removal replaces the pending one
    scheduler.Advance(5000);
    ASSERT_NE(Chunk(), nullptr) << "only the chunk's newest removal may unload it";
    scheduler.Advance(10000);
    EXPECT_EQ(Chunk(), nullptr);
    EXPECT_TRUE(std::filesystem::exists(folder.Path("x_0_z_0.chunk"))) << "saved once more before unloading";
}

TEST_F(ChunkLifecycle, TerrainSaveUnloadsUnusedChunksAndEndsWhenEmpty) {
    Load();
    terrain->npcTickCounter = 3;
    EXPECT_TRUE(TerrainSaving::SaveGlobals(*terrain)) << "its chunk is still loaded";
    EXPECT_TRUE(std::filesystem::exists(folder.Path(".globals")));
    EXPECT_EQ(scheduler.filed.size(), 1u);
    EXPECT_TRUE(TerrainSaving::SaveGlobals(*terrain));
    EXPECT_EQ(scheduler.filed.size(), 1u) << "a chunk with a pending removal gets no second one";
    scheduler.Advance(Terrain::kChunkRemovalDelayMs);
    EXPECT_EQ(Chunk(), nullptr);
    EXPECT_FALSE(TerrainSaving::SaveGlobals(*terrain));
}

// A chunk of a run keeps a chunk file only while it holds changes (its NPC file is written all
// the same), and once its run is gone nothing of it is written again.
TEST_F(ChunkLifecycle, ARunsChunkIsStoredOnlyWithChangesAndNeverAfterItsRunWent) {
    instance = 9014; // forgotten below for the rest of the process: no other test uses it
    Terrain::ChunkContainer_t* chunk = Load();
    ASSERT_NE(chunk, nullptr);
    const std::string file = folder.Path("instance/9014/x_0_z_0.chunk");
    TerrainSaving::SaveGlobals(*terrain);
    EXPECT_FALSE(std::filesystem::exists(file)) << "an unchanged chunk of a run needs no file";
    EXPECT_TRUE(std::filesystem::exists(file + ".npcs")) << "which of its NPCs are left is kept";

    chunk->baseSlices[1].changes.push_back({7, 1, 2, 3, 1, 1, 1});
    TerrainSaving::SaveGlobals(*terrain);
    ASSERT_TRUE(std::filesystem::exists(file));
    EXPECT_GT(std::filesystem::file_size(file), 24u);

    // Its changes undone, the file is the header alone: the old changes do not come back.
    for (Terrain::BaseSlice_t& slice : chunk->baseSlices)
        slice.changes.clear();
    for (auto& [index, copy] : chunk->phaseCopies)
        for (Terrain::Section_t& section : copy.sections) {
            section.allChanges.clear();
            section.phaseOnlyChanges.clear();
        }
    TerrainSaving::SaveGlobals(*terrain);
    ASSERT_TRUE(std::filesystem::exists(file));
    EXPECT_EQ(std::filesystem::file_size(file), 24u);

    // The run goes with its folder: neither a save nor the unload writes the chunk again.
    TerrainSaving::ForgetRunFiles(9014);
    std::filesystem::remove_all(folder.Path("instance/9014"));
    chunk->baseSlices[1].changes.push_back({7, 1, 2, 3, 1, 1, 1});
    TerrainSaving::SaveGlobals(*terrain);
    scheduler.Advance(Terrain::kChunkRemovalDelayMs);
    EXPECT_EQ(Chunk(), nullptr);
    EXPECT_FALSE(std::filesystem::exists(folder.Path("instance/9014")));
}

// An unloaded chunk takes the special blocks of its cells along, with the backlog's items for
// them, in its own instance alone: nothing ticks them while it is away, and its generation hands
// them over again when it is loaded again. Kept, those of every chunk and every run the terrain
// ever loaded piled up.
TEST_F(ChunkLifecycle, AnUnloadedChunkTakesTheSpecialBlocksOfItsCellsAlong) {
    using Cell = Terrain::Cell_t;
    using Leaves_t = TerrainRecords::SpecialBlockTreeLeaves;
    constexpr uint32_t kLeavesValue = 0x60000012u, kLogValue = 0x20000011u;
    const Cell kLeaf{11, 52, 10}, kLog{10, 50, 10}, kLateLeaf{11, 53, 10}; // in the chunk (0, 0)
    const Cell kBeside{130, 52, 10}, kLateBeside{130, 53, 10};               // in the chunk (64, 0)
    terrain->decorate = [&](Terrain::FullChunk_t& buffer) {
        if (buffer.origin != Cell{0, 0, 0})
            return;
        buffer.pendingSpecialBlocks[kLeaf].push_back(std::make_unique<Leaves_t>(std::vector<Cell>{kLog}, kLeavesValue));
        buffer.pendingSpecialBlocks[kLog].push_back(
            std::make_unique<TerrainRecords::SpecialBlockTreeLog>(std::vector<Cell>{kLeaf}, kLogValue));
    };
    const auto insert = [&](const Cell& cell, uint64_t in, size_t budget) {
        TerrainRecords::SpecialBlockWork_t work;
        work.emplace_back(cell, std::make_unique<Leaves_t>(std::vector<Cell>{kLog}, kLeavesValue));
        SpecialBlocks::InsertSpecialBlocks(*terrain, std::move(work), in, nullptr, budget);
    };
    const auto has = [&](const Cell& cell, uint64_t in) {
        LOCK guard(terrain->specialBlocksMutex);
        return terrain->specialBlocks.contains({cell, in});
    };
    for (const uint64_t run : {Terrain::kOpenWorld, uint64_t(9015)}) {
        SCOPED_TRACE(run);
        instance = run;
        const uint64_t other = run == Terrain::kOpenWorld ? 9016 : Terrain::kOpenWorld;
        ASSERT_NE(Load(), nullptr);
        insert(kBeside, run, 1);      // the chunk beside it
        insert(kLeaf, other, 1);      // the same cell in another instance
        insert(kLateLeaf, run, 0);    // left to a later tick, for the chunk
        insert(kLateBeside, run, 0);  // and for the chunk beside it
        ASSERT_EQ(SpecialBlocks::CountCells(*terrain), 4u) << "the chunk's own two, and two others";
        ASSERT_EQ(SpecialBlocks::CountBacklog(*terrain), 2u);

        TerrainSaving::SaveGlobals(*terrain);
        scheduler.Advance(Terrain::kChunkRemovalDelayMs);
        ASSERT_EQ(Chunk(), nullptr);
        EXPECT_EQ(SpecialBlocks::CountCells(*terrain), 2u);
        EXPECT_FALSE(has(kLeaf, run) || has(kLog, run)) << "the chunk's cells lost their rules";
        EXPECT_TRUE(has(kBeside, run)) << "the chunk beside it keeps its own";
        EXPECT_TRUE(has(kLeaf, other)) << "another instance keeps its own at the same cell";
        EXPECT_EQ(SpecialBlocks::CountBacklog(*terrain), 1u) << "the backlog keeps what the chunk beside it waits for";

        // Loaded again, it is handed its rules over once more.
        ASSERT_NE(Load(), nullptr);
        EXPECT_TRUE(has(kLeaf, run) && has(kLog, run));
        EXPECT_EQ(SpecialBlocks::CountCells(*terrain), 4u);
        TerrainSaving::SaveGlobals(*terrain);
        scheduler.Advance(Terrain::kChunkRemovalDelayMs);
        ASSERT_EQ(Chunk(), nullptr) << "gone again before the next instance's round";
        LOCK guard(terrain->specialBlocksMutex);
        terrain->specialBlocks.clear();
        terrain->specialBlockBacklog.clear();
    }
}

// The failure is logged with its cause, once however often the saves repeat it.
TEST_F(ChunkLifecycle, AChunkWhoseSaveFailsStaysLoaded) {
    CreateLogFile(LOGFILE_ERROR, folder.Path("error-log.txt"));
    instance = 12;
    Load()->baseSlices[1].changes.push_back({7, 1, 2, 3, 1, 1, 1});
    // A file in the way of the instance's folder makes every save of the chunk fail.
    folder.Put("instance", "");
    TerrainSaving::SaveGlobals(*terrain);
    TerrainSaving::SaveGlobals(*terrain);
    scheduler.Advance(Terrain::kChunkRemovalDelayMs);
    ASSERT_NE(Chunk(), nullptr) << "unloading it would lose its edits";
    FlushLogFiles();
    const std::string log = folder.Get("error-log.txt");
    const std::string line = "[ERROR]: The terrain file " + folder.Path("instance/12/x_0_z_0.chunk") +
                             " could not be written (No such file or directory)";
    EXPECT_NE(log.find(line), std::string::npos) << log;
    EXPECT_EQ(log.find(line), log.rfind(line)) << log;
    CloseLogFiles();
    std::filesystem::remove(folder.Path("instance"));
    TerrainSaving::SaveGlobals(*terrain);
    scheduler.Advance(Terrain::kChunkRemovalDelayMs);
    EXPECT_EQ(Chunk(), nullptr);
    EXPECT_TRUE(std::filesystem::exists(folder.Path("instance/12/x_0_z_0.chunk")));
    const std::vector<Terrain::BlockChange_t>& read = Load()->baseSlices[1].changes;
    ASSERT_EQ(read.size(), 1u) << "the edit made before the failures is in the file";
    EXPECT_EQ(read[0].value, 7u);
}

// The periodic save copies a large chunk's lists under its stripes and normalises and encodes
// the copy after them: the file holds the bytes of the encoding in place, and the chunk gets
// the normalised lists.
TEST_F(ChunkLifecycle, ThePeriodicSaveEncodesTheBytesOfTheEncodingInPlace) {
    const auto fill = [](Terrain::ChunkContainer_t& chunk) {
        chunk.phaseCopies.try_emplace(1);
        chunk.lastWorldTick = 77;
        for (uint32_t k = 0; k < 9000; ++k) { // 18,000 records: enough to be copied
            chunk.baseSlices[k % 4].changes.push_back({7 + k % 5, uint8_t(1 + k % 100), uint8_t(1 + k / 100), 3, 1, 1, 1});
            chunk.phaseCopies.at(k % 2).sections[k % 4].phaseOnlyChanges.push_back(
                {99, uint8_t(1 + k % 100), 60, uint8_t(9 + k % 3), 2, 1, 1});
        }
    };
    TempFolder otherFolder;
    SharedPointer<FlatTerrain> other(new FlatTerrain(true, 0, otherFolder.Path("")));
    other->SetSelf(SharedPointer<Terrain>(other));
    other->fileTickEvent = [](const SharedPointer<TickEvent>&, TIME) {};
    Terrain::ChunkContainer_t& inPlace = *other->GetChunk(key, {.load = true, .requireComplete = true});
    Terrain::ChunkContainer_t& saved = *Load();
    fill(inPlace);
    fill(saved);
    std::vector<uint8_t> want;
    {
        LOCK block(inPlace.GetBlockMutex());
        want = other->EncodeChunkFile(inPlace);
    }
    Terrain::ChunkSave_t save;
    ASSERT_TRUE(terrain->EncodeLoadedChunk({key, Terrain::kOpenWorld}, save));
    EXPECT_EQ(save.chunkBytes, want);
    const auto lists = [](Terrain::ChunkContainer_t& chunk) {
        std::vector<size_t> sizes;
        for (const auto& slice : chunk.baseSlices)
            sizes.push_back(slice.changes.size());
        for (const auto& [index, copy] : chunk.phaseCopies)
            for (const auto& section : copy.sections)
                sizes.push_back(section.phaseOnlyChanges.size());
        return sizes;
    };
    EXPECT_EQ(lists(saved), lists(inPlace)) << "the chunk keeps the normalised lists";
    EXPECT_EQ(saved.normalizedChanges, inPlace.normalizedChanges);
    EXPECT_TRUE(terrain->WriteChunkSave(save));
    EXPECT_EQ(folder.Get("x_0_z_0.chunk"), std::string(want.begin(), want.end()));

    // The copy's room is made from a look before the stripes are taken: room made for other
    // lists (the chunk edited in between: shorter lists, a phase copy it no longer has) holds
    // the same copy. (The chunk's lists as before the save, which normalised them.)
    for (auto& slice : saved.baseSlices)
        slice.changes.clear();
    for (auto& [index, copy] : saved.phaseCopies)
        for (auto& section : copy.sections)
            section.phaseOnlyChanges.clear(), section.allChanges.clear();
    fill(saved);
    const std::optional<TerrainSaving::DetachedChunkSizes_t> looked = TerrainSaving::MeasureDetachedChunkFile(saved);
    ASSERT_TRUE(looked.has_value());
    EXPECT_EQ(looked->phaseCopies, (std::vector<uint64_t>{0, 1}));
    TerrainSaving::DetachedChunkSizes_t stale{.lists = std::vector<size_t>(3, 1), .phaseCopies = {0, 5}};
    Terrain::ChunkSave_t again;
    TerrainSaving::DetachedChunkFile file;
    {
        LOCK block(saved.GetBlockMutex());
        SHAREDLOCK entity(saved.GetEntityMutex());
        file = TerrainSaving::EncodeChunkSaveDetached(*terrain, saved, again, TerrainSaving::PrepareDetachedChunkFile(stale));
    }
    ASSERT_TRUE(file);
    TerrainSaving::FinishDetachedChunkFile(*terrain, {key, Terrain::kOpenWorld}, *file, again);
    EXPECT_EQ(again.chunkBytes, want);
    EXPECT_TRUE(terrain->WriteChunkSave(again));
}

// Saves are written after the chunk's stripes are released, so two saves of one chunk may
// reach its file in either order: an encoding older than one already written is skipped.
TEST_F(ChunkLifecycle, TheNewestEncodingOfAChunkKeepsItsFile) {
    Terrain::ChunkContainer_t& chunk = *Load();
    const auto bytes = [](const Terrain::ChunkSave_t& save) {
        return std::string(save.chunkBytes.begin(), save.chunkBytes.end());
    };
    struct Case {
        const char* what;
        bool newerFirst;
    };
    for (const Case& c : {Case{"crossed: the older one comes last", true}, Case{"in order", false}}) {
        Terrain::ChunkSave_t older, newer;
        {
            SHAREDLOCK entity(chunk.GetEntityMutex());
            terrain->EncodeChunkSave(chunk, older);
            chunk.baseSlices[1].changes.push_back({uint32_t(chunk.baseSlices[1].changes.size() + 7), 1, 2, 3, 1, 1, 1});
            terrain->EncodeChunkSave(chunk, newer);
        }
        ASSERT_NE(bytes(older), bytes(newer)) << c.what;
        Terrain::ChunkSave_t& first = c.newerFirst ? newer : older;
        Terrain::ChunkSave_t& second = c.newerFirst ? older : newer;
        EXPECT_TRUE(terrain->WriteChunkSave(first)) << c.what;
        EXPECT_TRUE(terrain->WriteChunkSave(second)) << c.what << ": a skipped write is no failure";
        EXPECT_EQ(folder.Get("x_0_z_0.chunk"), bytes(newer)) << c.what;
    }
    LOCK guard(terrain->chunkFileOrdersMutex);
    EXPECT_TRUE(terrain->chunkFileOrders.empty()) << "nothing is kept for a file without a write waiting";
}

// A chunk file whose read stopped at damage is kept aside, beside an older copy it never
// overwrites, before the save writes the chunk anew; one ERROR line names the copy.
TEST_F(ChunkLifecycle, ADamagedChunkFileIsKeptBeforeTheSaveReplacesIt) {
    CreateLogFile(LOGFILE_ERROR, folder.Path("error-log.txt"));
    // A change count beyond the bytes: the read stops inside the first slice.
    const std::string damaged = std::string("chunksav\0\0\0\x06", 12) + std::string(8, '\0') +
                                std::string("\0\0\0\x01\xFF\xFF\xFF\xFF", 8) + std::string(16, '\0');
    folder.Put("x_0_z_0.chunk", damaged);
    folder.Put("x_0_z_0.chunk.corrupt", "older");
    ASSERT_NE(Load(), nullptr);
    EXPECT_EQ(folder.Get("x_0_z_0.chunk.corrupt.2"), damaged);
    TerrainSaving::SaveGlobals(*terrain);
    EXPECT_NE(folder.Get("x_0_z_0.chunk"), damaged) << "written anew";
    EXPECT_EQ(folder.Get("x_0_z_0.chunk.corrupt.2"), damaged);
    EXPECT_EQ(folder.Get("x_0_z_0.chunk.corrupt"), "older");
    FlushLogFiles();
    const std::string log = folder.Get("error-log.txt");
    const std::string line = "[ERROR]: The chunk file " + folder.Path("x_0_z_0.chunk") + " is damaged; it is kept as " +
                             folder.Path("x_0_z_0.chunk.corrupt.2");
    EXPECT_NE(log.find(line), std::string::npos) << log;
    EXPECT_EQ(log.find("[ERROR]"), log.rfind("[ERROR]")) << log;
    CloseLogFiles();
}

} // namespace
