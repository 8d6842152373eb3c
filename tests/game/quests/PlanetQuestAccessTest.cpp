// The quest tables as the final step of a big chunk reads them: a definition's chain lists and
// starts by biome key, the quests filed for a biome, and a chain registered whole or not at all.
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <vector>

#include "game/quests/PlanetQuestAccess.h"
#include "game/quests/QuestRequestSteps.h"
#include "terrain/BiomeIdentifier.h"
#include "tests/game/quests/QuestTestSupport.h"

namespace {

class PlanetQuestAccessTest : public QuestRegistryTest {
protected:
    BiomeIdentifier forest{"forest"};
    PlanetQuestAccess access;
    uint64_t ForestKey() const { return uint64_t(reinterpret_cast<uintptr_t>(&forest)); }

    Quest& ForestQuest(uint64_t id, bool unique = false) {
        Quest& q = File(MakeDefinition(id, unique));
        q.startsByBiome[&forest].push_back(std::make_unique<FixtureStart>(QUESTSTART_NPC));
        return q;
    }
};

TEST_F(PlanetQuestAccessTest, ADefinitionReadsAsItsChainListsAndStartsByBiomeKey) {
    Quest& quest = ForestQuest(10);
    quest.followUpQuests = {11};
    quest.requiredQuests[12] = {};
    quest.requiredQuests[13] = {.allowSeparateGeneration = true, .decisionBranches = {}};
    quest.generateWith = {14};
    quest.minPlanetLevel = 3;
    QuestRegistry::Tables().biomeQuests[&forest].first.push_back(Quest::GetQuest(10));

    const std::optional<PlanetQuestDefinition_t> read = access.GetQuest(10);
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

TEST_F(PlanetQuestAccessTest, AChainIsRegisteredWholeOrNotAtAll) {
    for (uint64_t id : {20, 22})
        ForestQuest(id);
    for (uint64_t id : {21, 23})
        ForestQuest(id, true);
    auto chain = [](uint64_t first) {
        std::vector<PlanetQuestRegistration_t> out(2);
        out[0].quest.questId = first;
        out[1].quest.questId = first + 1;
        return out;
    };
    {
        // Another big chunk holds the Unique quest: nothing of the chain is registered.
        AddQuestTransaction other({Quest::GetQuest(21)});
        std::vector<PlanetQuestRegistration_t> refused = chain(20);
        EXPECT_FALSE(access.RegisterChain(refused));
        EXPECT_EQ(Quest::GetNextObjectIdBase(), 0u);
    }
    std::vector<PlanetQuestRegistration_t> accepted = chain(22);
    const std::optional<std::vector<uint64_t>> ids = access.RegisterChain(accepted);
    ASSERT_TRUE(ids);
    ASSERT_EQ(ids->size(), 2u);
    EXPECT_EQ(Quest::GetGeneratedQuest((*ids)[1])->questId, 23u);
    EXPECT_TRUE(access.HasGeneratedQuest((*ids)[0]));
    EXPECT_FALSE(access.IsUniqueQuestAvailable(23));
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
    for (size_t i = 0; i < 3; ++i)
        chain[i].quest.questId = 30 + i;
    chain[1].chainPreQuests = {0};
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
    EXPECT_EQ(QuestDependents(c), (std::vector<uint64_t>{a, b}));
    EXPECT_TRUE(QuestDependents(b).empty());
}

} // namespace
