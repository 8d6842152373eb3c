/*
 * Drives the postponed-hit, projectile and cast events for space ships against a recording rules
 * host, checking their schedule, what they hand over and which references they keep. The fixture
 * installs the recorder and sets the universe clock, and its helpers build events around one
 * shared target, caster and ability. Tests then run an event by hand, cancel it, or file it on a
 * real scheduler. Strong counts are part of what is tested, so a stray copy of a ship or ability
 * handle changes the results.
 */
#include "universe/SpaceShipCombatEvents.h"

#include <initializer_list>
#include <memory>
#include <mutex>
#include <vector>

#include <gtest/gtest.h>

#include "core/Host.h"
#include "rules/Ability.h"
#include "terrain/TerrainHandle.h"
#include "terrain/TerrainRecords.h"
#include "tests/support/Eventually.h"
#include "universe/SpaceShip.h"
#include "universe/Universe.h"
#include "world/players/PlayerHandle.h" // the cast events take the player to tell

namespace {

// A ship at the origin that never moves and has no terrain. The two orientation getters leave
// their output arguments as the caller set them.
class CombatTestShip final : public SpaceShip {
public:
    explicit CombatTestShip(uint64_t id) : SpaceShip(SpaceObjectInit_t{{{0, 0, 0}, id}, {}, nullptr}) {}
    UniversePosition_t GetPosition(uint64_t) const override { return {}; }
    UniversePositionHighPrecision_t GetPositionHighPrecision(uint64_t) const override { return {}; }
    void GetPositionAndOrientation(uint64_t, UniversePosition_t&, VECTOR3<double>&, VECTOR3<double>&) const override {}
    void GetPositionAndOrientationHighPrecision(uint64_t, UniversePositionHighPrecision_t&, VECTOR3<double>&,
                                                VECTOR3<double>&) const override {}
    SharedPointer<Terrain> CreateTerrain() override { return {}; }
};

/// What the events handed to the ships' damage rules, in order.
class CountingShipRules final : public ShipAbilityHost {
public:
    // Ships and ability are kept as raw pointers, for identity comparison only. Strong handles
    // here would raise the counts that the cancel and scheduler tests compare.
    struct Entry {
        const SpaceShip* target;
        const SpaceShip* caster;
        const Ability* ability;
        uint16_t index;
        // Copied from the hit list during the call. It stays empty when the list arrives empty, as
        // it does for a cast's instant entries.
        std::vector<double> amounts;
        TIME due;
        double seconds;
        uint64_t mount;
    };
    struct Arrival {
        const TickEventMovingDamageSpaceShip* projectile;
        TIME due;
        double seconds;
    };
    struct Finish {
        std::vector<uint16_t> channelled;
        // Size of `entries` at the moment FinishCast is called, which proves the order of the
        // calls: 2 means both instant entries were already applied.
        size_t entriesBefore;
        // The cast's `completed` value as FinishCast finds it. The event sets it only afterwards,
        // so 0 is recorded here and 1 is seen once DoTickAction returns.
        uint8_t completedBefore;
        double seconds;
    };

    // Guards all the records below. A test must hold it while a scheduler is running; tests that
    // call DoTickAction themselves stay on one thread and read without it.
    std::mutex lock;
    std::vector<Entry> entries;
    std::vector<Arrival> arrivals;
    std::vector<Finish> finishes;
    int forgets = 0;
    bool casterHeldWhenForgotten = false;

