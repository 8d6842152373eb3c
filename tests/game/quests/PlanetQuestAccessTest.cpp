// The quest tables as the final step of a big chunk reads them: a definition's chain lists and
// starts by biome key, the quests filed for a biome, and a chain registered whole or not at all.
#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <set>
#include <vector>

#include "game/quests/PlanetQuestAccess.h"
#include "game/quests/QuestParts.h"
#include "game/quests/QuestRequestSteps.h"
#include "game/quests/QuestStarts.h"
#include "terrain/BiomeIdentifier.h"
#include "tests/game/quests/QuestTestSupport.h"

namespace {

// Tests write definitions straight into the quest tables through the helper below, then read them
// back through access, so what is checked is how the stored fields are translated, filtered or
// refused.
class PlanetQuestAccessTest : public QuestRegistryTest {
protected:
    BiomeIdentifier forest{"forest"};
    PlanetQuestAccess access;
    // A biome's key is the address of its identifier as an integer. The forest member therefore
    // has to stay in place for the whole test, and ForestKey() + 8 serves elsewhere as a key under
    // which no start is filed.
    uint64_t ForestKey() const { return uint64_t(reinterpret_cast<uintptr_t>(&forest)); }

    // Files a definition that already has one NPC start in the forest. A test that needs an exact
    // list of starts has to clear that one first or call File directly. The returned reference
    // lets the test go on filling in the definition.
    Quest& ForestQuest(uint64_t id, bool unique = false) {
        Quest& q = File(MakeDefinition(id, unique));
        q.startsByBiome[&forest].push_back(std::make_unique<FixtureStart>(QUESTSTART_NPC));
        return q;
    }
};

TEST_F(PlanetQuestAccessTest, ADefinitionReadsAsItsChainListsAndStartsByBiomeKey) {
    Quest& quest = ForestQuest(10);
    quest.followUpQuests = {11};
    // A default entry leaves separate generation off, so 12 joins the chain's prerequisites, while
    // 13 on the next line is filtered out of them.
    quest.requiredQuests[12] = {};
    quest.requiredQuests[13] = {.allowSeparateGeneration = true, .decisionBranches = {}};
    quest.generateWith = {14};
    quest.minPlanetLevel = 3;
    // The first list of the biome's entry is the one GetQuestsForHub reads. GetOpenWorldQuests is
    // expected to stay empty, which shows the two lookups don't share a list.
    QuestRegistry::Tables().biomeQuests[&forest].first.push_back(Quest::GetQuest(10));

    const std::optional<PlanetQuestDefinition_t> read = access.GetQuest(10);
    // Stops the test here if the lookup failed, because the lines below dereference the optional
    // and that is undefined when it is empty.
    ASSERT_TRUE(read);
    EXPECT_EQ(read->followUps, std::vector<uint64_t>{11});
    // A prerequisite that may be generated on its own does not join the chain.
    EXPECT_EQ(read->prerequisites, std::vector<uint64_t>{12});
    EXPECT_EQ(read->orderedLinks, std::vector<uint64_t>{14});
    EXPECT_EQ(read->minPlanetLevel, 3);
    ASSERT_EQ(read->starts.count(ForestKey()), 1u);
    EXPECT_EQ(read->starts.at(ForestKey()).at(0).type, QUESTSTART_NPC);
    EXPECT_EQ(access.GetQuestsForHub(ForestKey()), std::vector<uint64_t>{10});
    EXPECT_TRUE(access.GetOpenWorldQuests(ForestKey()).empty());
    EXPECT_FALSE(access.GetQuest(99));
}

TEST_F(PlanetQuestAccessTest, AStartThatFollowsAnEarlierQuestNamesItAndTheElementItFollows) {
    Quest& quest = ForestQuest(15);
    // Drops the NPC start that ForestQuest added, so that the five starts pushed next sit at
    // indices 0 to 4 and line up with the rows of want.
    quest.startsByBiome[&forest].clear();
    quest.startsByBiome[&forest].push_back(std::make_unique<QuestStartFromPreQuestStart>(16, 0));
    quest.startsByBiome[&forest].push_back(std::make_unique<QuestStartFromPreQuestObjective>(17, 2));
    quest.startsByBiome[&forest].push_back(std::make_unique<QuestStartFromPreQuestEnd>(18, 5));
    quest.startsByBiome[&forest].push_back(std::make_unique<QuestStartFromPreQuestEntity>(19, 3));
    quest.startsByBiome[&forest].push_back(std::make_unique<FixtureStart>(QUESTSTART_NPC));
    const std::optional<PlanetQuestDefinition_t> read = access.GetQuest(15);
    ASSERT_TRUE(read);
    const std::vector<PlanetQuestStart_t>& starts = read->starts.at(ForestKey());
    ASSERT_EQ(starts.size(), 5u);
    // Each row is type, previous quest, element index. The objective start built from (17, 2) has
    // to read as {7, 17, 2}; the plain NPC start in the last row follows nothing, so its quest and
    // index are both 0.
    const std::array<std::array<uint64_t, 3>, 5> want{{{6, 16, 0}, {7, 17, 2}, {8, 18, 5}, {9, 19, 3}, {0, 0, 0}}};
    for (size_t i = 0; i < starts.size(); ++i) {
        SCOPED_TRACE(i);
        // The extra parentheses keep the macro from splitting its arguments at the commas inside
        // the braces.
        EXPECT_EQ((std::array<uint64_t, 3>{starts[i].type, starts[i].previousQuest, starts[i].elementIndex}), want[i]);
    }
}

TEST_F(PlanetQuestAccessTest, AChainIsRegisteredWholeOrNotAtAll) {
    for (uint64_t id : {20, 22})
        ForestQuest(id);
    for (uint64_t id : {21, 23})
        ForestQuest(id, true);
    // Builds a chain of two consecutive quests. With the ids filed above, the first is an ordinary
    // quest and the second a Unique one: 20 with 21, or 22 with 23.
    auto chain = [](uint64_t first) {
        std::vector<PlanetQuestRegistration_t> out(2);
        out[0].quest.questId = first;
        out[1].quest.questId = first + 1;
        return out;
    };
    {
        // Another big chunk holds the Unique quest: nothing of the chain is registered.
        AddQuestTransaction other({Quest::GetQuest(21)});
        // The transaction above holds quest 21 until this block closes. Quest 20 comes first and
        // is free, so filing one quest at a time would have let it through before 21 failed; the
        // object id base still at 0 shows that nothing was filed.
        std::vector<PlanetQuestRegistration_t> refused = chain(20);
        EXPECT_FALSE(access.RegisterChain(refused));
        EXPECT_EQ(Quest::GetNextObjectIdBase(), 0u);
    }
    std::vector<PlanetQuestRegistration_t> accepted = chain(22);
    const std::optional<std::vector<uint64_t>> ids = access.RegisterChain(accepted);
    ASSERT_TRUE(ids);
    ASSERT_EQ(ids->size(), 2u);
    // The returned ids follow the order of the chain, so position 1 is the generated form of
    // definition 23.
    EXPECT_EQ(Quest::GetGeneratedQuest((*ids)[1])->questId, 23u);
    EXPECT_TRUE(access.HasGeneratedQuest((*ids)[0]));
    EXPECT_FALSE(access.IsUniqueQuestAvailable(23));
    // Quest 22 was generated by the same call but is not Unique, so it remains available for
    // further chains.
    EXPECT_TRUE(access.IsUniqueQuestAvailable(22));
    // The Unique quest is generated now: the same chain is refused, and nothing more is filed.
    const uint64_t base = Quest::GetNextObjectIdBase();
    std::vector<PlanetQuestRegistration_t> again = chain(22);
    EXPECT_FALSE(access.RegisterChain(again));
    EXPECT_EQ(Quest::GetNextObjectIdBase(), base);
}

TEST_F(PlanetQuestAccessTest, AChainQuestIsFiledAfterTheQuestsItFollowsAndLinksReachQuestsFiledLater) {
    for (uint64_t id : {30, 31, 32})
        ForestQuest(id);
    // 31 follows 30; 30 links to 32, which is filed after it; 32 stands alone.
    std::vector<PlanetQuestRegistration_t> chain(3);
    // Positions 0, 1 and 2 hold quests 30, 31 and 32. The pre-quests and links set below name
    // these positions, not quest ids.
    for (size_t i = 0; i < 3; ++i)
        chain[i].quest.questId = 30 + i;
    chain[1].chainPreQuests = {0};
    // The first number is the target's position and the other two travel with the link: {2, 3, 7}
    // ends up on the generated quest as {3, 7, c}, where c is the generated id of quest 32.
    chain[0].chainLinks = {{2, 3, 7}};
    // An index outside the chain or the quest itself is no link.
    chain[2].chainLinks = {{2, 0, 0}, {9, 0, 0}};
    const std::optional<std::vector<uint64_t>> ids = access.RegisterChain(chain);
    ASSERT_TRUE(ids);
    ASSERT_EQ(ids->size(), 3u);
    const uint64_t a = (*ids)[0], b = (*ids)[1], c = (*ids)[2];
    EXPECT_EQ(Quest::GetGeneratedQuest(b)->preQuests, std::vector<uint64_t>{a});
    EXPECT_TRUE(Quest::GetGeneratedQuest(a)->preQuests.empty());
    EXPECT_EQ(Quest::GetGeneratedQuest(a)->links, (std::vector<GeneratedQuestLink>{{3, 7, c}}));
    EXPECT_TRUE(Quest::GetGeneratedQuest(c)->links.empty());
    // The link index: 31 follows 30, and 30 (with its follower) depends on 32.
    EXPECT_EQ(QuestDependents(a), std::vector<uint64_t>{b});
    // Dependents are followed through the chain: a links to c directly, while b is included
    // because it follows a.
    EXPECT_EQ(QuestDependents(c), (std::vector<uint64_t>{a, b}));
    EXPECT_TRUE(QuestDependents(b).empty());
}

TEST_F(PlanetQuestAccessTest, QuestsGeneratedOnTheirOwnAndPhasesReachTheChainsThatFollowThem) {
    // Quest 40 is generated before 41 is read, so that one prerequisite has a generated id to find
    // and the other, 42, has none.
    ForestQuest(40, true);
    std::vector<PlanetQuestRegistration_t> alone(1);
    alone[0].quest.questId = 40;
    const std::optional<std::vector<uint64_t>> filed = access.RegisterChain(alone);
    ASSERT_TRUE(filed);
    const uint64_t generated40 = filed->at(0);

    Quest& quest = ForestQuest(41);
    // Both prerequisites allow separate generation, so they are reported by generated id. A
    // missing one keeps its place as kNoQuest instead of being skipped.
    quest.requiredQuests[40] = {.allowSeparateGeneration = true, .decisionBranches = {}};
    quest.requiredQuests[42] = {.allowSeparateGeneration = true, .decisionBranches = {}};
    // The quest id is last in an exclusion but first in the link read from it, with the generated
    // id appended: {1, 3, 40} becomes {40, 1, 3, generated40}.
    quest.exclusions = {{1, 3, 40}, {0, 0, 42}};
    quest.objectivePhases[0] = {{0, 2}};
    const std::optional<PlanetQuestDefinition_t> read = access.GetQuest(41);
    ASSERT_TRUE(read);
    // 42 has no generated quest yet, which no generated quest answers.
    EXPECT_EQ(read->generatedPrerequisites, (std::vector<uint64_t>{generated40, GeneratedQuest::kNoQuest}));
    EXPECT_EQ(read->links, (std::vector<PlanetQuestLink_t>{{40, 1, 3, generated40}, {42, 0, 0, GeneratedQuest::kNoQuest}}));
    EXPECT_EQ(read->lastPhase, 2);

    // A follow-up whose first phase key is its pre-quest's last shares that phase's object id.
    ForestQuest(43);
    ForestQuest(44);
    const uint64_t key = Quest::GetNextObjectIdBase();
    std::vector<PlanetQuestRegistration_t> chain(2);
    chain[0].quest.questId = 43;
    chain[0].objectKeys = {key, key + 1, key + 2};
    chain[1].quest.questId = 44;
    chain[1].chainPreQuests = {0};
    // The first key repeats the last key of quest 43, which is what makes the two phases share an
    // object. The second key is new and gets an id of its own.
    chain[1].objectKeys = {key + 2, key + 3};
    const std::optional<std::vector<uint64_t>> ids = access.RegisterChain(chain);
    ASSERT_TRUE(ids);
    const std::vector<uint64_t>& before = Quest::GetGeneratedQuest(ids->at(0))->objectIds;
    const std::vector<uint64_t>& after = Quest::GetGeneratedQuest(ids->at(1))->objectIds;
    ASSERT_EQ(before.size(), 3u);
    ASSERT_EQ(after.size(), 2u);
    EXPECT_EQ(after[0], before[2]);
    // A quest's own object id is its generated id shifted left by ten bits plus the phase's
    // position. For a generated id of 5, position 1 gives 5 * 1024 + 1 = 5121. The shared phase at
    // position 0 still uses up its number.
    EXPECT_EQ(after[1], (ids->at(1) << 10) + 1);
}

TEST_F(PlanetQuestAccessTest, AHubIsAcceptedByTheStartsThatCanUseItsObjects) {
    // A hub with one waystone (terrain object 130) whose NPC places are camps and whose model
    // place is a stool under the name "Stool".
    PlanetQuestHubObjects_t hub;
    hub.objectId = 7101;
    hub.objects = {{{0, 0}, 130}};
    hub.npcNames[{"", ""}][{0, 0}] = {"Camp", "Giver"};
    hub.modelNames[{"", ""}][{0, 0}] = {"Stool"};
    // Makes a start that asks for a place by name and lists no possible hubs, so the names alone
    // decide whether the hub fits.
    const auto npcIn = [](std::vector<std::string> names) {
        auto start = std::make_unique<QuestStartNPCTerrainObject>();
        start->entityNames = std::move(names);
        return start;
    };
    // The start is made by a function rather than stored, because the cases are const and a
    // unique_ptr could not be moved out of them.
    struct Case {
        const char* name;
        std::function<std::unique_ptr<QuestStart>()> make;
        bool accepted;
    };
    const Case cases[] = {
        {"an NPC in a structure at a camp", [&] { return npcIn({"Camp"}); }, true},
        {"an NPC in a structure at a lair the hub lacks", [&] { return npcIn({"Lair"}); }, false},
        {"a model at the stool",
         [] {
             auto start = std::make_unique<QuestStartModelTerrainObject>();
             start->entityNames = {"Stool"};
             return start;
         },
         true},
        {"a model at a camp, which is an NPC place", [] {
             auto start = std::make_unique<QuestStartModelTerrainObject>();
             start->entityNames = {"Camp"};
             return start;
         },
         false},
        {"an NPC whose role needs two waystones", [&] {
             auto start = npcIn({"Camp"});
             PossibleQuestHubDesc_t& desc = start->possibleHubs.emplace_back();
             // The name "Camp" matches this hub, so the refusal comes from the role alone: it asks
             // for two objects of kind 130 and the hub has one, at {0, 0}.
             desc.roles.push_back({{"", ""}, 2, 2, {130}, false});
             return start;
         },
         false},
        // The open world's NPCs and the communicator without a hub stand at no hub object.
        {"an NPC of the open world", [] { return std::make_unique<QuestStartNPC>(); }, false},
        {"a communicator without a hub", [] { return std::make_unique<QuestStartCommunicator>(); }, false},
    };
    uint64_t id = 40;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The id is raised before use, giving the seven cases quests 41 to 47. A fresh definition
        // for each case keeps an accepted start from an earlier one out of the result.
        Quest& quest = File(MakeDefinition(++id));
        quest.startsByBiome[&forest].push_back(c.make());
        EXPECT_EQ(access.AcceptsHub(id, ForestKey(), hub), c.accepted);
        EXPECT_FALSE(access.AcceptsHub(id, ForestKey() + 8, hub)) << "no start in another biome";
    }
    // One start that can use the hub is enough.
    Quest& both = File(MakeDefinition(60));
    // The open world start comes first and cannot use the hub, so the answer depends on the search
    // going on to the second start, whose name "Giver" is among the hub's NPC names.
    both.startsByBiome[&forest].push_back(std::make_unique<QuestStartNPC>());
    both.startsByBiome[&forest].push_back(npcIn({"Giver"}));
    EXPECT_TRUE(access.AcceptsHub(60, ForestKey(), hub));
    EXPECT_FALSE(access.AcceptsHub(99, ForestKey(), hub)) << "an unknown quest";
}

