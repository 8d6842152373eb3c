// A player's combat relations are re-checked and end when a fight is no longer plausible:
// distance, terrain, instance, attitude and, for NPCs, a shared phase.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "net/packets/CharacterInfoPackets.h"
#include "tests/terrain/support/TestTerrains.h"
#include "tests/support/TempFolder.h"
#include "tests/world/characters/TestCharacters.h"
#include "tests/world/players/SentPackets.h"
#include "tests/world/players/PlayerInWorld.h"
#include "game/combat/CharacterCombat.h"
#include "world/players/Player.h"

namespace {

using InventoryTest::TakeSent;

// The player stands at the origin with full health and sees phase 4. Opponents are built to pass
// each check of UpdateCombatState, so a test changes one thing and can put the outcome down to it.
struct CombatStateUpdate : ::testing::Test {
    TempFolder folder{"tessaroth-combat-state-"};
    SharedPointer<Terrain> terrain = TestGround(folder.Path("t") + "/").Handle();
    SharedPointer<Player_t> player = PlayerInWorld(7, {.maxHealth = 100, .health = 100});

    CombatStateUpdate() {
        LOCK lock(player->GetMutex());
        player->positionRecord->terrain = terrain;
        player->positionRecord->position = {0, 0, 0};
        player->questState->phases = {4};
    }
    ~CombatStateUpdate() override { TakeSent(*player); }

