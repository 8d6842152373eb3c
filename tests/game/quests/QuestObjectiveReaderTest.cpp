// Objective and entity elements read through the quest parser: the values every kind shares
// (kind code, count, flag word, decision branches, previous objectives, item source, distances)
// and the simple kinds built from them, each with its rejection line.
#include <gtest/gtest.h>

#include <pugixml.hpp>

#include <initializer_list>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "game/quests/ItemObjectives.h"
#include "game/quests/Quest.h"
#include "game/quests/QuestEnd.h"
#include "game/quests/QuestNpcChange.h"
#include "game/quests/QuestParser.h"
#include "game/quests/VisitObjectives.h"
#include "tests/game/quests/QuestTestSupport.h"
#include "tests/support/TestLogs.h"

namespace {

// Feeds small quest documents to Quest::ParseQuest and checks what comes out through two windows.
// For the shared values, CapturingKinds registers itself as reader and keeps a copy of what the
// parser hands to a kind; for the simple kinds, the finished objectives are fetched from the
// registered quest and cast to their class. The cases parse under one quest id, so a loop whose
// quests are accepted has to reset the registry between rows, while rejected quests leave nothing
// registered. The last test runs the real data file through the same path.
constexpr uint64_t kQuest = 150;

/// Parses quest 150 with a communicator start, `body` and an end at the start.
bool ParseQuestBody(const std::string& body, const std::string& starts = "<start><comm/></start>") {
    pugi::xml_document doc;
    // The starts go in front of the body because elements are read in document order: a
    // CollectItemFromStart objective finds just the items that starts above it have handed out.
    // The end is fixed, so a rejection in these tests comes from the body and not from a missing
    // end.
    const std::string xml = "<quest ID='150'>" + starts + body + "<end Type='SameAsStart'/></quest>";
    EXPECT_TRUE(doc.load_string(xml.c_str())) << xml;
    return Quest::ParseQuest(doc.first_child());
}

// Looks up the registered quest and gives null when it is absent or the index is past the end. A
// dynamic_cast of null is null again, so a caller's ASSERT_TRUE on the cast covers a missing
// objective as well as one of the wrong class. The raw pointer outlives the local SharedPointer
// because the registry still holds the quest; do not keep it across a registry reset.
const QuestObjective* ObjectiveOf(size_t index) {
    const SharedPointer<Quest> quest = Quest::GetQuest(kQuest);
    if (!quest || index >= quest->objectives.size())
        return nullptr;
    return quest->objectives[index];
}

/// Fills in for a kind whose reader is not built here: records what it is handed and builds a
/// plain objective (or entity) with it.
class CapturingKinds {
public:
    // Both type names lead to this one code. What sets PhasingTransition apart is the
    // ObjectivePhaseTransition flag, which it carries without a PhaseTransition attribute.
    static constexpr uint32_t kObjectiveCode = 22; // "Dummy", "PhasingTransition"
    static constexpr uint32_t kEntityCode = 13;    // "Npcs"