TEST_F(PlanetQuestAccessTest, AStartInAStructureGivesTheHubsObjectsItsRolesUnderItsPhase) {
    PlanetQuestHubObjects_t hub;
    hub.objectId = 500;
    hub.objects = {{{0, 0}, 130}};
    // Makes a start whose one possible hub has a single role, with the given pair of names, to be
    // played by one object of kind 130.
    const auto withRole = [](std::string first, std::string second) {
        auto start = std::make_unique<QuestStartNPCTerrainObject>();
        PossibleQuestHubDesc_t& desc = start->possibleHubs.emplace_back();
        desc.roles.push_back({{std::move(first), std::move(second)}, 1, 1, {130}, true});
        return start;
    };
    File(MakeDefinition(80)).startsByBiome[&forest].push_back(withRole("Camp guide", "Camp cook"));
    Quest& other = File(MakeDefinition(81));
    other.startsByBiome[&forest].push_back(std::make_unique<QuestStartNPC>());
    other.startsByBiome[&forest].push_back(withRole("Camp guard", ""));

    // The same roles object is passed to the calls below, so what quest 80 takes here limits what
    // quest 81 can take later.
    PlanetQuestHubRoles_t roles;
    ASSERT_TRUE(access.ModifyHubState(80, ForestKey(), 0, 80, hub, roles));
    const PlanetQuestHubRoles_t taken = roles;
    EXPECT_EQ(taken.at({0, 0}).roles,
              (std::map<uint64_t, std::pair<std::string, std::string>>{{80, {"Camp guide", "Camp cook"}}}));
    // A start without a hub of its own accepts the hub as it stands.
    EXPECT_TRUE(access.ModifyHubState(81, ForestKey(), 0, 81, hub, roles));
    EXPECT_EQ(roles, taken);
    // The object plays quest 80's role: another quest's named role cannot take it.
    EXPECT_FALSE(access.ModifyHubState(81, ForestKey(), 1, 81, hub, roles));
    // Goes back to the roles quest 80 took, since nothing is checked about their content after the
    // conflict. The three refusals that follow must leave them equal to this copy.
    roles = taken;
    EXPECT_FALSE(access.ModifyHubState(81, ForestKey(), 2, 81, hub, roles)) << "no such start";
    EXPECT_FALSE(access.ModifyHubState(80, ForestKey() + 8, 0, 80, hub, roles)) << "no start in another biome";
    EXPECT_FALSE(access.ModifyHubState(99, ForestKey(), 0, 99, hub, roles)) << "an unknown quest";
    EXPECT_EQ(roles, taken);
}

