// Ending combat between two characters and re-checking friendly combat partners: what each
// side keeps, which buffs go, who hears that it left combat.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "core/Mutex.h"
#include "tests/terrain/support/TestTerrains.h"
#include "tests/support/TempFolder.h"
#include "tests/world/characters/QuietHosts.h"
#include "tests/world/characters/TestCharacters.h"

namespace {

// The buffs here are built with a duration of 0 from this start, so whether one is gone at the end
// depends on the combat rules under test and not on time running out.
constexpr TIME kBuffStart = TIME::FromMilliseconds(5000000);

// Writes the relation on both sides. The map is keyed by the raw address and holds a weak pointer,
// so being a partner keeps nobody alive. `opponents` adds a threat of 1 each way on top of the
// partnership; without it the two are friendly partners.
void Relate(const SharedPointer<TestCharacter>& a, const SharedPointer<TestCharacter>& b, bool opponents) {
    a->combatPartners[b.get()] = WeakPointer<CharacterBase>(SharedPointer<CharacterBase>(b));
    b->combatPartners[a.get()] = WeakPointer<CharacterBase>(SharedPointer<CharacterBase>(a));
    if (opponents) {
        a->threat[b.get()].threat = 1;
        b->threat[a.get()].threat = 1;
    }
}

// Looks in one direction, from `a` to `b`, and an entry in either table is enough. A false answer
// therefore proves that both the threat and the partner entry are gone; callers ask the reverse
// direction separately.
bool Related(const TestCharacter& a, const TestCharacter& b) {
    return a.threat.contains(&b) || a.combatPartners.contains(&b);
}

SharedPointer<Buff> CombatBuff(uint64_t id, bool limitToCombat, bool persistsThroughDeath = false) {
    SharedPointer<Buff> definition = MakeDefinition(id);
    definition->limitToCombat = limitToCombat;
    definition->persistsThroughDeath = persistsThroughDeath;
    return definition;
}

// EndCombatWith runs with both characters' mutexes held. They are released on return, so HasBuff
// can take the carrier's mutex afterwards.
void End(const SharedPointer<TestCharacter>& a, const SharedPointer<TestCharacter>& b) {
    MULTILOCK both(a->GetMutex(), b->GetMutex());
    CharacterBase::EndCombatWith(SharedPointer<CharacterBase>(a), SharedPointer<CharacterBase>(b));
}

// Looks the buff up by causer key and id, so the test must ask with the key the buff was added
// under.
bool HasBuff(const SharedPointer<TestCharacter>& c, const BuffCauserKey_t& key, uint64_t id) {
    LOCK lock(c->GetMutex());
    return bool(Entity::GetBuff(SharedPointer<Entity>(c), key, id));
}

TEST(CombatState, EndingOneFightKeepsTheOthersAndItsBuffs) {
    auto npc = MakeCharacter(BUFFCAUSER_NPC, 1);
    auto player = MakeCharacter(BUFFCAUSER_PLAYER, 2);
    auto second = MakeCharacter(BUFFCAUSER_NPC, 3);
    // The player ends up in two fights while each NPC has one, so ending one of them takes an NPC
    // out of combat but leaves the player in it.
    Relate(npc, player, true);
    Relate(second, player, true);
    const BuffCauserKey_t npcKey{BUFFCAUSER_NPC, 1};
    const SharedPointer<Entity> carrier(player);
    {
        // The block ends the lock before End takes the same mutex again.
        LOCK lock(player->GetMutex());
        Entity::AddBuff(carrier, npcKey, MakeBuff(CombatBuff(10, true), carrier, 0, kBuffStart));  // cast by the NPC
        Entity::AddBuff(carrier, npcKey, MakeBuff(CombatBuff(11, false), carrier, 0, kBuffStart)); // not limited
        // The shared causer key names no single opponent, so this buff is tied to being in combat
        // at all rather than to one fight.
        Entity::AddBuff(carrier, kSharedBuffCauser, MakeBuff(CombatBuff(12, true), carrier, 0, kBuffStart));
    }
    // Each side gets one effect, to show that effects go when their owner's last fight ends, not
    // with the first fight that ends.
    npc->createdTerrainEffects[5].push_back(SharedPointer<TerrainEffect>(new TerrainEffect(77)));
    player->createdTerrainEffects[5].push_back(SharedPointer<TerrainEffect>(new TerrainEffect(78)));

    End(npc, player);
    EXPECT_FALSE(Related(*npc, *player));
    EXPECT_FALSE(Related(*player, *npc));
    EXPECT_TRUE(Related(*player, *second));
    EXPECT_FALSE(HasBuff(player, npcKey, 10)) << "limited to the combat with the NPC";
    EXPECT_TRUE(HasBuff(player, npcKey, 11));
    EXPECT_TRUE(HasBuff(player, kSharedBuffCauser, 12)) << "still in combat with the second NPC";
    EXPECT_EQ(npc->leftCombatReports, 1);
    EXPECT_EQ(player->leftCombatReports, 0);
    EXPECT_TRUE(npc->createdTerrainEffects.empty()) << "out of combat";
    EXPECT_EQ(player->createdTerrainEffects.size(), 1u);

    // This was the player's last relation, so what the first end spared now goes: buff 12, the
    // terrain effect and the silence of the report counter.
    End(second, player);
    EXPECT_FALSE(HasBuff(player, kSharedBuffCauser, 12)) << "out of combat altogether";
    EXPECT_EQ(player->leftCombatReports, 1);
    EXPECT_TRUE(player->createdTerrainEffects.empty());

    // A pair that never fought: nobody hears anything.
    End(npc, player);
    // Neither side holds an entry for the other at this point, so both counters stay at 1: a
    // report needs a real change from in combat to out of it.
    EXPECT_EQ(npc->leftCombatReports, 1);
    EXPECT_EQ(player->leftCombatReports, 1);
}

TEST(CombatState, ADeadSideLosesWhatDoesNotOutlastDeath) {
    auto npc = MakeCharacter(BUFFCAUSER_NPC, 1);
    auto player = MakeCharacter(BUFFCAUSER_PLAYER, 2);
    Relate(npc, player, true);
    // Set before End, because the death rule looks at the state of the side at the moment combat
    // ends.
    player->dead = true;
    const SharedPointer<Entity> carrier(player);
    {
        LOCK lock(player->GetMutex());
        // Neither buff is limited to combat, so that rule cannot take them. They differ just in
        // persistsThroughDeath, which decides that 20 goes and 21 stays.
        Entity::AddBuff(carrier, kSharedBuffCauser, MakeBuff(CombatBuff(20, false), carrier, 0, kBuffStart));
        Entity::AddBuff(carrier, kSharedBuffCauser, MakeBuff(CombatBuff(21, false, true), carrier, 0, kBuffStart));
    }
    End(npc, player);
    EXPECT_FALSE(HasBuff(player, kSharedBuffCauser, 20));
    EXPECT_TRUE(HasBuff(player, kSharedBuffCauser, 21));
}

// The follow-up tells the observers of a side which buffs the combat's end took.
TEST(CombatState, TheFollowUpReportsRemovedBuffsToObservers) {
    struct Observed final : QuietCharacterHosts {
        int sent = 0;
        void SendToPartyAndNearby(const SharedPointer<Entity>&, const SharedPointer<NetworkPacket>&, Lockable&) override {
            ++sent;
        }
    } hosts;
    // Replaces the player interface alone; calls through the other host interfaces still reach the
    // quiet hosts. Declared after `hosts`, so it is destroyed before the object it points to.
    ScopedHost<PlayerEntityHost> installed(hosts);
    auto player = MakeCharacter(BUFFCAUSER_PLAYER, 2);
    // Neither buff was ever on the player: the list passed in drives the report. One entry has a
    // definition and the other an empty pointer, and a single send is expected for the two
    // together.
    CharacterBase::FinishEndCombat(SharedPointer<CharacterBase>(player),
                                   {{{BUFFCAUSER_NPC, 1}, CombatBuff(10, true)}, {kSharedBuffCauser, {}}});
    EXPECT_EQ(hosts.sent, 1);
}

struct PartnerCheck : ::testing::Test {
    // Declared before the terrains, so the folder exists when they are built from its path and
    // outlives them.
    TempFolder folder{"tessaroth-combat-"};
    // Both wrap around their x axis every 1000 units, as planets do.
    SharedPointer<Terrain> terrain = MakeWrappingTestTerrain(folder.Path("a") + "/", {{1, 2, 3}, 4}, 1000.0);
    // Same shape and wrap as `terrain`, with its own folder and id, so a partner moved here
    // differs by terrain alone.
    SharedPointer<Terrain> elsewhere = MakeWrappingTestTerrain(folder.Path("b") + "/", {{1, 2, 3}, 5}, 1000.0);

