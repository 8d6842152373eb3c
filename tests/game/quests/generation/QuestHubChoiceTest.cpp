/*
 * Runs the hub choice over three hand-made hubs and compares the hubs it can give with the
 * expected set. Since the choice depends on a seed, most checks gather the results of many seeds
 * through the fixture, and the last ones repeat a single seed to show that the answer is stable.
 */
#include "game/quests/generation/QuestHubChoice.h"

#include <gtest/gtest.h>

#include <set>

#include "tests/game/quests/generation/SyntheticBigChunk.h"

using namespace QuestGenerationTest;

namespace {

/// Three hubs at squared distances 400, 625 and 626 from the reference: hub 0 holds one free
/// object of type 5, hub 1 two, hub 2 one locked and one free.
struct HubFixture : Fixture {
    HubFixture() {
        state.hubs.clear();
        state.reference.position = {1000, 40, 1000};
        const VECTOR3<int64_t> at[] = {{1020, 40, 1000}, {1015, 40, 1020}, {1025, 40, 1001}};
        for (size_t h = 0; h < 3; ++h) {
            QuestGenerationHub_t hub;
            hub.name = "hub" + std::to_string(h);
            hub.position = at[h];
            hub.objects.firstKey = 7;
            // Hubs 0 and 1 share the kind (7, 8) and hub 2 is (7, 9), so a description can single
            // out hub 2 by its second key, with 0 matching any value.
            hub.objects.secondKey = h == 2 ? 9 : 8;
            const size_t objects = h == 1 ? 2 : 1;
            for (uint64_t o = 0; o < objects; ++o) {
                hub.objects.objects[{o, false}] = 5;
                hub.usage[{o, false}] = {{-1}, false};
            }
            if (h == 2) {
                // If this locked object counted, hub 2 would hold two of type 5 and fail a maximum
                // of 1.
                hub.objects.objects[{9, false}] = 5;
                hub.usage[{9, false}] = {{}, true};
            }
            state.hubs.push_back(hub);
        }
        state.terrainObjects[5] = nullptr;
    }
    /// Which hubs a description is given over many seeds.
    std::set<size_t> Picks(const PossibleQuestHubDesc_t& d, QuestHubAssignments_t assignments = {}) {
        std::set<size_t> picked;
        for (uint64_t seed = 1; seed <= 64; ++seed) {
            // Each seed starts from its own copy, otherwise the hub given for one seed would be
            // taken for the next.
            QuestHubAssignments_t a = assignments;
            ChooseQuestHubs(state, {d}, a, std::nullopt, seed * 0x9E3779B97F4A7C15ull);
            for (const auto& [hub, names] : a)
                if (names.contains(d.name) && !(assignments.contains(hub) && assignments.at(hub).contains(d.name)))
                    picked.insert(hub);
        }
        return picked;
    }
};

PossibleQuestHubDesc_t Description(std::set<std::pair<uint64_t, uint64_t>> kinds, uint64_t min, uint64_t max) {
    PossibleQuestHubDesc_t d;
    d.name = "d";
    d.hubKeys = std::move(kinds);
    // The range 0 to all ones sets no limit, so no requirement is added at all. The maximum comes
    // first in the initializer, before the minimum.
    if (min != 0 || max != ~uint64_t(0))
        d.requirements.push_back({max, min, {{5, 0, 0}}});
    return d;
}

} // namespace

TEST(QuestHubChoice, NearestSuitableHubsOverATable) {
    struct Case {
        const char* name;
        PossibleQuestHubDesc_t d;
        std::set<size_t> picks;
    };
    const uint64_t any = ~uint64_t(0);
    // The limit applies to the distance, not its square: the nearest hub is 20 away, 20 * 1.25 =
    // 25, and 25 squared is 625, so hub 1 is just inside and hub 2 just outside.
    for (const Case& c : std::initializer_list<Case>{
             {"the nearest and one 1.25 times as far; 626 is out", Description({}, 0, any), {0, 1}},
             {"exactly one free object of the type", Description({}, 1, 1), {0}},
             {"a locked object does not count", Description({{0, 9}}, 1, 1), {2}},
             {"kind (0, 9) only", Description({{0, 9}}, 0, any), {2}},
             {"kind (7, 0) any second", Description({{7, 0}}, 2, any), {1}},
             {"none suitable", Description({{3, 3}}, 0, any), {}},
         }) {
        HubFixture f;
        EXPECT_EQ(f.Picks(c.d), c.picks) << c.name;
    }
}

TEST(QuestHubChoice, TakenAndHostingHubsAndTheInjectedSeed) {
    HubFixture f;
    PossibleQuestHubDesc_t d = Description({}, 0, ~uint64_t(0));
    QuestHubAssignments_t taken{{0, {{"other", {}}}}};
    EXPECT_EQ(f.Picks(d, taken), (std::set<size_t>{1, 2})); // hub 0 taken: 625 is the nearest
    // With anyHub a hub taken by another name is allowed again, which brings back 400 as the
    // nearest and pushes 626 out.
    d.anyHub = true;
    EXPECT_EQ(f.Picks(d, taken), (std::set<size_t>{0, 1}));
    // Hosting this very quest rules hub 0 out even with no assignments passed in.
    f.state.hubs[0].hostedQuests = {f.state.questId};
    d.anyHub = false;
    EXPECT_EQ(f.Picks(d), (std::set<size_t>{1, 2})); // 400 gone: 625 nearest, 626 within 1.25 times

    // One seed, one answer; a quest without descriptions gets no hub.
    QuestHubAssignments_t first, second, none;
    ChooseQuestHubs(f.state, {d}, first, std::nullopt, 99);
    ChooseQuestHubs(f.state, {d}, second, std::nullopt, 99);
    EXPECT_EQ(first.size(), 1u);
    EXPECT_EQ(first.begin()->first, second.begin()->first);
    ChooseQuestHubs(f.state, {}, none, std::nullopt, 99);
    EXPECT_TRUE(none.empty());
}
