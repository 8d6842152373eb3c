#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <map>
#include <mutex>
#include <optional>

#include "core/JobManager.h"
#include "core/Log.h"
#include "core/MemoryRelease.h"
#include "core/ServerState.h"
#include "core/TickEvent.h"
#include "terrain/BigChunk.h"
#include "terrain/BlockCursor.h"
#include "terrain/TerrainCacheSweeps.h"
#include "terrain/TerrainChunk.h"
#include "terrain/TerrainSection.h"
#include "terrain/UnawaitedGeneration.h"
#include "tests/support/TempFolder.h"
#include "tests/terrain/FlatTerrain.h"
#include "tests/terrain/TestItem.h"

namespace {

using Chunk = Terrain::ChunkContainer_t;

struct ChunkLoading : ::testing::Test {
    TempFolder folder;
    SharedPointer<FlatTerrain> terrain{new FlatTerrain(true, 0, folder.Path(""))};
    std::vector<SharedPointer<TickEvent>> filed;
    const Terrain::ChunkKey_t key{0, 0};

    ChunkLoading() {
        terrain->SetSelf(SharedPointer<Terrain>(terrain));
        terrain->fileTickEvent = [this](const SharedPointer<TickEvent>& event, TIME) { filed.push_back(event); };
    }
    Chunk* Load(bool complete) { return terrain->GetChunk(key, {.load = true, .requireComplete = complete}); }
    uint32_t Read(int64_t x, int64_t y, int64_t z) {
        Terrain::BlockCursor_t cursor;
        cursor.load = true;
        Terrain::BlockDataType value = 0;
        EXPECT_EQ(terrain->GetBlock(ModelPosition(x, int32_t(y), z), &value, nullptr, nullptr, nullptr, EChunkLock::BlockShared, cursor),
                  Terrain::EGetBlockResult::Block);
        return value;
    }
    /// A chunk file of chunk (0, 0) whose only edit gives local cell (x, y, z) of section 0 `value`.
    std::string FileWithEdit(uint8_t x, uint8_t y, uint8_t z, uint32_t value) {
        SharedMutex stripe;
        Chunk chunk(stripe, stripe);
        chunk.phaseCopies.try_emplace(0);
        chunk.baseSlices[0].changes.push_back({value, uint8_t(x + 1), uint8_t(y + 1), uint8_t(z + 1), 1, 1, 1});
        const std::vector<uint8_t> bytes = terrain->EncodeChunkFile(chunk);
        return std::string(bytes.begin(), bytes.end());
    }
};

TEST_F(ChunkLoading, FirstLevelAloneThenComplete) {
    Chunk* chunk = Load(false);
    ASSERT_NE(chunk, nullptr);
    EXPECT_EQ(chunk->state.load(), Chunk::kStateBlocksLoaded);
    ASSERT_EQ(chunk->phaseCopies.size(), 1u);
    EXPECT_EQ(chunk->groups.begin()->first, (Terrain::PhaseGroup_t{{-1}}));
    EXPECT_EQ(chunk->groups.begin()->second, 0u);
    EXPECT_EQ(terrain->chunksBuilt.load(), 1);

    EXPECT_EQ(Load(true), chunk);
    EXPECT_EQ(chunk->state.load(), Chunk::kStateComplete);
    EXPECT_EQ(terrain->chunksBuilt.load(), 2) << "the container is built again for the second level";
    EXPECT_EQ(Read(3, 10, 4), FlatTerrain::Generated(3, 10, 4));
}

TEST_F(ChunkLoading, StoredEditsLieOverTheGeneratedCellsOfTheirOwnCell) {
    folder.Put("x_0_z_0.chunk", FileWithEdit(5, 10, 6, 0x20000009));
    Load(true);
    EXPECT_EQ(Read(5, 10, 6), 0x20000009u);
    // Cells of the same run brick read their own generated values, not the brick's first one.
    for (int64_t x : {4, 6, 7})
        EXPECT_EQ(Read(x, 10, 6), FlatTerrain::Generated(x, 10, 6)) << x;
    EXPECT_EQ(Read(5, 11, 6), FlatTerrain::Generated(5, 11, 6));
}

TEST_F(ChunkLoading, ALeftOverBackupWinsAndADamagedFileIsReadAsFarAsItGoes) {
    folder.Put("x_0_z_0.chunk", std::string("chunksav\0\0\0\x06\0\0", 14));
    folder.Put("x_0_z_0.chunk.backup", FileWithEdit(1, 1, 1, 0x20000003));
    Load(true);
    EXPECT_EQ(Read(1, 1, 1), 0x20000003u);
}

TEST_F(ChunkLoading, DamagedFileGivesAnErrorAndTheChunkLoads) {
    CreateLogFile(LOGFILE_ERROR, folder.Path("error-log.txt"));
    std::string file = FileWithEdit(1, 1, 1, 0x20000003);
    file[27] = char(0xFF); // slice 0 now counts some 16 million changes
    folder.Put("x_0_z_0.chunk", file);
    Chunk* chunk = Load(true);
    EXPECT_EQ(chunk->state.load(), Chunk::kStateComplete);
    FlushLogFiles();
    EXPECT_NE(folder.Get("error-log.txt").find("[ERROR]: The chunk file " + folder.Path("x_0_z_0.chunk") + " is damaged"),
              std::string::npos);
    CloseLogFiles();
}

/// A chunk file of chunk (0, 0) whose one edit fills all of section 0 with `value`; `copies`
/// times the same record when more than one (no save writes that).
std::string FileFillingSection0(uint32_t value, uint32_t copies = 1) {
    SharedMutex stripe;
    Chunk chunk(stripe, stripe);
    FlatTerrain planet(true, 0, "");
    chunk.phaseCopies.try_emplace(0);
    chunk.baseSlices[0].changes.push_back({value, 1, 1, 1, 128, 128, 128});
    const std::vector<uint8_t> bytes = planet.EncodeChunkFile(chunk);
    std::string file(bytes.begin(), bytes.end());
    const std::string box("\x01\x01\x01\x80\x80\x80", 6);
    const size_t at = file.find(box);
    EXPECT_TRUE(at != std::string::npos && file.find(box, at + 1) == std::string::npos) << "one record";
    if (at == std::string::npos || copies == 1)
        return file;
    const std::string record = file.substr(at - 4, 10);
    std::string count = file.substr(at - 8, 4);
    EXPECT_TRUE(count == std::string("\0\0\0\x01", 4) || count == std::string("\x01\0\0\0", 4));
    count[count[3] == 1 ? 3 : 0] = char(copies);
    std::string more;
    for (uint32_t i = 1; i < copies; ++i)
        more += record;
    return file.substr(0, at - 8) + count + record + more + file.substr(at + 6);
}

// A file of a few bytes whose edits cover a whole section used to cost a tree entry per cell,
// twice (some 2 million of each); the boxes stay boxes, with the values they replaced as runs,
// and a cell they cover is still restored to its generated value, after further edits too.
TEST_F(ChunkLoading, StoredBoxesStayBoxesAndRestoreTheGeneratedValues) {
    folder.Put("x_0_z_0.chunk", FileFillingSection0(0x20000009));
    Chunk* chunk = Load(true);
    for (int64_t c : {0, 5, 127})
        EXPECT_EQ(Read(c, 127 - c, c), 0x20000009u) << c;
    EXPECT_EQ(Read(3, 128, 3), FlatTerrain::Generated(3, 128, 3)) << "section 1 is not edited";
    Terrain::Section_t& section = chunk->phaseCopies.at(0).sections[0];
    EXPECT_TRUE(section.preEditValues.empty());
    EXPECT_TRUE(section.cellsToReexamine.empty());
    ASSERT_EQ(section.loadedEditBoxes.size(), 1u);
    for (const Terrain::LocalCell_t c : {Terrain::LocalCell_t{0, 0, 0}, Terrain::LocalCell_t{3, 10, 4},
                                         Terrain::LocalCell_t{8, 88, 8}, Terrain::LocalCell_t{127, 127, 127}}) {
        const uint32_t generated = FlatTerrain::Generated(c.x, c.y, c.z);
        uint32_t stored = 0x20000009;
        TerrainRecords::WriteEditedCell(section, c, stored, 0x20000001, Terrain::kPermanentEdit, false, -1);
        EXPECT_EQ(stored, 0x20000001u);
        TerrainRecords::WriteEditedCell(section, c, stored, Terrain::kRestorePreEditValue, Terrain::kPermanentEdit, false, -1);
        EXPECT_EQ(stored, generated) << int(c.x) << " " << int(c.y) << " " << int(c.z);
        stored = 0x20000009;
        TerrainRecords::WriteEditedCell(section, c, stored, Terrain::kRestorePreEditValue, Terrain::kPermanentEdit, false, -1);
        EXPECT_EQ(stored, generated) << "restored without an edit since the load";
    }
    EXPECT_TRUE(section.preEditValues.empty()) << "the box keeps the cells' first values";
}

// Saved records never overlap: records that name more cells than a section holds come from no
// save, and laying them over the cells would cost without bound. The file is kept aside as
// damaged and its block changes are not used.
TEST_F(ChunkLoading, RecordsNamingMoreCellsThanTheSectionHoldsAreRefused) {
    CreateLogFile(LOGFILE_ERROR, folder.Path("error-log.txt"));
    const std::string file = FileFillingSection0(0x20000009, 3);
    folder.Put("x_0_z_0.chunk", file);
    Chunk* chunk = Load(true);
    EXPECT_EQ(chunk->state.load(), Chunk::kStateComplete);
    EXPECT_EQ(Read(5, 10, 6), FlatTerrain::Generated(5, 10, 6));
    EXPECT_TRUE(chunk->phaseCopies.at(0).sections[0].loadedEditBoxes.empty());
    EXPECT_EQ(folder.Get("x_0_z_0.chunk.corrupt"), file);
    FlushLogFiles();
    EXPECT_NE(folder.Get("error-log.txt").find("its block changes, which name more cells than its sections hold, are not used"),
              std::string::npos);
    CloseLogFiles();
}

TEST_F(ChunkLoading, ColumnSpansOfTheGeneratedCells) {
    Chunk* chunk = Load(true);
    const Terrain::PhaseChunkContainer_t& copy = chunk->phaseCopies.at(0);
    auto spans = [&](int x, int z) {
        std::string out;
        for (const Terrain::ColumnSpan_t& s : copy.walkableSpans[size_t(x * 128 + z)])
            out += std::to_string(s.low) + "-" + std::to_string(s.high) + " ";
        return out;
    };
    EXPECT_EQ(spans(1, 1), "640-65535 ") << "open from the liquid up";
    EXPECT_EQ(spans(8, 8), "640-703 720-65535 ") << "the transparent block at 44 closes a cell";
    ASSERT_EQ(copy.liquidSpans[1 * 128 + 1].size(), 1u);
    EXPECT_EQ(copy.liquidSpans[1 * 128 + 1][0].low, 640u);
    EXPECT_EQ(copy.liquidSpans[1 * 128 + 1][0].high, 703u);
    EXPECT_EQ(copy.liquidSpans[1 * 128 + 1][0].liquidMarker, (2u << 12) | 1);
}

TEST_F(ChunkLoading, FilledLevelsOfCellValues) {
    struct Case { uint32_t value, levels; };
    for (const Case& c : std::initializer_list<Case>{{0, 0}, {0x1000, 16}, {0x40000062, 0}, {0x40001262, 16},
                                                     {0xA0000000 | (3u << 5), 4}, {0xA0000000 | (15u << 5), 16},
                                                     {0x20000001, 16}})
        EXPECT_EQ(TerrainRecords::FilledLevels(c.value), c.levels) << std::hex << c.value;
}

TEST_F(ChunkLoading, BigChunkModelsPlacedFirstKeepTheirCells) {
    Terrain::BigChunkModelRecord_t record;
    record.item = TestItem(1000, Item::TypeModel);
    record.extents = {0.5, 0.25, 0.5}; // 2 x 1 x 2 cells
    record.placements = {{true, {4, 50, 4}, 0}, {true, {5, 50, 5}, 0}, {false, {20, 50, 20}, 0}, {true, {30, 50, 30}, 0}};
    terrain->modelRecords = {record};
    Chunk* chunk = Load(false);
    const Terrain::PhaseChunkContainer_t& copy = chunk->phaseCopies.at(0);
    EXPECT_EQ(copy.models.size(), 2u) << "the overlapping and the conditional placement are left out";
    EXPECT_EQ(copy.models.count(ModelPosition(4, 50, 4, 0)), 1u);
    EXPECT_EQ(copy.models.count(ModelPosition(30, 50, 30, 0)), 1u);
    EXPECT_EQ(copy.sections[0].modelIndex.size(), 8u) << "no entry of the left-out placement stays";
    EXPECT_EQ(copy.sections[0].modelIndex.count({5, 50, 5}), 1u);
    Load(true);
    EXPECT_NE(Read(5, 50, 5) & TerrainBlock::kModelFlag, 0u);
}

TEST_F(ChunkLoading, BigChunksAreReferencedOnceAndReleasedAtUnload) {
    SharedMutex stripe;
    Chunk chunkForMode0(stripe, stripe);
    EXPECT_EQ(terrain->GenerateBigChunkContainer(key, GetQueueThreadMemory(), 0, chunkForMode0), nullptr);
    EXPECT_TRUE(terrain->bigChunks.empty());

    Chunk* chunk = Load(false);
    Load(true);
    ASSERT_EQ(terrain->bigChunks.size(), 169u);
    for (const auto& [bigKey, record] : terrain->bigChunks)
        EXPECT_EQ(record->useCount.load(), 1) << bigKey.x << "," << bigKey.y;
    EXPECT_EQ(terrain->bigChunksLoaded.load(), 18) << "readiness 0: each of the two requests loads the centre 3 x 3";
    Load(true);
    EXPECT_EQ(terrain->bigChunksLoaded.load(), 18) << "a finished request of the same mode loads nothing";

    terrain->ScheduleChunkRemoval(*chunk);
    ASSERT_EQ(filed.size(), 1u);
    filed[0]->DoTickAction();
    EXPECT_TRUE(terrain->chunks.empty());
    EXPECT_TRUE(terrain->bigChunks.empty());
    EXPECT_EQ(terrain->bigChunksUnloaded.load(), 169);
}

// A chunk's generation gives its workspace (two 8 MiB section buffers) back to the pool for
// the next chunk; once no chunk took it for 5 s the sweep frees it, so that a burst of
// generation leaves none of them behind.
TEST_F(ChunkLoading, AGenerationWorkspaceUnusedFor5SecondsIsFreed) {
    const auto start = std::chrono::steady_clock::now();
    ReleaseIdleGenerationWorkspaces(start + std::chrono::hours(1)); // those earlier tests left
    ASSERT_EQ(PooledGenerationWorkspaces(), 0u);
    ASSERT_NE(Load(true), nullptr);
    const size_t pooled = PooledGenerationWorkspaces();
    EXPECT_GE(pooled, 1u) << "the generation gave its workspace back";
    ReleaseIdleGenerationWorkspaces(std::chrono::steady_clock::now() + std::chrono::seconds(4));
    EXPECT_EQ(PooledGenerationWorkspaces(), pooled) << "given back less than 5 s ago: kept for the next chunk";
    ReleaseIdleGenerationWorkspaces(std::chrono::steady_clock::now() + std::chrono::seconds(6));
    EXPECT_EQ(PooledGenerationWorkspaces(), 0u);
    // The next chunk makes a workspace anew and gives it back.
    ASSERT_NE(terrain->GetChunk({64, 0}, {.load = true, .requireComplete = true}), nullptr);
    EXPECT_GE(PooledGenerationWorkspaces(), 1u);
}

// The world tick's housekeeping gives the allocator's free memory back to the system once a
// generation has ended (its workspace freed) and once a chunk has unloaded, no more than once per
// interval, and not at all when nothing was freed since the last time. The sweep's times lie a
// day ahead, after those of any sweep before in this process.
TEST_F(ChunkLoading, TheSweepGivesFreedMemoryBackAfterAGenerationAndAnUnload) {
    const auto at = std::chrono::steady_clock::now() + std::chrono::hours(24);
    const auto interval = MemoryRelease::kMinTrimInterval;
    ReleaseIdleMemory(*terrain, at - 2 * interval); // what earlier tests left
    Chunk* chunk = Load(true);
    ASSERT_NE(chunk, nullptr);
    const uint64_t before = MemoryRelease::TrimCount();
    ReleaseIdleMemory(*terrain, at);
    EXPECT_EQ(PooledGenerationWorkspaces(), 0u);
    EXPECT_EQ(MemoryRelease::TrimCount(), before + 1) << "the generation's workspace went: trimmed";
    ReleaseIdleMemory(*terrain, at + std::chrono::seconds(1));
    EXPECT_EQ(MemoryRelease::TrimCount(), before + 1) << "nothing freed since: no trim";

    terrain->ScheduleChunkRemoval(*chunk);
    ASSERT_EQ(filed.size(), 1u);
    filed[0]->DoTickAction();
    ASSERT_TRUE(terrain->chunks.empty());
    ReleaseIdleMemory(*terrain, at + std::chrono::seconds(2));
    EXPECT_EQ(MemoryRelease::TrimCount(), before + 1) << "within the interval of the last trim";
    ReleaseIdleMemory(*terrain, at + interval);
    EXPECT_EQ(MemoryRelease::TrimCount(), before + 2) << "the unload is given back once the interval is over";
    ReleaseIdleMemory(*terrain, at + 2 * interval);
    EXPECT_EQ(MemoryRelease::TrimCount(), before + 2) << "nothing freed since: no trim";
}

/// A flat terrain whose big-chunk loads east of x = 4096 hold until released, each noting the
/// queue of the thread that ran it.
class HeldLoadsTerrain final : public FlatTerrain {
public:
    static constexpr int64_t kHeldFrom = 4096;
    explicit HeldLoadsTerrain(const std::string& folder)
        : Terrain(folder, kFlatTerrainLocation, 77, true), FlatTerrain(true, 0, folder) {}
    ~HeldLoadsTerrain() override { Release(); }