    // A hostile NPC 10 units away on the player's terrain, fighting the player.
    SharedPointer<TestCharacter> Opponent(uint64_t id, EBuffCauser kind = BUFFCAUSER_NPC) {
        auto other = MakeCharacter(kind, id);
        other->terrain = terrain;
        other->position = {10, 0, 0};
        other->context.kind = kContextNpc;
        other->context.defaultAttitude = ATTITUDE_HOSTILE;
        other->phases = {4};
        LOCK lock(player->GetMutex());
        // A fight is entered on both sides, keyed by the other character's address and not by its
        // id, so two opponents with the same id get separate entries. The pointers are weak: an
        // entry alone does not keep an opponent alive.
        player->combatPartners[other.get()] = WeakPointer<CharacterBase>(SharedPointer<CharacterBase>(other));
        other->combatPartners[player.get()] = WeakPointer<CharacterBase>(SharedPointer<CharacterBase>(player));
        other->threat[player.get()].threat = 1;
        return other;
    }
    // Both sides must still hold the relation. One that ended on a single side counts as no longer
    // fighting.
    bool Fighting(const TestCharacter& other) {
        LOCK lock(player->GetMutex());
        return player->combatPartners.contains(&other) && other.combatPartners.contains(player.get());
    }
    // Counts the leave-combat events over all queues and empties them on the way, so a second call
    // starts from zero.
    size_t LeftCombatEvents() {
        size_t n = 0;
        for (const auto& queue : TakeSent(*player))
            for (const NetworkPacketEventSend* event : SentOf<NetworkPacketEventSend>(queue))
                n += event->eventId == NetworkPacketEventSend::kLeaveCombat;
        return n;
    }
};

TEST_F(CombatStateUpdate, OpponentsStayWhileTheFightIsPlausible) {
    struct Case {
        const char* name;
        std::function<void(TestCharacter&)> change;
        bool kept;
    };
    // The player is at the origin, so x is the distance between the two. The limit includes its
    // end: 50 units still hold the fight, 51 end it.
    const auto at = [](double x) { return [x](TestCharacter& o) { o.position = {x, 0, 0}; }; };
    const std::vector<Case> cases{
        {"49 units", at(49), true},
        {"exactly 50 units", at(50), true},
        {"51 units", at(51), false},
        {"another terrain instance close by", [](TestCharacter& o) { o.instanceId = 3; }, false},
        {"no terrain", [](TestCharacter& o) { o.terrain = {}; }, false},
        {"out of the world", [](TestCharacter& o) { o.removed = true; }, false},
        {"no valid target", [](TestCharacter& o) { o.validTarget = false; }, false},
        {"neutral", [](TestCharacter& o) { o.context.defaultAttitude = ATTITUDE_NEUTRAL; }, true},
        {"became friendly", [](TestCharacter& o) { o.context.defaultAttitude = ATTITUDE_FRIENDLY; }, false},
        {"no interaction", [](TestCharacter& o) { o.context.flags = ContextFlags::noInteraction; }, false},
        {"an NPC in a phase the player does not see", [](TestCharacter& o) { o.phases = {5}; }, false},
        {"an NPC in no phase", [](TestCharacter& o) { o.phases = {}; }, false},
    };
    uint64_t id = 100;
    for (const Case& c : cases) {
        auto other = Opponent(++id);
        c.change(*other);
        Player_t::UpdateCombatState(player);
        EXPECT_EQ(Fighting(*other), c.kept) << c.name;
        // The opponent is the player's one relation in each round, so losing it also ends his
        // combat and sends one event.
        EXPECT_EQ(LeftCombatEvents(), c.kept ? 0u : 1u) << c.name;
        LOCK lock(player->GetMutex());
        // A kept opponent would otherwise stay in the player's list for the next round. After the
        // 49 unit case, for example, the player would still be in combat when the 51 unit opponent
        // is dropped, and the expected event would not come.
        player->combatPartners.clear();
        player->threat.clear();
    }
}

// An NPC's aggro holds the player only in the two threat lists, each entry holding the other side.
TEST_F(CombatStateUpdate, AnOpponentHeldOnlyByThreatEntriesIsCheckedToo) {
    // One distance on either side of the limit: at 10 units both threat entries stay, at 51 both
    // must go.
    for (const double x : {10.0, 51.0}) {
        auto npc = MakeCharacter(BUFFCAUSER_NPC, 300);
        npc->terrain = terrain;
        npc->position = {x, 0, 0};
        npc->context.kind = kContextNpc;
        npc->context.defaultAttitude = ATTITUDE_HOSTILE;
        npc->phases = {4};
        {
            // EnterCombatWith writes to both characters, so both locks are taken together. The
            // block ends before UpdateCombatState is called, as in the other tests here.
            MULTILOCK both(player->GetMutex(), npc->GetMutex());
            CharacterCombat().EnterCombatWith(SharedPointer<CharacterBase>(npc), SharedPointer<CharacterBase>(player));
            // Makes sure of the starting point: with a partner entry present the test would no
            // longer show that threat entries are checked by themselves.
            ASSERT_TRUE(player->threat.contains(npc.get()));
            ASSERT_FALSE(player->combatPartners.contains(npc.get()));
        }
        Player_t::UpdateCombatState(player);
        MULTILOCK both(player->GetMutex(), npc->GetMutex());
        const bool kept = x < 50;
        EXPECT_EQ(player->threat.contains(npc.get()), kept) << x;
        EXPECT_EQ(npc->threat.contains(player.get()), kept) << x;
        player->threat.clear();
        npc->threat.clear();
    }
}

// Players and NPCs number their ids apart, so an NPC and a player may share one.
TEST_F(CombatStateUpdate, OpponentsOfOneIdAreEachChecked) {
    auto npc = Opponent(500), other = Opponent(500, BUFFCAUSER_PLAYER);
    // Both are out of reach at 80 units. A check that told opponents apart by id alone would
    // handle one of them and leave the other fighting.
    npc->position = other->position = {80, 0, 0};
    Player_t::UpdateCombatState(player);
    EXPECT_FALSE(Fighting(*npc));
    EXPECT_FALSE(Fighting(*other));
    // Two fights end in a single pass, yet there is one event, because it marks the end of combat
    // and not of each relation.
    EXPECT_EQ(LeftCombatEvents(), 1u);
}

TEST_F(CombatStateUpdate, PlayersAndVehiclesNeedNoSharedPhase) {
    auto other = Opponent(200, BUFFCAUSER_PLAYER); // character type 1
    // The player sees just phase 4, and an NPC in phase 9 would be dropped. The context kind is
    // still the NPC one that Opponent sets, so the exemption follows from the kind given to
    // MakeCharacter.
    other->phases = {9};
    Player_t::UpdateCombatState(player);
    EXPECT_TRUE(Fighting(*other));
}

TEST_F(CombatStateUpdate, ADeadPlayerLeavesEveryFightAndItsFriendsToo) {
    auto near = Opponent(300);
    auto far = Opponent(301);
    far->position = {80, 0, 0};
    // Attitude alone does not end this relation: the partner is a player, whereas an NPC that
    // turns friendly is dropped in the case table above.
    auto friendNearby = MakeCharacter(BUFFCAUSER_PLAYER, 302);
    friendNearby->terrain = terrain;
    friendNearby->position = {5, 0, 0};
    friendNearby->context.kind = kContextPlayer;
    friendNearby->context.isPlayer = 1;
    {
        LOCK lock(player->GetMutex());
        player->combatPartners[friendNearby.get()] = WeakPointer<CharacterBase>(SharedPointer<CharacterBase>(friendNearby));
        friendNearby->combatPartners[player.get()] = WeakPointer<CharacterBase>(SharedPointer<CharacterBase>(player));
    }
    Player_t::UpdateCombatState(player);
    EXPECT_TRUE(Fighting(*near));
    EXPECT_FALSE(Fighting(*far));
    EXPECT_TRUE(Fighting(*friendNearby)) << "a friendly partner within reach";
    // One fight ended at 80 units, but two relations remain, so the player is still in combat and
    // no event is due.
    EXPECT_EQ(LeftCombatEvents(), 0u);

    {
        LOCK lock(player->GetMutex());
        // Distance, terrain and phases stay as they were, so health 0 alone must end the two
        // remaining relations.
        player->vitals->health = 0;
    }
    Player_t::UpdateCombatState(player);
    EXPECT_FALSE(Fighting(*near));
    EXPECT_FALSE(Fighting(*friendNearby));
    EXPECT_EQ(LeftCombatEvents(), 1u) << "one event when the last relation ends";
    LOCK lock(player->GetMutex());
    EXPECT_FALSE(player->IsInCombat());
}

} // namespace
