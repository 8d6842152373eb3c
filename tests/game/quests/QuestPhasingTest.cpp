// The phasing changes of a quest read through the quest parser: NPC phasing changes and
// modifier phasing changes with their replacements, accepted and refused "change" elements,
// and the rule that they are read only once the final checks passed.
#include <gtest/gtest.h>

#include <pugixml.hpp>

#include <initializer_list>
#include <set>
#include <string>
#include <vector>

#include "game/quests/Quest.h"
#include "game/quests/QuestPhasing.h"
#include "tests/game/quests/QuestTestSupport.h"
#include "tests/support/TestLogs.h"

namespace quest_phasing_test {

// Feeds small XML texts to the quest parser and compares the phasing data that comes back field by
// field. One test hands single elements straight to the replacement parser; the rest go through
// ParsePhasing, which wraps a fragment into a whole quest, and then look up the filed definition
// or check the refusal and the log. The registry is shared static state and the same quest id is
// used throughout, so it is reset before another definition is read. The id here has to match the
// 161 written into the XML and the expected log texts.
constexpr uint64_t kQuestId = 161;

// Passes on the parser's verdict: true for an accepted quest, false for a refused one. The default
// objective and end both name decision branch 3, which is where the {3} expected in
// decisionBranches comes from. Passing other objectives or another end lets a test break the quest
// outside its phasing element.
bool ParsePhasing(const std::string& phasing, const std::string& objectives = "<objective Type='CollectItem' "
                                                                             "Count='1' DecisionBranchID='3'><item "
                                                                             "ID='5'/></objective>",
                  const std::string& end = "<end Type='SameAsStart' DecisionBranchID='3'/>") {
    pugi::xml_document doc;
    const std::string xml = "<quest ID='161'><start><comm/></start>" + objectives + "<phasing>" + phasing +
                            "</phasing>" + end + "</quest>";
    // A malformed fragment could otherwise pass for a refused quest, so it is reported with its
    // full text. ASSERT_TRUE cannot be used here because the function returns a value.
    EXPECT_TRUE(doc.load_string(xml.c_str())) << xml;
    return Quest::ParseQuest(doc.first_child());
}

class QuestPhasing : public QuestRegistryTest {
protected:
    void SetUp() override {
        // GoogleTest calls only the overriding SetUp, so the base fixture's preparation has to be
        // run from here.
        QuestRegistryTest::SetUp();
        TestLogFolder();
    }
    // Null means the parser refused the quest, so callers assert on it before reading. The reset
    // comes first because a second definition under the same id would not replace the one already
    // filed. The temporary shared pointer ends with the return, so the raw pointer relies on the
    // registry still holding the definition and must not be used past the next reset.
    static const Quest* Read(const std::string& phasing) {
        QuestRegistry::ResetForTests();
        if (!ParsePhasing(phasing))
            return nullptr;
        return Quest::GetQuest(kQuestId).get();
    }
};

TEST(NpcObjectReplacement, AttributesAndUsability) {
    struct Case {
        const char* xml;
        NpcObjectReplacement_t want;
        bool usable;
    };
    // The flags stand in the order HasToNPC, HasToObject, AnyFromNPC, AnyFromObject. Usability
    // follows the first two: FromNPC='Guard' alone names no target and is unusable, while
    // ToObject='Crate' is usable with no source named. In the last row the later of the two
    // FromObject values stays and the attribute Other is ignored.
    for (const Case& c : std::initializer_list<Case>{
             {"<change FromNPC='Guard'/>", {"Guard", "", "", "", false, false, false, true}, false},
             {"<change ToObject='Crate'/>", {"", "", "", "Crate", false, true, true, true}, true},
             {"<change ToNPC=''/>", {"", "", "", "", true, false, true, true}, true},
             {"<objectModifiers Min='2'/>", {"", "", "", "", false, false, true, true}, false},
             {"<change FromObject='A' FromObject='B' ToNPC='X' Other='Y'/>", {"", "X", "B", "", true, false, true, false},
              true},
         }) {
        pugi::xml_document doc;
        ASSERT_TRUE(doc.load_string(c.xml));
        const NpcObjectReplacement_t r = ParseNpcObjectReplacement(doc.first_child());
        EXPECT_EQ(r.FromNPC, c.want.FromNPC) << c.xml;
        EXPECT_EQ(r.ToNPC, c.want.ToNPC) << c.xml;
        EXPECT_EQ(r.FromObject, c.want.FromObject) << c.xml;
        EXPECT_EQ(r.ToObject, c.want.ToObject) << c.xml;
        EXPECT_EQ(r.HasToNPC, c.want.HasToNPC) << c.xml;
        EXPECT_EQ(r.HasToObject, c.want.HasToObject) << c.xml;
        EXPECT_EQ(r.AnyFromNPC, c.want.AnyFromNPC) << c.xml;
        EXPECT_EQ(r.AnyFromObject, c.want.AnyFromObject) << c.xml;
        EXPECT_EQ(IsReplacementUsable(r), c.usable) << c.xml;
    }
}

TEST_F(QuestPhasing, NpcPhasingChanges) {
    const Quest* q = Read(R"(
        <changeNpcs/>
        <changeNpcs Type="FromQuestEntity" QuestID="40" Objective="0x10002" AfterObjective="1">
          <terrainObjectFromQuest QuestID="40" ID="9"><spawn Type="Camp"/><spawn Type="Fire"/></terrainObjectFromQuest>
          <terrainObjectFromQuest QuestID="41"/>
          <hub>
            <hub Name="North"/>
            <npc ID="7" AI="3" UseHubAI="yes" LevelOffset="-2"><spawn Type="A" Type="B"/><spawn Type="C"/></npc>
            <npc ID="8"/>
          </hub>
          <hub><npc ID="9"/></hub>
          <distance Type="Phasing" Max="30"/>
          <other/>
        </changeNpcs>
        <changeNpcs Type="FromQuestObjective" Type="Sideways"/>
        <changeNpcs Type="FromQuestEnd"/>
        <unknown/>)");
    ASSERT_NE(q, nullptr);
    ASSERT_EQ(q->npcPhasingChanges.size(), 4u);
    const QuestNpcPhasingChange_t& plain = q->npcPhasingChanges[0];
    EXPECT_EQ(plain.questId, Quest::kNoId);
    EXPECT_EQ(plain.objective, 0u);
    EXPECT_EQ(plain.sourceKind, 0u);
    // A missing AfterObjective is stored as 0xFFFF and not as 0, because 0 can be given
    // explicitly, as the modifier test does.
    EXPECT_EQ(plain.afterObjective, 0xFFFFu);
    EXPECT_EQ(plain.decisionBranches, (std::set<uint16_t>{3})) << "the quest's branches";
    EXPECT_TRUE(plain.terrainObjects.empty() && plain.hubNpcs.empty() && plain.distances.empty());

    const QuestNpcPhasingChange_t& full = q->npcPhasingChanges[1];
    EXPECT_EQ(full.sourceKind, 4u);
    EXPECT_EQ(full.questId, 40u);
    // The attribute 0x10002 is 65538; only the low 16 bits remain, 65538 - 65536 = 2.
    EXPECT_EQ(full.objective, 2u);
    EXPECT_EQ(full.afterObjective, 1u);
    ASSERT_EQ(full.terrainObjects.size(), 2u);
    EXPECT_EQ(full.terrainObjects[0].terrainObjectId, 9u);
    EXPECT_EQ(full.terrainObjects[1].questId, 41u);
    // The lists run parallel to terrainObjects, so the second object, which has no spawn elements,
    // still needs its empty list to keep the indexes aligned.
    EXPECT_EQ(full.spawnTypeLists, (std::vector<std::vector<std::string>>{{"Camp", "Fire"}, {}}));
    ASSERT_EQ(full.hubNpcs.size(), 2u);
    // The inner hub element only names where the npc elements beside it belong, so NPCs 7 and 8
    // are both filed under North.
    const std::vector<QuestPhasingNpcDesc_t>& north = *full.hubNpcs.at("North");
    ASSERT_EQ(north.size(), 2u);
    EXPECT_EQ(north[0].speciesId, 7u);
    EXPECT_EQ(north[0].aiId, 3u);
    EXPECT_TRUE(north[0].useHubAI);
    EXPECT_EQ(north[0].levelOffset, -2);
    EXPECT_EQ(north[0].spawnTypes, (std::set<std::string>{"B", "C"})) << "the last \"Type\" of each \"spawn\"";
    EXPECT_EQ(full.hubNpcs.at("")->at(0).speciesId, 9u) << "a hub without names is the start's hub";
    ASSERT_EQ(full.distances.size(), 1u);
    EXPECT_EQ(q->npcPhasingChanges[2].sourceKind, 2u) << "an unknown \"Type\" keeps the kind";
    EXPECT_EQ(q->npcPhasingChanges[3].sourceKind, 1u);
    EXPECT_TRUE(q->modifierPhasingChanges.empty());
}

TEST_F(QuestPhasing, ModifierPhasingChanges) {
    const Quest* q = Read(R"(
        <changeModifier AfterObjective="0">
          <terrainObjectFromQuest QuestID="40" ID="9">
            <change FromNPC="Guard" ToNPC="Captain"/>
            <change FromNPC="Cook"/>
            <change ToObject="Crate"/>
          </terrainObjectFromQuest>
          <hub>
            <startHub/>
            <objectModifiers ID="5" FromObject="Door" ToObject="Gate"><object ID="7"/><object ID="5"/></objectModifiers>
            <objectModifiers Min="1" Max="2" ID="8" ID="9"/>
          </hub>
        </changeModifier>
        <changeModifier/>)");
    ASSERT_NE(q, nullptr);
    ASSERT_EQ(q->modifierPhasingChanges.size(), 2u);
    const QuestModifierPhasingChange_t& c = q->modifierPhasingChanges[0];
    EXPECT_EQ(c.afterObjective, 0u);
    EXPECT_EQ(c.decisionBranches, (std::set<uint16_t>{3}));
    ASSERT_EQ(c.terrainObjects.size(), 1u);
    EXPECT_EQ(c.terrainObjects[0].reference.questId, 40u);
    // Dropping Cook moves Crate up to index 1. Usable changes are enough to keep the terrain
    // object; the refusal test below covers an object left with none.
    ASSERT_EQ(c.terrainObjects[0].replacements.size(), 2u) << "the change naming no target is dropped";
    EXPECT_EQ(c.terrainObjects[0].replacements[0].ToNPC, "Captain");
    EXPECT_EQ(c.terrainObjects[0].replacements[1].ToObject, "Crate");
    ASSERT_EQ(c.hubModifiers.size(), 1u);
    const std::vector<QuestObjectModifier_t>& start = *c.hubModifiers.at("");
    ASSERT_EQ(start.size(), 2u);
    // The ID attribute and the object children feed one set: 5, then 7 and 5 again, leave {5, 7}.
    EXPECT_EQ(start[0].objectIds, (std::set<uint64_t>{5, 7}));
    EXPECT_EQ(start[0].min, 0u);
    // With neither Min nor Max given, the range spans all unsigned 64-bit values.
    EXPECT_EQ(start[0].max, ~uint64_t(0));
    EXPECT_EQ(start[0].replacement.ToObject, "Gate");
    EXPECT_FALSE(start[0].replacement.AnyFromObject);
    // A repeated ID adds to the set, unlike a repeated FromObject or Type, where the last one
    // wins.
    EXPECT_EQ(start[1].objectIds, (std::set<uint64_t>{8, 9}));
    EXPECT_EQ(start[1].min, 1u);
    EXPECT_EQ(start[1].max, 2u);
    // Hub modifiers are not filtered as the change elements of a terrain object are, so code
    // reading them cannot assume that a target exists.
    EXPECT_FALSE(IsReplacementUsable(start[1].replacement)) << "kept as read";
    EXPECT_EQ(q->modifierPhasingChanges[1].afterObjective, 0xFFFFu);
}

TEST_F(QuestPhasing, RefusedTerrainObjectsRejectTheQuest) {
    struct Case {
        const char* xml;
        const char* log;
    };
    // The first two rows leave a modifier's terrain object without a usable replacement, one by an
    // unusable change and one by no change at all. The next two lack the QuestID; the third row
    // has a usable change, so the missing id alone must cause its refusal. The last row has a
    // QuestID but an unknown biome, which is a warning in the log and still rejects the whole
    // quest.
    for (const Case& c : std::initializer_list<Case>{
             {"<changeModifier><terrainObjectFromQuest QuestID='40'><change FromNPC='Guard'/></terrainObjectFromQuest>"
              "</changeModifier>",
              ""},
             {"<changeModifier><terrainObjectFromQuest QuestID='40'/></changeModifier>", ""},
             {"<changeModifier><terrainObjectFromQuest><change ToNPC='Guard'/></terrainObjectFromQuest></changeModifier>",
              ""},
             {"<changeNpcs><terrainObjectFromQuest ID='3'/></changeNpcs>", ""},
             {"<changeNpcs><terrainObjectFromQuest QuestID='40' Biome='Nowhere'/></changeNpcs>",
              "[WARNING]: Unknown biome \"Nowhere\". Quest ID: 161\n"},
         }) {
        // Clearing the registry for each row makes the final lookup speak about this parse alone,
        // since the rows share one quest id.
        QuestRegistry::ResetForTests();
        const LogWatch log(LOGFILE_INITIALIZATION);
        EXPECT_FALSE(ParsePhasing(c.xml)) << c.xml;
        EXPECT_EQ(log.Lines(), c.log) << c.xml;
        EXPECT_FALSE(Quest::GetQuest(kQuestId)) << c.xml;
    }
}

TEST_F(QuestPhasing, PhasingIsReadOnlyAfterTheFinalChecksPassed) {
    const LogWatch log(LOGFILE_INITIALIZATION);
    // The biome is the one that draws a warning in the test above. Here the quest has no end, and
    // the exact match on the log shows that this error came alone, so the phasing was never
    // reached.
    EXPECT_FALSE(ParsePhasing("<changeNpcs><terrainObjectFromQuest QuestID='40' Biome='Nowhere'/></changeNpcs>",
                              "<objective Type='CollectItem' Count='1'><item ID='5'/></objective>", ""));
    EXPECT_EQ(log.Lines(), "[ERROR]: No quest end specified. Quest ID: 161\n");
}

} // namespace quest_phasing_test
