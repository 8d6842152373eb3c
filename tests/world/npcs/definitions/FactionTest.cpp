/*
 * Loads small factions.xml files into the shared faction registry and checks which entries
 * survive, how two factions regard each other, and that the character rules resolve ids through
 * the same registry. Each test creates its own DefinitionData_f and must load the factions before
 * it looks one up.
 */
#include <gtest/gtest.h>

#include "core/Host.h"
#include "tests/world/npcs/definitions/DefinitionTestSupport.h"
#include "world/characters/CharacterBase.h"
#include "world/npcs/NpcStandIns.h"

namespace {

TEST(Factions, LoaderKeepsTheFirstFactionOfAnId) {
    DefinitionData_f data;
    EXPECT_FALSE(LoadFactions(data.Folder())) << "no file";
    data.Put("factions.xml", R"(<factions>
        <faction ID="3" Name="Settlers"/><faction ID="3" Name="Late"/><side ID="0x5" Name="Raiders"/>
        <faction Name="No id"/><faction ID="0" Name="Zero"/><faction ID="4294967296" Name="Big"/>
        <faction ID="4294967299" Name="Bigger"/></factions>)");
    ASSERT_TRUE(LoadFactions(data.Folder()));
    ASSERT_TRUE(GetFaction(3));
    EXPECT_EQ(GetFaction(3)->name, "Settlers");
    EXPECT_EQ(GetFaction(5)->name, "Raiders");
    // 4294967296 and 4294967299 both saturate to 4294967295, so the later one counts as a
    // duplicate and "Big" stays.
    EXPECT_EQ(GetFaction(4294967295u)->name, "Big") << "the 32-bit conversion saturates";
    EXPECT_FALSE(GetFaction(0));
    EXPECT_FALSE(GetFaction(7));
    EXPECT_EQ(GetFactionAttitude(*GetFaction(3), 0, *GetFaction(3), 1), 0);
    EXPECT_EQ(GetFactionAttitude(*GetFaction(3), 0, *GetFaction(5), 0), 2);
}

TEST(Factions, CharacterRulesCompareLoadedFactions) {
    DefinitionData_f data;
    data.Put("factions.xml", R"(<factions><f ID="3"/><f ID="5"/></factions>)");
    ASSERT_TRUE(LoadFactions(data.Folder()));
    NoNpcs npcs;
    struct Case {
        uint64_t a, b;
        bool known;
        bool same;
    };
    const Case cases[] = {{3, 3, true, true}, {3, 5, true, false}, {3, 9, false, false}};
    for (const Case& c : cases) {
        uint64_t idA = 0, idB = 0;
        // The ids are compared only if both look-ups succeed: for {3, 9} the second one fails, so
        // idB names no faction to compare.
        const bool known = npcs.FindFaction(c.a, idA) && npcs.FindFaction(c.b, idB);
        EXPECT_EQ(known, c.known) << c.a << " " << c.b;
        if (known) {
            EXPECT_EQ(idA == idB, c.same) << c.a << " " << c.b;
        }
    }
}

} // namespace