    // The captured list is static and outlives the object, so leftovers of an earlier test are
    // dropped before the readers go in. The object has to be alive while a quest is parsed, hence
    // the named local at the top of the tests that use it; an unnamed temporary would be gone
    // before the parse.
    CapturingKinds() {
        seen().clear();
        QuestObjectiveReaders().Register(kObjectiveCode, &Capture);
        QuestObjectiveReaders().Register(kEntityCode, &Capture);
    }
    ~CapturingKinds() {
        QuestObjectiveReaders().Register(kObjectiveCode, nullptr);
        QuestObjectiveReaders().Register(kEntityCode, nullptr);
    }
    // Capture is registered as a plain function without an object, so its record has to be static.
    // The vector is created on first use; references into it end with the next push_back or clear.
    static std::vector<QuestObjectiveValues_t>& seen() {
        static std::vector<QuestObjectiveValues_t> values;
        return values;
    }

private:
    // Stands in for a real reader and so has to do a reader's bookkeeping: build the object,
    // number it, and hand it to the quest. The values are copied before that, so a test sees them
    // exactly as the parser passed them in.
    static bool Capture(Quest& quest, QuestParseState_t& state, const pugi::xml_node&, QuestObjectiveValues_t& values) {
        seen().push_back(values);
        auto objective = std::make_unique<FixtureObjective>();
        objective->quest = WeakPointer<const Quest>(state.quest);
        // Advancing the counter is the reader's job. Objectives and entities are numbered apart,
        // so the matching counter must move; with the wrong one, the next element would get a
        // wrong index.
        objective->index = values.entity ? state.entityCounter++ : state.objectiveCounter++;
        // Flags and branches are carried over because later elements depend on them:
        // RequiredPreviousObjectives counts earlier objectives by branch and leaves out the
        // optional ones.
        objective->flags = values.flags;
        objective->decisionBranches = values.decisionBranches;
        // Ownership passes to the quest here, so the fields have to be filled in before this line.
        quest.parseOrder.push_back(std::move(objective));
        return true;
    }
};

class QuestObjectiveReader : public QuestRegistryTest {
protected:
    void SetUp() override {
        QuestRegistryTest::SetUp();
        TestLogFolder();
    }
};

TEST_F(QuestObjectiveReader, CommonValuesOfAnObjective) {
    const CapturingKinds capture;
    // The two flags an objective has when it says nothing about phases; the attributes
    // ExistsInPastPhases and ExistsInFuturePhases take them away one by one.
    constexpr uint64_t kStart = ObjectiveExistsInPastPhases | ObjectiveExistsInFuturePhases;
    // Set when the element names no decision branch. The row with DecisionBranchID='2' is the one
    // that goes without it.
    constexpr uint64_t kUnnamed = ObjectiveAllBranches;
    struct Case {
        const char* xml;
        uint64_t flags;
        uint16_t count;
        std::set<uint16_t> branches;
    };
    // Worked values: Count 0x10002 is 65538 and keeps its low 16 bits, 2. Branch 65541 becomes
    // 65541 - 65536 = 5 and joins the 2 of the attribute, giving {2, 5}. The delay of 1500 sits in
    // the upper 32 bits of the flag word, above the flags. '1', 'T', 'y' and 'yes' read as true,
    // 'no' and 'false' as false. In the last row, with Type given twice, the first one decides.
    for (const Case& c : std::initializer_list<Case>{
             {"<objective Type='Dummy'/>", kStart | kUnnamed, 0, {0}},
             {"<objective Type='PhasingTransition' Count='0x10002'/>", kStart | kUnnamed | ObjectivePhaseTransition, 2, {0}},
             {"<objective Type='Dummy' DecisionBranchID='2'><decisionBranch ID='65541'/></objective>", kStart, 0, {2, 5}},
             {"<objective Type='Dummy' PhaseTransitionDelay='1500' PhaseTransition='yes'/>",
              kStart | kUnnamed | ObjectivePhaseTransition | (uint64_t(1500) << 32), 0, {0}},
             {"<objective Type='Dummy' ExistsInFuturePhases='false' ExistsInPastPhases='true'/>",
              ObjectiveExistsInPastPhases | kUnnamed, 0, {0}},
             {"<objective Type='Dummy' ExistsInPastPhases='no'/>", ObjectiveExistsInFuturePhases | kUnnamed, 0, {0}},
             {"<objective Type='Dummy' Optional='1' ProgressWithoutAccepting='T' ProgressWhileInArea='y'/>",
              kStart | kUnnamed | ObjectiveOptional | ObjectiveProgressWithoutAccepting | ObjectiveProgressWhileInArea, 0, {0}},
             {"<objective Type='Dummy' Type='Unheard' Optional='no' PhaseTransition='false'/>", kStart | kUnnamed, 0, {0}},
         }) {
        // The rows share quest id 150 and the static list, so both are emptied; otherwise
        // seen()[0] would still be the first row's capture.
        QuestRegistry::ResetForTests();
        CapturingKinds::seen().clear();
        ASSERT_TRUE(ParseQuestBody(c.xml)) << c.xml;
        // Has to stop the test on failure, since the next line indexes the list.
        ASSERT_EQ(CapturingKinds::seen().size(), 1u) << c.xml;
        const QuestObjectiveValues_t& v = CapturingKinds::seen()[0];
        EXPECT_EQ(v.code, CapturingKinds::kObjectiveCode) << c.xml;
        EXPECT_EQ(v.flags, c.flags) << std::hex << v.flags << " " << c.xml;
        EXPECT_EQ(v.count, c.count) << c.xml;
        EXPECT_EQ(v.decisionBranches, c.branches) << c.xml;
        EXPECT_EQ(v.index, 0u) << c.xml;
        EXPECT_FALSE(v.entity) << c.xml;
    }
}

// The attribute is turned into a number of objectives per decision branch. The setup leaves
// objectives 1, 3 and 5 to be counted: 0 and 4 are optional and 2 belongs to branch 1.
TEST_F(QuestObjectiveReader, RequiredPreviousObjectivesCountTheMandatoryOnesOfTheBranch) {
    const CapturingKinds capture;
    struct Case {
        const char* value;
        uint64_t want;
    };
    // With three objectives to count, "all" gives 3, "2" stays 2 and "5" is cut to 3. A negative
    // number is taken off the total: -1 gives 3 - 1 = 2, and -7 stops at 0 instead of wrapping
    // round in the unsigned result. Text that is no number counts as 0.
    for (const Case& c : std::initializer_list<Case>{{"all", 3}, {"2", 2}, {"5", 3}, {"-1", 2}, {"-7", 0}, {"x", 0}}) {
        QuestRegistry::ResetForTests();
        CapturingKinds::seen().clear();
        // Objective 0 is an item source, so optional without saying so; objective 2 is in
        // another branch; three mandatory objectives of branch 0 come before the last.
        ASSERT_TRUE(ParseQuestBody(std::string(R"(
            <objective Type="Dummy" DecisionBranchID="0"/>
            <objective Type="Dummy" DecisionBranchID="0"/>
            <objective Type="Dummy" DecisionBranchID="1"/>
            <objective Type="Dummy" DecisionBranchID="0"/>
            <objective Type="Dummy" DecisionBranchID="0" Optional="true"/>
            <objective Type="Dummy" DecisionBranchID="0"/>
            <objective Type="Dummy" DecisionBranchID="0" ConsumeItemFromObjective="0" RequiredPreviousObjectives=")") +
                                   c.value + R"("/>)"))
            << c.value;
        ASSERT_EQ(CapturingKinds::seen().size(), 7u);
        // The flag is already in the copy taken when objective 0 was read, six elements before the
        // one that names it as a source. Item sources must therefore be known before the
        // objectives are read one by one.
        EXPECT_EQ(CapturingKinds::seen()[0].flags & ObjectiveOptional, ObjectiveOptional);
        const QuestObjectiveValues_t& last = CapturingKinds::seen()[6];
        // The key is the branch. Branch 1 has no entry, because the last objective is not in it,
        // and a result of 0 still keeps its entry for branch 0.
        EXPECT_EQ(last.requiredPreviousObjectives, (std::map<uint16_t, uint64_t>{{0, c.want}})) << c.value;
        EXPECT_EQ(last.itemSource, 0);
        // ConsumeItemFromObjective sets both the source and this flag; RequireItemFromObjective,
        // in the next test, sets the source alone.
        EXPECT_TRUE(last.consumeItem);
        EXPECT_EQ(last.index, 6u);
    }
}

TEST_F(QuestObjectiveReader, ItemSourcesInteractionItemsAndDistances) {
    const CapturingKinds capture;
    ASSERT_TRUE(ParseQuestBody(R"(
        <objective Type="Dummy" InteractionItem="905"/>
        <objective Type="Dummy" RequireItemFromObjective="0" InteractionItem="905">
          <distance Type="QuestStart" QuestID="3"/><distance Type="Phasing"/></objective>
        <objective Type="Dummy" InteractionItem="906" RequireItemFromObjective="70001"/>)"));
    const auto& seen = CapturingKinds::seen();
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_TRUE(seen[0].interactionItem);
    // 0xFFFF marks an objective without a source. Zero could not serve, as it is the index of the
    // first objective, which the next line expects as a real source.
    EXPECT_EQ(seen[0].itemSource, 0xFFFF);
    EXPECT_EQ(seen[1].itemSource, 0);
    EXPECT_FALSE(seen[1].consumeItem);
    ASSERT_EQ(seen[1].distances.size(), 2u);
    EXPECT_EQ(seen[1].distances[0].questId, 3u);
    EXPECT_EQ(seen[1].distances[1].type, EQuestDistanceType::Phasing);
    // 70001 - 65536 = 4465. The quest has no objective of that index, yet it is accepted, so the
    // number is not checked against the objectives at this point.
    EXPECT_EQ(seen[2].itemSource, 70001 & 0xFFFF);
    const SharedPointer<Quest> quest = Quest::GetQuest(kQuest);
    ASSERT_TRUE(quest);
    // Three InteractionItem attributes make two grants: one per item id, collecting the objectives
    // that use it. Item 905 is named by objectives 0 and 1, item 906 by objective 2.
    ASSERT_EQ(quest->itemGrants.size(), 2u);
    EXPECT_EQ(quest->itemGrants[0].itemId, 905u);
    EXPECT_EQ(quest->itemGrants[0].objectives, (std::set<uint16_t>{0, 1}));
    EXPECT_EQ(quest->itemGrants[1].objectives, (std::set<uint16_t>{2}));
}

TEST_F(QuestObjectiveReader, Entities) {
    const CapturingKinds capture;
    // The entities stand between two objectives so that the separate numbering shows. Branch 7
    // appears on no objective, which makes the first entity's DecisionBranchID an unknown one.
    ASSERT_TRUE(ParseQuestBody(R"(
        <objective Type="Dummy" DecisionBranchID="2"/>
        <entity Type="Npcs" DecisionBranchID="7" Optional="true" PhaseTransition="true" Count="2"
                ExistsInPastPhases="false" RequiredPreviousObjectives="all"/>
        <entity Type="Npcs" DecisionBranchID="2"/>
        <objective Type="Dummy"/>)"));
    const auto& seen = CapturingKinds::seen();
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_TRUE(seen[1].entity);
    // Differs from the second entity's 0x6C by 0x04 alone, the bit that ExistsInPastPhases="false"
    // clears. Optional and PhaseTransition leave no trace, though Count on the same element is
    // still read.
    EXPECT_EQ(seen[1].flags, 0x68u) << "an entity ignores the objective attributes";
    EXPECT_EQ(seen[1].count, 2);
    EXPECT_EQ(seen[1].decisionBranches, (std::set<uint16_t>{0, 2})) << "an unknown branch falls back to the known ones";
    EXPECT_TRUE(seen[1].requiredPreviousObjectives.empty());
    EXPECT_EQ(seen[1].index, 0u);
    EXPECT_EQ(seen[2].flags, 0x6Cu);
    EXPECT_EQ(seen[2].index, 1u) << "entities count apart from objectives";
    // The second objective follows objective 0 directly, even though two entities were read in
    // between.
    EXPECT_EQ(seen[3].index, 1u);
    const SharedPointer<Quest> quest = Quest::GetQuest(kQuest);
    ASSERT_TRUE(quest);
    EXPECT_EQ(quest->entities.size(), 2u);
}

TEST_F(QuestObjectiveReader, UnknownKindsRejectTheQuest) {
    struct Case {
        const char* xml;
        const char* log;
    };
    // Type names are matched by exact case, so 'collectitem' is unknown. CollectItem is a valid
    // objective but not a valid entity, and a missing Type gets the same line as an unknown one.
    for (const Case& c : std::initializer_list<Case>{
             {"<objective/>", "[ERROR]: Invalid quest objective type. Quest ID: 150\n"},
             {"<objective Type='collectitem' Count='1'><item ID='5'/></objective>",
              "[ERROR]: Invalid quest objective type. Quest ID: 150\n"},
             {"<entity Type='KillNpcs'/>", "[ERROR]: Invalid quest objective type. Quest ID: 150\n"},
             {"<entity Type='CollectItem' Count='1'><item ID='5'/></entity>",
              "[ERROR]: Invalid quest objective type. Quest ID: 150\n"},
         }) {
        // A new watch for each row, so that the comparison sees this row's lines and nothing from
        // the rows before.
        const LogWatch log(LOGFILE_INITIALIZATION);
        EXPECT_FALSE(ParseQuestBody(c.xml)) << c.xml;
        EXPECT_EQ(log.Lines(), c.log) << c.xml;
        EXPECT_FALSE(Quest::GetQuest(kQuest)) << c.xml;
    }
}

// --- the simple kinds --------------------------------------------------------------------------

TEST_F(QuestObjectiveReader, ItemAndProfessionObjectives) {
    // Tells which of several candidates wins. Among the children the last item element does, here
    // 7, and other element names are skipped. Of two ID attributes on one item the last wins too,
    // 906, unlike a doubled Type on the objective, where the first counts.
    ASSERT_TRUE(ParseQuestBody(R"(
        <objective Type="CollectItem" Count="3"><item ID="5"/><other ID="6"/><item ID="7"/></objective>
        <objective Type="HaveItem" Count="1" DecisionBranchID="0"><item ID="905" ID="906"/></objective>
        <objective Type="CraftItem" Count="0x10004"><item ID="751"/></objective>
        <objective Type="ProfessionSkill" Count="25"><profession ID="1"/></objective>)"));
    const auto* collect = dynamic_cast<const QuestObjectiveCollectItem*>(ObjectiveOf(0));
    ASSERT_TRUE(collect);
    EXPECT_EQ(collect->itemId, 7u);
    EXPECT_EQ(collect->count, 3);
    EXPECT_EQ(collect->index, 0u);
    EXPECT_EQ(collect->questId, kQuest);
    // This objective names no branch, while the HaveItem below names branch 0 and has 0x0C. The
    // difference, 0x20, is the bit for an element without a decision branch.
    EXPECT_EQ(collect->flags, 0x2Cu);
    EXPECT_TRUE(collect->TakesItemsOnCompletion());

    const auto* have = dynamic_cast<const QuestObjectiveHaveItem*>(ObjectiveOf(1));
    ASSERT_TRUE(have);
    EXPECT_EQ(have->itemId, 906u);
    EXPECT_FALSE(have->TakesItemsOnCompletion());
    EXPECT_EQ(have->flags, 0x0Cu);

    const auto* craft = dynamic_cast<const QuestObjectiveCraftItem*>(ObjectiveOf(2));
    ASSERT_TRUE(craft);
    EXPECT_EQ(craft->itemId, 751u);
    EXPECT_EQ(craft->count, 4) << "the count is kept in 16 bits";

    const auto* skill = dynamic_cast<const QuestObjectiveProfessionSkill*>(ObjectiveOf(3));
    ASSERT_TRUE(skill);
    EXPECT_EQ(skill->professionId, 1u);
    EXPECT_EQ(skill->skill, 25);
    EXPECT_EQ(skill->index, 3u);
    // The link back is a weak pointer, so it locks only while the quest is alive.
    EXPECT_TRUE(skill->quest.Lock()) << "objectives keep their quest";
}

TEST_F(QuestObjectiveReader, ItemsTheStartsHandOutAndVisits) {
    // The starts are passed in as the second argument. One of them has an ItemID and one has none;
    // the second adds nothing to the set.
    ASSERT_TRUE(ParseQuestBody(R"(
        <objective Type="CollectItemFromStart" Count="2"><item ID="5"/></objective>
        <objective Type="VisitPlanet" Count="1"/>
        <objective Type="VisitPlanet" Count="2"><planetType ID="4"/><planetType ID="4"/><type ID="6"/></objective>
        <objective Type="VisitSpaceStation" Count="1"><type ID="3"/><planetType ID="8"/></objective>)",
                               R"(<start><fromPreQuestObjective ID="3" Objective="0" ItemID="9"/>
                                         <fromPreQuestObjective ID="3" Objective="1"/><comm/></start>)"));
    const auto* fromStart = dynamic_cast<const QuestObjectiveCollectItemFromStart*>(ObjectiveOf(0));
    ASSERT_TRUE(fromStart);
    // The set comes from the starts, not from the objective's own item child: item 5 is ignored.
    EXPECT_EQ(fromStart->itemIds, std::set<uint64_t>{9});
    EXPECT_EQ(fromStart->count, 2);

    const auto* anyPlanet = dynamic_cast<const QuestObjectiveVisitPlanet*>(ObjectiveOf(1));
    ASSERT_TRUE(anyPlanet);
    // Without target elements the objective is accepted and its target set stays empty.
    EXPECT_TRUE(anyPlanet->targets.empty());
    const auto* planets = dynamic_cast<const QuestObjectiveVisitPlanet*>(ObjectiveOf(2));
    ASSERT_TRUE(planets);
    // The repeated planet type collapses in the set. Each kind reads its own element name:
    // VisitPlanet skips type, and VisitSpaceStation below skips planetType.
    EXPECT_EQ(planets->targets, (std::set<QuestVisitTarget_t>{{2, 4}}));
    EXPECT_EQ(planets->GetProgressSize(nullptr), 2u * 32 + 2);
    const auto* stations = dynamic_cast<const QuestObjectiveVisitSpaceStation*>(ObjectiveOf(3));
    ASSERT_TRUE(stations);
    EXPECT_EQ(stations->targets, (std::set<QuestVisitTarget_t>{{5, 3}}));
    EXPECT_EQ(stations->GetType(), uint32_t(QUESTOBJECTIVE_VISIT_SPACE_STATION));
}

TEST_F(QuestObjectiveReader, SimpleKindsRejectWithTheirLines) {
    // HaveItem and CraftItem are rejected with this same text, so the name in the line does not
    // tell which of the three kinds was at fault.
    const std::string collect = "[ERROR]: Invalid quest objective \"CollectItem\" - invalid Item ID or count. Quest ID: 150\n";
    struct Case {
        std::string xml;
        std::string log;
    };
    // Count 0x10000 is cut to 16 bits before it is checked, so it becomes 0 and is rejected like a
    // Count of '0' or a missing one. An absent item ID and an ID of 0 are treated alike.
    // VisitPlanet is rejected for its count even when it has a target.
    for (const Case& c : std::vector<Case>{
             {"<objective Type='CollectItem' Count='3'/>", collect},
             {"<objective Type='CollectItem' Count='3'><item ID='0'/></objective>", collect},
             {"<objective Type='HaveItem' Count='1'/>", collect},
             {"<objective Type='CraftItem' Count='0'><item ID='751'/></objective>", collect},
             {"<objective Type='CraftItem' Count='0x10000'><item ID='751'/></objective>", collect},
             {"<objective Type='ProfessionSkill' Count='5'><profession/></objective>",
              "[ERROR]: Invalid quest objective \"ProfessionSkill\" - invalid profession ID or count. Quest ID: 150\n"},
             {"<objective Type='ProfessionSkill'><profession ID='1'/></objective>",
              "[ERROR]: Invalid quest objective \"ProfessionSkill\" - invalid profession ID or count. Quest ID: 150\n"},
             {"<objective Type='CollectItemFromStart' Count='1'/>",
              "[ERROR]: Invalid quest objective \"CollectItemFromStart\" - no items found or count is 0. Quest ID: 150\n"},
             {"<objective Type='VisitPlanet'><planetType ID='1'/></objective>",
              "[ERROR]: Invalid quest objective \"VisitPlanet\" - invalid count. Quest ID: 150\n"},
             {"<objective Type='VisitSpaceStation'/>",
              "[ERROR]: Invalid quest objective \"VisitSpaceStation\" - invalid count. Quest ID: 150\n"},
         }) {
        const LogWatch log(LOGFILE_INITIALIZATION);
        EXPECT_FALSE(ParseQuestBody(c.xml)) << c.xml;
        EXPECT_EQ(log.Lines(), c.log) << c.xml;
        EXPECT_FALSE(Quest::GetQuest(kQuest)) << c.xml;
    }

    // Items handed out by starts read further down are not seen yet.
    const LogWatch log(LOGFILE_INITIALIZATION);
    // Written out in full because ParseQuestBody puts the starts before the body, and this case
    // needs the objective first.
    pugi::xml_document doc;
    ASSERT_TRUE(doc.load_string(R"(<quest ID="150"><objective Type="CollectItemFromStart" Count="1"/>
        <start><fromPreQuestObjective ID="3" Objective="0" ItemID="9"/></start><end Type="SameAsStart"/></quest>)"));
    EXPECT_FALSE(Quest::ParseQuest(doc.first_child()));
    EXPECT_EQ(log.Lines(),
              "[ERROR]: Invalid quest objective \"CollectItemFromStart\" - no items found or count is 0. Quest ID: 150\n");
}

} // namespace

namespace {

// The sample quests 100-199 load whole and without a log line, each with its objective kinds.
TEST_F(QuestObjectiveReader, TheSampleQuestsOfTheSimpleKindsLoad) {
    pugi::xml_document doc;
    ASSERT_TRUE(doc.load_file((std::string(TESSAROTH_SOURCE_DIR) + "/data/quests.xml").c_str()));
    // Opened after the file has loaded and before the first quest, so one comparison with an empty
    // string covers the whole loop.
    const LogWatch log(LOGFILE_INITIALIZATION);
    std::set<uint64_t> read;
    for (const pugi::xml_node quest : doc.first_child().children("quest")) {
        const uint64_t id = quest.attribute("ID").as_ullong();
        // 115-119 place NPCs of the sample species, which this fixture does not load:
        // ScenarioReaderTest reads them.
        if (id < 100 || id > 199 || (id >= 115 && id <= 119))
            continue;
        EXPECT_TRUE(Quest::ParseQuest(quest)) << id;
        read.insert(id);
    }
    EXPECT_EQ(log.Lines(), "");
    // Compares the exact set of ids, so a sample quest added to or lost from this range fails here
    // rather than going untested.
    EXPECT_EQ(read, (std::set<uint64_t>{100, 101, 102, 103, 104}));

    // Gives the type codes in objective order. A quest that did not load gives an empty list,
    // which shows up as a mismatch instead of a null access.
    const auto types = [](uint64_t id) {
        std::vector<uint32_t> out;
        if (const SharedPointer<Quest> quest = Quest::GetQuest(id))
            for (const QuestObjective* objective : quest->objectives)
                out.push_back(objective->GetType());
        return out;
    };
    EXPECT_EQ(types(100), (std::vector<uint32_t>{QUESTOBJECTIVE_COLLECT_ITEM, QUESTOBJECTIVE_COLLECT_ITEM}));
    EXPECT_EQ(types(101), (std::vector<uint32_t>{QUESTOBJECTIVE_CRAFT_ITEM, QUESTOBJECTIVE_PROFESSION_SKILL}));
    EXPECT_EQ(types(102), (std::vector<uint32_t>{QUESTOBJECTIVE_VISIT_PLANET, QUESTOBJECTIVE_VISIT_SPACE_STATION}));
    EXPECT_EQ(types(103), (std::vector<uint32_t>{QUESTOBJECTIVE_COLLECT_ITEM_FROM_START}));
    EXPECT_EQ(types(104), (std::vector<uint32_t>{QUESTOBJECTIVE_COLLECT_ITEM}));
    ASSERT_TRUE(Quest::GetQuest(100));
    // HaveItem reports the same type code as CollectItem, as the list for quest 100 above shows,
    // so the cast is needed to tell them apart.
    EXPECT_TRUE(dynamic_cast<const QuestObjectiveHaveItem*>(Quest::GetQuest(100)->objectives[1]));
    ASSERT_EQ(Quest::GetQuest(100)->ends.size(), 1u);
    // The SharedPointer is a temporary that ends with this statement; the reference stays good
    // because the registry keeps the quest.
    const auto& changes = Quest::GetQuest(100)->ends[0]->completionChanges;
    ASSERT_EQ(changes.count(1), 1u);
    EXPECT_TRUE(changes.at(1).condition) << "the NPC change's Condition compiles";
    EXPECT_EQ(changes.at(1).texts.size(), 1u);
}

} // namespace