TEST_F(PlanetQuestAccessTest, AStartReadsAsWhatItNeedsOfASpot) {
    Quest& quest = File(MakeDefinition(70));
    auto npc = std::make_unique<QuestStartNPC>();
    // The middle size grows by one when read as a footprint, so {2, 3, 2} becomes {2, 4, 2}.
    npc->spawnInfo = {2, 3, 2};
    auto loot = std::make_unique<QuestStartNPCLootTerrainObject>();
    loot->entityNames = {"Camp"};
    loot->count = 3;
    quest.startsByBiome[&forest].push_back(std::move(npc));
    quest.startsByBiome[&forest].push_back(std::move(loot));
    const std::optional<PlanetQuestDefinition_t> read = access.GetQuest(70);
    ASSERT_TRUE(read);
    const std::vector<PlanetQuestStart_t>& starts = read->starts.at(ForestKey());
    ASSERT_EQ(starts.size(), 2u);
    // The open world's NPC may stand on open ground, in its model's cells (one higher).
    EXPECT_TRUE(starts[0].npcListEmpty);
    EXPECT_EQ(starts[0].footprint, (std::array<uint16_t, 3>{2, 4, 2}));
    // The loot start names "Camp", so its list is not empty and it needs a named place; its count
    // of 3 is read as the number of slots required.
    EXPECT_FALSE(starts[1].npcListEmpty);
    EXPECT_EQ(starts[1].entityNames, std::vector<std::string>{"Camp"});
    EXPECT_EQ(starts[1].requiredSlots, 3);
}

} // namespace
