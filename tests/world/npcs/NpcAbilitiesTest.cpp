// Which of an NPC's ability rules reach the top of its threat list, the areas its casts leave in
// the terrain, and the sequence its uses share with buffs.
#include <gtest/gtest.h>

#include "damage/DamageRules.h"
#include "rules/Ability.h"
#include "world/npcs/definitions/Species.h"
#include "tests/world/npcs/NpcTestSupport.h"
#include "world/characters/CharacterBuff.h"

namespace {

// Builds NPCs from small ability, AI and species tables, so that a case is just a pair of species
// id and AI id.
class NpcAbilities_f : public NpcWorld_f {
protected:
    void SetUp() override {
        NpcWorld_f::SetUp();
        // The AI and species rules refer to abilities by name, so the abilities are loaded before
        // the two files that use them.
        ASSERT_TRUE(data.LoadAbilities(R"(
            <ability ID="11" Name="Claw"><target Type="Hostile"/></ability>
            <ability ID="12" Name="Howl"><target Type="Self"/></ability>
            <ability ID="13" Name="Slam"><target Type="Self"/>
              <damage><damage Type="Surrounding" Attitude="Hostile" Radius="3"/></damage></ability>
            <ability ID="14" Name="Mend"><target Type="Friendly"/></ability>)"));
        data.Put("ai.xml", R"(<ai>
            <ai ID="80"><npcAbilities><ability Name="Claw"/></npcAbilities></ai>
            <ai ID="81"><npcAbilities><ability Name="Claw"><target SelectBy="Random"/></ability></npcAbilities></ai>
            <ai ID="82"><npcAbilities><ability Name="Mend"/><ability Name="Howl"/></npcAbilities></ai>
            <ai ID="83"><disableSpeciesAbilities/></ai>
            <ai ID="84"/>
            <ai ID="85"><npcAbilities><ability Name="Slam"/></npcAbilities></ai></ai>)");
        ASSERT_TRUE(AI_Base::Initialize(data.Folder()));
        data.Put("characters.xml", R"(<characters>
            <npc ID="3" Name="Wolf" FileName="wolf.3dmodexp"><npcAbilities><ability Name="Claw"/></npcAbilities></npc>
            <npc ID="5" Name="Toad" FileName="wolf.3dmodexp"/></characters>)");
        Species::ClearAll(); // the fixture's species come again, with ability rules
        ASSERT_TRUE(Species::Initialize(deferred, data.Folder(), biomes, planets));
    }
    // Builds the NPC directly and does not register it. The id comes from the AI alone: species 3
    // and species 5 with AI 84 both get 0x7054, so two such NPCs must not be put in one registry.
    SharedPointer<NPC_t> Make(uint64_t species, uint64_t ai) {
        NpcInit_t init;
        init.id = 0x7000 + ai;
        init.speciesId = species;
        init.aiId = ai;
        init.terrain = terrain;
        return SharedPointer<NPC_t>(new NPC_t(std::move(init)));
    }

    // Each scoped host is declared after the object it refers to. Members are destroyed in reverse
    // order, so the host goes before its object does.
    NpcSightRays sight;
    ScopedHost<DamageCharacterHost> sightHost{sight};
    DamageRules rules;
    ScopedHost<DamageRulesHost> rulesHost{rules};
};

// The cases work in pairs. Species 3 and 5 with AI 84 differ only in the species' rule, and AI 83
// against 84 on species 3 shows the switch that turns that rule off.
TEST_F(NpcAbilities_f, OnlyThreatRulesWithAnAbilityAimedAtAFoeReachTheThreatTarget) {
    struct Case {
        uint64_t species, ai;
        bool reaches;
        const char* why;
    } cases[] = {
        {5, 80, true, "the AI's rule aimed at a foe, picking by threat"},
        {5, 81, false, "the same ability picking at random"},
        {5, 82, false, "a friendly and a self-aimed ability without area"},
        {5, 85, false, "a self-aimed ability whose hostile area surrounds the caster"},
        {3, 84, true, "the species' rule"},
        {3, 83, false, "the species' rules switched off by the AI"},
        {5, 84, false, "no rules at all"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Make(c.species, c.ai)->HasTargetedAbility(), c.reaches) << c.why;
}

TEST_F(NpcAbilities_f, ASelfAimedCastLeavesItsAreasKeyedByEntryAndSequence) {
    SharedPointer<NPC_t> npc = Make(5, 84);
    npc->Position = {4, 5, 6};
    // With no cast and no channel there is nothing to leave in the terrain, so the effects found
    // below come from the state set next.
    EXPECT_TRUE(npc->CreateBuffTerrainEffects(SharedPointer<CharacterBase>(npc), TIME(100)).empty());

    npc->combat.CastAbility = AbilityLoader::GetAbility(13);
    // The cast and the channel use the same ability but different sequences, 3 and 5, so the
    // resulting ids tell which of them made an effect.
    npc->combat.CastSequence = 3;
    NpcChannel_t channel;
    channel.ability = AbilityLoader::GetAbility(13);
    channel.sequence = 5;
    npc->combat.Channels.push_back(channel);
    channel.damageIndex = 4; // beyond the ability's entries: nothing
    // The vector holds copies, so raising damageIndex after the first push leaves the channel
    // already in Channels at its own index.
    npc->combat.Channels2.push_back(channel);
    NpcChannel_t aimedAtFoe;
    aimedAtFoe.ability = AbilityLoader::GetAbility(11);
    npc->combat.Channels.push_back(aimedAtFoe);

    const auto effects = npc->CreateBuffTerrainEffects(SharedPointer<CharacterBase>(npc), TIME(100));
    // Four sources, two effects: the index beyond the entries and the ability aimed at a foe,
    // which has no damage entry, add nothing. The cast comes before the channel.
    ASSERT_EQ(effects.size(), 2u);
    // The sequence sits above the low nine bits: 3 gives 0x600 and 5 gives 0xA00. Bit 0x100 is set
    // for the channel's effect and not for the cast's.
    EXPECT_EQ(effects[0]->id, TerrainEffectAttack::kIdTag | (3u << 9));
    EXPECT_EQ(effects[1]->id, TerrainEffectAttack::kIdTag | (5u << 9) | 0x100);
    EXPECT_EQ(effects[0]->position, (VECTOR3<double>{4, 5, 6}));
}

// Building the buff must take exactly one number between the two direct draws. The test holds only
// while nothing else draws from the sequence meanwhile.
TEST_F(NpcAbilities_f, BuffsAndNpcUsesDrawFromOneSequence) {
    const uint64_t first = NextSequenceNumber();
    CharacterBuffWithEvent buff(SharedPointer<const Buff>(), SharedPointer<Entity>(), false);
    EXPECT_EQ(buff.instanceId, first + 1);
    EXPECT_EQ(NextSequenceNumber(), first + 2);
}

} // namespace