    // Characters placed here share the terrain and the default instance id, so a pair starts out
    // meeting the conditions for staying partners.
    SharedPointer<TestCharacter> Placed(EBuffCauser kind, uint64_t id, const VECTOR3<double>& at) {
        auto c = MakeCharacter(kind, id);
        c->terrain = terrain;
        c->position = at;
        return c;
    }
    // Runs EndCombatWithAll for `character`; true when `partner` is still its partner.
    bool Kept(const SharedPointer<TestCharacter>& character, const SharedPointer<TestCharacter>& partner) {
        // The call receives the lock object itself, already holding the character's mutex. Both
        // directions are then checked, so a relation dropped by one side alone counts as not kept.
        LOCK held(character->GetMutex());
        CharacterBase::EndCombatWithAll(SharedPointer<CharacterBase>(character), held);
        return Related(*character, *partner) && Related(*partner, *character);
    }
};

TEST_F(PartnerCheck, FriendlyPartnersStayOnlyWithinReach) {
    struct Case {
        const char* name;
        std::function<void(TestCharacter& self, TestCharacter& partner)> change;
        bool kept;
    };
    // Moves the partner along x while self stays at the origin, so x is the distance before
    // wrapping. The inner lambda copies x because it outlives the call that made it.
    const auto at = [](double x) { return [x](TestCharacter&, TestCharacter& p) { p.position = {x, 0, 0}; }; };
    // The reach is 50 units inclusive, measured the short way round: x = 990 on a 1000 unit axis
    // is 1000 - 990 = 10 away. Comparisons with a NaN distance are false, so a pair stays only
    // when it is shown to be within reach, not merely when it is not shown to be beyond it.
    const std::vector<Case> cases{
        {"49 units", at(49), true},
        {"exactly 50 units", at(50), true},
        {"51 units", at(51), false},
        {"across the wrap, 10 units the short way", at(990), true},
        {"a distance that is not a number", at(std::nan("")), false},
        {"another terrain", [&](TestCharacter&, TestCharacter& p) { p.terrain = elsewhere; }, false},
        {"no terrain", [](TestCharacter&, TestCharacter& p) { p.terrain = {}; }, false},
        {"another instance", [](TestCharacter&, TestCharacter& p) { p.instanceId = 9; }, false},
        {"partner no valid target", [](TestCharacter&, TestCharacter& p) { p.validTarget = false; }, false},
        {"self no valid target", [](TestCharacter& s, TestCharacter&) { s.validTarget = false; }, false},
        {"partner out of the world", [](TestCharacter&, TestCharacter& p) { p.removed = true; }, false},
        {"now hostile",
         [](TestCharacter& s, TestCharacter& p) {
             // Two hunters are hostile to each other. Only the context changes; the entity type,
             // which picks the mutex, stays as built.
             s.context.kind = p.context.kind = kContextNpc;
             s.context.flags = p.context.flags = ContextFlags::npcHunter;
         },
         false},
        {"no interaction",
         [](TestCharacter& s, TestCharacter& p) {
             // The refusal of one side is enough to part the pair.
             s.context.kind = p.context.kind = kContextNpc;
             p.context.flags = ContextFlags::noInteraction;
         },
         false},
    };
    for (const Case& c : cases) {
        // A fresh pair for each case, 10 units apart and friendly, so that a lost relation can
        // come only from the change applied after Relate.
        auto self = Placed(BUFFCAUSER_PLAYER, 1, {0, 0, 0});
        auto partner = Placed(BUFFCAUSER_NPC, 2, {10, 0, 0});
        Relate(self, partner, false);
        c.change(*self, *partner);
        EXPECT_EQ(Kept(self, partner), c.kept) << c.name;
    }
}

TEST_F(PartnerCheck, OpponentsAndVanishedPartnersAreNotItsConcern) {
    auto self = Placed(BUFFCAUSER_PLAYER, 1, {0, 0, 0});
    // 500 units is the farthest apart two points can be on a 1000 unit wrap, far beyond the reach
    // of 50, yet the threat entries exempt the pair from the distance rule.
    auto opponent = Placed(BUFFCAUSER_NPC, 2, {500, 0, 0});
    Relate(self, opponent, true);
    EXPECT_TRUE(Kept(self, opponent)) << "opponents are re-checked by their own rules";

    {
        // The block drops the last strong reference, leaving self with an expired weak pointer
        // under a dangling key.
        auto gone = Placed(BUFFCAUSER_NPC, 3, {0, 0, 0});
        Relate(self, gone, false);
    }
    LOCK held(self->GetMutex());
    CharacterBase::EndCombatWithAll(SharedPointer<CharacterBase>(self), held);
    // The one entry left is the opponent. Since that fight goes on, forgetting the other partner
    // does not count as leaving combat.
    EXPECT_EQ(self->combatPartners.size(), 1u) << "the partner that no longer exists is forgotten";
    EXPECT_EQ(self->leftCombatReports, 0);
}

} // namespace
