/*
 * Checks the upkeep of ships outside the tick: which names are accepted, renaming, restoring a
 * destroyed ship and unloading an idle NPC ship. Rename and RestoreDestroyed take the caller's
 * held lock and release it themselves, so the tests take a new lock for each call. What becomes
 * visible to others is counted in packets at the fixture's observer, which is emptied before the
 * calls being checked.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "core/Mutex.h"
#include "universe/SpaceShipCombatEvents.h"
#include "tests/universe/ShipSectorFixture.h"

namespace ship_upkeep_tests {

using ShipUpkeep = ship_sector_fixture::ShipSector;

// The limit counts bytes, not letters: 32 letters of two bytes make 64 and pass, 65 single-byte
// letters fail. An empty name is valid.
TEST_F(ShipUpkeep, NamesAreShortPrintableUtf8) {
    struct Case {
        const char* what;
        std::string name;
        bool valid;
    };
    const Case cases[] = {
        {"plain", "Dawn Runner", true},
        {"64 bytes of two-byte letters", [] {
             std::string s;
             for (int i = 0; i < 32; ++i)
                 s += "\xC3\xA9";
             return s;
         }(),
         true},
        {"65 bytes", std::string(65, 'a'), false},
        {"a line break", "Dawn\nRunner", false},
        {"DEL", "Dawn\x7F", false},
        {"a C1 control", "Dawn\xC2\x85", false},
        {"a right-to-left override", "Dawn\xE2\x80\xAE", false},
        {"a tag, outside the basic plane", "Dawn\xF3\xA0\x80\x81", false},
        {"a cut-off sequence", "Dawn\xC3", false},
        {"an overlong slash", "\xC0\xAF", false},
        {"a surrogate", "\xED\xA0\x80", false},
        {"empty", "", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SpaceShip::IsValidName(c.name), c.valid) << c.what;
}

TEST_F(ShipUpkeep, RenameChangesAndShowsOnlyValidNames) {
    const auto ship = Player(1, 0);
    ship->name = "Old";
    observer->ClearReceived();
    // The valid name goes first, so the refused one must leave "New" in place and add no second
    // packet.
    for (const auto& [name, valid] : {std::pair<std::string, bool>{"New", true}, {std::string(100, 'x'), false}}) {
        LOCK hold(ship->GetMutex());
        EXPECT_EQ(SpaceShip::Rename(ship, name, hold), valid);
        EXPECT_FALSE(hold.IsHeld()) << "the caller's lock is released either way";
    }
    EXPECT_EQ(ship->name, "New");
    EXPECT_EQ(observer->Received(0).size(), 1u) << "one ship packet for the accepted name";
}

// Restoring lifts the health from 0 to 0.01, not to full. At 0.5 nothing changes and nothing is
// sent, yet the lock is released all the same.
TEST_F(ShipUpkeep, OnlyADestroyedShipIsRestored) {
    for (const double health : {0.0, 0.5}) {
        const auto ship = Player(1, 0);
        ship->health = health;
        observer->ClearReceived();
        LOCK hold(ship->GetMutex());
        SpaceShip::RestoreDestroyed(ship, hold);
        EXPECT_FALSE(hold.IsHeld());
        EXPECT_EQ(ship->health, health == 0.0 ? 0.01 : health);
        EXPECT_EQ(observer->Received(0).size(), health == 0.0 ? 1u : 0u);
    }
}

TEST_F(ShipUpkeep, AnIdleNpcShipIsUnloadedUnlessSomethingUsesIt) {
    struct Case {
        const char* what;
        bool held;
        bool wantLoaded;
    };
    for (const Case& c : {Case{"nobody uses it", false, false}, Case{"a combat event holds it", true, true}}) {
        const SharedPointer<SpaceShip> npc =
            SpaceShip::CreateNpcSpaceShip(3, At(0).ToUniversePosition());
        // The ship is filed in the sector by hand, so the search further down can tell whether
        // unloading took it out again.
        Universe::AddSpaceShipToSector(kFreeSpaceKey, npc->position, npc, {});
        made.push_back(npc);
        const auto partner = Player(1, 10);
        // The ship is in combat in both rows, so the first row also shows that a fight alone does
        // not keep a ship loaded.
        Fight(npc, partner, 1);
        // A hit postponed by its delay, not filed on any scheduler: it holds both ships until it goes.
        std::unique_ptr<TickEventDelayedDamageSpaceShip> pending;
        if (c.held)
            pending = std::make_unique<TickEventDelayedDamageSpaceShip>(300, npc, partner, nullptr, 0, ShipHitList_t{});
        SpaceShip::UnloadIfUnused(npc);
        EXPECT_EQ(bool(SpaceShip::GetSpaceShip(npc->GetId(), false)), c.wantLoaded) << c.what;
        bool filed = false;
        for (const auto& [identity, ship] : Universe::GetNearbySpaceShips(kFreeSpaceKey, At(0), 0))
            filed = filed || identity == npc.get();
        EXPECT_EQ(filed, c.wantLoaded) << c.what;
        EXPECT_EQ(npc->combat.InCombat(), c.wantLoaded) << c.what << ": an unloaded ship lets its partners go";
        // Without an event this does nothing; with one, it must happen before the use count is
        // read.
        pending.reset();
        EXPECT_EQ(npc->UseCount(), 0u) << c.what << ": the event gave its use back";
        // In the held row the fight is still on, so the partner's side is ended by hand.
        partner->combat.opponents.clear();
    }
}

} // namespace ship_upkeep_tests
