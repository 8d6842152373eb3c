// The automatic run over a universe of the test's own: which unique quests get a search, how a
// quest waiting for its required quests is taken up once they are reserved, and that a quest
// that can never be ready ends the run instead of spinning.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "core/Random.h"
#include "game/quests/QuestGeneration.h"
#include "terrain/BiomeIdentifier.h"
#include "tests/game/quests/QuestTestSupport.h"
#include "tests/support/TestLogs.h"

namespace {

class AutomaticGeneration : public QuestRegistryTest {
protected:
    BiomeIdentifier forest{"forest"};
    std::vector<uint64_t> searched;
    bool stop = false;
    /// Quests a search for quest key places (reserves) in the fake universe.
    std::map<uint64_t, std::vector<uint64_t>> places;

    AutomaticQuestWorld_t World() {
        AutomaticQuestWorld_t world;
        world.stopping = [this] { return stop; };
        world.searchPlaces = [this](const Quest& quest, XOrShift_RNG_64&) {
            searched.push_back(quest.id);
            std::vector<SharedPointer<Quest>> batch;
            for (uint64_t id : places[quest.id])
                batch.push_back(Quest::GetQuest(id));
            AddQuestTransaction placed(batch); // what big-chunk generation does when it places them
        };
        return world;
    }
    // A unique quest whose start needs terrain in a biome (or without one).
    Quest& TerrainQuest(uint64_t id, bool withBiome = true) {
        Quest& q = File(MakeDefinition(id, true));
        q.startsByBiome[withBiome ? &forest : nullptr].push_back(
            std::make_unique<FixtureStart>(QUESTSTART_NPC, std::set<uint64_t>{}, true));
        return q;
    }
};

TEST_F(AutomaticGeneration, NoDefinitionsNoSearch) {
    EXPECT_EQ(RunAutomaticQuestGeneration(World(), 1), 0u);
    EXPECT_TRUE(searched.empty());
}

TEST_F(AutomaticGeneration, OnlyAvailableUniqueQuestsWithABiomeStartAreSearched) {
    TerrainQuest(1);
    TerrainQuest(2, false);                    // no biome: never searched here
    File(MakeDefinition(3, true));              // needs no terrain
    Quest& common = TerrainQuest(4);
    common.unique = false;                      // not unique
    TerrainQuest(5);
    { AddQuestTransaction taken({Quest::GetQuest(5)}); } // reserved already
    EXPECT_EQ(RunAutomaticQuestGeneration(World(), 1), 1u);
    EXPECT_EQ(searched, std::vector<uint64_t>{1});
}

TEST_F(AutomaticGeneration, AWaitingQuestIsSearchedOnceItsRequiredQuestsAreReserved) {
    Quest& follower = TerrainQuest(1);
    follower.requiredQuests[2] = {.allowSeparateGeneration = true, .decisionBranches = {}};
    TerrainQuest(2);
    places[2] = {2}; // the search for 2 places it
    // One pass when 2 comes first in the table, two when 1 waits first.
    EXPECT_LE(RunAutomaticQuestGeneration(World(), 7), 2u);
    std::sort(searched.begin(), searched.end());
    EXPECT_EQ(searched, (std::vector<uint64_t>{1, 2}));
    EXPECT_TRUE(Reserved(2));
}

TEST_F(AutomaticGeneration, AQuestThatCanNeverBeReadyEndsTheRunInsteadOfSpinning) {
    struct Case {
        const char* what;
        bool separate;
        bool requiredExists;
    };
    for (const Case& c : {Case{"required without separate generation", false, true},
                          Case{"required quest that nothing places", true, true},
                          Case{"required quest without definition", true, false}}) {
        QuestRegistry::ResetForTests();
        searched.clear();
        Quest& blocked = TerrainQuest(1);
        blocked.requiredQuests[2] = {.allowSeparateGeneration = c.separate, .decisionBranches = {}};
        if (c.requiredExists)
            TerrainQuest(2);
        const uint64_t passes = RunAutomaticQuestGeneration(World(), 3);
        EXPECT_EQ(passes, 1u) << c.what << ": a pass that reserves nothing is the last";
        EXPECT_EQ(std::count(searched.begin(), searched.end(), 1u), 0) << c.what;
    }
}

TEST_F(AutomaticGeneration, TheStopFlagEndsTheRunBeforeTheNextQuest) {
    TerrainQuest(1);
    TerrainQuest(2);
    stop = true;
    EXPECT_EQ(RunAutomaticQuestGeneration(World(), 1), 1u);
    EXPECT_TRUE(searched.empty());
}

TEST_F(AutomaticGeneration, ASearchThatThrowsEndsTheRunWithALogLine) {
    const std::string before = TestErrorLogText();
    TerrainQuest(1);
    AutomaticQuestWorld_t world = World();
    world.searchPlaces = [](const Quest&, XOrShift_RNG_64&) { throw std::runtime_error("no sector"); };
    EXPECT_EQ(RunAutomaticQuestGeneration(world, 1), 1u);
    EXPECT_NE(TestErrorLogText().substr(before.size()).find("The automatic quest generation stopped in pass 1: no sector."),
              std::string::npos);
}

} // namespace