    bool ApplyAbilityDamageEntry(const SharedPointer<SpaceShip>& target, const SharedPointer<SpaceShip>& caster,
                                 const SharedPointer<const Ability>& ability, uint16_t index, ShipHitList_t& hits,
                                 TIME due, double seconds, uint64_t mount) override {
        std::lock_guard hold(lock);
        std::vector<double> amounts;
        // The hits are only read. Nothing is computed or added for an empty list, so the amounts
        // show exactly what the event passed in.
        for (const AbilityDamage_SpaceShipDamageDesc_t& hit : hits)
            amounts.push_back(hit.amount);
        entries.push_back({target.get(), caster.get(), ability.get(), index, amounts, due, seconds, mount});
        return true;
    }
    bool ApplyMovingDamage(TickEventMovingDamageSpaceShip& projectile, TIME due, double seconds) override {
        std::lock_guard hold(lock);
        arrivals.push_back({&projectile, due, seconds});
        return true;
    }
    void FinishCast(TickEventCastAbilitySpaceShip& cast, const std::vector<uint16_t>& channelled, TIME,
                    double seconds) override {
        std::lock_guard hold(lock);
        finishes.push_back({channelled, entries.size(), cast.completed, seconds});
    }
    void ForgetCast(TickEventCastAbilitySpaceShip& cast) override {
        std::lock_guard hold(lock);
        ++forgets;
        // Sampled during the call because Cancel clears the event's caster afterwards; a later
        // look could not tell the order.
        casterHeldWhenForgotten = bool(cast.casterShip);
    }
};

// Builds a ship ability with one single-target damage entry per given time. The position in the
// list is the entry index that the events report.
SharedPointer<const Ability> MakeShipAbility(std::initializer_list<AbilityDamage::ETime> times) {
    SharedPointer<Ability> ability(new Ability);
    ability->id = 0x0000000900000004;
    ability->kind = Ability::EKind::SpaceShip;
    std::vector<std::unique_ptr<AbilityDamage>> entries;
    for (AbilityDamage::ETime time : times) {
        entries.push_back(std::make_unique<AbilityDamageSingle>());
        entries.back()->time = time;
    }
    ability->AdoptDamage(std::move(entries));
    return ability;
}

// Holds one strong reference each to target, caster and ability, so a count of 1 means that no
// event holds them any more.
struct ShipCombatEvents : ::testing::Test {
    CountingShipRules rules;
    // Declared after `rules` so that it is destroyed first and the host registration never
    // outlives the recorder it refers to.
    ScopedHost<ShipAbilityHost> host{rules};
    SharedPointer<SpaceShip> target{new CombatTestShip(SpaceShip::kFirstShipId + 1)};
    SharedPointer<SpaceShip> caster{new CombatTestShip(SpaceShip::kFirstShipId + 2)};
    // Entries 0 and 2 are instant, 1 and 4 are channelled, and 3 gives no time, so a cast should
    // neither apply it nor list it as channelled.
    SharedPointer<const Ability> ability =
        MakeShipAbility({AbilityDamage::ETime::Instant, AbilityDamage::ETime::Channeled, AbilityDamage::ETime::Instant,
                         AbilityDamage::ETime::NotGiven, AbilityDamage::ETime::Channeled});
    const TIME base = TIME::Now();
    static constexpr uint64_t kUniverseMs = 5'000'000; // universe time 5000 s at `base`

    // Ties `base` to universe time 5,000,000 ms. An event due 2500 ms after `base` therefore falls
    // at 5002.5 s.
    ShipCombatEvents() { Universe::SetClockForTests(base, kUniverseMs); }
    ~ShipCombatEvents() override { Universe::ResetForTests(); }

    // The hit keeps its own strong reference to the target, in addition to the one held by the
    // event that carries it.
    ShipHitList_t OneHit(double amount) const {
        AbilityDamage_SpaceShipDamageDesc_t hit;
        hit.target = SharedPointer<Entity>(target);
        hit.amount = amount;
        return {hit};
    }
    // Each projectile adds one strong reference to target, caster and ability. The caster in the
    // reported set is a raw pointer and adds none. The 2, 900 and 41 come back as entryIndex,
    // travelledMs and projectileNumber.
    SharedPointer<TickEventMovingDamageSpaceShip> Projectile(uint32_t flightMs) const {
        TickEventMovingDamageSpaceShip::Launch_t launch;
        launch.targetLocation = {{1, 2, 3}, 7};
        launch.targetFacing = {0, 0, 1};
        return SharedPointer<TickEventMovingDamageSpaceShip>(new TickEventMovingDamageSpaceShip(
            flightMs, target, caster, ability, 2, 900, launch, {caster.get()}, 41));
    }
    // `at` is taken by value and moved on, so the finished event accounts for exactly one
    // reference to its target.
    SharedPointer<TickEventCastAbilitySpaceShip> Cast(uint32_t castTimeMs, SharedPointer<Entity> at) const {
        return SharedPointer<TickEventCastAbilitySpaceShip>(
            new TickEventCastAbilitySpaceShip(castTimeMs, ability, caster, std::move(at), {}, 9));
    }
};

TEST_F(ShipCombatEvents, EachRunsOnceAfterItsDelayFlightOrCastTime) {
    struct Case {
        const char* what;
        SharedPointer<TickEvent> event;
        int32_t type;
        bool noFirstDelay;
        int32_t interval;
    };
    // UINT32_MAX does not fit the signed interval and must be capped at INT32_MAX rather than wrap
    // to a negative value. A cast time of 0 gives an interval of 1 with the first delay skipped,
    // so it runs at once.
    const Case cases[] = {
        {"postponed hit", SharedPointer<TickEvent>(new TickEventDelayedDamageSpaceShip(500, target, caster, ability, 3,
                                                                                       OneHit(1))),
         TICKEVENT_DELAYED_DAMAGE_SPACESHIP, false, 500},
        {"delay beyond the interval's range",
         SharedPointer<TickEvent>(new TickEventDelayedDamageSpaceShip(UINT32_MAX, target, caster, ability, 3, {})),
         TICKEVENT_DELAYED_DAMAGE_SPACESHIP, false, INT32_MAX},
        {"projectile", SharedPointer<TickEvent>(Projectile(1250)), TICKEVENT_MOVING_DAMAGE_SPACESHIP, false, 1250},
        {"instant cast", SharedPointer<TickEvent>(Cast(0, SharedPointer<Entity>(target))),
         TICKEVENT_CAST_ABILITY_SPACESHIP, true, 1},
        {"cast of 800 ms", SharedPointer<TickEvent>(Cast(800, SharedPointer<Entity>(target))),
         TICKEVENT_CAST_ABILITY_SPACESHIP, false, 800},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.event->GetType(), c.type) << c.what;
        EXPECT_EQ(c.event->GetCategory(), TICKEVENT_CATEGORY_DEFAULT) << c.what;
        EXPECT_EQ(c.event->remainingRuns, 1) << c.what;
        EXPECT_EQ(c.event->runCount, 0u) << c.what;
        EXPECT_EQ(c.event->noFirstDelay, c.noFirstDelay) << c.what;
        EXPECT_EQ(c.event->interval, c.interval) << c.what;
        // The due time stays at its default until a scheduler files the event or, as in the tests
        // below, it is set by hand.
        EXPECT_EQ(c.event->due, TIME()) << c.what;
        EXPECT_FALSE(c.event->IsFinished()) << c.what;
    }
}

