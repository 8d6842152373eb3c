#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include "core/JobManager.h"
#include "core/ServerState.h"
#include "terrain/TerrainChunk.h"
#include "terrain/TerrainRecords.h"
#include "terrain/TerrainTickEvents.h"
#include "terrain/planet/BigChunkSideFiles.h"
#include "tests/support/TempFolder.h"
#include "terrain/WorldTick.h"
#include "tests/terrain/ManualScheduler.h"
#include "tests/terrain/planet/TestPlanet.h"

namespace {

using Container = Terrain::BigChunkContainer_t;
using Key = Terrain::ChunkKey_t;

constexpr int64_t kBlockPlanetCells = 16384; // 8192 units round, 16 big chunks

/// A 3 x 3 block of containers around `centre` (rows along z), loaded through the test planet.
struct Block3 {
    std::array<Container, 9> containers;
    std::array<Container*, 9> pointers{};
    Block3(TestPlanet& planet, const Key& centre) {
        for (size_t i = 0; i < 9; ++i) {
            containers[i].key = planet.WrapBigChunkKey({centre.x + (int64_t(i % 3) - 1) * 512, centre.y + (int64_t(i / 3) - 1) * 512});
            planet.LoadBigChunkContainer(containers[i], GetQueueThreadMemory(), 0xF0);
            pointers[i] = &containers[i];
        }
    }
    BigPlanetChunk_t& Big(size_t i) { return *PlanetBigChunks::Get(&containers[i]); }
};

struct BigPlanetChunks : ::testing::Test {
    TempFolder folder;
    ManualScheduler scheduler;
    SharedPointer<TestPlanet> planet{new TestPlanet(kBlockPlanetCells, folder.Path(""))};
    BigPlanetChunks() {
        planet->SetSelf(SharedPointer<Terrain>(planet));
        scheduler.Attach(*planet);
    }
    int Runs(size_t i) { return planet->bigChunkData.runs[i].load(); }
    void Step(Block3& block, uint8_t flags, uint32_t step, bool wide) {
        std::array<Container*, 25> wideBlock{};
        for (Container*& c : wideBlock)
            c = block.pointers[4];
        planet->GenerateBigChunkContainerStep(block.pointers, GetQueueThreadMemory(),
                                              wide ? std::span<Container* const>(wideBlock) : std::span<Container* const>(),
                                              flags, step);
    }
};

TEST_F(BigPlanetChunks, DispatcherRunsTheStepTheFlagsAskAndOnlyRaisesProgress) {
    struct Case {
        uint8_t flags;
        uint32_t step;
        bool wide;
        int body; // index in runs, -1 none
        float progressAfter;
    };
    // Cases run in order on one block, so later ones see the progress earlier ones left.
    const Case cases[] = {
        {0xF0, 0, true, -1, 0.0f},  // no bit 1: loads only, nothing runs
        {0xF2, 0, false, 0, 0.05f}, {0xF2, 1, false, 1, 0.1f}, {0xF2, 3, false, 3, 0.55f},
        {0xF2, 1, false, 1, 0.55f}, // a step again after a later one leaves the higher progress
        {0xF2, 2, true, 2, 0.55f},  {0xF2, 4, false, 4, 0.65f},
        {0xF2, 5, false, -1, 0.65f}, {0xF2, 200, false, -1, 0.65f}, // no such step
        {0xF6, 0, false, -1, 1.0f}, // final step without the 5 x 5 block: no quests, progress 1
        {0xF6, 0, true, 5, 1.0f},
    };
    Block3 block(*planet, {0, 4096});
    std::array<int, 6> expected{};
    for (const Case& c : cases) {
        Step(block, c.flags, c.step, c.wide);
        if (c.body >= 0)
            ++expected[size_t(c.body)];
        for (size_t i = 0; i < expected.size(); ++i)
            EXPECT_EQ(Runs(i), expected[i]) << "flags " << int(c.flags) << " step " << c.step << " body " << i;
        EXPECT_FLOAT_EQ(block.containers[4].generationProgress.load(), c.progressAfter)
            << "flags " << int(c.flags) << " step " << c.step;
    }
    for (size_t i = 0; i < 9; ++i) {
        if (i != 4) {
            EXPECT_EQ(block.containers[i].generationProgress.load(), 0.0f) << "only the centre's progress moves";
        }
    }
}

TEST_F(BigPlanetChunks, ReadinessNeedsTheCentreAtSixAndAllNineAtFive) {
    struct Case {
        uint32_t centre, others, odd; // `odd` is the stage of neighbour 7
        uint8_t want;
    };
    for (const Case& c : std::initializer_list<Case>{{7, 5, 4, 255}, {5, 5, 5, 255}, {6, 5, 5, 1}, {6, 7, 5, 1},
                                                     {7, 6, 6, 1}, {6, 5, 0, 255}}) {
        Block3 block(*planet, {0, 4096});
        for (size_t i = 0; i < 9; ++i)
            block.Big(i).stage = i == 4 ? c.centre : i == 7 ? c.odd : c.others;
        EXPECT_EQ(planet->AreNeighbourBigChunksReady(block.pointers), c.want)
            << c.centre << " " << c.others << " " << c.odd;
    }
    Block3 block(*planet, {0, 4096});
    block.Big(0).stage = 5;
    EXPECT_FALSE(block.Big(0).RaiseStep(3));
    EXPECT_EQ(block.Big(0).stage.load(), 5u) << "stages only rise";
    EXPECT_TRUE(block.Big(0).RaiseStep(5));
    EXPECT_TRUE(block.Big(0).HasReachedStep(5));
    EXPECT_FALSE(block.Big(0).HasReachedStep(6));

    std::array<Container, 9> unloaded;
    std::array<Container*, 9> pointers{};
    for (size_t i = 0; i < 9; ++i)
        pointers[i] = &unloaded[i];
    EXPECT_EQ(planet->AreNeighbourBigChunksReady(pointers), 255) << "big chunks not loaded yet";
}

TEST_F(BigPlanetChunks, LoadSetsTheStageOnceAndBeyondThePlanetNeedsNoGeneration) {
    struct Case {
        int64_t z;
        uint32_t stage;
    };
    const int64_t half = kBlockPlanetCells / 2; // z extent in units
    for (const Case& c : std::initializer_list<Case>{{0, 1}, {half - 512, 1}, {-512, 6}, {half, 6}, {half + 1024, 6}}) {
        // A file that would raise the stage is not read beyond the planet.
        const Key origin{1024, c.z};
        Container container;
        container.key = origin;
        const int before = planet->computations.load();
        planet->LoadBigChunkContainer(container, GetQueueThreadMemory(), 0xF0);
        planet->LoadBigChunkContainer(container, GetQueueThreadMemory(), 0xF0);
        EXPECT_EQ(PlanetBigChunks::Get(&container)->stage.load(), c.stage) << c.z;
        EXPECT_EQ(planet->computations.load(), before + 1) << "generated data computed on the first load only, z " << c.z;
    }
}

TEST_F(BigPlanetChunks, ObjectsFileRestoresStageAndPublishesUntilUnload) {
    const Key origin{512, 1024};
    TerrainObjectGenerateInfo object;
    object.objectId = 0x100000002;
    object.position = {1030, 300, 2050};
    object.size = {4, 5, 6};
    object.flags = 0x10;
    CaveGroup group;
    group.segments.push_back({512, 1088, 3, 0, 0x00100401, 8, 9, 10});
    ASSERT_TRUE(BigChunkSideFiles::WriteObjects(*planet, origin, std::span(&object, 1), std::span(&group, 1),
                                                planet->bigChunkData.GetSideFilePath(origin, ".objects"), 1));
    EXPECT_EQ(planet->bigChunkData.GetSideFilePath(origin, ".objects"), folder.Path("x_1_z_2.bigchunk.objects"));

    auto load = [&](Container& container) {
        container.key = origin;
        planet->LoadBigChunkContainer(container, GetQueueThreadMemory(), 0xF0);
    };
    {
        Container container;
        load(container);
        EXPECT_EQ(PlanetBigChunks::Get(&container)->stage.load(), 4u) << "written by step 3";
        EXPECT_EQ(container.flaggedObjectCount, 1u);
        ASSERT_EQ(planet->bigChunkData.bigChunkObjects[origin].size(), 1u);
        EXPECT_EQ(planet->bigChunkData.bigChunkObjects[origin][0], object);
        ASSERT_EQ(planet->bigChunkData.caves[origin].size(), 1u);
        EXPECT_EQ(planet->bigChunkData.caves[origin][0].segments.size(), 1u);
        EXPECT_EQ(planet->bigChunkData.caves[origin][0].segments[0].radiusZ, 10);

        planet->UnloadBigChunk(origin);
        EXPECT_EQ(planet->bigChunkData.bigChunkObjects.count(origin), 1u) << "the entry stays, empty";
        EXPECT_TRUE(planet->bigChunkData.bigChunkObjects[origin].empty());
        EXPECT_TRUE(planet->bigChunkData.caves[origin].empty());
        EXPECT_EQ(planet->bigChunkData.pathsByBigChunk.count(origin), 1u);
    }
    Container again;
    load(again);
    EXPECT_EQ(planet->bigChunkData.bigChunkObjects[origin].size(), 1u) << "a reload fills the lists again";
    EXPECT_EQ(PlanetBigChunks::Get(&again)->stage.load(), 4u);
}

TEST_F(BigPlanetChunks, CavesALoadFilesAreWhatTheCaveTerrainCollects) {
    // One cave of two segments in big chunk (0, 0): one centred at (80, 736, 150) units with a
    // vertical radius of 60, reaching sections 10 to 12 of the chunk (64, 128), and one at
    // (384, 640, 384), beyond that chunk's column. A file gives them kind (liquid id) 0.
    const Key origin{0, 0};
    auto packed = [](uint32_t x, uint32_t y, uint32_t z) { return (x + 64) * 4 << 20 | (y + 64) * 4 << 10 | (z + 64) * 4; };
    CaveGroup group;
    group.segments.push_back({384, 384, 10, 0, packed(0, 0, 0), 8, 8, 8});
    group.segments.push_back({64, 128, 11, 0, packed(16, 32, 22) | 0x40000000u, 8, 240, 8});
    ASSERT_TRUE(BigChunkSideFiles::WriteObjects(*planet, origin, {}, std::span(&group, 1),
                                                planet->bigChunkData.GetSideFilePath(origin, ".objects"), 1));
    Container container;
    container.key = origin;
    planet->LoadBigChunkContainer(container, GetQueueThreadMemory(), 0xF0);

    const Key chunk{64, 128};
    auto collect = [&] {
        ChunkSectionCaves sections;
        // A reader of one chunk's share holds that chunk's data stripe; the load and the unload
        // hold all 64.
        LOCK stripe(planet->bigChunkData.dataStripes[PlanetBigChunks::GetDataStripe(chunk)]);
        planet->CollectChunkCaves(chunk, sections);
        return sections;
    };
    const ChunkSectionCaves sections = collect();
    for (uint32_t i = 0; i < 32; ++i) {
        const size_t want = (i >= 10 && i <= 12) ? 1u : 0u;
        ASSERT_EQ(sections[i].size(), want) << i;
        if (want) {
            ASSERT_EQ(sections[i].at(0).size(), 1u) << i;
            const ChunkCave_t& cave = sections[i].at(0)[0];
            EXPECT_EQ(cave.packed >> 20 & 0x3FF, uint32_t((16 + 64) * 4)) << i;
            EXPECT_EQ(cave.packed >> 10 & 0x3FF, uint32_t((736 - int(i) * 64 + 64) * 4)) << i;
            EXPECT_EQ(cave.packed & 0x3FF, uint32_t((22 + 64) * 4)) << i;
            EXPECT_EQ(cave.packed & 0xC0000000, 0x40000000u) << i;
            EXPECT_EQ(cave.radiusY, 240) << i;
        }
    }
    EXPECT_EQ(planet->bigChunkData.caves.size(), 1u) << "the query files no entry for big chunks without caves";

    planet->UnloadBigChunk(origin);
    const ChunkSectionCaves afterUnload = collect();
    for (const auto& section : afterUnload)
        EXPECT_TRUE(section.empty());
}

TEST_F(BigPlanetChunks, DataStripesAndChunkIndexWrapEuclidean) {
    struct Case {
        Key chunk;
        uint32_t want;
    };
    for (const Case& c : std::initializer_list<Case>{{{0, 0}, 0}, {{64, 0}, 8}, {{0, 64}, 1}, {{448, 448}, 63},
                                                     {{512, 512}, 0}, {{-64, 0}, 56}, {{0, -64}, 7}, {{-512, -448}, 1}})
        EXPECT_EQ(PlanetBigChunks::GetDataStripe(c.chunk), c.want) << c.chunk.x << "," << c.chunk.y;
}

TEST_F(BigPlanetChunks, GeneratedDataIsSharedAndFreedOnlyWhenIdleAndUnheld) {
    Block3 block(*planet, {0, 4096});
    BigPlanetChunk_t& big = block.Big(4);
    const int computed = planet->computations.load();
    SharedPointer<GeneratedData> held = big.GetGeneratedData();
    EXPECT_EQ(planet->computations.load(), computed) << "the load computed it; later users share it";
    scheduler.now += TIME::FromSeconds(6);
    big.ReleaseCache();
    EXPECT_TRUE(big.HasGeneratedData()) << "a held block stays";
    held = SharedPointer<GeneratedData>();
    scheduler.now += TIME::FromMilliseconds(4999);
    big.GetGeneratedData(); // handed out again: idle time starts anew
    scheduler.now += TIME::FromMilliseconds(4999);
    big.ReleaseCache();
    EXPECT_TRUE(big.HasGeneratedData()) << "not yet 5 s since it was last handed out";
    scheduler.now += TIME::FromMilliseconds(1);
    {
        LOCK taken(big.cacheMutex);
        std::thread other([&] { big.ReleaseCache(); });
        other.join(); // returns without waiting for the taken mutex
    }
    EXPECT_TRUE(big.HasGeneratedData());
    big.ReleaseCache();
    EXPECT_FALSE(big.HasGeneratedData());

    // Two threads asking at once share one computation.
    const int before = planet->computations.load();
    SharedPointer<GeneratedData> a, b;
    std::thread first([&] { a = big.GetGeneratedData(); });
    std::thread second([&] { b = big.GetGeneratedData(); });
    first.join();
    second.join();
    EXPECT_EQ(planet->computations.load(), before + 1);
    EXPECT_EQ(a.get(), b.get());
    EXPECT_EQ(a->Height(-1, -1), 1) << "the host's arrays, border included";
    EXPECT_EQ(a->Height(0, 0), 3);
}

// A request holds the blocks its loads computed until its steps are done: a release offered
// while the steps run (every block idle for more than 5 s by then) frees none of them, and the
// steps compute none again. After the request they are freed as before.
TEST_F(BigPlanetChunks, ARequestKeepsTheBlocksItsLoadsComputedUntilItsStepsAreDone) {
    std::once_flag later;
    std::atomic<int> freed{0};
    planet->onStep = [&](std::span<Container* const> around, uint8_t, uint32_t) {
        // Every step passes here first, so the clock moves before any step reads it.
        std::call_once(later, [&] { scheduler.now += TIME::FromSeconds(6); });
        for (Container* c : around)
            if (BigPlanetChunk_t* big = PlanetBigChunks::Get(c)) {
                big->ReleaseCache();
                if (!big->HasGeneratedData())
                    ++freed;
                big->GetGeneratedData();
            }
    };
    SharedMutex stripe;
    Terrain::ChunkContainer_t chunk(stripe, stripe);
    ASSERT_NE(planet->GenerateBigChunkContainer({0, 4096}, GetQueueThreadMemory(), 2, chunk), nullptr);
    planet->onStep = nullptr;
    EXPECT_EQ(freed.load(), 0) << "a block was freed while its request ran";
    EXPECT_EQ(planet->computations.load(), int(planet->bigChunks.size())) << "each block computed once";

    scheduler.now += TIME::FromSeconds(6);
    int left = 0;
    for (auto& [key, record] : planet->bigChunks)
        if (BigPlanetChunk_t* big = PlanetBigChunks::Get(record.get())) {
            big->ReleaseCache();
            left += big->HasGeneratedData();
        }
    EXPECT_EQ(left, 0) << "the request let go of them";
}

TEST_F(BigPlanetChunks, TerrainTickReleasesCachesAndSkipsATakenStripe) {
    SharedMutex stripe;
    Terrain::ChunkContainer_t chunk(stripe, stripe);
    ASSERT_NE(planet->GenerateBigChunkContainer({0, 4096}, GetQueueThreadMemory(), 2, chunk), nullptr);
    BlockUpdateQueue queue;
    // The world tick offers the caches for release in every tenth tick only.
    auto tick = [&](int64_t ms, uint64_t count) {
        scheduler.now += TIME::FromMilliseconds(ms);
        planet->worldTickCounter = count;
        ASSERT_TRUE(WorldTick::DoWorldTick(*planet, queue, WorldTick::kIntervalMs));
    };
    auto cached = [&] {
        int n = 0;
        for (auto& [key, record] : planet->bigChunks)
            if (BigPlanetChunk_t* big = PlanetBigChunks::Get(record.get()))
                n += big->HasGeneratedData();
        return n;
    };
    const int loaded = cached();
    EXPECT_GT(loaded, 0);
    tick(6000, 11);
    EXPECT_EQ(cached(), loaded) << "not a tenth tick";
    const Key held{0, 4096};
    MUTEX& heldStripe = planet->bigChunkMutexes[TerrainRecords::GetBigChunkStripe(held)];
    {
        std::thread holder; // the stripe is taken by another thread while the tick runs
        std::atomic<bool> taken{false}, done{false};
        holder = std::thread([&] {
            LOCK guard(heldStripe);
            taken = true;
            while (!done)
                std::this_thread::yield();
        });
        while (!taken)
            std::this_thread::yield();
        tick(0, 20);
        done = true;
        holder.join();
    }
    EXPECT_GE(cached(), 1) << "the big chunk whose stripe was taken keeps its data";
    EXPECT_LT(cached(), loaded);
    tick(300, 30);
    EXPECT_EQ(cached(), 0);
}

TEST_F(BigPlanetChunks, DriverHandsStepsTheWideBlockXMajorAndServesARequestAtThePole) {
    SharedMutex stripe;
    Terrain::ChunkContainer_t chunk(stripe, stripe);
    const Key centre{1024, 2048};
    Container* middle = planet->GenerateBigChunkContainer(centre, GetQueueThreadMemory(), 2, chunk);
    ASSERT_NE(middle, nullptr);
    EXPECT_EQ(Runs(0), 121) << "not ready: the 11 x 11 block runs every step";
    EXPECT_EQ(Runs(4), 121);
    EXPECT_EQ(Runs(5), 1);
    EXPECT_FLOAT_EQ(middle->generationProgress.load(), 1.0f);
    {
        std::lock_guard guard(planet->bigChunkData.wideMutex);
        ASSERT_EQ(planet->bigChunkData.lastWide.size(), 25u);
        // Entry 5 x ix + iz: consecutive entries step along z, every fifth along x.
        const Key first = planet->bigChunkData.lastWide[0];
        EXPECT_EQ(planet->bigChunkData.lastWide[1], planet->WrapBigChunkKey({first.x, first.y + 512}));
        EXPECT_EQ(planet->bigChunkData.lastWide[5], planet->WrapBigChunkKey({first.x + 512, first.y}));
    }

    Terrain::ChunkContainer_t poleChunk(stripe, stripe);
    Container* pole = planet->GenerateBigChunkContainer({0, 0}, GetQueueThreadMemory(), 2, poleChunk);
    ASSERT_NE(pole, nullptr);
    EXPECT_EQ(PlanetBigChunks::Get(pole)->stage.load(), 1u);
    for (auto& [key, record] : planet->bigChunks) {
        if (key.y < 0 && record->bigChunk) {
            EXPECT_EQ(PlanetBigChunks::Get(record.get())->stage.load(), 6u) << key.x << "," << key.y;
        }
    }
}

/// For every step of one request, by big chunk: the neighbours of its 3 x 3 that had run that
/// step before it. With `heldAtCentre`, another thread holds the stripe of the request's centre
/// from the first step on until 15 steps have run, as a step of another request would: the step
/// jobs whose block holds the centre find it taken and try again later.
std::map<std::pair<Key, uint32_t>, std::set<Key>> NeighboursBeforeEachStep(bool heldAtCentre) {
    const Key centre{2048, 4096};
    constexpr int kRunWhileHeld = 15;
    TempFolder folder;
    ManualScheduler scheduler;
    SharedPointer<TestPlanet> planet(new TestPlanet(kBlockPlanetCells, folder.Path("")));
    planet->SetSelf(SharedPointer<Terrain>(planet));
    scheduler.Attach(*planet);
    std::mutex mutex;
    std::condition_variable changed;
    bool wantHeld = false, held = false;
    int steps = 0;
    std::set<std::pair<Key, uint32_t>> done;
    std::map<std::pair<Key, uint32_t>, std::set<Key>> before;
    planet->onStep = [&](std::span<Container* const> around, uint8_t flags, uint32_t step) {
        if (flags & 4)
            return; // the final step has a block of its own
        std::unique_lock guard(mutex);
        std::set<Key>& seen = before[{around[4]->key, step}];
        for (const Container* c : around)
            if (c->key != around[4]->key && done.count({c->key, step}))
                seen.insert(c->key);
        done.insert({around[4]->key, step});
        ++steps;
        if (heldAtCentre && !wantHeld) {
            wantHeld = true;
            changed.notify_all();
            changed.wait(guard, [&] { return held; });
        }
        changed.notify_all();
    };
    std::thread holder;
    if (heldAtCentre)
        holder = std::thread([&] {
            std::unique_lock guard(mutex);
            changed.wait(guard, [&] { return wantHeld; });
            LOCK stripe(planet->bigChunkMutexes[TerrainRecords::GetBigChunkStripe(centre)]);
            held = true;
            changed.notify_all();
            EXPECT_TRUE(changed.wait_for(guard, std::chrono::seconds(60), [&] { return steps >= kRunWhileHeld; }))
                << "only " << steps << " steps ran beside the held stripe";
        });
    ServerState::usableProcessors.store(1);
    EXPECT_TRUE(JobManager::Start(1));
    SharedMutex stripe;
    Terrain::ChunkContainer_t chunk(stripe, stripe);
    EXPECT_NE(planet->GenerateBigChunkContainer(centre, GetQueueThreadMemory(), 2, chunk), nullptr);
    if (holder.joinable())
        holder.join();
    JobManager::Stop();
    planet->onStep = nullptr;
    return before;
}

// Of two neighbouring big chunks, which runs a step first decides what each finds of the
// other (roads laid, layouts taken, objects scattered). A step job that finds a stripe of its
// block taken by another request goes later, but the neighbours of one request still run
// each step in the same order.
TEST(BigChunkDriver, AStepThatWaitsForAStripeLeavesTheOrderOfNeighboursAsItWas) {
    const auto free = NeighboursBeforeEachStep(false);
    const auto held = NeighboursBeforeEachStep(true);
    ASSERT_EQ(free.size(), 121u * 5) << "every step of the 11 x 11 block";
    ASSERT_EQ(held.size(), free.size());
    size_t differing = 0, withNeighbourFirst = 0;
    for (const auto& [job, seen] : free) {
        withNeighbourFirst += !seen.empty();
        if (held.at(job) != seen && ++differing <= 5)
            ADD_FAILURE() << "step " << job.second << " of " << job.first.x << ", " << job.first.y << " found "
                          << held.at(job).size() << " neighbours done beside the held stripe, " << seen.size()
                          << " without";
    }
    EXPECT_EQ(differing, 0u);
    EXPECT_GT(withNeighbourFirst, free.size() / 2) << "most steps find some neighbour done, so an order shows";
}

TEST_F(BigPlanetChunks, QuestsAreReadAtStageFiveWithinTheWideBlockOnly) {
    const Key origin{1024, 1024};
    const std::string objects = planet->bigChunkData.GetSideFilePath(origin, ".objects");
    const std::string quests = planet->bigChunkData.GetSideFilePath(origin, ".quests");
    BigChunkQuestRecord record;
    record.questId = 9;
    const BigChunkHubPlacement placement{{}, {{1, 2, 3, 4, 5, 6}}};
    ASSERT_TRUE(BigChunkSideFiles::WriteQuests(std::span(&record, 1), {}, std::span(&placement, 1), quests));
    struct Case {
        uint32_t objectsFlags; // header flags of ".objects" (0: stage 5)
        uint8_t loadFlags;
        uint32_t stage;
    };
    for (const Case& c : std::initializer_list<Case>{{0, 0xF0, 6}, {0, 0xC0, 5}, {1, 0xF0, 4}}) {
        ASSERT_TRUE(BigChunkSideFiles::WriteObjects(*planet, origin, {}, {}, objects, c.objectsFlags));
        Container container;
        container.key = origin;
        planet->LoadBigChunkContainer(container, GetQueueThreadMemory(), c.loadFlags);
        BigPlanetChunk_t& big = *PlanetBigChunks::Get(&container);
        EXPECT_EQ(big.stage.load(), c.stage) << int(c.loadFlags);
        EXPECT_EQ(big.questRecords.size(), c.stage == 6 ? 1u : 0u);
        EXPECT_EQ(planet->bigChunkData.questHubPlacements[origin].size(), c.stage == 6 ? 1u : 0u);
        planet->UnloadBigChunk(origin);
        EXPECT_TRUE(planet->bigChunkData.questHubPlacements[origin].empty());
    }
}

// The tile summary stands in for a column-by-column count of each 8 x 8 tile: the lowest and
// highest height, the most frequent biome (the lowest index of equally frequent ones) and the
// highest index in the tile.
TEST(GeneratedDataTiles, EachTileGivesItsHeightRangeItsMainBiomeAndItsHighestIndex) {
    auto data = std::make_unique<GeneratedData>();
    data->height.fill(40);
    data->biome.fill(2);
    struct Case_t {
        size_t tx, tz;
        std::vector<std::pair<uint16_t, size_t>> biomes; // index, cells (the rest stay 2)
        uint16_t main, top;
    } const cases[] = {
        {0, 0, {}, 2, 2},
        {3, 5, {{1, 32}}, 1, 2},           // equally frequent: the lower index
        {7, 1, {{9, 33}}, 9, 9},           // more frequent than the rest
        {127, 127, {{0, 20}, {5, 24}}, 5, 5},
    };
    for (const Case_t& c : cases) {
        size_t cell = 0;
        for (const auto& [biome, cells] : c.biomes)
            for (size_t n = 0; n < cells; ++n, ++cell)
                data->biome[(c.tx * 8 + cell % 8) * GeneratedData::kSide + c.tz * 8 + cell / 8] = biome;
    }
    data->height[size_t((3 * 8 + 1 + 1) * int64_t(GeneratedData::kHeightSide) + 5 * 8 + 7 + 1)] = 90;
    data->height[size_t((3 * 8 + 7 + 1) * int64_t(GeneratedData::kHeightSide) + 5 * 8 + 1)] = 12;
    // Beyond the tile: the border row before it and the first column of the next tile.
    data->height[size_t((3 * 8) * int64_t(GeneratedData::kHeightSide) + 5 * 8 + 1 + 1)] = 900;
    data->height[size_t((3 * 8 + 1 + 1) * int64_t(GeneratedData::kHeightSide) + 6 * 8 + 1)] = 1;
    data->SummariseTiles();
    for (const Case_t& c : cases) {
        const size_t tile = c.tx * GeneratedData::kTilesPerSide + c.tz;
        EXPECT_EQ(data->tileMainBiome[tile], c.main) << c.tx << ", " << c.tz;
        EXPECT_EQ(data->tileTopBiome[tile], c.top) << c.tx << ", " << c.tz;
    }
    const size_t tile = 3 * GeneratedData::kTilesPerSide + 5;
    EXPECT_EQ(data->tileMinHeight[tile], 12);
    EXPECT_EQ(data->tileMaxHeight[tile], 90);
    EXPECT_EQ(data->tileMaxHeight[0], 40);
}

} // namespace
