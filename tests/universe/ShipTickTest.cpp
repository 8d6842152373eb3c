/*
 * Runs the per-tick update on one ship at a time and checks what it leaves in health, threat,
 * opponents, target and abilities. Each test places ships with the fixture's Player and Npc, hands
 * Tick the list of player ships the update may react to, and reads the outcome from the ship
 * objects themselves. Combat is recorded on both ships, which is why some tests check or clear
 * both sides. Tick returns whether the sector goes on keeping the ship, and the last test is built
 * on that value.
 */
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "tests/universe/ShipSectorFixture.h"
#include "universe/ShipAbilities.h"

namespace ship_tick_tests {

using ShipTick = ship_sector_fixture::ShipSector;
using ship_sector_fixture::kTime;

// Every row may run for 300 ticks, so the raider that fights at 232 has 68 to spare, while a row
// without an expected tick must get through all 300 without combat.
TEST_F(ShipTick, ThreatBuildsUpOnlyAgainstHostileShipsInRange) {
    struct Case {
        const char* what;
        uint64_t npcType;
        double distance;
        double playerHealth;
        std::optional<int> fightsAfter; // ticks until combat starts
    };
    const Case cases[] = {
        {"a raider 500 units off fights after 232 ticks", 2, 500, 1.0, 232},
        {"at 750 units a raider gains nothing", 2, 750, 1.0, std::nullopt},
        {"beyond the scan a raider gains nothing", 2, 1000, 1.0, std::nullopt},
        {"a trader never builds threat", 3, 100, 1.0, std::nullopt},
        {"a raider of the player's faction is friendly", 4, 100, 1.0, std::nullopt},
        {"a destroyed ship draws no threat", 2, 100, 0.0, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto player = Player(1, 0);
        player->health = c.playerHealth;
        const auto npc = Npc(c.npcType, c.distance);
        std::optional<int> fought;
        // Counting from 1 makes `fought` the number of ticks run; the loop ends at the first tick
        // that starts combat.
        for (int tick = 1; tick <= 300 && !fought; ++tick) {
            Tick(npc, {Listed(player)});
            if (npc->combat.InCombat())
                fought = tick;
        }
        // Two empty optionals compare equal, so this one check also covers the rows where no fight
        // may start.
        EXPECT_EQ(fought, c.fightsAfter);
        if (c.fightsAfter) {
            EXPECT_TRUE(player->combat.opponents.count(npc->GetId())) << "both sides are in combat";
            EXPECT_TRUE(npc->combat.threatTable.empty()) << "the threat is spent on the fight";
        }
        // The fight is ended by hand on both ships so that one row's combat does not carry into
        // the next.
        npc->combat.opponents.clear();
        player->combat.opponents.clear();
    }
}

TEST_F(ShipTick, ThreatFadesOnlyWhileAnotherHostileIsInRange) {
    const auto player = Player(1, 0);
    const auto far = Player(2, 5000);
    struct Case {
        const char* what;
        SharedPointer<SpaceShip> inList;
        double want;
    };
    const Case cases[] = {
        {"a hostile in range: the unseen entry fades", player, 0.45},
        {"nobody in range: the entry stays", far, 0.5},
    };
    for (const Case& c : cases) {
        const auto npc = Npc(2, 500);
        // Key 77 is planted directly and stands for an opponent that is not in the list. A single
        // tick then shows either the step from 0.5 to 0.45 or no change.
        npc->combat.threatTable[77] = 0.5;
        Tick(npc, {Listed(c.inList)});
        EXPECT_NEAR(npc->combat.threatTable[77], c.want, 1e-12) << c.what;
    }
}

// The rows place the switch between 129 and 130 against 100, so a rival needs 1.3 times the
// target's tally, and exactly that much is enough.
TEST_F(ShipTick, TheTargetChangesForAThirdMoreDamage) {
    struct Case {
        const char* what;
        bool currentIsA;
        uint64_t tallyA, tallyB;
        uint64_t want; // 1 for a, 2 for b
    };
    const Case cases[] = {
        {"129 against the target's 100 is not enough", true, 100, 129, 1},
        {"130 against the target's 100 takes over", true, 100, 130, 2},
        {"without a target the larger tally wins", false, 90, 40, 1},
        {"equal tallies: the higher id", false, 150, 150, 2},
    };
    for (const Case& c : cases) {
        // The two players stand 100 units away on opposite sides, so distance cannot decide the
        // choice; only tally, current target and id differ.
        const auto a = Player(1, 100);
        const auto b = Player(2, -100);
        const auto npc = Npc(2, 0);
        Fight(npc, a, c.tallyA);
        Fight(npc, b, c.tallyB);
        if (c.currentIsA)
            npc->combat.targetId = a->GetId();
        EXPECT_TRUE(Tick(npc, {Listed(a), Listed(b)})) << c.what;
        EXPECT_EQ(npc->combat.targetId, (c.want == 1 ? a : b)->GetId()) << c.what;
    }
}

// The limit itself still counts as in range: 1250 keeps the fight, 1251 ends it for both ships.
TEST_F(ShipTick, ATargetBeyond1250UnitsIsDroppedAndTheShipRestored) {
    struct Case {
        double distance;
        bool kept;
    };
    for (const Case& c : {Case{1250, true}, Case{1251, false}}) {
        const auto player = Player(1, c.distance);
        const auto npc = Npc(2, 0);
        // A health below full makes the restoration visible; while the fight lasts, 0.2 must stay
        // untouched.
        npc->health = 0.2;
        Fight(npc, player, 10);
        npc->combat.targetId = player->GetId();
        Tick(npc, {Listed(player)});
        EXPECT_EQ(npc->combat.InCombat(), c.kept) << c.distance;
        EXPECT_EQ(player->combat.InCombat(), c.kept) << c.distance;
        EXPECT_EQ(npc->health, c.kept ? 0.2 : 1.0) << "a ship out of combat is restored";
        if (!c.kept) {
            EXPECT_EQ(npc->combat.targetId, ShipCombatState_t::kNoTarget);
        }
    }
}

TEST_F(ShipTick, AnNpcShipOutOfCombatForgetsItsFightButStaysDestroyed) {
    const auto damaged = Npc(3, 0);
    damaged->health = 0.2;
    // A cooldown and a pending hit are put in first, so that finding both lists empty after the
    // tick proves they were cleared.
    damaged->abilities->abilityCooldowns[5] = 3000;
    damaged->abilities->pendingHits.emplace_back();
    const auto destroyed = Npc(3, 10);
    destroyed->health = 0.0;
    const auto player = Player(1, 0);
    Tick(damaged, {Listed(player)});
    Tick(destroyed, {Listed(player)});
    EXPECT_EQ(damaged->health, 1.0);
    EXPECT_TRUE(damaged->abilities->abilityCooldowns.empty());
    EXPECT_TRUE(damaged->abilities->pendingHits.empty());
    EXPECT_EQ(destroyed->health, 0.0);
}

// Steps fall on multiples of 20. One adds 1/30, so 0.5 becomes about 0.533, while 0.99 would pass
// 1.0 and is capped there.
TEST_F(ShipTick, PlayerShipsRegenerateEveryTwentiethTickOutOfCombat) {
    struct Case {
        const char* what;
        double health;
        uint64_t tickNumber;
        bool inCombat;
        double want;
    };
    const Case cases[] = {
        {"the last hundredth only", 0.99, 20, false, 1.0},
        {"a thirtieth per step", 0.5, 40, false, 0.5 + 1.0 / 30.0},
        {"not between the steps", 0.5, 21, false, 0.5},
        {"not in combat", 0.5, 20, true, 0.5},
        {"not when destroyed", 0.0, 20, false, 0.0},
    };
    for (const Case& c : cases) {
        const auto ship = Player(1, 0);
        const auto other = Player(2, 10);
        ship->health = c.health;
        if (c.inCombat)
            Fight(ship, other, 1);
        // Setting up the ships and the fight may already have shown something, so the count starts
        // afresh just before the tick.
        observer->ClearReceived();
        Tick(ship, {Listed(ship)}, {}, c.tickNumber);
        EXPECT_DOUBLE_EQ(ship->health, c.want) << c.what;
        // One packet is expected exactly when the health changed; a tick that changes nothing must
        // stay silent.
        const bool shown = c.want != c.health;
        EXPECT_EQ(observer->Received(0).size(), shown ? 1u : 0u) << c.what;
    }
}

TEST_F(ShipTick, TheSectorKeepsShipsThatAreStillNeeded) {
    const auto player = Player(1, 0);
    struct Case {
        const char* what;
        SharedPointer<SpaceShip> ship;
        bool playersInSector;
        bool want;
    };
    // This ship gets an explicit id above kFirstShipId, while the temporary ones come from Npc. It
    // must be kept even with an empty player list.
    const auto permanent = Ship(int64_t(SpaceShip::kFirstShipId + 50), 3, SpaceShip::EOwnerType::Npc, 20);
    const auto destroyed = Npc(3, 30);
    destroyed->health = 0;
    const Case cases[] = {
        {"a temporary NPC ship while players are near", Npc(3, 10), true, true},
        {"a temporary NPC ship once they are gone", Npc(3, 10), false, false},
        {"a destroyed temporary NPC ship", destroyed, true, false},
        {"a permanent NPC ship", permanent, false, true},
        {"a player's ship without a loaded interior", Player(3, 40), true, false},
    };
    for (const Case& c : cases) {
        std::vector<TickedShip_t> players;
        if (c.playersInSector)
            players.push_back(Listed(player));
        EXPECT_EQ(Tick(c.ship, players), c.want) << c.what;
    }
    const auto unattended = Player(4, 50);
    Tick(unattended, {Listed(player)});
    EXPECT_TRUE(unattended->isUnattended) << "nobody is aboard";
}

} // namespace ship_tick_tests
