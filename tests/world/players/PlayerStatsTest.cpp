/*
 * Loads stat rules from XML into the process-wide `StatTable` and checks how groups, entry keys
 * and procs are read and looked up. Procs refer to buffs by id, so buff definitions must be
 * registered before the stats are loaded; the fixture registers 31 and 32 for this. Both tables
 * are cleared after each test so that nothing reaches the next one.
 */
#include <gtest/gtest.h>

#include <string>

#include "rules/Buff.h"
#include "tests/support/TempFolder.h"
#include "tests/world/characters/TestCharacters.h"
#include "world/players/PlayerServices.h"
#include "world/players/PlayerStats.h"

namespace {

class StatRules : public ::testing::Test {
protected:
    StatRules() {
        Buff::ClearAll();
        Buff::Register(MakeDefinition(31));
        Buff::Register(MakeDefinition(32));
    }
    ~StatRules() override {
        StatTable::Clear();
        Buff::ClearAll();
    }
    // The loader is given the folder with a closing slash, not the file name.
    void Load(const std::string& xml) {
        folder.Put("stats.xml", xml);
        LoadPlayerStats(folder.Dir().string() + "/");
    }
    TempFolder folder;
};

// Buffs 31 and 32 are known and 999 is not, which decides the procs kept.
TEST_F(StatRules, GroupsEntriesKeysAndProcs) {
    Load(R"(<Stats>
  <stat Name="Haste">
    <entry Name="A" Factor="0.5" Lua="Plugin::Fn"><name>B</name></entry>
    <other Name="A" Factor="9"/>
    <entry Name="C">
      <buff ID="0x1F" Probability="0.25" Stacks="3">
        <requiresBuff ID="32" Stacks="2" BuffAbilityID="FromTrigger" RemoveStacks="All"/>
        <requiresBuff Stacks="4"/>
      </buff>
      <buff ID="999"/>
    </entry>
  </stat>
  <group Name="Haste"><entry Name="A" Factor="2"/></group>
  <stat Name="Haste" WeaponType="Sword"><entry Name="A" Factor="3"/></stat>
  <stat><entry Name="A"/></stat>
</Stats>)");
    // Two "Haste" groups without a weapon type and one for "Sword"; the element called `group`
    // counts like `stat`.
    EXPECT_EQ(StatTable::GroupCount(), 3u) << "the group without a name is dropped";

    const StatTable::Groups any = StatTable::Find("Haste", "");
    ASSERT_EQ(any.size(), 2u) << "both groups of one name and weapon type stay, in file order";
    const StatEntry* first = any[0]->Find("A");
    ASSERT_NE(first, nullptr);
    EXPECT_FLOAT_EQ(first->factor, 0.5f) << "the first entry of a key counts";
    EXPECT_EQ(first->script, "Plugin::Fn");
    ASSERT_NE(any[0]->Find("B"), nullptr) << "a name child is a further key of its entry";
    EXPECT_FLOAT_EQ(any[0]->Find("B")->factor, 0.5f);
    EXPECT_FLOAT_EQ(any[1]->Find("A")->factor, 2.0f);

    const StatEntry* procs = any[0]->Find("C");
    ASSERT_NE(procs, nullptr);
    // The entry gives no factor, and 1 stands in for it.
    EXPECT_FLOAT_EQ(procs->factor, 1.0f);
    ASSERT_EQ(procs->procs.size(), 1u) << "a proc of an unknown buff is dropped";
    const Buff::Trigger_t& proc = procs->procs[0];
    // Ids may be hexadecimal: 0x1F is 31.
    EXPECT_EQ(proc.definition->id, 31u);
    EXPECT_DOUBLE_EQ(proc.probability, 0.25);
    EXPECT_EQ(proc.stacks, 3u);
    ASSERT_EQ(proc.requirements.size(), 1u) << "a requirement without an id is dropped";
    EXPECT_EQ(proc.requirements[0].buffId, 32u);
    EXPECT_EQ(proc.requirements[0].minStacks, 2u);
    EXPECT_TRUE(proc.requirements[0].checkSource);
    EXPECT_TRUE(proc.requirements[0].fromTrigger);
    // "All" is stored as the largest 32-bit number rather than as a separate flag.
    EXPECT_EQ(proc.requirements[0].consumeStacks, 0xFFFFFFFFu);

    // A lookup by weapon type adds the general groups after its own: 1 + 2 = 3 for "Sword".
    // "Staff" has none of its own and gets just the 2 general ones.
    const StatTable::Groups sword = StatTable::Find("Haste", "Sword");
    ASSERT_EQ(sword.size(), 3u);
    EXPECT_FLOAT_EQ(sword[0]->Find("A")->factor, 3.0f) << "the weapon type's own groups come first";
    EXPECT_EQ(StatTable::Find("Haste", "Staff").size(), 2u);
    EXPECT_TRUE(StatTable::Find("Dexterity", "Sword").empty());
}

TEST_F(StatRules, AMissingOrBrokenFileLeavesTheTableEmpty) {
    Load(R"(<Stats><stat Name="Haste"><entry Name="A"/></stat></Stats>)");
    ASSERT_EQ(StatTable::GroupCount(), 1u);
    // One group is loaded at this point, so the 0 that follows shows that a failed load also drops
    // the old table.
    LoadPlayerStats(folder.Dir().string() + "/absent/");
    EXPECT_EQ(StatTable::GroupCount(), 0u);
    Load("<Stats><stat Name=");
    EXPECT_EQ(StatTable::GroupCount(), 0u);
}

TEST_F(StatRules, TheSampleDataLoads) {
    // Buffs 31 and 32 of the fixture give way to the sample buffs. These must be in place before
    // the stats, or the proc expected at the end would be dropped as one of an unknown buff.
    Buff::ClearAll();
    ASSERT_TRUE(Buff::Initialize(TESSAROTH_SOURCE_DIR "/data/"));
    LoadPlayerStats(TESSAROTH_SOURCE_DIR "/data/");
    for (const char* stat : {"CriticalHit", "Haste", "Willpower", "Dexterity"})
        EXPECT_EQ(StatTable::Find(stat, "").size(), 1u) << stat;
    const StatTable::Groups strength = StatTable::Find("Strength", "Sword");
    ASSERT_EQ(strength.size(), 1u);
    ASSERT_NE(strength[0]->Find("DamageOut:Hit"), nullptr);
    EXPECT_EQ(strength[0]->Find("DamageOut:Hit")->procs.size(), 1u);
}

} // namespace
