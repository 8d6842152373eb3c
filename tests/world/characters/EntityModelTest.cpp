/*
 * Exercises the rules characters share: type and mutex selection, threat, attitudes, combat
 * partners and follower limits. Attitudes are worked out from two plain context values, so the
 * Player and Npc builders suffice there and no character need exist unless a personal table is
 * consulted. Faction comparison and the removal of NPCs go through NpcHost, which the tests
 * concerned replace for a scope. In an Attitude_t the first value runs from 0, friendly, to 2,
 * hostile, and the second tells whether interaction is allowed.
 */
#include <gtest/gtest.h>

#include "tests/world/characters/QuietHosts.h"
#include "tests/world/characters/TestCharacters.h"

namespace {

using namespace ContextFlags;

TEST(EntityModel, KindCodes) {
    TestSpaceObject planet(7);
    // TestSpaceObject overrides neither the type nor the mutex, so these are the answers of the
    // entity base.
    EXPECT_EQ(planet.GetEntityType(), BUFFCAUSER_OTHER);
    EXPECT_EQ(&planet.GetMutex(), &GetEntityProcessMutex());
    auto npc = MakeCharacter(BUFFCAUSER_NPC, 3);
    EXPECT_EQ(npc->GetEntityType(), BUFFCAUSER_NPC);
    EXPECT_EQ(npc->GetID(), 3u); // through the id pointer
}

TEST(EntityModel, StripeTablesShareByLowSevenBitsAndNeverAcrossTables) {
    // 133 is 128 + 5, so its low seven bits are 5 as well. Two NPCs can thus share one mutex, and
    // code that locks a pair must allow for that.
    EXPECT_EQ(&GetNpcStripeMutex(5), &GetNpcStripeMutex(133));
    EXPECT_NE(&GetNpcStripeMutex(5), &GetNpcStripeMutex(6));
    // The low seven bits of the 32-bit id: bit 32 and above play no part.
    EXPECT_EQ(&GetNpcStripeMutex(5), &GetNpcStripeMutex((uint64_t(1) << 32) | 5));
    EXPECT_EQ(&GetSpaceShipStripeMutex(5), &GetSpaceShipStripeMutex(133));
    // The same id in different tables gives different mutexes, so an NPC and a ship never contend
    // through equal ids.
    EXPECT_NE(&GetNpcStripeMutex(5), &GetSpaceShipStripeMutex(5));
    EXPECT_NE(&GetNpcStripeMutex(5), &GetEntityProcessMutex());
}

TEST(EntityModel, ThreatAndAttitudeWithoutOtherCharacter) {
    auto a = MakeCharacter(BUFFCAUSER_NPC, 1);
    auto b = MakeCharacter(BUFFCAUSER_NPC, 2);
    // Without an entry the threat reads as 0. A null target is met as friendly with interaction
    // allowed.
    EXPECT_EQ(a->GetThreat(*b), 0);
    a->threat[b.get()].threat = 250;
    EXPECT_EQ(a->GetThreat(*b), 250);
    EXPECT_EQ(a->GetAttitudeToward(nullptr), (Attitude_t{0, true}));
}

TEST(EntityModel, PurgeCombatPartnersDropsOnlyVanishedCharacters) {
    auto a = MakeCharacter(BUFFCAUSER_NPC, 1);
    auto alive = MakeCharacter(BUFFCAUSER_PLAYER, 2);
    {
        auto gone = MakeCharacter(BUFFCAUSER_PLAYER, 3);
        // Once the block ends this key is a dangling address, so the purge has to judge by the
        // weak pointer and must not follow the key.
        a->combatPartners[gone.get()] = WeakPointer<CharacterBase>(SharedPointer<CharacterBase>(gone));
    }
    a->combatPartners[alive.get()] = WeakPointer<CharacterBase>(SharedPointer<CharacterBase>(alive));
    a->PurgeCombatPartners();
    ASSERT_EQ(a->combatPartners.size(), 1u);
    EXPECT_EQ(a->combatPartners.begin()->first, alive.get());
}

CharacterContext_t Player(uint64_t faction, uint32_t flags) {
    CharacterContext_t c;
    c.kind = kContextPlayer;
    c.isPlayer = 1;
    c.factionId = faction;
    c.flags = flags;
    return c;
}

CharacterContext_t Npc(uint32_t flags, uint32_t defaultAttitude, uint64_t faction = 0) {
    CharacterContext_t c;
    c.kind = kContextNpc;
    c.flags = flags;
    c.defaultAttitude = defaultAttitude;
    c.factionId = faction;
    return c;
}

TEST(EntityModel, AttitudeRules) {
    constexpr uint32_t creative = 2 | protectedMode;
    constexpr uint32_t admin = 5 | protectedMode;
    constexpr uint32_t spectatorMode = 4 | protectedMode | spectator;
    struct Case {
        const char* what;
        CharacterContext_t a, b;
        Attitude_t want;
    };
    // A hostile NPC's 2 becomes 1 toward a player in protected mode, and spectating also forbids
    // interaction. Between NPCs, a hostile default alone leaves 0 until one side is a combatant.
    // When one NPC is attackable and the other is not, the other's default decides, here 2 over 0.
    const Case cases[] = {
        {"same faction, creative and adventure", Player(1, creative), Player(1, 0), {0, false}},
        {"same faction, same mode", Player(1, 0), Player(1, 0), {0, true}},
        {"different factions", Player(1, 0), Player(2, 0), {2, true}},
        {"hostile NPC toward an admin", Npc(2, 2), Player(0, admin), {1, true}},
        {"hostile NPC toward a spectator", Npc(2, 2), Player(0, spectatorMode), {1, false}},
        {"player toward a hostile NPC swaps the sides", Player(0, 0), Npc(2, 2), {2, true}},
        {"NPC without player interaction", Npc(noPlayerInteraction, 0), Player(0, 0), {0, false}},
        {"friendly NPCs", Npc(0, 0), Npc(0, 0), {0, true}},
        {"hostile and friendly NPCs", Npc(2, 2), Npc(0, 0), {0, true}},
        {"hostile and friendly NPCs, one a combatant", Npc(2 | npcCombatant, 2), Npc(0, 0), {2, true}},
        {"two hunters", Npc(npcHunter, 0), Npc(npcHunter, 0), {2, true}},
        {"hunter and combatant", Npc(npcHunter, 0), Npc(npcCombatant, 0), {2, true}},
        {"the untargetable NPC decides", Npc(attackable, 0), Npc(0, 2), {2, true}},
        {"the targetable one refuses interaction", Npc(attackable | noInteraction, 0), Npc(0, 2), {2, false}},
        {"NPCs of known factions", Npc(0, 2, 3), Npc(0, 2, 3), {0, true}},
        {"player toward another kind", Player(0, 0), CharacterContext_t{}, {0, true}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(GetAttitude(c.a, c.b), c.want) << c.what;
}

TEST(EntityModel, PersonalAttitudeTableLastEntryCounts) {
    auto player = MakeCharacter(BUFFCAUSER_PLAYER, 9);
    CharacterContext_t npc = Npc(0, 2);
    npc.personalAttitudes.Reset(new PersonalAttitudeTable_t);
    CharacterContext_t target = Player(0, 0);
    // The table is keyed by character address, so the target context must carry the pointer for
    // its entries to be found.
    target.character = player.get();
    npc.personalAttitudes->entries[player.get()] = {{2, 0, 1, 1}, {0, 1, 1, 0}};
    // The last entry gives friendly and says nothing of interaction: the flags allow it.
    EXPECT_EQ(npc.GetPersonalAttitude(target), (Attitude_t{0, true}));
    // The appended entry now wins over both earlier ones: hostile, and this time with interaction
    // expressly refused.
    npc.personalAttitudes->entries[player.get()].push_back({2, 0, 0, 1});
    EXPECT_EQ(npc.GetPersonalAttitude(target), (Attitude_t{2, false}));
}

TEST(EntityModel, FactionCompareUsesTheFactionTable) {
    struct Factions final : QuietCharacterHosts {
        bool FindFaction(uint64_t id, uint64_t& comparable) override {
            if (id == 99)
                return false;
            comparable = id / 10; // factions 10 and 11 compare equal
            return true;
        }
    } factions;
    ScopedHost<NpcHost> installFactions(factions);
    // 10 and 11 both map to 1 and are friendly, while 20 maps to 2 and is hostile, for a player as
    // for an NPC. Id 99 is not found, and a failed lookup falls back to friendly.
    EXPECT_EQ(GetAttitude(Npc(0, 0, 10), Npc(0, 0, 11)).attitude, 0u);
    EXPECT_EQ(GetAttitude(Npc(0, 0, 10), Npc(0, 0, 20)).attitude, 2u);
    EXPECT_EQ(GetAttitude(Npc(0, 0, 10), Player(20, 0)).attitude, 2u);
    EXPECT_EQ(GetAttitude(Npc(0, 0, 10), Npc(0, 0, 99)).attitude, 0u); // unknown faction
}

TEST(EntityModel, FollowerLimitsEvictTheLowestIdsFromEverySet) {
    auto owner = SharedPointer<TestCharacter>(new TestCharacter(BUFFCAUSER_PLAYER, 1));
    owner->attributes = {{"Pets", 2}, {"Summons", 5}};
    // Three pets against a limit of 2 means one eviction, and the lowest id goes, whatever the
    // order of insertion. Summons are within their limit of 5, but 10 is listed there too and must
    // vanish from both sets.
    owner->followers["Pets"] = {30, 10, 20};
    owner->followers["Summons"] = {10, 40};
    // Static because a member function of a local class cannot use the enclosing function's
    // automatic variables; cleared since it survives a repeated run.
    static std::vector<uint64_t> removed;
    removed.clear();
    struct RecordingRemovals final : QuietCharacterHosts {
        void RemoveNpcFromWorld(uint64_t id) override { removed.push_back(id); }
    } npcs;
    {
        ScopedHost<NpcHost> installNpcs(npcs);
        Character_t::EnforceFollowerLimits(SharedPointer<Character_t>(owner));
    }
    // Reported once, although two sets held the id.
    EXPECT_EQ(removed, std::vector<uint64_t>{10});
    EXPECT_EQ(owner->followers["Pets"], (std::set<uint64_t>{20, 30}));
    EXPECT_EQ(owner->followers["Summons"], (std::set<uint64_t>{40}));
    // The result tells whether a set still held the id: 10 went with the eviction, 40 is there to
    // erase.
    EXPECT_FALSE(owner->EraseIdFromIdSets(10));
    EXPECT_TRUE(owner->EraseIdFromIdSets(40));
}

} // namespace
