// Characters entering combat with each other: threat entries and partners on both sides, what
// the players among them hear, and threat entries made or replaced by the NPC rules.
#include <vector>

#include "tests/game/combat/CombatFixture.h"

namespace {

using CombatState_f = Combat_f;

void Enter(const SharedPointer<TestCharacter>& a, const SharedPointer<TestCharacter>& b, DamageResolution& r) {
    MULTILOCK both(a->GetMutex(), b->GetMutex());
    r.EnterCombatWith(SharedPointer<CharacterBase>(a), SharedPointer<CharacterBase>(b));
}

TEST_F(CombatState_f, APlayerAndAHostileNpcBecomeOpponentsAndThePlayerHearsItOnce) {
    for (int round = 0; round < 2; ++round) {
        Enter(npc, player, resolution); // the NPC attacks first, then the player strikes back
        Enter(player, npc, resolution);
    }
    EXPECT_TRUE(player->threat.contains(npc.get()));
    EXPECT_TRUE(npc->threat.contains(player.get()));
    EXPECT_FALSE(player->combatPartners.contains(npc.get())) << "opponents are no partners";
    // Event 23 with the NPC once, no 700 for a player and an NPC; on queue 0.
    EXPECT_EQ(characters.EventsTo(player.get()), std::vector<uint32_t>{23});
    ASSERT_EQ(characters.sent.size(), 1u);
    EXPECT_EQ(characters.sent[0].queue, 0);
    EXPECT_TRUE(characters.EventsTo(npc.get()).empty());
}

TEST_F(CombatState_f, PlayersOfTwoFactionsHear700AndFriendsBecomePartners) {
    auto rival = MakeCharacter(BUFFCAUSER_PLAYER, 7);
    rival->context = Context(kContextPlayer, 2, rival.get());
    auto friendOf = MakeCharacter(BUFFCAUSER_PLAYER, 8);
    friendOf->context = Context(kContextPlayer, 1, friendOf.get());
    Enter(player, rival, resolution);
    Enter(rival, player, resolution);
    EXPECT_EQ(characters.EventsTo(player.get()), std::vector<uint32_t>{700});
    EXPECT_EQ(characters.EventsTo(rival.get()), std::vector<uint32_t>{700});

    characters.sent.clear();
    Enter(friendOf, player, resolution);
    EXPECT_TRUE(player->combatPartners.contains(friendOf.get()));
    EXPECT_TRUE(friendOf->combatPartners.contains(player.get()));
    EXPECT_FALSE(player->threat.contains(friendOf.get()));
    // A new partner tells a player of combat by its threat map: the player, with one opponent,
    // hears 700 with it; the friend, with none, does not.
    EXPECT_EQ(characters.EventsTo(player.get()), std::vector<uint32_t>{700});
    EXPECT_TRUE(characters.EventsTo(friendOf.get()).empty());
    for (const auto& c : {rival, friendOf}) {
        c->threat.clear();
        c->combatPartners.clear();
    }
}

TEST_F(CombatState_f, ThreatEntriesInsertedAndReplaced) {
    auto [entry, inserted] = CharacterBase::InsertThreatEntry(*npc, player);
    EXPECT_TRUE(inserted);
    entry->second.threat = 40;
    EXPECT_FALSE(CharacterBase::InsertThreatEntry(*npc, player).second) << "an entry is never overwritten";
    EXPECT_EQ(npc->GetThreat(*player), 40);
    EXPECT_TRUE(characters.sent.empty()) << "no events";

    // Replacing the table drops the combat-only buffs of an opponent no longer in it.
    SharedPointer<Buff> hex = MakeDefinition(960);
    hex->limitToCombat = true;
    hex->distinctCausers = true;
    auto other = MakeCharacter(BUFFCAUSER_PLAYER, 9);
    LOCK lock(npc->GetMutex());
    const SharedPointer<Entity> self(npc);
    Entity::AddBuffFromCaster(self, SharedPointer<Entity>(player),
                              MakeBuff(hex, self, 100000, kNow, 1, SharedPointer<Entity>(player)));
    CharacterBase::ThreatMap next;
    next[other.get()] = CharacterBase::ThreatEntry_t{5, other};
    CharacterBase::ReplaceThreat(npc, std::move(next));
    EXPECT_FALSE(Entity::FindBuff(self, SharedPointer<Entity>(player), hex));
    EXPECT_EQ(npc->GetThreat(*other), 5);
    EXPECT_FALSE(npc->threat.contains(player.get()));
}

} // namespace
