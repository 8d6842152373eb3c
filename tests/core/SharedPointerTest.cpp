#include "core/GuaranteedExecution.h"
#include "core/SharedPointer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

// Counts its destructions so a test can see an object die exactly once.
struct Tracked {
    static constexpr uint32_t kAlive = 0xA11CE;
    explicit Tracked(std::atomic<int>& deaths) : deaths(deaths) {}
    virtual ~Tracked() {
        EXPECT_EQ(state, kAlive) << "destroyed twice";
        state = 0;
        ++deaths;
    }
    std::atomic<int>& deaths;
    uint32_t state = kAlive;
    SharedPointer<Tracked> next;
};

struct Derived : Tracked {
    using Tracked::Tracked;
};
struct Sibling : Tracked {
    using Tracked::Tracked;
};

TEST(SharedPointer, EmptyHandlesChangeNothing) {
    SharedPointer<Tracked> empty(static_cast<Tracked*>(nullptr));
    EXPECT_FALSE(empty);
    EXPECT_TRUE(empty == nullptr);
    SharedPointer<Tracked> copy(empty);
    SharedPointer<Tracked> moved(std::move(copy));
    WeakPointer<Tracked> weak(moved);
    EXPECT_FALSE(weak.Lock());
    moved = empty;
    EXPECT_FALSE(moved);
}

TEST(SharedPointer, LastStrongReleaseDeletesOnceEvenWithWeakLeft) {
    std::atomic<int> deaths = 0;
    WeakPointer<Tracked> weak;
    {
        SharedPointer<Tracked> a(new Tracked(deaths));
        SharedPointer<Tracked> b = a;
        weak = a;
        a.Release();
        EXPECT_FALSE(a);
        EXPECT_EQ(deaths, 0);
        EXPECT_EQ(weak.Lock().get(), b.get());
    }
    EXPECT_EQ(deaths, 1);
    EXPECT_FALSE(weak.Lock()); // never revived; the counter block lives on until `weak` goes
    WeakPointer<Tracked> weakCopy = weak;
    weak.Reset();
    EXPECT_FALSE(weakCopy.Lock());
}

TEST(SharedPointer, AssignmentsKeepTheirObjectsAlive) {
    std::atomic<int> deaths = 0;
    // A list owned only through its head: assigning the head its own successor must copy the
    // successor before the old head (which holds it) goes away.
    SharedPointer<Tracked> p(new Tracked(deaths));
    p->next = SharedPointer<Tracked>(new Tracked(deaths));
    p->next->next = SharedPointer<Tracked>(new Tracked(deaths));
    p = p->next;
    EXPECT_EQ(deaths, 1);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->state, Tracked::kAlive);
    p = std::move(p->next);
    EXPECT_EQ(deaths, 2);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->state, Tracked::kAlive);

    Tracked* object = p.get();
    SharedPointer<Tracked>& alias = p;
    p = alias;
    EXPECT_EQ(p.get(), object);
    p = std::move(alias); // a self move keeps the handle
    EXPECT_EQ(p.get(), object);
    EXPECT_EQ(deaths, 2);

    SharedPointer<Tracked> source = p;
    SharedPointer<Tracked> target(std::move(source));
    EXPECT_FALSE(source);
    p.Reset(new Tracked(deaths));
    EXPECT_EQ(deaths, 2); // `target` still holds the old object
    target = nullptr;
    EXPECT_EQ(deaths, 3);
    p.Reset();
    EXPECT_EQ(deaths, 4);
}

TEST(SharedPointer, ConversionsShareTheObject) {
    std::atomic<int> deaths = 0;
    {
        SharedPointer<Derived> derived(new Derived(deaths));
        SharedPointer<Tracked> base = derived;
        EXPECT_EQ(base.get(), derived.get());

        SharedPointer<Derived> back(base);
        EXPECT_EQ(back.get(), derived.get());
        EXPECT_FALSE(SharedPointer<Sibling>(base)); // wrong run-time type: empty
        EXPECT_FALSE(SharedPointer<Sibling>(SharedPointer<Tracked>()));

        derived.Release();
        back.Release();
        EXPECT_EQ(deaths, 0);
        WeakPointer<Tracked> weak(base);
        base = nullptr; // the last holder is a base handle: the derived destructor still runs
        EXPECT_EQ(deaths, 1);
        EXPECT_FALSE(weak.Lock());
    }
    EXPECT_EQ(deaths, 1);
}