    void LoadBigChunkContainer(BigChunkContainer_t& record, QueueThreadMemory_t& memory, uint8_t ring) override {
        FlatTerrain::LoadBigChunkContainer(record, memory, ring);
        if (record.key.x < kHeldFrom)
            return;
        {
            std::lock_guard guard(lock_);
            ++heldLoads_[record.key];
            heldQueues_.push_back(memory.queue);
            if (!started_) {
                started_ = true;
                firstHeld_.set_value();
            }
        }
        released_.wait();
    }
    void Release() {
        std::lock_guard guard(lock_);
        if (!releasedSet_) {
            releasedSet_ = true;
            release_.set_value();
        }
    }
    std::future<void> FirstHeld() { return firstHeld_.get_future(); }
    std::map<Terrain::ChunkKey_t, int> HeldLoads() {
        std::lock_guard guard(lock_);
        return heldLoads_;
    }
    std::vector<int32_t> HeldQueues() {
        std::lock_guard guard(lock_);
        return heldQueues_;
    }

private:
    std::mutex lock_;
    std::map<Terrain::ChunkKey_t, int> heldLoads_;
    std::vector<int32_t> heldQueues_;
    bool started_ = false, releasedSet_ = false;
    std::promise<void> firstHeld_, release_;
    std::shared_future<void> released_{release_.get_future()};
};

/// A job that loads `key` (as the first level a request asks for) and says when it is there.
SharedPointer<QueueJob> LoadJob(const SharedPointer<HeldLoadsTerrain>& terrain, Terrain::ChunkKey_t key,
                                std::promise<void>& loaded, bool unawaited = false) {
    return SharedPointer<QueueJob>(new QueueJobLambda([terrain, key, &loaded, unawaited] {
        std::optional<UnawaitedGenerationScope> scope;
        if (unawaited)
            scope.emplace();
        terrain->GetChunk(key, {.load = true});
        loaded.set_value();
    }));
}

// A big chunk generated ahead of the players holds its loads for as long as it likes: they run
// on the background worker that generates it, so the generation workers take the loads of a
// chunk a player asks for meanwhile. A player who asks for a chunk of the big chunk being
// generated waits for that generation (helping it) instead of generating it a second time.
TEST(ChunkLoadingAhead, GenerationAheadLeavesTheGenerationWorkersToThePlayersChunks) {
    TempFolder folder;
    SharedPointer<HeldLoadsTerrain> terrain(new HeldLoadsTerrain(folder.Path("")));
    terrain->SetSelf(SharedPointer<Terrain>(terrain));
    const uint32_t usable = ServerState::usableProcessors.load();
    ServerState::usableProcessors.store(2);
    ASSERT_TRUE(JobManager::Start(2)); // two workers per queue, two of a queue at once
    std::promise<void> aheadLoaded, playerLoaded, sameBigChunkLoaded;
    std::future<void> aheadDone = aheadLoaded.get_future(), playerDone = playerLoaded.get_future(),
                      sameDone = sameBigChunkLoaded.get_future();
    struct Finish {
        SharedPointer<HeldLoadsTerrain> terrain;
        uint32_t usable;
        ~Finish() {
            terrain->Release();
            JobManager::Stop();
            ServerState::usableProcessors.store(usable);
        }
    } finish{terrain, usable};

    // Chunks in other load stripes than the player's: a chunk's load holds its stripe.
    const Terrain::ChunkKey_t aheadKey{8192 + 5 * 64, 0};
    JobManager::AddNewJob(EQueuePriority::Background, LoadJob(terrain, aheadKey, aheadLoaded, true));
    ASSERT_EQ(terrain->FirstHeld().wait_for(std::chrono::seconds(60)), std::future_status::ready)
        << "the generation ahead never started its loads";

    JobManager::AddAwaitedJob(EQueuePriority::Background, LoadJob(terrain, {0, 0}, playerLoaded));
    const bool playerServed = playerDone.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
    EXPECT_TRUE(playerServed) << "the player's chunk waited behind the generation ahead; held loads run on queues "
                              << ::testing::PrintToString(terrain->HeldQueues());

    // A chunk of the big chunk being generated ahead: its request waits for that generation.
    JobManager::AddAwaitedJob(EQueuePriority::Background,
                              LoadJob(terrain, {aheadKey.x + 64, aheadKey.y + 128}, sameBigChunkLoaded));
    terrain->Release();
    ASSERT_EQ(aheadDone.wait_for(std::chrono::seconds(60)), std::future_status::ready) << "the generation ahead never ended";
    ASSERT_EQ(sameDone.wait_for(std::chrono::seconds(60)), std::future_status::ready)
        << "the request for a chunk of the big chunk generated ahead never ended";
    if (!playerServed) {
        EXPECT_EQ(playerDone.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    }

    const std::map<Terrain::ChunkKey_t, int> loads = terrain->HeldLoads();
    EXPECT_EQ(loads.size(), 9u) << "the centre 3 x 3 of the big chunk generated ahead";
    for (const auto& [bigKey, count] : loads)
        EXPECT_EQ(count, 1) << bigKey.x << "," << bigKey.y << " loaded by both requests";
    for (const int32_t queue : terrain->HeldQueues())
        EXPECT_NE(queue, int32_t(EQueuePriority::Generation)) << "a load of the generation ahead took a generation worker";
}

} // namespace

TEST_F(ChunkLoading, GeneratedObjectsAndModelCellsOfTheSectionsReachThePhaseCopy) {
    auto object = SharedPointer<Terrain::GeneratedObject_t>(new Terrain::GeneratedObject_t);
    terrain->decorate = [&](Terrain::FullChunk_t& buffer) {
        if (buffer.origin.y != 64)
            return;
        buffer.generatedObjects = {object, object};
        buffer.modelIndex.emplace(Terrain::LocalCell_t{2, 3, 4}, Terrain::ModelIndexEntry_t{0, 0, 0});
        buffer.modelIndex.emplace(Terrain::LocalCell_t{2, 4, 4}, Terrain::ModelIndexEntry_t{0x100, 0, 0});
    };
    Chunk* chunk = Load(true);
    const Terrain::PhaseChunkContainer_t& copy = chunk->phaseCopies.at(0);
    EXPECT_EQ(copy.generatedObjects, (std::set<SharedPointer<Terrain::GeneratedObject_t>>{object}));
    const std::set<Terrain::Cell_t> cells{{2, 131, 4}, {2, 132, 4}};
    EXPECT_EQ(copy.variationQueued, cells);
    EXPECT_EQ(std::set<Terrain::Cell_t>(copy.variationQueue.begin(), copy.variationQueue.end()), cells);
}
