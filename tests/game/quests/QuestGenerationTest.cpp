// The automatic run over a universe of the test's own: which unique quests get a search, how a
// quest waiting for its required quests is taken up once they are reserved, and that a quest
// that can never be ready ends the run instead of spinning.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <thread>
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
    std::vector<uint64_t> whileWaiting;
    int waits = 0;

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
        // While the run waits, what `whileWaiting` places comes into being elsewhere; when it
        // places nothing, the server stops.
        world.waitForChange = [this](size_t) {
            ++waits;
            if (whileWaiting.empty()) {
                stop = true;
                return;
            }
            std::vector<SharedPointer<Quest>> batch;
            for (uint64_t id : whileWaiting)
                batch.push_back(Quest::GetQuest(id));
            whileWaiting.clear();
            AddQuestTransaction placed(batch);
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
        waits = 0;
        stop = false;
        const uint64_t passes = RunAutomaticQuestGeneration(World(), 3);
        EXPECT_EQ(passes, 1u) << c.what << ": a pass that reserves nothing is not repeated";
        EXPECT_EQ(waits, 1) << c.what << ": it waits for a change until the server stops";
        EXPECT_EQ(std::count(searched.begin(), searched.end(), 1u), 0) << c.what;
    }
}

// A quest whose required quest comes into being elsewhere while the run waits (a big chunk a
// player's visit generated) is searched in the pass that change starts.
TEST_F(AutomaticGeneration, AWaitingQuestIsTakenUpOnceItsRequiredQuestIsReservedElsewhere) {
    Quest& follower = TerrainQuest(1);
    follower.requiredQuests[2] = {.allowSeparateGeneration = true, .decisionBranches = {}};
    TerrainQuest(2);
    whileWaiting = {2};
    EXPECT_EQ(RunAutomaticQuestGeneration(World(), 5), 2u);
    EXPECT_EQ(waits, 1);
    EXPECT_EQ(std::count(searched.begin(), searched.end(), 1u), 1);
    EXPECT_FALSE(stop) << "the run ended because nothing waits any more";
}

// The server's wait returns at once when the reservations moved since the pass began, and
// wakes when another thread reserves a quest.
TEST_F(AutomaticGeneration, TheServersWaitEndsWithANewReservation) {
    TerrainQuest(1);
    TerrainQuest(2);
    { AddQuestTransaction taken({Quest::GetQuest(1)}); }
    WaitForReservationChange(0); // one reservation already: no wait
    std::thread other([] { AddQuestTransaction placed({Quest::GetQuest(2)}); });
    WaitForReservationChange(1);
    other.join();
    EXPECT_TRUE(Reserved(2));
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
