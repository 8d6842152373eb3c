/*
 * Checks how a hub record keeps its texts for each quest phase: a fresh record has one empty pair
 * under kEveryPhase, AssignPhaseTexts fills the map, and BreadthFirstFind reads a phase back. The
 * steps of a case run in order on the same record, so each expected map includes what the earlier
 * steps left.
 */
#include <gtest/gtest.h>

#include <initializer_list>
#include <map>
#include <set>

#include "game/quests/QuestHub.h"
#include "terrain/planet/BreadthFirstFind.h"

namespace {

using Texts = std::map<uint64_t, HubRoleNames_t>;
constexpr uint64_t kAll = QuestHubPhaseTexts_t::kEveryPhase;
const HubRoleNames_t kA{"guard", "Halt!"}, kB{"smith", "Iron?"};

TEST(QuestHubPhaseTexts, AssignKeepsFirstTextsAndDropsTheEveryPhaseEntry) {
    const QuestHubPhaseTexts_t fresh;
    EXPECT_EQ(fresh.roles, (Texts{{kAll, {"", ""}}}));
    EXPECT_TRUE(fresh.registeredIds.empty());
    EXPECT_TRUE(fresh.IsFree());

    struct Step {
        HubRoleNames_t texts;
        std::set<uint64_t> phases;
        Texts want;
    };
    struct Case {
        const char* name;
        std::initializer_list<Step> steps;
    };
    for (const Case& c : std::initializer_list<Case>{
             {"a set of phases", {{kA, {3, 5}, {{3, kA}, {5, kA}}}}},
             {"a later different pair", {{kA, {3, 5}, {{3, kA}, {5, kA}}}, {kB, {5, 7}, {{3, kA}, {5, kA}, {7, kB}}}}},
             {"an empty set", {{kA, {}, {}}}},
             {"the every-phase key", {{kA, {kAll, 4}, {{4, kA}, {kAll, kA}}}}},
             {"the every-phase key after phases", {{kA, {2}, {{2, kA}}}, {kB, {kAll}, {{2, kA}, {kAll, kB}}}}},
         }) {
        QuestHubPhaseTexts_t record;
        for (const Step& step : c.steps) {
            // A phase that already has texts keeps them: after kA for {3, 5}, assigning kB to {5,
            // 7} adds 7 alone. Even an empty set removes the initial empty pair.
            AssignPhaseTexts(record.roles, step.texts, step.phases);
            EXPECT_EQ(record.roles, step.want) << c.name;
        }
    }
}

TEST(QuestHubPhaseTexts, BreadthFirstFindReadsThePhaseOrTheEmptyPair) {
    QuestHubPhaseTexts_t record;
    AssignPhaseTexts(record.roles, kA, {3});
    // Phase 9 has no texts of its own, so the find follows the link from 9 to 3 and returns kA.
    const std::map<uint64_t, std::set<uint64_t>> noLinks, linked{{9, {3}}};
    EXPECT_EQ(BreadthFirstFind(record.roles, 3, noLinks), kA);
    EXPECT_EQ(BreadthFirstFind(record.roles, 9, noLinks), HubRoleNames_t{});
    EXPECT_EQ(BreadthFirstFind(record.roles, 9, linked), kA);
    EXPECT_FALSE(record.IsFree()) << "a quest bound texts to it";
}

} // namespace
