/*
 * Tests how the rules that tell an NPC when to use an ability are read from XML. A rule names its
 * ability, so the abilities, and any buffs its target filters name, are loaded through RulesData_f
 * first; parsing then turns the names into ids and pointers. Single rules, phase lists, shared
 * cooldowns, numbered sequences and immunity flags are covered. A name that cannot be found gives
 * a warning that starts with the context string handed to the parser.
 */
#include <gtest/gtest.h>

#include <pugixml.hpp>

#include "rules/Ability.h"
#include "tests/rules/RulesTestSupport.h"

namespace {

constexpr const char* kRuleAbilities = R"(
  <ability ID="11" Name="Claw" Range="2"><target Type="Hostile"/></ability>
  <ability ID="12" Name="Howl"><target Type="Self"/></ability>)";

// The document belongs to the caller, because the returned node is only a handle into it and is
// invalid once the document is destroyed or loaded again.
pugi::xml_node ParseRuleXml(pugi::xml_document& document, const std::string& xml) {
    EXPECT_TRUE(document.load_string(xml.c_str())) << xml;
    return document.first_child();
}

// The document is destroyed on return, so the rule must hold its own copies of whatever it keeps
// from the XML.
NpcAbility_t ParseRule(const std::string& xml) {
    pugi::xml_document document;
    return NpcAbility_t::Parse(ParseRuleXml(document, xml), "AI ID=7");
}

TEST(NpcAbilityRules, ParseReadsEveryAttribute) {
    RulesData_f data;
    // Filters store buff ids, so Mark has to be known before the rule is parsed; its name becomes
    // 3 below.
    ASSERT_TRUE(data.LoadBuffs(R"(<buff ID="3" Name="Mark" Type="Default"/>)"));
    ASSERT_TRUE(data.LoadAbilities(kRuleAbilities));
    // The number in Priority may be hexadecimal: 0x10 gives 16. The unknown attribute and the
    // unknown child element are passed over.
    NpcAbility_t rule = ParseRule(R"(<ability Name="Claw" Priority="0x10" MinHealth="0.25" MaxHealth="0.75"
        TargetMinHealth="0.1" TargetMaxHealth="0.9" MinTargets="3" InitialCooldown="1500" CheckFollowerLimits="yes"
        MoveToTargetAlways="1" InterruptOnly="true" Lua="Wolves::MayClaw" Unknown="5">
        <target SelectBy="MinHealth"><excludeMelee/></target>
        <target SelectBy="Nonsense"><filterConflictingBuff Name="Mark"/></target>
        <other/></ability>)");
    ASSERT_TRUE(rule.ability);
    EXPECT_EQ(rule.ability->id, 11u);
    EXPECT_EQ(rule.priority, 16u);
    EXPECT_EQ(rule.minHealth, 0.25);
    EXPECT_EQ(rule.maxHealth, 0.75);
    EXPECT_EQ(rule.targetMinHealth, 0.1);
    EXPECT_EQ(rule.targetMaxHealth, 0.9);
    EXPECT_EQ(rule.minTargets, 3u);
    EXPECT_EQ(rule.initialCooldown, 1500u);
    EXPECT_TRUE(rule.checkFollowerLimits && rule.moveToTargetAlways && rule.interruptOnly);
    EXPECT_EQ(rule.lua, "Wolves::MayClaw");
    EXPECT_EQ(rule.cooldownID, 11u) << "its own ability's id";
    // -1 marks a rule that belongs to no sequence; ids of real sequences start at 0 or above.
    EXPECT_EQ(rule.sequenceID, -1);
    EXPECT_EQ(rule.sequenceIndex, 0u);
    EXPECT_EQ(rule.sequenceLength, 0u);
    EXPECT_TRUE(rule.phases.empty());
    // The second target element is read on top of the first.
    EXPECT_EQ(rule.target.selectBy, NpcAbility_t::ESelectBy::MinHealth);
    // Set by the first target element and kept by the second. In the same way the unknown
    // "Nonsense" leaves the MinHealth of the first in place.
    EXPECT_FALSE(rule.target.allowMelee);
    EXPECT_EQ(rule.target.conflictingBuffs, std::set<uint64_t>{3});

    // Without limits the health range is 0 to 1, and without a target element the choice goes by
    // threat, with melee and ranged both allowed.
    NpcAbility_t plain = ParseRule(R"(<ability Name="Howl"/>)");
    EXPECT_EQ(plain.minHealth, 0.0);
    EXPECT_EQ(plain.maxHealth, 1.0);
    EXPECT_EQ(plain.target.selectBy, NpcAbility_t::ESelectBy::Threat);
    EXPECT_TRUE(plain.target.allowMelee && plain.target.allowRanged);
}