TEST_F(ShipCombatEvents, APostponedHitAppliesItsHitNowAndAProjectileArrivesAtTheUniverseTimeItWasDue) {
    TickEventDelayedDamageSpaceShip hit(500, target, caster, ability, 3, OneHit(42));
    hit.due = base + TIME::FromMilliseconds(2000);
    hit.DoTickAction();
    ASSERT_EQ(rules.entries.size(), 1u);
    const CountingShipRules::Entry& entry = rules.entries[0];
    EXPECT_EQ(entry.target, target.get());
    EXPECT_EQ(entry.caster, caster.get());
    EXPECT_EQ(entry.ability, ability.get());
    EXPECT_EQ(entry.index, 3);
    EXPECT_EQ(entry.amounts, std::vector<double>{42}) << "the postponed hit itself, not a fresh computation";
    EXPECT_EQ(entry.due, hit.due);
    EXPECT_EQ(entry.mount, 0u);
    // The universe time of the moment it runs (the clock started at 5000 s just before).
    EXPECT_GE(entry.seconds, 5000.0);
    // The clock keeps running after it is set, so the bound leaves a minute for a slow machine
    // instead of expecting an exact value.
    EXPECT_LT(entry.seconds, 5000.0 + 60);

    const SharedPointer<TickEventMovingDamageSpaceShip> projectile = Projectile(1250);
    projectile->due = base + TIME::FromMilliseconds(2500);
    projectile->DoTickAction();
    ASSERT_EQ(rules.arrivals.size(), 1u);
    EXPECT_EQ(rules.arrivals[0].projectile, projectile.get());
    EXPECT_EQ(rules.arrivals[0].due, projectile->due);
    // 5,000,000 ms at `base` plus the 2500 ms until due makes 5002.5 s. The value comes from the
    // due time, not the current clock, so it can be compared exactly.
    EXPECT_DOUBLE_EQ(rules.arrivals[0].seconds, 5002.5) << "placed at its due time, however late it runs";
    EXPECT_EQ(projectile->projectileNumber, 41u);
    EXPECT_EQ(projectile->travelledMs, 900u);
    EXPECT_EQ(projectile->entryIndex, 2u);
    EXPECT_EQ(projectile->targetLocation, (SpaceLocationKey{{1, 2, 3}, 7}));
    EXPECT_EQ(projectile->reportedShips, (std::set<const Entity*>{caster.get()}));
}

