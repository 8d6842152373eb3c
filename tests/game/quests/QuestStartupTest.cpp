// Start-up: the store is read, the quest file is handed element by element to the parser seam,
// the references between definitions are resolved (passes A to C, with the requirement order of
// quest groups), unique quests without terrain are generated and the stored generated quests
// are checked against the definitions.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>

#include <pugixml.hpp>

#include "game/quests/QuestStartup.h"
#include "tests/game/quests/QuestTestSupport.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestLogs.h"

namespace {

class QuestStartup : public QuestRegistryTest {
protected:
    /// Definitions by the "ID" of their element; the seam files a fresh copy of each.
    std::map<uint64_t, std::function<void(Quest&)>> recipes;
    std::vector<std::string> seen;
    TempFolder folder;

    // A test that puts no quests.dat in the folder starts with an empty store, which is not an
    // error. The quest file is written anew by every call, so a test can start twice with
    // different elements.
    bool Start(const std::string& quests = "<quests><quest ID='1'/></quests>") {
        folder.Put("quests.xml", quests);
        return InitializeQuests(folder.Path("quests.dat"), folder.Path("quests.xml"), [this](const pugi::xml_node& e) {
            // The name is noted before the recipe is looked up, so elements that are refused are
            // seen as well. An element without an ID reads as 0 and is refused unless there is a
            // recipe 0.
            seen.push_back(e.name());
            const uint64_t id = e.attribute("ID").as_ullong();
            const auto recipe = recipes.find(id);
            if (recipe == recipes.end())
                return false;
            // Every call builds a new definition and runs the recipe on it. A second start in the
            // same test thus does not meet the links that the passes wrote into the first set.
            SharedPointer<Quest> q = MakeDefinition(id);
            recipe->second(*q);
            return QuestRegistry::FileDefinition(q);
        });
    }
    std::string AllElements() const {
        std::string xml = "<quests>";
        // The recipes are a sorted map, so the elements come in ascending order of id, whatever
        // order the test wrote them in.
        for (const auto& [id, recipe] : recipes)
            xml += "<quest ID='" + std::to_string(id) + "'/>";
        return xml + "</quests>";
    }
};

TEST_F(QuestStartup, EveryElementGoesThroughTheSeamAndAMissingFileIsTheError) {
    (void)TestLogFolder();
    LogWatch log(LOGFILE_STARTUP);
    EXPECT_TRUE(Start("<anything><quest ID='1'/><!-- c --><other/>text</anything>"));
    // pugixml drops comments under its default parse options, which is why the comment has no
    // entry. The trailing text is a node with an empty name and accounts for the last one. No
    // recipe exists here, so every element is refused, and the start still succeeds.
    EXPECT_EQ(seen, (std::vector<std::string>{"quest", "other", ""})) << "every child node, in document order";
    EXPECT_TRUE(Quest::AreGeneratedQuestsLoaded());

    QuestRegistry::ResetForTests();
    EXPECT_FALSE(InitializeQuests(folder.Path("quests.dat"), folder.Path("missing.xml"),
                                  [](const pugi::xml_node&) { return false; }));
    // The log files are written out first, since the watch reads them back and could otherwise
    // miss the newest line.
    FlushLogFiles();
    EXPECT_NE(log.Lines().find("[ERROR]: Could not load quests. The file data/quests.xml may be missing, could not be "
                               "accessed, or is invalid."),
              std::string::npos);

    // The shipped seam rejects every element.
    pugi::xml_document doc;
    ASSERT_TRUE(doc.load_string("<quest ID='3'/>"));
    EXPECT_FALSE(Quest::ParseQuest(doc.first_child()));
    EXPECT_FALSE(Quest::GetQuest(3));
}

TEST_F(QuestStartup, AShortStoreIsKeptCutBackToItsWholeRecordsAndTheQuestFileStillLoads) {
    (void)TestLogFolder();
    LogWatch log(LOGFILE_STARTUP);
    Wire whole;
    // This is the store expected after the repair: a count of 2 followed by the same two records.
    whole.U64(2);
    PutRecord(whole, 4, EmptyBody(0, 1));
    PutRecord(whole, 4, EmptyBody(1, 1));
    Wire w;
    w.U64(3);
    PutRecord(w, 4, EmptyBody(0, 1));
    PutRecord(w, 4, EmptyBody(1, 1));
    // The third record has its header alone: it announces a body of 56 bytes and the file ends
    // there. Records are numbered from 0, so the message below calls it record 2 of 3 and counts 2
    // whole ones before it.
    w.U32(4).U64(56);
    const std::string damaged(w.bytes.begin(), w.bytes.end());
    folder.Put("quests.dat", damaged);
    recipes[1] = [](Quest&) {};
    EXPECT_TRUE(Start());
    EXPECT_EQ(seen, std::vector<std::string>{"quest"}) << "the quest file is read all the same";
    EXPECT_TRUE(Quest::GetQuest(1));
    EXPECT_EQ(GeneratedCount(), 2u);
    EXPECT_FALSE(Quest::AreGeneratedQuestsLoaded()) << "quests behind the damage may be missing, not gone";

    EXPECT_EQ(folder.Get("quests.dat.corrupt"), damaged);
    // Both the count and the tail must change. With the count left at 3 the next start would again
    // look for a third record, and with the cut header left in place an appended record would
    // begin in the wrong spot.
    EXPECT_EQ(folder.Get("quests.dat"), std::string(whole.bytes.begin(), whole.bytes.end()))
        << "the file counts its whole records again, and saves can append behind them";
    FlushLogFiles();
    EXPECT_NE(log.Lines().find("[ERROR]: " + folder.Path("quests.dat") + " is damaged (record 2 of 3: its body of 56 "
                               "bytes runs past the end): it is kept as " + folder.Path("quests.dat.corrupt") +
                               ", the store goes on with the 2 whole record(s) before the damage, and the quests of "
                               "data/quests.xml are loaded."),
              std::string::npos)
        << log.Lines();
}

TEST_F(QuestStartup, PassAFollowUpsGenerateWithAndDependents) {
    recipes[1] = [](Quest&) {};
    recipes[2] = [](Quest& b) {
        b.requiredQuests[1] = {};
        // The separate generation allowed here is what keeps quest 2 out of the follow-ups of
        // quest 3, while the plain requirement of quest 1 makes 2 its follow-up.
        b.requiredQuests[3] = {.allowSeparateGeneration = true, .decisionBranches = {}};
        b.requiredQuests[99] = {}; // no definition: ignored
        // The link to quest 4 is given on this side alone and must appear on 4 as well. Quest 98
        // has no definition, so there is nothing to link back.
        b.generateWith = {4, 98};
    };
    recipes[3] = [](Quest&) {};
    recipes[4] = [](Quest& d) {
        d.startsByBiome[nullptr].push_back(std::make_unique<FixtureStart>(0, std::set<uint64_t>{3, 1}));
        auto objective = std::make_unique<FixtureObjective>(0, std::set<uint64_t>{5});
        // objectives holds a plain pointer and parseOrder owns the object. The pointer has to be
        // taken before the move, which leaves the unique_ptr empty.
        d.objectives.push_back(objective.get());
        d.parseOrder.push_back(std::move(objective));
        d.ends.push_back(std::make_unique<FixtureEnd>(0, std::set<uint64_t>{6}));
        // The start of quest 4 refers to 3 as well as to 1. This requirement takes 3 out again, so
        // of the two only quest 1 gets 4 as a dependent.
        d.requiredQuests[3] = {.allowSeparateGeneration = true, .decisionBranches = {}};
    };
    recipes[5] = [](Quest&) {};
    recipes[6] = [](Quest& removed) { removed.removed = true; removed.requiredQuests[1] = {}; };
    ASSERT_TRUE(Start(AllElements()));
    EXPECT_EQ(Quest::GetQuest(1)->followUpQuests, std::vector<uint64_t>{2}) << "not 6: removed quests are skipped";
    EXPECT_TRUE(Quest::GetQuest(3)->followUpQuests.empty()) << "3 is generated separately";
    EXPECT_EQ(Quest::GetQuest(4)->generateWith, std::set<uint64_t>{2}) << "made symmetric";
    // Quest 2 requires quest 1 too but is missing here: a requirement alone makes a follow-up, and
    // a dependent comes from a start, objective or end that refers to the quest.
    EXPECT_EQ(Quest::GetQuest(1)->dependentQuests, std::set<uint64_t>{4}) << "the start refers to 1";
    EXPECT_TRUE(Quest::GetQuest(3)->dependentQuests.empty()) << "a separately generated requirement is no dependency";
    EXPECT_EQ(Quest::GetQuest(5)->dependentQuests, std::set<uint64_t>{4});
    // Being removed keeps quest 6 from becoming a follow-up of 1, but it is still entered as a
    // quest that others depend on.
    EXPECT_EQ(Quest::GetQuest(6)->dependentQuests, std::set<uint64_t>{4});
}

TEST_F(QuestStartup, PassBGroupsAndTheRequirementOrder) {
    // A and B require each other's parts to lie near: the first tested stays, the second would
    // close a cycle. C is outside the group; D's requirement names itself and none.
    auto near = [](uint64_t quest, EQuestDistanceType type = EQuestDistanceType::QuestStart) {
        QuestDistanceRequirement_t requirement;
        requirement.type = type;
        requirement.questId = quest;
        return requirement;
    };
    // The recipes capture the local helper by reference. That holds because Start runs them inside
    // this test, while the helper still exists.
    recipes[1] = [&](Quest& a) {
        a.ends.push_back(std::make_unique<FixtureEnd>());
        a.ends.back()->distances = {near(2, EQuestDistanceType::QuestEnd), near(2, EQuestDistanceType::QuestEnd)};
    };
    recipes[2] = [&](Quest& b) {
        // This one-sided link is what puts 1 and 2 in a group. Quest 3 is named by a distance
        // requirement alone, which does not join it to them.
        b.generateWith = {1};
        QuestNpcPhasingChange_t change;
        change.distances = {near(1, EQuestDistanceType::Phasing), near(3), near(2), near(Quest::kNoId),
                            near(1, EQuestDistanceType::QuestHub)};
        b.npcPhasingChanges.push_back(std::move(change));
    };
    recipes[3] = [](Quest&) {};
    ASSERT_TRUE(Start(AllElements()));
    const std::set<uint64_t> group{1, 2};
    EXPECT_EQ(Quest::GetQuest(1)->questGroup, group);
    EXPECT_EQ(Quest::GetQuest(2)->questGroup, group);
    EXPECT_TRUE(Quest::GetQuest(3)->questGroup.empty()) << "a quest linked to nothing has an empty group";
    // Generated with each other, no order yet: whichever of 1->2 and 2->1 is tested first
    // holds, the other would close a cycle.
    const bool aWaits = Quest::GetQuest(2)->dependentQuests.contains(1);
    const bool bWaits = Quest::GetQuest(1)->dependentQuests.contains(2);
    // The test asks for exactly one of the two orders and leaves open which, since that depends on
    // the order in which the pass visits the quests. Both would be a cycle in which neither could
    // be generated first, and none would lose the requirement.
    EXPECT_NE(aWaits, bWaits);
    EXPECT_FALSE(Quest::GetQuest(3)->dependentQuests.contains(2)) << "3 is outside the group";
}

TEST(RequirementEdges, KeptAndDroppedEdges) {
    // This test does not use the fixture, so it clears the shared registry itself, here and at the
    // end.
    QuestRegistry::ResetForTests();
    Quest& h = File(MakeDefinition(1));
    Quest& r = File(MakeDefinition(2));
    Quest& d = File(MakeDefinition(3));
    h.questGroup = {1, 2, 3, 9};
    DecisionBranchGraph<uint64_t> graph;
    for (uint64_t id : {1, 2, 3})
        AddVertex(graph, id);
    // An edge runs from the quest that must come first to the one that waits for it, so from the
    // outset quest 1 waits for quest 2.
    AddEdge(graph, uint64_t(2), uint64_t(1));
    using T = EQuestDistanceType;
    const auto req = [](T type, uint64_t quest) {
        QuestDistanceRequirement_t requirement;
        requirement.type = type;
        requirement.questId = quest;
        return requirement;
    };
    // Of the seven entries just the objective of quest 3 leaves an edge. Quest 9 is in the group
    // but has no definition, quest 2 is the requiring quest itself, and the last entry names no
    // quest. The wait is recorded on the required quest: 3 lists 2 among its dependents.
    AddRequirementEdges(r, graph, h,
                        {req(T::QuestObjective, 3), req(T::QuestObjective, 3), req(T::TerrainObject, 1),
                         req(T::PointOfInterest, 1), req(T::QuestEnd, 9), req(T::QuestStart, 2),
                         req(T::Phasing, Quest::kNoId)});
    EXPECT_EQ(graph.at(2).PredecessorCount, 1u) << "3 -> 2 once, though listed twice";
    EXPECT_EQ(d.dependentQuests, std::set<uint64_t>{2});
    EXPECT_TRUE(h.dependentQuests.empty()) << "the kinds that name no quest part are skipped";
    // 1 -> 2 would close the cycle 2 -> 1 -> 2: dropped without a trace.
    AddRequirementEdges(r, graph, h, {req(T::QuestStart, 1)});
    EXPECT_TRUE(h.dependentQuests.empty());
    EXPECT_EQ(graph.at(1).Successors.size(), 0u);
    QuestRegistry::ResetForTests();
}

TEST_F(QuestStartup, PassCMovesStartsOfSeparateEarlierQuestsToTheirFollowUpTables) {
    recipes[1] = [](Quest&) {};
    recipes[2] = [](Quest& b) {
        b.requiredQuests[1] = {.allowSeparateGeneration = true, .decisionBranches = {}};
        // The first argument is the earlier quest, the second a number that ends up as the second
        // half of the key in that quest's follow-up table.
        b.startsByBiome[nullptr].push_back(std::make_unique<QuestStartFromPreQuestEnd>(1, 2));
        b.startsByBiome[nullptr].push_back(std::make_unique<QuestStartFromPreQuestObjective>(1, 3));
        b.startsByBiome[nullptr].push_back(std::make_unique<FixtureStart>(QUESTSTART_NPC));
    };
    recipes[3] = [](Quest& c) {
        // In an entry the quest comes last: {7, 4, 50} refers to quest 50. Neither 50 nor 51 is
        // defined, so this communicator finds nothing to link to.
        c.startsByBiome[nullptr].push_back(std::make_unique<QuestStartCommunicator>(
            std::vector<QuestStartCommunicator::Entry_t>{{7, 4, 50}, {8, 2, 51}}));
    };
    recipes[4] = [](Quest& d) {
        d.removed = true;
        d.startsByBiome[nullptr].push_back(
            std::make_unique<QuestStartCommunicator>(std::vector<QuestStartCommunicator::Entry_t>{{0, 1, 1}}));
    };
    recipes[5] = [](Quest& e) {
        // Required without separate generation: the start stays.
        e.requiredQuests[1] = {};
        e.startsByBiome[nullptr].push_back(std::make_unique<QuestStartFromPreQuestStart>(1, 0));
    };
    ASSERT_TRUE(Start(AllElements()));
    const Quest& a = *Quest::GetQuest(1);
    // The key joins a kind with the start's own number: an end filed with 2 lands at {2, 2}, an
    // objective filed with 3 at {4, 3}. The removed quest's entry {0, 1, 1} becomes key {1, 0} in
    // the table of quest 1.
    EXPECT_EQ(a.followUpTable.at({2, 2}), std::vector<uint64_t>{2});
    EXPECT_EQ(a.followUpTable.at({4, 3}), std::vector<uint64_t>{2});
    EXPECT_EQ(a.followUpTable.at({1, 0}), std::vector<uint64_t>{4}) << "a removed quest's starts are still processed";
    const Quest& b = *Quest::GetQuest(2);
    std::vector<uint32_t> types;
    b.ForEachStart([&](const QuestStart& s) { types.push_back(s.GetType()); });
    // Sorting makes the comparison independent of the order in which the starts are visited.
    std::sort(types.begin(), types.end());
    EXPECT_EQ(types, (std::vector<uint32_t>{QUESTSTART_NPC, QUESTSTART_COMMUNICATOR}));
    // The two moved starts are gone from quest 2 and one communicator stands in for both, added
    // behind the NPC start that stayed. Code that holds an index into this list across the pass
    // would point to another start.
    EXPECT_EQ(b.startsByBiome.at(nullptr).back()->GetType(), uint32_t(QUESTSTART_COMMUNICATOR));
    EXPECT_FALSE(b.unlinkedCommunicator);
    EXPECT_TRUE(Quest::GetQuest(3)->unlinkedCommunicator) << "its entries name no known quest";
    EXPECT_FALSE(Quest::GetQuest(4)->unlinkedCommunicator);
    EXPECT_EQ(Quest::GetQuest(5)->startsByBiome.at(nullptr).size(), 1u);
}

TEST_F(QuestStartup, StoredQuestsAreCheckedAgainstTheDefinitions) {
    Wire w;
    w.U64(5);
    PutRecord(w, 4, EmptyBody(0, 1)); // unique, kept, re-reserved
    PutRecord(w, 4, EmptyBody(1, 2)); // no definition: unusable
    PutRecord(w, 4, EmptyBody(2, 3)); // removed, no generation needed: unusable
    PutRecord(w, 4, EmptyBody(3, 4)); // removed but needs generation: kept
    GeneratedQuest withArea;
    withArea.generatedId = 4;
    withArea.questId = 5;
    GeneratedQuest::QuestObjective_t e;
    e.flags = 0x1;
    e.position = {10, 0, 10};
    withArea.entities.push_back(e);
    // The size has to be asked for with the same two arguments as the Serialize call below,
    // because the buffer is allocated from it.
    std::vector<uint8_t> body(withArea.GetSerializedSize(0xFFFF, true));
    withArea.Serialize(Network::Buffer_t(body), 0xFFFF, true);
    PutRecord(w, 4, body);
    folder.Put("quests.dat", std::string(w.bytes.begin(), w.bytes.end()));
    const std::string before = folder.Get("quests.dat");
    recipes[1] = [](Quest& q) { q.unique = true; };
    recipes[3] = [](Quest& q) { q.removed = true; };
    recipes[4] = [](Quest& q) {
        q.removed = true;
        // Unlike quest 3, this removed quest has an objective that needs generation, and that
        // alone decides that its stored copy stays usable.
        AddObjective(q, 0, true);
    };
    recipes[5] = [](Quest& q) { q.rumorTypes.insert("r"); };
    ASSERT_TRUE(Start(AllElements()));
    EXPECT_EQ(Quest::GetGeneratedQuest(0)->questId, 1u);
    // An unusable quest keeps its place and loses its quest id. Generated ids are handed out by
    // position, so taking the record out would shift those behind it.
    EXPECT_EQ(Quest::GetGeneratedQuest(1)->questId, GeneratedQuest::kNoQuest);
    EXPECT_EQ(Quest::GetGeneratedQuest(2)->questId, GeneratedQuest::kNoQuest);
    EXPECT_EQ(Quest::GetGeneratedQuest(3)->questId, 4u);
    EXPECT_TRUE(Reserved(1));
    // The unique quest is entered again under its stored generated id, 0, so that the start does
    // not make a second one.
    EXPECT_EQ(Quest::GetGeneratedQuests()->at(1), 0u);
    // Quest 5 has a rumor type and its stored objective lies at 10, 10, so loading must have
    // entered it in the coarse area that contains the origin. The other four quests add nothing
    // there.
    EXPECT_EQ(FindCoarseAreaEntries(SpaceLocationKey{}, [](int64_t x, int64_t z) { return VECTOR2<int64_t>{x, z}; }, 0, 0)
                  .size(),
              1u);
    // Records found unusable are marked in memory alone, so a later start with the definitions
    // back in place can use them again.
    EXPECT_EQ(folder.Get("quests.dat"), before) << "the file is not changed";
}

TEST_F(QuestStartup, WithNoDefinitionLoadedStoredQuestsStayUsable) {
    // Otherwise the store's start-up check would erase every player's copy of them.
    Wire w;
    w.U64(1);
    PutRecord(w, 4, EmptyBody(0, 7));
    folder.Put("quests.dat", std::string(w.bytes.begin(), w.bytes.end()));
    ASSERT_TRUE(Start("<quests><quest ID='7'/></quests>")) << "the seam refuses the element";
    ASSERT_NE(Quest::GetGeneratedQuest(0), nullptr);
    // In the test before, a stored quest without a definition lost its quest id. Here no
    // definition was loaded at all, which says nothing about this quest, so its id 7 is kept.
    EXPECT_EQ(Quest::GetGeneratedQuest(0)->questId, 7u);
}

TEST_F(QuestStartup, UniqueQuestsWithoutTerrainAreGeneratedOnceAndFoundAgainAtTheNextStart) {
    // B requires A and comes first in the to-do set: blocked in the first pass, made in a later
    // one with A among its pre-quests. C requires a quest that is not unique: never made.
    recipes[2] = [](Quest& a) { a.unique = true; };
    recipes[1] = [](Quest& b) {
        b.unique = true;
        b.requiredQuests[2] = {};
    };
    recipes[3] = [](Quest& c) {
        c.unique = true;
        c.requiredQuests[4] = {};
    };
    recipes[4] = [](Quest&) {};
    recipes[5] = [](Quest& terrain) {
        terrain.unique = true;
        AddObjective(terrain, 0, true);
    };
    ASSERT_TRUE(Start(AllElements()));
    // Quests are numbered as they are made: A, required by B, gets 0 and B gets 1, although B has
    // the lower definition id.
    ASSERT_EQ(GeneratedCount(), 2u);
    const GeneratedQuest& a = *Quest::GetGeneratedQuest(0);
    const GeneratedQuest& b = *Quest::GetGeneratedQuest(1);
    EXPECT_EQ(a.questId, 2u);
    EXPECT_EQ(b.questId, 1u);
    // The list holds generated ids, so A appears as 0 and not as its definition id 2.
    EXPECT_EQ(b.preQuests, std::vector<uint64_t>{0});
    EXPECT_EQ(a.level, 0u);
    EXPECT_TRUE(a.entities.empty());
    EXPECT_EQ(*Quest::GetGeneratedQuests(), (UniqueQuestMap_t{{2, 0}, {1, 1}}));
    EXPECT_FALSE(Reserved(3));
    EXPECT_FALSE(Reserved(5)) << "a quest that needs terrain waits for its big chunk";

    // Saved, then read at the next start: found again, not made twice.
    MemoryQuestStore store;
    AppendGeneratedQuests(store);
    folder.Put("quests.dat", std::string(store.bytes.begin(), store.bytes.end()));
    // With the registry emptied, whatever the second start knows about A and B must come from the
    // file just written.
    QuestRegistry::ResetForTests();
    ASSERT_TRUE(Start(AllElements()));
    EXPECT_EQ(GeneratedCount(), 2u);
    // Finding the same pairs of definition id and generated id again shows that both quests were
    // reserved from the store before the to-do set was worked off. Otherwise new copies would have
    // been added under ids 2 and 3.
    EXPECT_EQ(*Quest::GetGeneratedQuests(), (UniqueQuestMap_t{{2, 0}, {1, 1}}));
    EXPECT_TRUE(Reserved(1));
    EXPECT_TRUE(Reserved(2));
}

} // namespace
