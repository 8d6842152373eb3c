/*
 * Checks which stripe mutexes LockChunk takes for a lock mode, and that threads mixing the modes
 * on one key all get through. The first test reads the raw mutex states of a FlatTerrain while a
 * lock is held and again after its release. The second runs seven threads against one shared
 * terrain and counts those that finish. Both depend on a chunk key selecting one stripe index,
 * used for the block mutexes and the entity mutexes alike.
 */
#include <gtest/gtest.h>

#include <memory>
#include <thread>

#include "terrain/TerrainRecords.h"
#include "tests/support/Eventually.h"
#include "tests/terrain/FlatTerrain.h"

namespace {

// The low half of a SharedMutex's state: 1 free, 0 exclusive, 1 + n shared by n.
constexpr uint64_t kFree = 1, kExclusive = 0, kShared = 2;

uint64_t Holders(const SharedMutex& m) { return m.GetState() & 0xFFFFFFFF; }

} // namespace

TEST(TerrainLocks, EachModeTakesItsStripes) {
    auto terrain = std::make_unique<FlatTerrain>(true);
    const Terrain::ChunkKey_t key{-64, 128};
    const uint32_t stripe = TerrainRecords::GetChunkStripe(key);
    using L = EChunkLock;
    struct Case {
        EChunkLock mode;
        uint64_t block, entity;
    };
    for (const Case& c : std::initializer_list<Case>{{L::BlockShared, kShared, kFree},
                                                     {L::BlockExclusive, kExclusive, kFree},
                                                     {L::EntityShared, kFree, kShared},
                                                     {L::EntityExclusive, kFree, kExclusive},
                                                     {L::BothShared, kShared, kShared},
                                                     {L::BothExclusive, kExclusive, kExclusive},
                                                     {L::BlockExclusiveEntityShared, kExclusive, kShared}}) {
        auto lock = terrain->LockChunk(key, c.mode);
        ASSERT_TRUE(lock && lock->IsHeld()) << uint32_t(c.mode);
        EXPECT_EQ(Holders(terrain->chunkBlockMutexes[stripe]), c.block) << uint32_t(c.mode);
        EXPECT_EQ(Holders(terrain->chunkEntityMutexes[stripe]), c.entity) << uint32_t(c.mode);
        // Flipping the lowest bit gives the neighbouring stripe (6 gives 7, 7 gives 6), so a lock
        // that also took the one next to its own would show here.
        EXPECT_EQ(Holders(terrain->chunkBlockMutexes[stripe ^ 1]), kFree) << uint32_t(c.mode);
        EXPECT_EQ(Holders(terrain->chunkEntityMutexes[stripe ^ 1]), kFree) << uint32_t(c.mode);
        // Released before the next mode is tried: an exclusive hold left on this stripe would
        // block the same thread on the next pass.
        lock.reset();
        EXPECT_EQ(Holders(terrain->chunkBlockMutexes[stripe]), kFree) << uint32_t(c.mode);
        EXPECT_EQ(Holders(terrain->chunkEntityMutexes[stripe]), kFree) << uint32_t(c.mode);
    }
    // None of these values is one of the seven modes above. A null result is expected, not a lock
    // object that holds nothing.
    for (uint32_t mode : {0u, 8u, 0xFFFFFFFFu})
        EXPECT_EQ(terrain->LockChunk(key, EChunkLock(mode)), nullptr) << mode;
    // Keys 32 chunks apart share their stripe.
    auto held = terrain->LockChunk({-64 + 32 * 64, 128 - 32 * 64}, L::BlockExclusive);
    EXPECT_EQ(Holders(terrain->chunkBlockMutexes[stripe]), kExclusive);
}

TEST(TerrainLocks, ModesTakenTogetherNeverDeadlock) {
    // Owned with the threads: threads that deadlocked are let go with it, so that the test
    // fails instead of waiting for them for ever.
    struct Shared {
        FlatTerrain terrain{true};
        std::atomic<int> finished{0};
    };
    auto shared = std::make_shared<Shared>();
    const Terrain::ChunkKey_t key{64, 64};
    std::vector<std::thread> threads;
    // Every mode that holds both stripes, side by side with the single-stripe ones.
    using L = EChunkLock;
    for (EChunkLock mode : {L::BothShared, L::BothExclusive, L::BlockExclusiveEntityShared, L::BlockExclusiveEntityShared,
                            L::BothExclusive, L::BlockExclusive, L::EntityExclusive}) {
        threads.emplace_back([shared, key, mode] {
            for (int i = 0; i < 3000; ++i) {
                // The lock ends with each pass of the loop, so the threads contend for the stripes
                // anew up to 3000 times.
                auto lock = shared->terrain.LockChunk(key, mode);
                // A thread that gives up here leaves finished below 7, so a refused lock fails the
                // test just as a deadlock does.
                if (!lock || !lock->IsHeld())
                    return;
            }
            ++shared->finished;
        });
    }
    const bool done = Eventually([&] { return shared->finished.load() == 7; });
    EXPECT_TRUE(done) << "deadlocked or gave up: " << shared->finished.load() << " of 7 threads finished";
    for (std::thread& t : threads) {
        // Destroying a joinable std::thread terminates the program, so one that is stuck has to be
        // detached.
        if (done)
            t.join();
        else
            t.detach();
    }
}