TEST_F(ShipCombatEvents, ACastAppliesItsInstantEntriesInOrderThenFinishesWithItsChannelledOnes) {
    const SharedPointer<TickEventCastAbilitySpaceShip> cast = Cast(800, SharedPointer<Entity>(target));
    cast->due = base + TIME::FromMilliseconds(800);
    cast->DoTickAction();
    ASSERT_EQ(rules.entries.size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
        const CountingShipRules::Entry& entry = rules.entries[i];
        EXPECT_EQ(entry.index, i * 2) << "entries 0 and 2 are instant";
        EXPECT_EQ(entry.target, target.get());
        EXPECT_EQ(entry.caster, caster.get());
        EXPECT_TRUE(entry.amounts.empty()) << "an instant entry computes its hits";
        EXPECT_EQ(entry.mount, 9u) << "the cast's mount point";
        EXPECT_EQ(entry.due, cast->due);
    }
    ASSERT_EQ(rules.finishes.size(), 1u);
    EXPECT_EQ(rules.finishes[0].channelled, (std::vector<uint16_t>{1, 4}));
    EXPECT_EQ(rules.finishes[0].entriesBefore, 2u) << "the instant entries come first";
    EXPECT_EQ(rules.finishes[0].completedBefore, 0);
    // Exact equality holds because the cast passes the same reading to its entries and to
    // FinishCast; separate readings of a running clock could differ.
    EXPECT_EQ(rules.finishes[0].seconds, rules.entries[0].seconds) << "one universe time for the whole cast";
    EXPECT_EQ(cast->completed, 1);

    // A cast at a space object that is no ship hands its entries no target ship.
    SharedPointer<Entity> star(new Star(SpaceObjectInit_t{{{0, 0, 0}, 0}, {}, nullptr}, 1e9));
    Cast(0, star)->DoTickAction();
    ASSERT_EQ(rules.entries.size(), 4u);
    EXPECT_EQ(rules.entries[2].target, nullptr);
    EXPECT_EQ(rules.entries[2].caster, caster.get());
}

TEST_F(ShipCombatEvents, CancellingLetsTheShipsGoWhileTheEventItselfIsStillHeld) {
    const SharedPointer<TickEventCastAbilitySpaceShip> cast = Cast(800, SharedPointer<Entity>(target));
    const SharedPointer<TickEventMovingDamageSpaceShip> projectile = Projectile(100);
    // The fixture, the cast and the projectile hold one reference each.
    EXPECT_EQ(target.GetStrongCount(), 3);
    EXPECT_EQ(caster.GetStrongCount(), 3);
    cast->Cancel();
    EXPECT_EQ(rules.forgets, 1);
    EXPECT_TRUE(rules.casterHeldWhenForgotten) << "the ship's current cast is cleared before the ship goes";
    EXPECT_FALSE(cast->casterShip);
    EXPECT_FALSE(cast->target);
    projectile->Cancel();
    EXPECT_EQ(target.GetStrongCount(), 1);
    EXPECT_EQ(caster.GetStrongCount(), 1);
    // Cancel drops the ships but not the ability: the fixture and the two cancelled events still
    // hold it.
    EXPECT_EQ(ability.GetStrongCount(), 3) << "the ability stays with the events until they are destroyed";
}

TEST_F(ShipCombatEvents, FiledOnASchedulerEachRunsOnceAndReleasesEverything) {
    {
        // The inner block destroys the scheduler before the counts at the end are read. The events
        // are filed as temporaries, so the test keeps no handle to them.
        TickEventScheduler scheduler(5, platform::EThreadPriority::Normal, {});
        scheduler.AddTickEvent(SharedPointer<TickEvent>(new TickEventDelayedDamageSpaceShip(
                                   20, target, caster, ability, 0, OneHit(5))),
                               TIME::Now(), 0);
        scheduler.AddTickEvent(SharedPointer<TickEvent>(Projectile(30)), TIME::Now(), 0);
        scheduler.AddTickEvent(SharedPointer<TickEvent>(Cast(0, SharedPointer<Entity>(target))), TIME::Now(), 0);
        // The lock is taken anew for each poll and released in between, so the scheduler's events
        // can record. Waiting for `forgets` as well covers the end of the cast, which comes after
        // its entries.
        ASSERT_TRUE(Eventually([&] {
            std::lock_guard hold(rules.lock);
            return rules.entries.size() >= 3 && !rules.arrivals.empty() && rules.forgets > 0;
        })) << "every event ran and the cast ended";
        // Declared after the scheduler, so it is released before the scheduler is destroyed and
        // cannot block a rules call made during shutdown.
        std::lock_guard hold(rules.lock);
        EXPECT_EQ(rules.entries.size(), 3u) << "one postponed hit and the cast's two instant entries";
        // Works whichever event ran first: the postponed hit brings one amount and the two instant
        // entries bring none, so the sum is 1 in any order.
        EXPECT_EQ(rules.entries[0].amounts.size() + rules.entries[1].amounts.size() + rules.entries[2].amounts.size(),
                  1u);
        EXPECT_EQ(rules.arrivals.size(), 1u);
        EXPECT_EQ(rules.finishes.size(), 1u);
        EXPECT_EQ(rules.forgets, 1) << "the ended cast is taken off its ship";
    }
    // The scheduler let its ended events go: every ship, hit and ability reference with them.
    EXPECT_EQ(target.GetStrongCount(), 1);
    EXPECT_EQ(caster.GetStrongCount(), 1);
    EXPECT_EQ(ability.GetStrongCount(), 1);
}

} // namespace