// Adopted through a handle of another base class, like a peer object that is also an entity.
struct SelfAware : Tracked, EnableSharedFromThis<SelfAware> {
    using Tracked::Tracked;
    ~SelfAware() override {
        if (selfWhileDying)
            *selfWhileDying = bool(SharedFromThis());
    }
    bool* selfWhileDying = nullptr;
};

TEST(SharedPointer, AnObjectFindsItsOwnHandleOnlyWhileHeld) {
    std::atomic<int> deaths = 0;
    SelfAware* loose = new SelfAware(deaths);
    EXPECT_FALSE(loose->SharedFromThis()) << "not adopted yet";
    SharedPointer<Tracked> base(loose); // adopted as a base: the object still learns its handle
    SharedPointer<SelfAware> self = loose->SharedFromThis();
    ASSERT_EQ(self.get(), loose);
    WeakPointer<SelfAware> weak = loose->WeakFromThis();
    bool revived = true;
    loose->selfWhileDying = &revived;
    base.Release();
    EXPECT_EQ(deaths, 0) << "the handle from SharedFromThis keeps the object";
    self.Release();
    EXPECT_EQ(deaths, 1);
    EXPECT_FALSE(revived) << "a dying object must not hand out a handle that revives it";
    EXPECT_FALSE(weak.Lock());

    // A copy is a new object: it does not answer with the original's handle.
    SharedPointer<SelfAware> original(new SelfAware(deaths));
    SelfAware copy(*original);
    EXPECT_FALSE(copy.SharedFromThis());
    EXPECT_EQ(original->SharedFromThis().get(), original.get());
}

TEST(SharedPointer, ConcurrentCopiesCountExactly) {
    std::atomic<int> deaths = 0;
    SharedPointer<Tracked> shared(new Tracked(deaths));
    WeakPointer<Tracked> weak(shared);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 20000; ++i) {
                SharedPointer<Tracked> copy = shared;
                SharedPointer<Tracked> promoted = weak.Lock();
                WeakPointer<Tracked> weakCopy(copy);
            }
        });
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(deaths, 0);
    shared.Release();
    EXPECT_EQ(deaths, 1);
}

// One thread drops the last strong handle while another promotes a weak one: the promotion
// either wins (and the object lives until that handle goes) or gets an empty handle.
TEST(SharedPointer, WeakPromotionRacingWithLastRelease) {
    constexpr int kRounds = 3000;
    std::atomic<int> deaths = 0;
    std::atomic<int> promoted = 0;
    SharedPointer<Tracked> strong;
    WeakPointer<Tracked> weak;
    std::barrier sync(2);
    std::thread releaser([&] {
        for (int i = 0; i < kRounds; ++i) {
            strong = SharedPointer<Tracked>(new Tracked(deaths));
            weak = strong;
            sync.arrive_and_wait();
            strong.Release();
            sync.arrive_and_wait();
        }
    });
    std::thread promoter([&] {
        for (int i = 0; i < kRounds; ++i) {
            sync.arrive_and_wait();
            if (SharedPointer<Tracked> p = weak.Lock()) {
                EXPECT_EQ(p->state, Tracked::kAlive);
                ++promoted;
            }
            sync.arrive_and_wait();
        }
    });
    releaser.join();
    promoter.join();
    EXPECT_EQ(deaths, kRounds);
    EXPECT_FALSE(weak.Lock());
}

TEST(GuaranteedExecution, RunsExactlyOnceHoweverTheScopeEnds) {
    int runs = 0;
    {
        guaranteed_execution g([&] { ++runs; });
    }
    EXPECT_EQ(runs, 1);

    try {
        guaranteed_execution g([&] { ++runs; });
        throw std::runtime_error("leave the scope");
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(runs, 2);

    {
        guaranteed_execution a([&] { ++runs; });
        guaranteed_execution b(std::move(a)); // the moved-from guard runs nothing
    }
    EXPECT_EQ(runs, 3);

    // A slot filled by a callee; refilling it runs the action it held before.
    std::optional<guaranteed_execution> slot;
    auto fill = [&](std::optional<guaranteed_execution>& s) { s.emplace([&] { runs += 10; }); };
    fill(slot);
    EXPECT_EQ(runs, 3);
    *slot = guaranteed_execution([&] { runs += 100; });
    EXPECT_EQ(runs, 13);
    slot.reset();
    EXPECT_EQ(runs, 113);
}

} // namespace
