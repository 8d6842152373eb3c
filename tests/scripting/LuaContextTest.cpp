#include "scripting/LuaContext.h"

#include <atomic>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "core/Random.h"
#include "net/NetworkPeer.h"

namespace {

using Key = LuaContext::LockKey_t;

// Another thread holds a mutex until told to let go.
class ForeignHolder {
public:
    explicit ForeignHolder(MutexBase& mutex) : thread_([this, &mutex] {
        mutex.Lock();
        held_ = true;
        while (!release_)
            std::this_thread::yield();
        mutex.Unlock();
    }) {
        while (!held_)
            std::this_thread::yield();
    }
    void Release() { release_ = true; }
    ~ForeignHolder() {
        release_ = true;
        thread_.join();
    }

private:
    std::atomic<bool> held_{false}, release_{false};
    std::thread thread_;
};

bool FreeForOthers(MutexBase& mutex) {
    bool free = false;
    std::thread([&] {
        free = mutex.Lock(0) == kLockAcquired;
        if (free)
            mutex.Unlock();
    }).join();
    return free;
}

TEST(LuaContext, TheSameObjectLockedTwiceCountsItsUses) {
    MUTEX character;
    LuaContext context(1, TIME(0), 0);
    Key key = Key::ForCharacter(0, 7);
    ASSERT_TRUE(context.Lock(1, key, character));
    ASSERT_TRUE(context.Lock(1, key, character));
    EXPECT_EQ(character.GetRecursionCount(), 1u) << "the second lock does not touch the mutex";
    EXPECT_EQ(context.Locks().at(1).at(key).useCount, 2);

    int ran = 0;
    ASSERT_TRUE(context.AddLockedAction(1, key, [&] { ++ran; }));
    EXPECT_TRUE(context.Unlock(1, key));
    EXPECT_EQ(ran, 1);
    EXPECT_TRUE(FreeForOthers(character));
    ASSERT_EQ(context.Locks().at(1).at(key).useCount, 1);
    EXPECT_FALSE(context.Locks().at(1).at(key).lock->IsHeld());
    EXPECT_TRUE(context.Unlock(1, key));
    EXPECT_TRUE(context.Locks().empty());
    EXPECT_FALSE(context.Unlock(1, key));
}

TEST(LuaContext, AFailedTryOutOfOrderRunsTheQueuedActionsAndRelocksInOrder) {
    MUTEX character, ship;
    LuaContext context(1, TIME(0), 0);
    ASSERT_TRUE(context.Lock(2, Key{0, 1, 0, 0, 0}, ship));
    bool shipHeldDuringAction = false;
    std::atomic<bool> actionRan{false};
    ASSERT_TRUE(context.AddLockedAction(2, Key{0, 1, 0, 0, 0}, [&] {
        shipHeldDuringAction = !FreeForOthers(ship);
        actionRan = true;
    }));
    {
        ForeignHolder other(character);
        // Out of order and busy: the try fails, the ship's action runs with the ship still held,
        // then everything is taken again once the other thread lets go.
        std::thread releaser([&] {
            while (!actionRan)
                std::this_thread::yield();
            other.Release();
        });
        EXPECT_TRUE(context.Lock(1, Key::ForCharacter(0, 5), character));
        releaser.join();
    }
    EXPECT_TRUE(actionRan);
    EXPECT_TRUE(shipHeldDuringAction);
    EXPECT_EQ(character.GetRecursionCount(), 1u);
    EXPECT_EQ(ship.GetRecursionCount(), 1u);
    EXPECT_TRUE(context.Commit());
    EXPECT_TRUE(FreeForOthers(character));
    EXPECT_TRUE(FreeForOthers(ship));
}

TEST(LuaContext, ObjectsTheCallerHoldsAreNeverTouched) {
    MUTEX busy;
    ForeignHolder other(busy);
    LuaContext context(1, TIME(0), 0);
    Key key = Key::ForCharacter(1, 9);
    context.RegisterHeld(1, key);
    EXPECT_TRUE(context.Lock(1, key, busy)) << "registered as held: no wait, no try";
    EXPECT_FALSE(context.Unlock(1, key));
    EXPECT_FALSE(context.AddLockedAction(1, key, [] {}));
}

TEST(LuaContext, CommitRunsLockedActionsInOrderAndDestructionRunsNothing) {
    MUTEX a, b;
    std::string trail;
    {
        LuaContext context(1, TIME(0), 0);
        ASSERT_TRUE(context.Lock(1, Key::ForCharacter(0, 2), b));
        ASSERT_TRUE(context.Lock(3, Key{0, 0, 0, 0, 0}, a));
        context.AddAfterAction([&] { trail += "after "; });
        context.AddLockedAction(3, Key{0, 0, 0, 0, 0}, [&] { trail += "three "; });
        context.AddLockedAction(1, Key::ForCharacter(0, 2), [&] { trail += "one "; });
        EXPECT_TRUE(context.CommitFrom(2));
        EXPECT_EQ(trail, "three ");
        EXPECT_TRUE(FreeForOthers(a));
        EXPECT_FALSE(FreeForOthers(b));
        EXPECT_TRUE(context.Commit());
        EXPECT_EQ(trail, "three one ");
        context.RunAfterActions();
        EXPECT_EQ(trail, "three one after ");
    }
    {
        LuaContext context(1, TIME(0), 0);
        ASSERT_TRUE(context.Lock(1, Key::ForCharacter(0, 2), b));
        context.AddLockedAction(1, Key::ForCharacter(0, 2), [&] { trail += "dropped "; });
        context.AddAfterAction([&] { trail += "dropped "; });
    }
    EXPECT_EQ(trail, "three one after ");
    EXPECT_TRUE(FreeForOthers(b));
}

TEST(LuaContext, HandlesAndRandomSequence) {
    LuaContext context(0, TIME(0), 0);
    SharedPointer<LuaVariable> v(new LuaVariableUInt8(1));
    uint64_t first = context.AddVariable(v);
    EXPECT_EQ(first, 1u);
    EXPECT_EQ(context.AddVariable(v), first) << "one handle per variable";
    SharedPointer<NetworkPeer> nobody;
    uint64_t c1 = context.AddCharacterObject(nobody);
    uint64_t c2 = context.AddCharacterObject(nobody);
    EXPECT_NE(c1, c2);
    EXPECT_EQ(context.GetVariable(reinterpret_cast<void*>(uintptr_t(first))).get(), v.get());
    EXPECT_FALSE(context.GetVariable(reinterpret_cast<void*>(uintptr_t(c1))));
    EXPECT_FALSE(context.GetObject(uint64_t{0}));
    EXPECT_FALSE(context.GetObject(c2 + 1));

    XOrShift_RNG_64 one(1);
    EXPECT_EQ(context.NextRandom(), one.Next()) << "seed 0 behaves as seed 1";
    EXPECT_EQ(context.NextRandom(), one.Next());
}

} // namespace
