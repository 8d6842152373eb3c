#include "universe/ShipAbilities.h"

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <numbers>
#include <string>

#include <gtest/gtest.h>

#include "core/Matrix.h"
#include "items/InstanceData.h"
#include "items/Item.h"
#include "rules/Ability.h"
#include "universe/SpaceShip.h"

namespace ship_ability_tests {


SpaceShip::Init_t Bare(int64_t id) {
    SpaceShip::Init_t init;
    init.id = id;
    return init;
}

// --- the cooldown gate --------------------------------------------------------------------------

struct Gate_t {
    int starts = 0;
    int queues = 0;
    TIME global1, own2;
};

// One use of ability 7 at `now` whose start callable sets nothing.
void Use(SpaceShip& ship, TIME now, Gate_t& gate) {
    ShipAbilities::TryStartCooldown(
        ship, now, 7,
        [&](TIME& global1, TIME& own2) {
            ++gate.starts;
            gate.global1 = global1;
            gate.own2 = own2;
        },
        [&] {
            ++gate.queues;
            ship.abilities->abilityQueued = true;
        });
}

constexpr TIME Ms(double ms) { return TIME(int64_t(ms * 10000)); }

TEST(ShipCooldownGate, FirstUseStartsAndLaterUsesWaitOrQueue) {
    SpaceShip ship(Bare(int64_t(SpaceShip::kFirstShipId + 1)));
    const TIME t0 = Ms(1000000);
    Gate_t gate;
    Use(ship, t0, gate);
    ASSERT_EQ(gate.starts, 1);
    EXPECT_EQ(gate.global1.ticks, t0.ticks);
    EXPECT_EQ(gate.own2.ticks, t0.ticks);
    const auto& global = ship.abilities->cooldowns.at({0, 0});
    EXPECT_EQ(global.second.ticks, (t0 + Ms(1000)).ticks); // the global cooldown runs one second

    // 500 ms later the global cooldown lies 500 ms ahead: blocked and too far off to queue.
    Use(ship, t0 + Ms(500), gate);
    EXPECT_EQ(gate.starts, 1);
    EXPECT_EQ(gate.queues, 0);
    // At 850 ms it is 150 ms ahead: queued once, and not again while that use waits.
    Use(ship, t0 + Ms(850), gate);
    Use(ship, t0 + Ms(860), gate);
    EXPECT_EQ(gate.queues, 1);
    // Half a millisecond ahead is not a whole one: the use starts and clears the queued marker.
    Use(ship, t0 + Ms(999.5), gate);
    EXPECT_EQ(gate.starts, 2);
    EXPECT_FALSE(ship.abilities->abilityQueued);
}

TEST(ShipCooldownGate, AbilityCooldownSetByTheStartBlocksOnlyThatAbility) {
    SpaceShip ship(Bare(int64_t(SpaceShip::kFirstShipId + 2)));
    const TIME t0 = Ms(1000000);
    ShipAbilities::TryStartCooldown(
        ship, t0, 7,
        [&](TIME& global1, TIME& own2) {
            global1 = t0;
            own2 = t0 + Ms(8000);
        },
        {});
    // With the global cooldown run out, ability 7 still waits for its own; another ability starts.
    Gate_t seven, eight;
    Use(ship, t0 + Ms(1500), seven);
    ShipAbilities::TryStartCooldown(ship, t0 + Ms(1500), 8, [&](TIME&, TIME&) { ++eight.starts; }, {});
    EXPECT_EQ(seven.starts, 0);
    EXPECT_EQ(eight.starts, 1);
}

// --- modules that grant an ability ----------------------------------------------------------------

SharedPointer<const Item> Module(const std::string& grants, uint64_t durability) {
    auto* module = new ItemSpaceshipModule;
    module->id = 880;
    module->durability = durability;
    module->grantedAbilities.push_back(std::make_unique<ItemSpaceshipModule::AbilityInfo_t>(grants));
    return SharedPointer<const Item>(module);
}

InventoryItem_t Stack(const SharedPointer<const Item>& item, bool broken) {
    InventoryItem_t stack(item->id, {}, 0, 1, item);
    if (broken) {
        InventoryItem_t::DataList records;
        records.push_back(std::make_unique<InventoryItemDurability>(0));
        stack.data = InventoryItem_t::SerializeData(records);
    }
    return stack;
}

TEST(ShipModules, ABrokenModuleClosesItsContainer) {
    const SharedPointer<const Item> laser = Module("Laser", 100), wornOut = Module("Laser", 0);
    struct Case {
        const char* what;
        std::map<std::string, std::vector<InventoryItem_t>> modules;
        bool want;
    };
    const Case cases[] = {
        {"working", {{"A", {Stack(laser, false)}}}, true},
        {"broken", {{"A", {Stack(laser, true)}}}, false},
        {"broken before a working one", {{"A", {Stack(laser, true), Stack(laser, false)}}}, false},
        {"working one in the next container", {{"A", {Stack(laser, true)}}, {"B", {Stack(laser, false)}}}, true},
        {"no durability cannot break", {{"A", {Stack(wornOut, true)}}}, true},
        {"other name", {{"A", {Stack(Module("Torpedo", 100), false)}}}, false},
        {"no definition", {{"A", {InventoryItem_t(880, {}, 0, 1, SharedPointer<const Item>())}}}, false},
    };
    for (const Case& c : cases) {
        SpaceShip ship(Bare(int64_t(SpaceShip::kFirstShipId + 3)));
        ship.modules = c.modules;
        EXPECT_EQ(ShipAbilities::HasModuleAbility(ship, "Laser"), c.want) << c.what;
    }
}

// --- evasion from a beam -------------------------------------------------------------------------------

TEST(ShipEvasion, OnlyABeamFromAheadStartsItAndOnlyOnce) {
    struct Case {
        const char* what;
        VECTOR3<double> beam; // the direction the beam travels
        double draw;
        bool evades;
    };
    // The ship faces +z: a beam from ahead travels along -z.
    const Case cases[] = {
        {"head on", {0, 0, -1}, 0.1, true},
        {"head on, unlucky", {0, 0, -1}, 0.6, false},
        {"from behind", {0, 0, 1}, 0.0, false},
        {"74 degrees off the nose", {std::sin(74 * std::numbers::pi / 180), 0, -std::cos(74 * std::numbers::pi / 180)}, 0.0, true},
        {"76 degrees off the nose", {std::sin(76 * std::numbers::pi / 180), 0, -std::cos(76 * std::numbers::pi / 180)}, 0.0, false},
    };
    for (const Case& c : cases) {
        SpaceShip ship(Bare(int64_t(SpaceShip::kFirstShipId + 4)));
        ShipAbilities::StartEvasion(ship, c.beam, c.draw);
        EXPECT_EQ(ship.abilities->evadeTimeLeft, c.evades ? 2000 : 0) << c.what;
    }

    // A head-on beam: the turn goes along the first axis across it (x); a second beam while the
    // ship still evades changes nothing.
    SpaceShip ship(Bare(int64_t(SpaceShip::kFirstShipId + 5)));
    ShipAbilities::StartEvasion(ship, {0, 0, -1}, 0.0);
    EXPECT_EQ(ship.abilities->evadeDirection, (VECTOR3<double>{1, 0, 0}));
    ship.abilities->evadeTimeLeft = 50;
    ShipAbilities::StartEvasion(ship, {0.6, 0, -0.8}, 0.0);
    EXPECT_EQ(ship.abilities->evadeDirection, (VECTOR3<double>{1, 0, 0}));
    // Run out, a beam mostly along x turns the ship along y, across both.
    ship.abilities->RunDownTimers(50);
    ShipAbilities::StartEvasion(ship, {0.6, 0, -0.8}, 0.0);
    EXPECT_EQ(ship.abilities->evadeDirection, (VECTOR3<double>{0, 1, 0}));
}

TEST(ShipEvasion, FollowsTheShipsFacing) {
    // Turned a quarter about y, the ship's nose points along +x: a beam along -x meets it head on.
    SpaceShip ship(Bare(int64_t(SpaceShip::kFirstShipId + 6)));
    ship.rotation = {0, std::numbers::pi / 2, 0};
    ShipAbilities::StartEvasion(ship, {-1, 0, 0}, 0.0);
    EXPECT_EQ(ship.abilities->evadeTimeLeft, 2000);
    EXPECT_LT(std::fabs(ship.abilities->evadeDirection.Dot({1, 0, 0})), 1e-9);
}

// --- timers of the ship tick --------------------------------------------------------------------------

TEST(ShipAbilityTimers, RunDownStopsAtZeroExceptTheGlobalCooldownAndEvasion) {
    ShipAbilityState state;
    state.globalCooldown = 30;
    state.evadeTimeLeft = 30;
    state.evadeDirection = {0, 1, 0};
    state.castTimeLeft = 30;
    state.abilityCooldowns[1] = 80;
    state.pendingHits.push_back({});
    state.pendingHits.back().countdown = 20;
    const VECTOR3<double> dodge = state.RunDownTimers(50);
    EXPECT_EQ(dodge, (VECTOR3<double>{0, 1, 0}));
    EXPECT_EQ(state.globalCooldown, -20);
    EXPECT_EQ(state.evadeTimeLeft, -20);
    EXPECT_EQ(state.castTimeLeft, 0);
    EXPECT_EQ(state.abilityCooldowns[1], 30);
    EXPECT_EQ(state.pendingHits.front().countdown, 0);
    EXPECT_TRUE(std::isnan(state.RunDownTimers(50).x));
    EXPECT_EQ(state.globalCooldown, 0);
    EXPECT_EQ(state.evadeTimeLeft, 0);
}

// An ability is pending while one is held to use, cast time is left, or a periodic effect still
// runs: the ship's tick then lets the ship choose no other and holds its speed down. Hits and
// projectiles under way, the cooldowns and a player's queued use do not count.
TEST(ShipAbilityTimers, AnAbilityIsPendingWhileHeldCastOrRunning) {
    struct Case {
        const char* what;
        std::function<void(ShipAbilityState&)> set;
        bool pending;
    };
    const SharedPointer<const Ability> ability(new Ability);
    for (const Case& c : std::initializer_list<Case>{
             {"nothing", [](ShipAbilityState&) {}, false},
             {"held", [&](ShipAbilityState& s) { s.castAbility = ability; }, true},
             {"cast time left", [](ShipAbilityState& s) { s.castTimeLeft = 1; }, true},
             {"cast time run out", [](ShipAbilityState& s) { s.castTimeLeft = -5; }, false},
             {"periodic effect", [](ShipAbilityState& s) { s.periodicEffects.emplace_back(); }, true},
             {"hit under way", [](ShipAbilityState& s) { s.pendingHits.emplace_back(); }, false},
             {"projectile", [](ShipAbilityState& s) { s.projectiles.emplace_back(); }, false},
             {"cooling down", [](ShipAbilityState& s) { s.globalCooldown = 500; s.abilityCooldowns[3] = 500; }, false},
             {"a player's queued use", [](ShipAbilityState& s) { s.abilityQueued = true; }, false}}) {
        ShipAbilityState state;
        c.set(state);
        EXPECT_EQ(state.HasPendingAbility(), c.pending) << c.what;
    }
}

// --- periodic effects ------------------------------------------------------------------------------------

TEST(ShipPeriodicEffects, IntervalsOfDurationAndTickCount) {
    constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        double duration, ticks;
        int32_t interval;
    };
    const Case cases[] = {
        {3000, 3, 1000},     {3000, 0.5, 0},     {3000, 0, 0},         {3000, -2, 0},   {1, 3, 0},
        {3000, 3.9, 1000},   {3000, 1, 3000},    {3000, 10000, 1},     {3000, 10001, 0}, {3000, 4294967296.0, 0},
        // Two milliseconds over three ticks would apply every tick at once: at least 1 ms apart.
        {2, 3, 1},           {kNaN, 3, 0},       {3000, kNaN, 0},      {1e12, 1, INT32_MAX},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ShipAbilities::PeriodicInterval(c.duration, c.ticks), c.interval) << c.duration << " / " << c.ticks;
}

} // namespace ship_ability_tests
