#include "core/Mutex.h"

#include "core/Time.h"

#include "tests/support/Eventually.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <semaphore>
#include <thread>
#include <vector>

namespace {

// Stripe tables are global arrays of mutexes that must be usable before any constructor runs.
constinit MUTEX gStripes[4];
constinit SharedMutex gSharedStripes[4];

uint32_t Holders(const SharedMutex& m) { return uint32_t(m.GetState()); }
uint32_t WaitingWriters(const SharedMutex& m) { return uint32_t(m.GetState() >> 32); }

// Runs `f` on a new thread and returns its result (lock calls answer differently per thread).
template <class F> auto OnOtherThread(F f) { return std::async(std::launch::async, f).get(); }

// Holds a lock on a thread of its own until Release() or destruction.
class HeldElsewhere {
public:
    HeldElsewhere(std::function<void()> take, std::function<void()> give) {
        thread_ = std::thread([this, take, give] {
            take();
            taken_.release();
            release_.acquire();
            give();
        });
        taken_.acquire();
    }
    static HeldElsewhere Exclusive(MutexBase& m) {
        return HeldElsewhere([&m] { m.Lock(); }, [&m] { m.Unlock(); });
    }
    static HeldElsewhere Shared(SharedMutex& m) {
        return HeldElsewhere([&m] { m.LockShared(); }, [&m] { m.UnlockShared(); });
    }
    HeldElsewhere(HeldElsewhere&&) = delete;
    ~HeldElsewhere() { Release(); }
    void Release() {
        if (thread_.joinable()) {
            release_.release();
            thread_.join();
        }
    }

private:
    std::binary_semaphore taken_{0}, release_{0};
    std::thread thread_;
};

TEST(Mutex, OwnerRelocksWithAnyTimeoutAndNeedsOneUnlockPerHold) {
    MUTEX plain;
    SharedMutex shared;
    for (MutexBase* m : {static_cast<MutexBase*>(&plain), static_cast<MutexBase*>(&shared)}) {
        ASSERT_EQ(m->Lock(), kLockAcquired);
        EXPECT_EQ(m->Lock(0), kLockAcquired);
        EXPECT_EQ(m->Lock(50), kLockAcquired);
        EXPECT_EQ(m->GetRecursionCount(), 3u);
        EXPECT_EQ(OnOtherThread([m] { return m->Unlock(); }), 0u); // a stranger releases nothing
        EXPECT_EQ(m->Unlock(), 3u);
        EXPECT_EQ(m->Unlock(), 2u);
        EXPECT_EQ(OnOtherThread([m] { return m->Lock(0); }), kLockTimeout);
        EXPECT_EQ(m->Unlock(), 1u);
        EXPECT_EQ(m->GetRecursionCount(), 0u);
        EXPECT_EQ(m->Unlock(), 0u); // free already
        EXPECT_EQ(OnOtherThread([m] {
                      uint32_t r = m->Lock(0);
                      m->Unlock();
                      return r;
                  }),
                  kLockAcquired);
    }
    EXPECT_EQ(Holders(shared), 1u);
}

TEST(Mutex, OwnerAssertionKnowsWhichThreadHoldsTheLock) {
    MUTEX plain;
    SharedMutex shared;
    for (MutexBase* m : {static_cast<MutexBase*>(&plain), static_cast<MutexBase*>(&shared)}) {
        EXPECT_FALSE(m->IsHeldByCurrentThread());
        {
            LOCK guard(*m);
            EXPECT_TRUE(m->IsHeldByCurrentThread());
            m->AssertHeld();
            EXPECT_FALSE(OnOtherThread([m] { return m->IsHeldByCurrentThread(); }));
        }
        EXPECT_FALSE(m->IsHeldByCurrentThread());
        HeldElsewhere other = HeldElsewhere::Exclusive(*m);
        EXPECT_FALSE(m->IsHeldByCurrentThread()) << "held, but by another thread";
    }
    shared.LockShared();
    EXPECT_FALSE(shared.IsHeldByCurrentThread()) << "a shared hold is not an exclusive one";
    shared.UnlockShared();

    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEBUG_DEATH(plain.AssertHeld(), "not held by the calling thread");
}

TEST(Mutex, SharedOwnerAssertionAcceptsEitherHoldOfTheCallingThreadOnly) {
    SharedMutex shared;
    {
        SHAREDLOCK reader(shared);
        shared.AssertHeldShared();
        SHAREDLOCK nested(shared);
        shared.AssertHeldShared();
    }
    {
        LOCK writer(shared);
        shared.AssertHeldShared();
    }
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEBUG_DEATH(shared.AssertHeldShared(), "not held by the calling thread");
    {
        HeldElsewhere reader = HeldElsewhere::Shared(shared);
        EXPECT_DEBUG_DEATH(shared.AssertHeldShared(), "not held by the calling thread") << "held, but by another thread";
    }
    {
        SHAREDLOCK reader(shared);
        reader.Unlock();
        EXPECT_DEBUG_DEATH(shared.AssertHeldShared(), "not held by the calling thread") << "a released hold";
    }
}

TEST(Mutex, TimeoutsOnAHeldLock) {
    MUTEX plain;
    SharedMutex shared;
    for (MutexBase* m : {static_cast<MutexBase*>(&plain), static_cast<MutexBase*>(&shared)}) {
        HeldElsewhere holder = HeldElsewhere::Exclusive(*m);
        EXPECT_EQ(m->Lock(0), kLockTimeout);
        const TIME start = TIME::Now();
        EXPECT_EQ(m->Lock(30), kLockTimeout);
        EXPECT_GE((TIME::Now() - start).GetMilliseconds(), 30);
        EXPECT_EQ(m->GetRecursionCount(), 1u); // the holder's, untouched

        // An endless wait ends as soon as the holder lets go.
        std::future<uint32_t> waiter = std::async(std::launch::async, [m] {
            uint32_t r = m->Lock(kLockInfinite);
            m->Unlock();
            return r;
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        holder.Release();
        EXPECT_EQ(waiter.get(), kLockAcquired);
    }
    EXPECT_EQ(shared.GetState(), 1u);
}

TEST(Mutex, ExclusiveHoldsExcludeEachOtherAndReaders) {
    MUTEX plain;
    SharedMutex shared;
    long a = 0, b = 0; // written under the lock in two steps; readers must never see them differ
    std::atomic<bool> torn = false;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 5000; ++i) {
                if (t == 3) {
                    SHAREDLOCK read(shared);
                    if (a != b)
                        torn = true;
                    continue;
                }
                MULTILOCK both(plain, shared);
                ++a;
                ++b;
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(a, 15000);
    EXPECT_EQ(b, 15000);
    EXPECT_FALSE(torn);
    EXPECT_EQ(shared.GetState(), 1u);
}

TEST(SharedMutex, ExclusiveWaitsForEveryReader) {
    SharedMutex m;
    for (int t = 0; t < 3; ++t) // shared holds are not tied to their thread
        EXPECT_EQ(OnOtherThread([&m] { return m.LockShared(0); }), kLockAcquired);
    EXPECT_EQ(Holders(m), 4u);
    EXPECT_EQ(m.Lock(0), kLockTimeout);
    EXPECT_EQ(m.Lock(20), kLockTimeout);
    EXPECT_EQ(WaitingWriters(m), 0u); // a timed writer leaves no mark behind
    m.UnlockShared();
    m.UnlockShared();
    EXPECT_EQ(m.Lock(0), kLockTimeout);
    m.UnlockShared();
    EXPECT_EQ(m.Lock(0), kLockAcquired);
    EXPECT_EQ(Holders(m), 0u);
    EXPECT_EQ(OnOtherThread([&m] { return m.LockShared(0); }), kLockTimeout);
    m.Unlock();
    EXPECT_EQ(m.GetState(), 1u);
}

TEST(SharedMutex, UntimedWriterKeepsNewReadersOutButNotNestedOnes) {
    SharedMutex m;
    ASSERT_EQ(m.LockShared(), kLockAcquired);
    std::future<uint32_t> writer = std::async(std::launch::async, [&m] {
        uint32_t r = m.Lock(kLockInfinite);
        m.Unlock();
        return r;
    });
    ASSERT_TRUE(Eventually([&m] { return WaitingWriters(m) == 1; }));

    EXPECT_EQ(OnOtherThread([&m] { return m.LockShared(0); }), kLockTimeout);
    EXPECT_EQ(OnOtherThread([&m] { return m.LockShared(20); }), kLockTimeout);
    // This thread already reads: reading again must not wait for a writer that waits for it.
    EXPECT_EQ(m.LockShared(0), kLockAcquired);
    {
        SHAREDLOCK again(m);
        SHAREDMULTILOCK withDuplicate(m, m);
        EXPECT_TRUE(again && withDuplicate);
        EXPECT_EQ(Holders(m), 6u);
    }
    m.UnlockShared();
    m.UnlockShared();
    EXPECT_EQ(writer.get(), kLockAcquired);
    EXPECT_EQ(m.GetState(), 1u);
}

TEST(SharedMutex, TimedWriterDoesNotKeepReadersOut) {
    SharedMutex m;
    ASSERT_EQ(m.LockShared(), kLockAcquired);
    std::atomic<bool> writerStarted = false;
    std::future<uint32_t> writer = std::async(std::launch::async, [&] {
        writerStarted = true;
        return m.Lock(300);
    });
    ASSERT_TRUE(Eventually([&] { return writerStarted.load(); }));
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(OnOtherThread([&m] { return m.LockShared(0); }), kLockAcquired);
    EXPECT_EQ(writer.get(), kLockTimeout);
    EXPECT_EQ(m.GetState(), 3u); // two readers, no waiting-writer mark
    m.UnlockShared();
    m.UnlockShared();
}

TEST(MultiLock, FailureReleasesEverythingTaken) {
    MUTEX mutexes[3];
    MutexBase* set[] = {&mutexes[2], &mutexes[0], &mutexes[1]};
    HeldElsewhere holdB = HeldElsewhere::Exclusive(mutexes[1]);
    for (uint32_t timeout : {0u, 20u}) {
        MULTILOCK lock(set, timeout);
        EXPECT_FALSE(lock.IsHeld()) << timeout;
        EXPECT_EQ(mutexes[0].GetRecursionCount(), 0u) << timeout;
        EXPECT_EQ(OnOtherThread([&] {
                      uint32_t r = mutexes[0].Lock(0);
                      mutexes[0].Unlock();
                      return r;
                  }),
                  kLockAcquired);
    }
    MULTILOCK lock(set, 0);
    EXPECT_FALSE(lock.Relock(0));
    holdB.Release();
    EXPECT_TRUE(lock.Relock(0));
    EXPECT_TRUE(lock.Relock(0)); // already held: no second hold
    for (MUTEX& m : mutexes)
        EXPECT_EQ(m.GetRecursionCount(), 1u);
    lock.Unlock();
    for (MUTEX& m : mutexes)
        EXPECT_EQ(m.GetRecursionCount(), 0u);

    SharedMutex shared[2];
    SharedMutex* sharedSet[] = {&shared[1], &shared[0]};
    SHAREDMULTILOCK readers(sharedSet);
    EXPECT_TRUE(readers);
    readers.Unlock();
    {
        HeldElsewhere writer = HeldElsewhere::Exclusive(shared[1]);
        EXPECT_FALSE(readers.Relock(20));
        EXPECT_EQ(shared[0].GetState(), 1u);
    }
    EXPECT_TRUE(readers.Relock(0));
    EXPECT_EQ(Holders(shared[0]) + Holders(shared[1]), 4u);
}

TEST(MultiLock, OppositeOrdersNeverDeadlock) {
    MUTEX a, b;
    SharedMutex c;
    long count = 0;
    auto run = [&](std::vector<MutexBase*> order) {
        for (int i = 0; i < 5000; ++i) {
            MULTILOCK lock(order);
            ++count;
        }
    };
    std::thread one(run, std::vector<MutexBase*>{&a, &b, &c});
    std::thread two(run, std::vector<MutexBase*>{&c, &b, &a, &b}); // a duplicate takes two holds
    one.join();
    two.join();
    EXPECT_EQ(count, 10000);
}

TEST(MultiLock, NamedFormsHoldEveryMutexForTheirScopeInOneOrder) {
    MUTEX m[4];
    SharedMutex shared[4];
    const auto freeElsewhere = [&](size_t count) {
        return OnOtherThread([&] {
            size_t free = 0;
            for (size_t i = 0; i < count; ++i) {
                if (m[i].Lock(0) == kLockAcquired) {
                    m[i].Unlock();
                    ++free;
                }
            }
            return free;
        });
    };
    const auto readers = [&] { // shared holds over the four (each state word counts 1 + its readers)
        uint32_t held = 0;
        for (const SharedMutex& one : shared)
            held += Holders(one) - 1;
        return held;
    };
    {
        MULTILOCK three(m[2], m[0], m[1]);
        EXPECT_EQ(freeElsewhere(3), 0u);
        EXPECT_EQ(m[0].GetRecursionCount() + m[1].GetRecursionCount() + m[2].GetRecursionCount(), 3u);
        SHAREDMULTILOCK sharedThree(shared[1], shared[2], shared[0]);
        EXPECT_EQ(readers(), 3u);
    }
    EXPECT_EQ(freeElsewhere(3), 3u);
    {
        MULTILOCK four(m[3], m[1], m[2], m[0]);
        EXPECT_EQ(freeElsewhere(4), 0u);
        SHAREDMULTILOCK sharedFour(shared[3], shared[0], shared[2], shared[1]);
        EXPECT_EQ(readers(), 4u);
        four.Unlock();
        EXPECT_EQ(freeElsewhere(4), 4u);
    }
    EXPECT_EQ(readers(), 0u);

    // Named in opposite orders, they still take the mutexes in one order.
    long count = 0;
    std::thread one([&] {
        for (int i = 0; i < 5000; ++i) {
            MULTILOCK lock(m[0], m[1], m[2], m[3]);
            ++count;
        }
    });
    std::thread two([&] {
        for (int i = 0; i < 5000; ++i) {
            MULTILOCK lock(m[3], m[2], m[1]);
            ++count;
        }
    });
    one.join();
    two.join();
    EXPECT_EQ(count, 10000);
}

TEST(Guards, UnlockedGuardReleasesNothing) {
    MUTEX& m = gStripes[1];
    {
        LOCK guard(m);
        ASSERT_TRUE(guard);
        guard.Unlock();
        EXPECT_FALSE(guard);
        guard.Unlock(); // twice is harmless
        ASSERT_EQ(m.Lock(), kLockAcquired); // taken directly, outside the guard
    }
    EXPECT_EQ(m.GetRecursionCount(), 1u);
    m.Unlock();

    SharedMutex& s = gSharedStripes[2];
    {
        SHAREDLOCK guard(s);
        guard.Unlock();
        ASSERT_EQ(s.LockShared(), kLockAcquired);
        EXPECT_TRUE(guard.Relock(0));
        EXPECT_EQ(Holders(s), 3u);
        guard.Unlock();
    }
    EXPECT_EQ(Holders(s), 2u);
    s.UnlockShared();
    EXPECT_EQ(s.GetState(), 1u);
}

} // namespace

// More threads than cores hand two locks over thousands of times, long enough holds that waiters
// go to sleep: every release must wake a sleeper that can go on (a lost wake-up hangs the test),
// and a writer that waits without limit must not sleep through the last reader's release.
TEST(Mutex, SleepingWaitersWakeForEveryRelease) {
    MUTEX plain;
    SharedMutex shared;
    long counted = 0, written = 0;
    std::atomic<long> read = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 16; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 1000; ++i) {
                if (t % 4 == 0) {
                    LOCK write(shared);
                    ++written;
                    std::this_thread::yield();
                } else if (t % 4 == 1) {
                    SHAREDLOCK reading(shared);
                    read += written >= 0;
                    std::this_thread::yield();
                } else {
                    LOCK hold(plain);
                    ++counted;
                    std::this_thread::yield();
                }
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(counted, 8000);
    EXPECT_EQ(written, 4000);
    EXPECT_EQ(read.load(), 4000);
    EXPECT_EQ(shared.GetState(), 1u);
}
