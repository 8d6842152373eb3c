/*
 * Loads talents from XML text through RulesData_f, then checks the parsed fields, the linking of
 * ability names to ids, and what an event does when it is handled. Buffs are loaded before talents
 * because a talent's buff entries point at buff definitions, while abilities may come later since
 * Talent::LinkAbilities resolves them in a step of its own. The event tests follow the random
 * state draw by draw, so the number of draws is part of what they fix.
 */
#include <gtest/gtest.h>

#include "tests/rules/RulesTestSupport.h"

namespace {

// Ids 10 and 11 are the buffs that exist; the loader test also names 99 to see an unknown id
// dropped.
constexpr const char* kTalentBuffs = R"(
    <buff ID="10" Name="Focus" Type="Default"/>
    <buff ID="11" Name="Fury" Type="Stackable" MaxStacks="9"/>)";

TEST(TalentLoader, ElementsToFields) {
    RulesData_f data;
    ASSERT_TRUE(data.LoadBuffs(kTalentBuffs));
    ASSERT_TRUE(data.LoadTalents(R"(
        <talent ID="0x10" Name="Edge">
          <rank><value Name="Crit">5</value><value Name="Crit">9</value><value>3</value>
                <followerLimit Name="Wolf" Count="2"/></rank>
          <rank Number="257"><value Name="Haste">1</value></rank>
          <rank Number="2"><value Name="Crit">7.5</value><value Name="Empty"/></rank>
          <event Name="A" Name="B" ModifierName="Crit" ModifierIsPercent="y" Lua="Blades::OnHit">
            <name>C</name>
            <buff ID="10" Probability="0.25" Stacks="3"><requiresBuff ID="11" Stacks="2" RemoveStacks="1"/></buff>
            <buff ID="99"/>
          </event>
          <event Name="A" ModifierName="Other"/>
          <event ModifierName="Lost"/>
          <enableAbilityDamage Ability="Slash" DamageIndex="2"/>
          <enableAbilityDamage Ability="Slash"/>
          <dependsOn Name="Root" Name="Trunk"/>
          <conflictsWith Name="Shield"/>
        </talent>
        <talent ID="17" MinTalentPoints="5" NumRanks="3"/>
        <talent Name="No id"/>
        <talent ID="16" Name="Second"/>)"));
    // "0x10" is read as hexadecimal, so this talent and the later one with ID="16" compete for the
    // same id.
    SharedPointer<const Talent> edge = Talent::GetTalent(16);
    ASSERT_TRUE(edge);
    EXPECT_EQ(Talent::GetTalentByName("Edge"), edge);
    // The count comes from the NumRanks attribute, 1 when it is missing, and not from the rank
    // elements, which here reach rank 2.
    EXPECT_EQ(edge->numRanks, 1u);
    EXPECT_EQ(edge->minTalentPoints, 0u);
    // Rank 1 from the missing "Number" and from 257; the first value of a name counts.
    EXPECT_EQ(edge->rankValues.at(1), (std::map<std::string, float>{{"Crit", 5.0f}, {"Haste", 1.0f}}));
    // A value element without text counts as 0 and keeps its name.
    EXPECT_EQ(edge->rankValues.at(2), (std::map<std::string, float>{{"Crit", 7.5f}, {"Empty", 0.0f}}));
    EXPECT_EQ(edge->rankFollowerLimits.at(1), (std::map<std::string, uint64_t>{{"Wolf", 2}}));
    // Rank 2 has no followerLimit, yet it needs an empty entry: at() throws for a rank that is
    // absent.
    EXPECT_TRUE(edge->rankFollowerLimits.at(2).empty());
    // Both Name attributes and the name child make an event of the same content. The second "A"
    // does not replace the first, and the event without a name is left out.
    ASSERT_EQ(edge->events.size(), 3u);
    for (const char* name : {"A", "B", "C"}) {
        const Talent::Event_t& event = edge->events.at(name);
        EXPECT_EQ(event.modifierName, "Crit") << name;
        // The attribute text is "y", which must read as true.
        EXPECT_EQ(event.modifierIsPercent, 1) << name;
        EXPECT_EQ(event.script, "Blades::OnHit") << name;
        // Buff 99 has no definition, so its entry is dropped and the one for buff 10 stays.
        ASSERT_EQ(event.buffs.size(), 1u) << name;
        EXPECT_EQ(event.buffs[0].definition, Buff::GetBuff(10));
        EXPECT_EQ(event.buffs[0].probability, 0.25);
        EXPECT_EQ(event.buffs[0].stacks, 3u);
        ASSERT_EQ(event.buffs[0].requirements.size(), 1u);
        EXPECT_EQ(event.buffs[0].requirements[0].consumeStacks, 1u);
    }
    // A missing DamageIndex means 0, and the indexes keep document order, giving 2 then 0.
    EXPECT_EQ(edge->abilityDamageByName.at("Slash"), (std::vector<uint16_t>{2, 0}));
    // Repeated Name attributes on one element all count.
    EXPECT_EQ(edge->dependsOn, (std::unordered_set<std::string>{"Root", "Trunk"}));
    EXPECT_EQ(edge->conflictsWith, (std::unordered_set<std::string>{"Shield"}));

    SharedPointer<const Talent> tier = Talent::GetTalent(17);
    ASSERT_TRUE(tier);
    EXPECT_EQ(tier->numRanks, 3u);
    EXPECT_EQ(tier->minTalentPoints, 5u);
    EXPECT_EQ(Talent::GetTalentByName(""), tier); // an empty name is a name
    // The first id wins; the second talent is still found by its own name.
    EXPECT_EQ(Talent::GetTalentByName("Second")->id, 16u);
    // Both talents carry id 16 but remain separate objects.
    EXPECT_NE(Talent::GetTalentByName("Second"), edge);
    EXPECT_FALSE(Talent::GetTalentByName("No id"));
}

TEST(TalentLoader, LinkingResolvesAbilityNamesAndReportsTheRest) {
    RulesData_f data;
    ASSERT_TRUE(data.LoadBuffs(""));
    ASSERT_TRUE(data.LoadTalents(R"(
        <talent ID="1" Name="Edge">
          <enableAbilityDamage Ability="Slash" DamageIndex="1"/>
          <enableAbilityDamage Ability="Gone"/>
          <event Name="Ability:Slash:Damage[0]:MinAmount"/>
          <event Name="Ability:"/>
          <event Name="Ability:Gone:GetCastTime"/>
          <event Name="Character.Hit"/>
        </talent>)"));
    // Loaded after the talents on purpose: until now the talent knows "Slash" by name alone, and
    // linking needs the ability's id 7.
    ASSERT_TRUE(data.LoadAbilities(R"(<ability ID="7" Name="Slash"/>)"));
    LogWatch log(LOGFILE_INITIALIZATION);
    Talent::LinkAbilities();
    // The damage entry is reported first, then the events. "Ability:" has no name to look up,
    // "Slash" resolves silently, and "Character.Hit" lacks the prefix, so it is not checked at
    // all.
    EXPECT_EQ(log.Lines(),
              "[WARNING]: Talent \"Edge\": Ability \"Gone\" not found.\n"
              "[WARNING]: Talent \"Edge\", Event \"Ability:\": Cannot parse ability name.\n"
              "[WARNING]: Talent \"Edge\", Event \"Ability:Gone:GetCastTime\": Ability \"Gone\" not found.\n");
    SharedPointer<const Talent> edge = Talent::GetTalent(1);
    EXPECT_EQ(edge->enabledAbilityDamage, (std::map<uint64_t, std::vector<uint16_t>>{{7, {1}}}));
    // Linking empties the table of names, including the entry for "Gone" that found no ability.
    EXPECT_TRUE(edge->abilityDamageByName.empty());
    // Events with an unresolved ability are reported but kept.
    EXPECT_EQ(edge->events.size(), 4u);
}

// Answers every requirement with `hold` and asks one removal for each entry that names one.
struct EventRecorder final : TalentEventContext {
    void CallScript(const std::string& script, uint64_t defaultPluginId, uint64_t seed) override {
        calls.push_back(script + " " + std::to_string(defaultPluginId) + " " + std::to_string(seed));
    }
    // Removals are filled in even when the answer is no, so the caller has to discard them itself.
    bool RequirementsHold(const Buff::Trigger_t& entry, Removals_t& removals) override {
        for (const BuffRequirement_t& requirement : entry.requirements)
            removals[{0, ~uint64_t(0), requirement.buffId}] += requirement.consumeStacks;
        return hold;
    }
    bool hold = true;
    std::vector<std::string> calls;
};

// The test's own copy of one step of the random generator, a 64-bit xorshift, used to predict the
// state after a known number of draws. Zero maps to zero, so a useful seed is nonzero.
uint64_t Step(uint64_t x) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    return x;
}

TEST(TalentEvents, OneDrawPerBuffEntryAndTheModifierOfTheExactRank) {
    RulesData_f data;
    ASSERT_TRUE(data.LoadBuffs(kTalentBuffs));
    // The upper half of the id, 5, is the plugin that the script call below must receive.
    ASSERT_TRUE(data.LoadTalents(R"(
        <talent ID="0x500000001" Name="Edge">
          <rank Number="1"><value Name="Crit">5</value></rank>
          <event Name="Hit" ModifierName="Crit" ModifierIsPercent="1">
            <buff ID="10" Probability="0.25"/>
            <buff ID="10" Probability="1"><requiresBuff ID="11" RemoveStacks="2"/></buff>
            <buff ID="11" Probability="0"/>
          </event>
          <event Name="Scripted" Lua="OnScripted"/>
          <event Name="Quiet"/>
        </talent>)"));
    SharedPointer<const Talent> edge = Talent::GetTalent(0x500000001);
    ASSERT_TRUE(edge);
    EXPECT_EQ(Talent::GetEventModifier(edge, "Hit", 1), std::make_pair(true, 5.0f));
    // Rank 2 has no values of its own and does not fall back to those of rank 1.
    EXPECT_EQ(Talent::GetEventModifier(edge, "Hit", 2), std::make_pair(false, 0.0f));
    EXPECT_EQ(Talent::GetEventModifier(edge, "Hit", 0), std::make_pair(false, 0.0f));
    EXPECT_EQ(Talent::GetEventModifier(edge, "Miss", 1), std::make_pair(false, 0.0f));

    // A seed whose first draw is above 0.25: the first entry does not fire.
    uint64_t seed = 0x9E3779B97F4A7C15ull;
    // Multiplying by 2^-64 scales the 64-bit draw to the range 0 to 1, the scale of Probability.
    while (double(Step(seed)) * 0x1p-64 <= 0.25)
        ++seed;
    EventRecorder recorder;
    uint64_t state = seed;
    std::vector<ModifyValueTalentBuffDesc_t> out;
    EXPECT_EQ(Talent::HandleEvent(edge, "Hit", 1, &recorder, state, out), std::make_pair(true, 5.0f));
    // Three buff entries cost three draws; the ones with probability 1 and 0 draw too, so the
    // random sequence does not depend on the probabilities.
    EXPECT_EQ(state, Step(Step(Step(seed))));
    // The second entry alone fires. It adds buff 10 with count 0, followed by the removal of 2
    // stacks of buff 11 that its requirement asked for.
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].buff, Buff::GetBuff(10));
    EXPECT_EQ(out[0].count, 0u);
    EXPECT_EQ(out[1].buff, Buff::GetBuff(11));
    EXPECT_EQ(out[1].count, 2u);

    // Requirements that do not hold fire nothing, yet still cost their draws.
    recorder.hold = false;
    out.clear();
    state = seed;
    Talent::HandleEvent(edge, "Hit", 1, &recorder, state, out);
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(state, Step(Step(Step(seed))));

    state = seed;
    EXPECT_EQ(Talent::HandleEvent(edge, "Scripted", 1, &recorder, state, out), std::make_pair(false, 0.0f));
    // The script costs one draw, and the drawn state is also the seed handed to it.
    EXPECT_EQ(state, Step(seed));
    EXPECT_EQ(recorder.calls, (std::vector<std::string>{"OnScripted " + std::to_string(0x500000000ull) + " " +
                                                        std::to_string(Step(seed))}));
    state = seed;
    Talent::HandleEvent(edge, "Quiet", 1, &recorder, state, out);
    Talent::HandleEvent(edge, "Hit", 0, &recorder, state, out);
    Talent::HandleEvent(edge, "Hit", 1, nullptr, state, out);
    // None of the three calls may draw: "Quiet" has neither script nor buffs, rank 0 is not
    // learned, and without a context nothing can be carried out.
    EXPECT_EQ(state, seed);
}

TEST(TalentLoader, MissingFileIsAnError) {
    RulesData_f data;
    LogWatch log(LOGFILE_STARTUP);
    // Nothing was written to the folder, so there is no talents.xml to open.
    EXPECT_FALSE(Talent::Initialize(data.Folder()));
    EXPECT_EQ(log.Lines(), "[ERROR]: Could not load talents. The file data/talents.xml may be missing, could not be "
                           "accessed, or is invalid.\n");
}

} // namespace