TEST(NpcAbilityRules, PhaseLists) {
    RulesData_f data;
    ASSERT_TRUE(data.LoadAbilities(kRuleAbilities));
    struct Case {
        const char* phase;
        std::set<uint32_t> want;
    };
    // An empty or unreadable item counts as phase 0, so ",3" gives 0 and 3, and "x,4" gives 0 and
    // 4. A trailing comma adds nothing: "3,5," equals "3,5", and "," gives just one 0. Without the
    // attribute the set is empty, as the test above shows.
    const Case cases[] = {
        {"3,5", {3, 5}}, {"3,5,", {3, 5}}, {",3", {0, 3}}, {"", {0}},
        {"1,,2", {0, 1, 2}}, {"7", {7}}, {"x,4", {0, 4}}, {",", {0}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ParseRule(std::string("<ability Name=\"Claw\" Phase=\"") + c.phase + "\"/>").phases, c.want)
            << '"' << c.phase << '"';
}

TEST(NpcAbilityRules, UnknownAbilitiesAreReported) {
    RulesData_f data;
    ASSERT_TRUE(data.LoadAbilities(kRuleAbilities));
    LogWatch log(LOGFILE_INITIALIZATION);
    NpcAbility_t shared = ParseRule(R"(<ability Name="Claw" ShareCooldown="Howl"/>)");
    EXPECT_EQ(shared.cooldownID, 12u) << "the named ability's id is the cooldown key";
    NpcAbility_t unshared = ParseRule(R"(<ability ShareCooldown="Roar" Name="Claw"/>)");
    EXPECT_EQ(unshared.cooldownID, 11u) << "an unknown name leaves the rule's own ability id";
    EXPECT_TRUE(unshared.ability);
    // The rule is still returned, but with a null ability, so a caller has to test that pointer
    // before using the rule.
    EXPECT_FALSE(ParseRule(R"(<ability Name="Bite"/>)").ability);
    // A missing Name is looked up as an empty name and reported like any other unknown one.
    EXPECT_FALSE(ParseRule(R"(<ability Priority="2"/>)").ability);
    EXPECT_EQ(log.Lines(), "[WARNING]: AI ID=7: Cannot find ability \"Roar\".\n"
                           "[WARNING]: AI ID=7: Cannot find ability \"Bite\".\n"
                           "[WARNING]: AI ID=7: Cannot find ability \"\".\n");
}

TEST(NpcAbilityRules, SequencesAreNumberedAndKeepOnlyKnownAbilities) {
    RulesData_f data;
    ASSERT_TRUE(data.LoadAbilities(kRuleAbilities));
    pugi::xml_document document;
    // One document serves all calls. Each load invalidates the nodes of the one before, which is
    // fine because the rules no longer need them.
    auto parse = [&](const char* xml) { return NpcAbility_t::ParseSequence(ParseRuleXml(document, xml), "Species ID=3"); };
    std::vector<NpcAbility_t> first =
        parse(R"(<sequence><ability Name="Claw"/><ability Name="Bite"/><note/><ability Name="Howl"/></sequence>)");
    std::vector<NpcAbility_t> failed = parse(R"(<sequence><ability Name="Bite"/></sequence>)");
    std::vector<NpcAbility_t> second = parse(R"(<sequence><ability Name="Howl"/></sequence>)");
    // Bite is unknown and the note is no ability, so two rules remain. Index and length count what
    // is kept: Howl is fourth in the XML but gets index 1 of 2.
    ASSERT_EQ(first.size(), 2u);
    EXPECT_TRUE(failed.empty());
    ASSERT_EQ(second.size(), 1u);
    // Only the distance between ids is tested, not their exact value, so sequences numbered
    // earlier in the same run do not matter.
    EXPECT_GE(first[0].sequenceID, 0);
    EXPECT_EQ(second[0].sequenceID, first[0].sequenceID + 1) << "a sequence that keeps nothing takes no id";
    for (size_t i = 0; i < first.size(); ++i) {
        EXPECT_EQ(first[i].sequenceID, first[0].sequenceID);
        EXPECT_EQ(first[i].sequenceIndex, i);
        EXPECT_EQ(first[i].sequenceLength, 2u);
    }
    EXPECT_EQ(first[1].ability->id, 12u);
    EXPECT_EQ(second[0].sequenceLength, 1u);
}

TEST(NpcAbilityRules, ImmunityOnlyAddsBits) {
    struct Case {
        const char* xml;
        uint32_t start;
        uint32_t want;
    };
    // Stun and Fear together give 5. In the second case the starting 1 is kept and the two
    // attributes add 10, which makes 11. All sets every bit, and Stun="0" beside it clears none.
    // An empty value counts as off, and an element with another name is ignored.
    const Case cases[] = {
        {R"(<immunity Stun="1" Fear="yes" Silence="0"/>)", 0, 5},
        {R"(<immunity Movement="true" Silence="T"/>)", 1, 11},
        {R"(<immunity All="1" Stun="0"/>)", 0, 0xFFFFFFFF},
        {R"(<immunity Stun=""/>)", 2, 2},
        {R"(<immune Stun="1"/>)", 0, 0},
    };
    for (const Case& c : cases) {
        pugi::xml_document document;
        // The parser changes its argument in place, so it works on a copy of the case's starting
        // value.
        uint32_t flags = c.start;
        ParseImmunity(ParseRuleXml(document, c.xml), flags);
        EXPECT_EQ(flags, c.want) << c.xml;
    }
}

} // namespace
