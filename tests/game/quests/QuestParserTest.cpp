// Reading quest elements: the quest element's attributes, the start and end kinds and the
// quest-level children, each with the values it builds and the log line and rejection of each
// of its checks.
#include <gtest/gtest.h>

#include <functional>
#include <initializer_list>
#include <memory>
#include <string>

#include <pugixml.hpp>

#include "game/quests/Quest.h"
#include "game/quests/QuestEnds.h"
#include "game/quests/QuestParser.h"
#include "game/quests/QuestParts.h"
#include "game/quests/QuestRewards.h"
#include "terrain/objects/TerrainObjectRegistries.h"
#include "tests/game/quests/QuestTestSupport.h"
#include "tests/support/TestLogs.h"

namespace {

// Wraps XML fragments into whole quest elements, sends them through Quest::ParseQuest and inspects
// the registered quest together with the log lines of that one call. QuestXml supplies the start
// and end a fragment leaves out, and Parse returns whether the quest was accepted. Three outcomes
// are kept apart: an element skipped in silence, one skipped with a warning or error while the
// quest still loads, and one that rejects the whole quest. Accepted quests stay registered for the
// rest of a test, so each gets an id of its own; rejected ones may share an id.
constexpr const char* kBiome = "QuestParserTest.Meadow";
// The least a quest needs besides what a case adds: a start and an end.
constexpr const char* kStart = "<start><comm/></start>";
constexpr const char* kEnd = "<end Type='SameAsStart'/>";

// Adds to the registry fixture a known biome and two static helpers, one that writes quest XML and
// one that parses it. Tests which need a layout the writer cannot produce pass their own string to
// Parse.
class QuestParser : public QuestRegistryTest {
protected:
    void SetUp() override {
        QuestRegistryTest::SetUp();
        (void)TestLogFolder();
        // SetUp runs before each test, but a function-local static is initialized once per
        // process, so the biome is registered a single time under its name.
        static const bool registered =
            RegisterTerrainObjectBiome(std::make_shared<BiomeIdentifierSingleBase>(kBiome, BiomeBase_t{}));
        (void)registered;
    }
    /// Parses one quest element; the lines it logged go to `lines`.
    static bool Parse(const std::string& xml, std::string* lines = nullptr) {
        pugi::xml_document document;
        EXPECT_TRUE(document.load_string(xml.c_str())) << xml;
        // Created after the XML has loaded and right before the parse, so the lines belong to this
        // call alone.
        LogWatch log(LOGFILE_INITIALIZATION);
        const bool accepted = Quest::ParseQuest(document.first_child());
        // Flushed before the lines are read, so that what the parser has just logged is in them.
        FlushLogFiles();
        // The string is overwritten, not appended to: after several calls it holds the lines of
        // the latest.
        if (lines)
            *lines = log.Lines();
        return accepted;
    }
    /// A quest of id `id` around `body`, with a start and an end unless the body brings them.
    static std::string QuestXml(uint64_t id, const std::string& body, const std::string& attributes = "") {
        // A plain text search, not a look at the elements. A body holding "<endPhaseTransition" or
        // "<startAt..." matches as well and gets no default added, so such a body has to bring its
        // own end or start.
        const bool start = body.find("<start") != std::string::npos, end = body.find("<end") != std::string::npos;
        // The default start comes before the body and the default end after it, since children are
        // read in document order.
        return "<quest ID='" + std::to_string(id) + "' " + attributes + ">" + (start ? "" : kStart) + body +
               (end ? "" : kEnd) + "</quest>";
    }
};

TEST_F(QuestParser, QuestAttributesConvertAndClampAsRead) {
    struct Case {
        const char* attributes;
        std::function<void(const Quest&)> check;
    };
    // The first row, with no attributes, pins the defaults; the others change a few each. A level
    // that is no number becomes 0 and not the default of 1, so a bad value differs from a missing
    // one.
    const std::initializer_list<Case> cases{
        {"", [](const Quest& q) {
             EXPECT_EQ(q.minPlanetLevel, 1);
             EXPECT_EQ(q.maxPlanetLevel, 255);
             EXPECT_TRUE(q.canBeAborted);
             EXPECT_FALSE(q.unique);
             EXPECT_EQ(q.themeId, Quest::kNoId);
             EXPECT_EQ(q.generationPriority, 1.0);
             // Distances are stored as four times their square, which is (2 * d)^2. This default
             // stands for a distance of 1000, as 2000 * 2000 = 4000000, and the next one for 512,
             // as 1024 * 1024 = 1048576.
             EXPECT_EQ(q.maxRumorDistanceSquared4, 4000000.0);
             EXPECT_EQ(q.distanceBetweenQuestsSquared4, 1048576.0);
             EXPECT_EQ(q.experienceFactor, 1.0);
         }},
        {"MinPlanetLevel='300' MaxPlanetLevel='7'", [](const Quest& q) {
             // 300 is held at 255 rather than wrapped to 44. The smaller maximum of 7 is kept as
             // written: a minimum above the maximum does not reject the quest.
             EXPECT_EQ(q.minPlanetLevel, 255);
             EXPECT_EQ(q.maxPlanetLevel, 7);
         }},
        {"MinPlanetLevel='many'", [](const Quest& q) { EXPECT_EQ(q.minPlanetLevel, 0) << "no number: 0"; }},
        {"DistanceBetweenQuests='10' MaxRumorDistance='2.5'", [](const Quest& q) {
             // 4 * 10 * 10 = 400 and 4 * 2.5 * 2.5 = 25. Both are exact in binary floating point,
             // so plain equality works.
             EXPECT_EQ(q.distanceBetweenQuestsSquared4, 400.0);
             EXPECT_EQ(q.maxRumorDistanceSquared4, 25.0);
         }},
        {"CanBeAborted='no' Unique='Yes' Debug='1' CompleteWithoutAccepting='t' FollowUpWithRumor='y'",
         [](const Quest& q) {
             // The switches take several spellings in either case: '1', 't', 'y', 'Yes' and 'true'
             // switch on, 'no' switches off. This is the one switch here that starts out true.
             EXPECT_FALSE(q.canBeAborted);
             EXPECT_TRUE(q.unique);
             EXPECT_TRUE(q.debug);
             EXPECT_TRUE(q.completeWithoutAccepting);
             EXPECT_TRUE(q.followUpWithRumor);
         }},
        {"GenerationPriority='0.25' Removed='true'", [](const Quest& q) {
             EXPECT_EQ(q.generationPriority, 0.25);
             EXPECT_TRUE(q.removed);
         }},
    };
    // Each case gets the next id, 10 to 15, so an earlier quest is never found in place of the one
    // under test. The increment happens in the lookup, after the parse has used the same value.
    uint64_t id = 10;
    for (const Case& c : cases) {
        ASSERT_TRUE(Parse(QuestXml(id, "", c.attributes))) << c.attributes;
        const SharedPointer<Quest> quest = Quest::GetQuest(id++);
        ASSERT_TRUE(quest) << c.attributes;
        c.check(*quest);
    }
    // Written by hand because QuestXml takes a number and prints it in decimal; 0x1F is 31.
    ASSERT_TRUE(Parse("<quest ID='0x1F'>" + std::string(kStart) + kEnd + "</quest>"));
    EXPECT_TRUE(Quest::GetQuest(31)) << "a hexadecimal id";
}

TEST_F(QuestParser, IdThemesAndUnknownChildren) {
    std::string lines;
    // kNoId is also the value that stands for a missing id, so a quest that spells it out is
    // rejected just like the one without an ID attribute. That leaves 0 free as an ordinary id.
    EXPECT_FALSE(Parse(QuestXml(Quest::kNoId, ""), &lines));
    EXPECT_FALSE(Parse("<quest>" + std::string(kStart) + kEnd + "</quest>", &lines));
    EXPECT_EQ(lines, "") << "rejected without a word";
    EXPECT_TRUE(Parse(QuestXml(0, ""))) << "id 0 is a quest like any other";
    EXPECT_TRUE(Quest::GetQuest(0));

    ASSERT_TRUE(Parse(QuestXml(1, "", "Theme='A'")));
    ASSERT_TRUE(Parse(QuestXml(2, "", "Theme='B'")));
    ASSERT_TRUE(Parse(QuestXml(3, "", "Theme='A'")));
    ASSERT_TRUE(Parse(QuestXml(4, "", "Theme=''")));
    // Theme numbers are given out in order of first appearance: A gets 0, B gets 1, and the second
    // A finds its 0 again. An empty name takes no number and reads as no theme. The order of the
    // parses above therefore matters.
    EXPECT_EQ(Quest::GetQuest(1)->themeId, 0u);
    EXPECT_EQ(Quest::GetQuest(2)->themeId, 1u);
    EXPECT_EQ(Quest::GetQuest(3)->themeId, 0u);
    EXPECT_EQ(Quest::GetQuest(4)->themeId, Quest::kNoId);

    // A child nobody reads between two objectives changes nothing; every objective kind of the
    // file has its reader.
    ASSERT_TRUE(Parse(QuestXml(5, "<objective Type='CollectItem' Count='1'><item ID='5'/></objective><lore/>"
                                  "<objective Type='CollectItem' Count='2'><item ID='6'/></objective>")));
    EXPECT_EQ(Quest::GetQuest(5)->objectives.size(), 2u);
    // The unread child does not use up an index; the objective after it still becomes number 1.
    EXPECT_EQ(Quest::GetQuest(5)->objectives[1]->index, 1u);
    for (uint32_t code = 0; code <= 29; ++code)
        EXPECT_TRUE(QuestObjectiveReaders().Find(code)) << code;
}

TEST_F(QuestParser, StartKinds) {
    std::string lines;
    const std::string biome = std::string("Biome='") + kBiome + "'";
    ASSERT_TRUE(Parse(QuestXml(1, "<start><comm/><communicator/><fromPreQuestStart/>"
                                  "<fromPreQuestEntity ID='4'/><fromPreQuestObjective ID='4' Objective='2' ItemID='9' "
                                  "DropChance='0.5'/><fromPreQuestEnd ID='4' DecisionBranchID='3'/><unknown/></start>"),
                      &lines));
    EXPECT_EQ(lines, "");
    // Starts are grouped by biome pointer, and those that name no biome are filed under null.
    const auto& starts = Quest::GetQuest(1)->startsByBiome.at(nullptr);
    ASSERT_EQ(starts.size(), 5u) << "the entity start without its index builds nothing";
    EXPECT_EQ(starts[0]->GetType(), QUESTSTART_COMMUNICATOR);
    EXPECT_EQ(starts[1]->GetType(), QUESTSTART_COMMUNICATOR);
    const auto& fromStart = dynamic_cast<const QuestStartFromPreQuest&>(*starts[2]);
    // Unlike a quest without an id, a start without one is kept and carries the all-ones value.
    EXPECT_EQ(fromStart.preQuestId, Quest::kNoId) << "no ID: all ones";
    const auto& fromObjective = dynamic_cast<const QuestStartFromPreQuestObjective&>(*starts[3]);
    EXPECT_EQ(fromObjective.GetType(), QUESTSTART_FROM_PRE_QUEST_OBJECTIVE);
    // The same member is filled from different attributes: Objective here, DecisionBranchID for
    // the fromPreQuestEnd start below, which gives 3.
    EXPECT_EQ(fromObjective.number, 2);
    EXPECT_EQ(fromObjective.GetLinkedValue(), 9u);
    EXPECT_EQ(fromObjective.itemChance, 0.5);
    EXPECT_EQ(dynamic_cast<const QuestStartFromPreQuest&>(*starts[4]).number, 3);

    // A hub communicator: the last spawn element with a type decides models; entries need their
    // index; a biome nothing knows is warned of and skipped.
    ASSERT_TRUE(Parse(QuestXml(2, "<start><sendToHub " + biome + "><npcSpawn Type='Guard'/><modelSpawn Type='Crate'/>"
                                      "<startAtPreQuestObjective ID='7'/><startAtPreQuestObjective ID='7' Objective='1'/>"
                                      "<startAtPreQuestStart ID='8'/></sendToHub>"
                                      "<hubViaCommunicator " + biome + "><startAtPreQuestEnd ID='7'/></hubViaCommunicator>"
                                      "<sendToHub Biome='Nowhere'><npcSpawn Type='Guard'/></sendToHub><comm/></start>"),
                      &lines));
    // The unknown biome costs its own hub start and nothing else; the quest loads with the
    // remaining ones.
    EXPECT_EQ(lines, "[WARNING]: Unknown biome \"Nowhere\". Quest ID: 2\n");
    const Quest& hubQuest = *Quest::GetQuest(2);
    // One group for the registered biome and one under null for the plain comm start. The unknown
    // biome leaves no empty group behind.
    ASSERT_EQ(hubQuest.startsByBiome.size(), 2u);
    const auto& inBiome = hubQuest.startsByBiome.at(FindBiomeByName(kBiome).get());
    ASSERT_EQ(inBiome.size(), 1u) << "the start of a pre-quest entry alone builds nothing";
    const auto& hub = dynamic_cast<const QuestStartCommunicator&>(*inBiome[0]);
    EXPECT_TRUE(hub.hasHub);
    // Types are collected from both spawn elements in order, but the switch follows the last one,
    // which is modelSpawn here.
    EXPECT_TRUE(hub.usesModels);
    EXPECT_EQ(hub.entityTypes, (std::vector<std::string>{"Guard", "Crate"}));
    // Three entries were written. The one for quest 7 without an Objective is dropped and the
    // other two keep their order.
    ASSERT_EQ(hub.entries.size(), 2u);
    // The part comes from Objective='1'. The startAtPreQuestStart entry below has no number to
    // give and gets part 0; the kinds differ as well, 4 against 1.
    EXPECT_EQ((std::tuple{hub.entries[0].part, hub.entries[0].kind, hub.entries[0].questId}), (std::tuple{1, 4, 7}));
    EXPECT_EQ((std::tuple{hub.entries[1].part, hub.entries[1].kind, hub.entries[1].questId}), (std::tuple{0, 1, 8}));

    struct Rejected {
        const char* start;
        const char* line;
    };
    // A valid comm start precedes each bad one, so the quest is not short of starts and the
    // rejection must come from the bad element itself.
    for (const Rejected& r : std::initializer_list<Rejected>{
             {"<loot Source='NpcInQuestTerrainObject'/>",
              "[ERROR]: Invalid quest start \"loot\" - invalid Item ID. Quest ID: 3\n"},
             {"<loot ItemID='5' Source='NpcInQuestTerrainObject'/>",
              "[ERROR]: Invalid quest start \"loot\" with source \"NpcInQuestTerrainObject\" - no terrain objects "
              "specified. Quest ID: 3\n"},
             {"<npcInQuestTerrainObject/>",
              "[ERROR]: Invalid quest start \"npcInQuestTerrainObject\" - no terrain objects specified. Quest ID: 3\n"},
         }) {
        EXPECT_FALSE(Parse(QuestXml(3, std::string("<start><comm/>") + r.start + "</start>"), &lines)) << r.start;
        EXPECT_EQ(lines, r.line);
    }
    // A loot start of another source builds nothing; without any start the quest is rejected.
    EXPECT_FALSE(Parse(QuestXml(4, "<start><loot ItemID='5'/></start>"), &lines));
    // The loot element logs nothing of its own. The line comes from the check that at least one
    // start was built, which is why no comm start is added here.
    EXPECT_EQ(lines, "[ERROR]: No quest start specified. Quest ID: 4\n");
}

TEST_F(QuestParser, EndKinds) {
    std::string lines;
    // Eleven end elements, five of which build something. An unknown or missing Type, an objective
    // end without Objective and an entity end without Index are passed over in silence; a
    // FromQuestEnd without a quest or pointing at its own quest is passed over with a warning.
    ASSERT_TRUE(Parse(QuestXml(1, "<end Type='Elsewhere'/><end/>"
                                  "<end Type='FromQuestEnd'/><end Type='FromQuestEnd' QuestID='1'/>"
                                  "<end Type='FromQuestStart'><onComplete Species='4'><text>A</text></onComplete>"
                                  "<onComplete Species='4'><text>B</text></onComplete><onComplete/></end>"
                                  "<end Type='FromQuestEnd' QuestID='9' DecisionBranchID='0'/>"
                                  "<end Type='FromQuestObjective' QuestID='9'/><end Type='FromQuestObjective' QuestID='9' Objective='2'/>"
                                  "<end Type='FromQuestEntity' QuestID='9'/><end Type='FromQuestEntity' QuestID='9' Index='3'/>"
                                  "<end Type='SameAsStart'/>"),
                      &lines));
    EXPECT_EQ(lines, "[WARNING]: Quest end \"FromQuestEnd\" requires QuestID to be specified. Quest ID: 1\n"
                     "[WARNING]: Quest end \"FromQuestEnd\" requires QuestID to be different from the current Quest "
                     "ID. Quest ID: 1\n");
    const Quest& q = *Quest::GetQuest(1);
    ASSERT_EQ(q.ends.size(), 5u);
    const auto& fromStart = dynamic_cast<const QuestEndFromQuestStart&>(*q.ends[0]);
    // Here a missing QuestID is allowed, in contrast to FromQuestEnd, which is skipped without
    // one.
    EXPECT_EQ(fromStart.otherQuestId, Quest::kNoId);
    ASSERT_EQ(fromStart.completionChanges.size(), 2u) << "species 4 and, without Species, 0";
    EXPECT_EQ(fromStart.completionChanges.at(4).texts, (std::vector<std::string>{"A"})) << "the first stays";
    EXPECT_TRUE(fromStart.distances.empty());
    // questId is the quest the end belongs to; otherQuestId is the one it points to.
    EXPECT_EQ(fromStart.questId, 1u);
    EXPECT_EQ(q.ends[1]->GetType(), QUESTEND_FROM_QUEST_END);
    const auto& fromObjective = dynamic_cast<const QuestEndFromQuestObjective&>(*q.ends[2]);
    EXPECT_EQ((std::pair{fromObjective.otherQuestId, fromObjective.index}), (std::pair<uint64_t, int16_t>{9, 2}));
    EXPECT_EQ(q.ends[3]->GetType(), QUESTEND_FROM_QUEST_ENTITY);
    // Entity ends use the class of the objective ends and keep their Index in the same field, so
    // the type code checked above is what separates them.
    EXPECT_EQ(dynamic_cast<const QuestEndFromQuestObjective&>(*q.ends[3]).index, 3);
    EXPECT_EQ(q.ends[4]->GetType(), QUESTEND_SAME_AS_START);

    // Uses the registered biome so that the biome lookup succeeds and the row reaches the check it
    // is about. The rows close the tag themselves.
    const std::string meadow = std::string("<biome Name='") + kBiome + "'>";
    struct Rejected {
        std::string end;
        const char* line;
    };
    // Each body contains "<end", so QuestXml adds no other end to fall back on. The unknown biome
    // is logged as a mere warning, yet the quest is rejected; in a start the same warning leaves
    // the quest loaded. Objects without an ID or with ID 0 do not count, so the last row ends up
    // with none.
    for (const Rejected& r : std::initializer_list<Rejected>{
             {"<end Type='Npc'><distance Type='QuestStart'/><onComplete/></end>",
              "[ERROR]: Invalid quest end \"Npc\" - no NPCs specified. Quest ID: 2\n"},
             {"<end Type='Npc'>" + meadow + "<npc/></biome></end>",
              "[ERROR]: Invalid quest end \"Npc\" - invalid Species ID. Quest ID: 2\n"},
             {"<end Type='Npc'><biome Name='Nowhere'><npc ID='1'/></biome></end>",
              "[WARNING]: Unknown biome \"Nowhere\". Quest ID: 2\n"},
             {"<end Type='NpcTerrainObject'>" + meadow + "<object/><object ID='0'/></biome></end>",
              "[ERROR]: Invalid quest end \"NpcTerrainObject\" - no terrain objects specified. Quest ID: 2\n"},
         }) {
        EXPECT_FALSE(Parse(QuestXml(2, r.end), &lines)) << r.end;
        EXPECT_EQ(lines, r.line) << r.end;
        EXPECT_FALSE(Quest::GetQuest(2));
    }
}

TEST_F(QuestParser, QuestLevelChildren) {
    std::string lines;
    // Gives branches 1, 2 and 3 an objective and an end each, so the branch links below join
    // branches that exist. Bringing the ends here also matters because the "<endPhaseTransition"
    // in the body would keep QuestXml from adding one.
    const std::string objectives = "<objective Type='CollectItem' Count='1' DecisionBranchID='1'><item ID='5'/></objective>"
                                   "<objective Type='CollectItem' Count='1' DecisionBranchID='2'><item ID='5'/></objective>"
                                   "<objective Type='CollectItem' Count='1' DecisionBranchID='3'><item ID='5'/></objective>"
                                   "<end Type='SameAsStart' DecisionBranchID='1'/>"
                                   "<end Type='SameAsStart' DecisionBranchID='2'/><end Type='SameAsStart' DecisionBranchID='3'/>";
    ASSERT_TRUE(Parse(QuestXml(1, objectives +
                                      "<experience Factor='-2'/><currency/>"
                                      "<reward Type='Item' ItemID='5'/>"
                                      "<reward Type='Item' Index='2'><a ID='6'/><b ID='7' Count='3'/><c LootTable='Nope'/></reward>"
                                      "<reward Type='Item' Index='2' ItemID='8' LootTable='Gone'/>"
                                      "<reward Type='Item' Index='2' ItemID='10'/>"
                                      "<reward Type='Item' Index='3' ItemID='9' Count='0'/><reward Type='Money' ItemID='9'/>"
                                      "<requirements><quest ID='4' Optional='1'/><quest ID='4' AllowSeparateGeneration='1'/>"
                                      "<quest/><faction ID='6'/><notCompletedObjective ID='7'/>"
                                      "<notCompletedObjective ID='7' Objective='1'/><notCompletedQuest ID='8'/>"
                                      "<notAcceptedQuest ID='9'/><notAcceptedQuest/></requirements>"
                                      "<decisionBranch ID='1' Next='2'/><decisionBranch ID='1' Next='3'/>"
                                      "<endPhaseTransition DecisionBranchID='2' Delay='70'/>"
                                      "<endPhaseTransition DecisionBranchID='2' Delay='80'/>"
                                      "<rumor Type='Tavern'/><giveItem ID='12'/><generateWithQuest ID='13'/>"),
                      &lines));
    // Both lines are errors, but the quest is still accepted: a loot table that cannot be found
    // loses its reward entry and nothing more.
    EXPECT_EQ(lines, "[ERROR]: Cannot find loot table \"Nope\". Quest ID : 1\n"
                     "[ERROR]: Cannot find loot table \"Gone\". Quest ID : 1\n");
    const Quest& q = *Quest::GetQuest(1);
    // A negative factor is raised to 0, while a currency element without a Factor leaves 1.
    EXPECT_EQ(q.experienceFactor, 0.0);
    EXPECT_EQ(q.currencyFactor, 1.0);
    const auto groups = GetRewardGroups(q);
    ASSERT_EQ(groups.size(), 2u) << "the loot table wins over the item id; a count of 0 and other types add nothing";
    // Rewards without an Index are collected under -1, apart from the numbered groups.
    ASSERT_EQ(groups.at(-1).size(), 1u);
    EXPECT_EQ(groups.at(-1)[0]->entries[0].itemId, 5u);
    EXPECT_EQ(groups.at(-1)[0]->entries[0].count, 1);
    // Three rewards name group 2. The one with LootTable='Gone' adds nothing, although it also has
    // an ItemID, so the list of a and b and the single item 10 remain.
    ASSERT_EQ(groups.at(2).size(), 2u);
    // The entries are taken from child elements whatever their names; c is missing because its
    // loot table was not found.
    ASSERT_EQ(groups.at(2)[0]->entries.size(), 2u);
    EXPECT_EQ(groups.at(2)[0]->entries[1].count, 3);
    ASSERT_EQ(q.requiredQuests.size(), 1u);
    EXPECT_TRUE(q.requiredQuests.at(4).optional) << "the first entry stays";
    EXPECT_FALSE(q.requiredQuests.at(4).allowSeparateGeneration);
    EXPECT_EQ(q.requiredQuests.at(4).decisionBranches, (std::set<uint16_t>{0}));
    EXPECT_EQ(q.requiredFactions, (std::unordered_set<uint64_t>{6}));
    // Five exclusion elements, three results in document order. The objective one without
    // Objective and the last one without an ID are dropped. Without a branch, notCompletedQuest
    // holds 65535, so it cannot be confused with branch 0.
    ASSERT_EQ(q.exclusions.size(), 3u);
    EXPECT_EQ((std::tuple{q.exclusions[0].kind, q.exclusions[0].value, q.exclusions[0].questId}), (std::tuple{2, 1, 7}));
    EXPECT_EQ((std::tuple{q.exclusions[1].kind, q.exclusions[1].value, q.exclusions[1].questId}),
              (std::tuple{1, 65535, 8}));
    EXPECT_EQ((std::tuple{q.exclusions[2].kind, q.exclusions[2].value, q.exclusions[2].questId}), (std::tuple{0, 0, 9}));
    // Repeated decisionBranch elements for one branch add up to a set, whereas of two
    // endPhaseTransition elements for a branch the first stays, so the delay is 70 and not 80.
    EXPECT_EQ(q.decisionBranchEdges, (std::map<uint16_t, std::set<uint16_t>>{{1, {2, 3}}}));
    EXPECT_EQ(q.endPhaseTransitions, (std::map<uint16_t, uint16_t>{{2, 70}}));
    EXPECT_EQ(q.rumorTypes, (std::unordered_set<std::string>{"Tavern"}));
    ASSERT_EQ(q.itemGrants.size(), 1u);
    EXPECT_TRUE(q.itemGrants[0].flag);
    EXPECT_EQ(q.generateWith, (std::set<uint64_t>{13}));

    // "decisionBranch ID=0" without "Next" links 0 to itself: accepted, and its walks end.
    ASSERT_TRUE(Parse(QuestXml(2, "<decisionBranch ID='0'/>", "EndPhaseTransition='1'")));
    const Quest& loop = *Quest::GetQuest(2);
    EXPECT_EQ(loop.branchPredecessors, (std::map<uint16_t, std::set<uint16_t>>{{0, {0}}}));
    // Both calls have to return although branch 0 is its own predecessor; a walk that did not
    // remember visited branches would go round for ever. With EndPhaseTransition='1' the index
    // 0xFFFF lies one phase after index 0.
    EXPECT_EQ(loop.GetPhaseForObjective(0, 0), 0u);
    EXPECT_EQ(loop.GetPhaseForObjective(0, 0xFFFF), 1u);

    // An empty hub name rejects the quest outright, unlike an empty Theme, which merely counts as
    // none.
    EXPECT_FALSE(Parse(QuestXml(3, "<hub Name=''/>"), &lines));
    EXPECT_EQ(lines, "[ERROR]: Quest hub name must not be empty. Quest ID: 3\n");
}

} // namespace
