/*
 * Drives SpaceShip::ApplyDamage on ships made by the ShipSector fixture and reads back what it
 * leaves: health, combat partners and tallies, module wear and dropped modules. Hit builds one
 * damage element, Apply locks the ships involved and hands the lock over, and DurabilityOf decodes
 * the wear from an item stack. The generators have fixed seeds and the critical chances are 0 or
 * 100, so results repeat.
 */
#include <gtest/gtest.h>

#include <vector>

#include "core/Mutex.h"
#include "core/Random.h"
#include "damage/AbilityDamageContext.h"
#include "items/InstanceData.h"
#include "items/Item.h"
#include "tests/universe/ShipSectorFixture.h"
#include "world/items/DroppedItem.h"

namespace ship_damage_tests {

using ShipDamage = ship_sector_fixture::ShipSector;
using ship_sector_fixture::kTime;

AbilityDamage_SpaceShipDamageDesc_t Hit(const SharedPointer<SpaceShip>& target, double amount,
                                        double critical = 0.0) {
    AbilityDamage_SpaceShipDamageDesc_t hit;
    hit.target = SharedPointer<Entity>(target);
    hit.amount = amount;
    hit.criticalHitChance = critical;
    return hit;
}

/// Applies `hits` from `attacker` (may be empty) under the locks of every ship involved.
void Apply(const std::vector<AbilityDamage_SpaceShipDamageDesc_t>& hits, const SharedPointer<SpaceShip>& attacker,
           XOrShift_RNG_64& rng, uint16_t flags = 4) {
    // A ship hit twice is entered twice, so MULTILOCK has to cope with repeated mutexes.
    // ApplyDamage receives the lock held and must have released it when it returns.
    std::vector<MutexBase*> mutexes;
    if (attacker)
        mutexes.push_back(&attacker->GetMutex());
    for (const auto& hit : hits)
        mutexes.push_back(&SharedPointer<SpaceShip>(hit.target)->GetMutex());
    MULTILOCK lock(mutexes);
    SpaceShip::ApplyDamage(hits, attacker, {}, lock, 95, flags, kTime, 0, rng);
    EXPECT_FALSE(lock.IsHeld()) << "the caller's locks are released";
}

// Returns all bits set when the stack has no durability record, which keeps an unworn stack apart
// from one worn down to 0. The type check must come before the static_cast, which relies on it.
uint64_t DurabilityOf(const InventoryItem_t& stack) {
    for (const auto& record : InventoryItem_t::DeserializeData(stack.data))
        if (record->GetType() == InventoryItemDurability::kType)
            return static_cast<const InventoryItemDurability&>(*record).durability;
    return ~uint64_t{0};
}

TEST_F(ShipDamage, HitsMakePartnersAndLowerTheHull) {
    struct Case {
        const char* what;
        double amount, critical;
        double wantHealth;
        bool wantPartners;
        uint64_t wantTally;
    };
    // Health is a fraction of the maximum: 100 points take 0.1 and a critical 0.2, while the tally
    // stays at 100.
    const Case cases[] = {
        {"a plain hit", 100, 0, 0.9, true, 100},
        {"a critical hit counts double on the hull, once in the tally", 100, 100, 0.8, true, 100},
        {"a hit of 0 makes no partners", 0, 100, 1.0, false, 0},
    };
    for (const Case& c : cases) {
        const auto raider = Npc(2, 10);
        const auto player = Player(1, 0);
        XOrShift_RNG_64 rng(42);
        Apply({Hit(player, c.amount, c.critical)}, raider, rng);
        EXPECT_DOUBLE_EQ(player->health, c.wantHealth) << c.what;
        EXPECT_EQ(player->combat.InCombat(), c.wantPartners) << c.what;
        EXPECT_EQ(raider->combat.InCombat(), c.wantPartners) << c.what;
        if (c.wantPartners) {
            EXPECT_EQ(player->combat.opponents.at(raider->GetId()).second, c.wantTally) << c.what;
        }
        EXPECT_EQ(player->combat.damageSequence, 1u) << c.what << ": one damage element";
        // A twin generator with the same seed yields the same next number if ApplyDamage drew
        // nothing. A hit of 0 must therefore use no roll even at a critical chance of 100, while a
        // real hit draws even at chance 0.
        XOrShift_RNG_64 untouched(42);
        EXPECT_EQ(rng.Next() == untouched.Next(), c.amount == 0) << c.what << ": no roll for a hit of 0";
    }
}

TEST_F(ShipDamage, AShipsHitOnItselfMakesNoPartner) {
    const auto player = Player(1, 0);
    XOrShift_RNG_64 rng(5);
    // Attacker and target are one ship, so its mutex is listed once.
    std::vector<MutexBase*> mutexes{&player->GetMutex()};
    MULTILOCK lock(mutexes);
    SpaceShip::ApplyDamage({Hit(player, 100)}, player, {}, lock, 95, 4, kTime, 0, rng);
    EXPECT_DOUBLE_EQ(player->health, 0.9);
    EXPECT_FALSE(player->combat.InCombat()) << "in combat with itself, it would hold itself alive";
}

TEST_F(ShipDamage, DestructionEndsEveryFightOfTheShip) {
    const auto raider = Npc(2, 10);
    const auto ally = Npc(2, 20);
    const auto player = Player(1, 0);
    // The ally neither attacks nor is hit, so its mutex isn't among those Apply locks, yet its
    // side of the partnership must be removed too.
    Fight(player, ally, 5);
    XOrShift_RNG_64 rng(7);
    // The second hit finds the ship destroyed and is skipped.
    Apply({Hit(player, 5000), Hit(player, 10)}, raider, rng);
    EXPECT_EQ(player->health, 0.0);
    EXPECT_EQ(player->combat.damageSequence, 1u);
    EXPECT_FALSE(player->combat.InCombat());
    EXPECT_FALSE(ally->combat.InCombat()) << "its partner left combat";
    EXPECT_FALSE(raider->combat.InCombat()) << "the attacker too";

    // Nothing touches a destroyed ship.
    Apply({Hit(player, 10)}, raider, rng);
    EXPECT_EQ(player->combat.damageSequence, 1u);
    EXPECT_FALSE(raider->combat.InCombat());
}

TEST_F(ShipDamage, HitsWearThePlayersModules) {
    auto* module = new ItemSpaceshipModule;
    module->id = 871;
    module->durability = 10; // 500 points when new
    const SharedPointer<const Item> weapon(module);
    struct Case {
        const char* what;
        bool npcVictim;
        double amount;
        bool buffOnly;
        uint64_t want;
    };
    const Case cases[] = {
        {"a hit costs one point", false, 10, false, 499},
        {"a buff-only hit wears too", false, 10, true, 499},
        {"a destroying hit costs a tenth", false, 5000, false, 450},
        {"NPC ships do not wear", true, 10, false, ~uint64_t{0}},
    };
    for (const Case& c : cases) {
        const auto raider = Npc(2, 10);
        const auto victim = c.npcVictim ? Npc(2, 0) : Player(1, 0);
        // The stack starts without a durability record, so the first wear counts down from the
        // full 500: 500 - 1 = 499, or 500 - 500/10 = 450 when the hit destroys the ship. The NPC's
        // stack still has no record afterwards.
        victim->modules["Weapon"] = {InventoryItem_t(871, {}, 0, 1, weapon)};
        auto hit = Hit(victim, c.amount);
        hit.applyToBuffOnly = c.buffOnly;
        XOrShift_RNG_64 rng(3);
        Apply({hit}, raider, rng);
        EXPECT_EQ(DurabilityOf(victim->modules["Weapon"][0]), c.want) << c.what;
        // A buff-only hit leaves the hull at 1.0 although it wears the module. The 5000 point hit
        // would take health below zero and is clamped to 0.
        EXPECT_EQ(victim->health, c.buffOnly ? 1.0 : std::max(0.0, 1.0 - c.amount / victim->GetMaxHealth())) << c.what;
    }
}

TEST_F(ShipDamage, ADestroyedNpcShipLeavesItsModulesInSpace) {
    struct Case {
        const char* what;
        uint64_t type;
        bool wantPile;
    };
    for (const Case& c : {Case{"modules that drop", 5, true}, Case{"no modules", 2, false}}) {
        const auto npc = Npc(c.type, 0);
        const auto player = Player(1, 10);
        // Pile ids come from a counter, so the first pile made after this point has id before + 1.
        // For the ship without modules that id must stay unused.
        const uint64_t before = DroppedItem_t::GetIDCounter();
        XOrShift_RNG_64 rng(11);
        Apply({Hit(npc, 100000)}, player, rng);
        // Destruction is asserted first, because a surviving ship would leave no pile either and
        // the second case would pass for the wrong reason.
        ASSERT_EQ(npc->health, 0.0) << c.what;
        const SharedPointer<DroppedItem_t> pile = DroppedItem_t::Find(before + 1);
        ASSERT_EQ(bool(pile), c.wantPile) << c.what;
        if (pile) {
            LOCK hold(pile->GetMutex());
            ASSERT_EQ(pile->stacks.size(), 1u) << "the weapon drops, the cargo never";
            EXPECT_EQ(pile->stacks[0].id, 871u);
        }
    }
}

} // namespace ship_damage_tests
