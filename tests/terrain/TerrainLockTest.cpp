#include <gtest/gtest.h>

#include <memory>
#include <thread>

#include "terrain/CombinedLock.h"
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
    const uint32_t stripe = Terrain::GetChunkStripe(key);
    struct Case {
        uint32_t mode;
        uint64_t block, entity;
    };
    for (const Case& c : std::initializer_list<Case>{{1, kShared, kFree},      {2, kExclusive, kFree},
                                                     {3, kFree, kShared},      {4, kFree, kExclusive},
                                                     {5, kShared, kShared},    {6, kExclusive, kExclusive},
                                                     {7, kExclusive, kShared}}) {
        auto lock = terrain->LockChunk(key, c.mode);
        ASSERT_TRUE(lock && lock->IsHeld()) << c.mode;
        EXPECT_EQ(Holders(terrain->chunkBlockMutexes[stripe]), c.block) << c.mode;
        EXPECT_EQ(Holders(terrain->chunkEntityMutexes[stripe]), c.entity) << c.mode;
        EXPECT_EQ(Holders(terrain->chunkBlockMutexes[stripe ^ 1]), kFree) << c.mode;
        EXPECT_EQ(Holders(terrain->chunkEntityMutexes[stripe ^ 1]), kFree) << c.mode;
        lock.reset();
        EXPECT_EQ(Holders(terrain->chunkBlockMutexes[stripe]), kFree) << c.mode;
        EXPECT_EQ(Holders(terrain->chunkEntityMutexes[stripe]), kFree) << c.mode;
    }
    for (uint32_t mode : {0u, 8u, 0xFFFFFFFFu})
        EXPECT_EQ(terrain->LockChunk(key, mode), nullptr) << mode;
    // Keys 32 chunks apart share their stripe.
    auto held = terrain->LockChunk({-64 + 32 * 64, 128 - 32 * 64}, 2);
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
    for (uint32_t mode : {5u, 6u, 7u, 7u, 6u, 2u, 4u}) {
        threads.emplace_back([shared, key, mode] {
            for (int i = 0; i < 3000; ++i) {
                auto lock = shared->terrain.LockChunk(key, mode);
                if (!lock || !lock->IsHeld())
                    return;
            }
            ++shared->finished;
        });
    }
    const bool done = Eventually([&] { return shared->finished.load() == 7; });
    EXPECT_TRUE(done) << "deadlocked or gave up: " << shared->finished.load() << " of 7 threads finished";
    for (std::thread& t : threads) {
        if (done)
            t.join();
        else
            t.detach();
    }
}

TEST(TerrainLocks, CombinedLockRelocksAllOrNothing) {
    MUTEX first, second;
    std::vector<std::unique_ptr<Lockable>> members;
    members.push_back(std::make_unique<LOCK>(first));
    members.push_back(std::make_unique<LOCK>(second));
    CombinedLock combined(std::move(members));
    ASSERT_TRUE(combined.IsHeld());
    combined.Unlock();
    EXPECT_EQ(first.GetRecursionCount(), 0u);
    EXPECT_EQ(second.GetRecursionCount(), 0u);

    std::atomic<bool> taken{false}, release{false};
    std::thread other([&] {
        second.Lock();
        taken = true;
        while (!release)
            std::this_thread::yield();
        second.Unlock();
    });
    while (!taken)
        std::this_thread::yield();
    EXPECT_FALSE(combined.Relock(0));
    EXPECT_FALSE(combined.IsHeld());
    EXPECT_EQ(first.GetRecursionCount(), 0u); // the first member was let go again
    release = true;
    other.join();
    EXPECT_TRUE(combined.Relock(kLockInfinite));
    EXPECT_EQ(first.GetRecursionCount(), 1u);
    EXPECT_EQ(second.GetRecursionCount(), 1u);
}
