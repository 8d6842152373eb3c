// The scenario spawn points and their registry: lookups by key and index, keys that differ only in
// kind, the first entry of a key kept, concurrent filing.
#include "quests/ScenarioInfo.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace {

// Only index and x are set. The x works as a label: a lookup that returns the wrong point shows up
// by its x even where the index would look plausible.
ScenarioSpawnpoint_t Point(uint64_t index, int64_t x = 0) {
    ScenarioSpawnpoint_t point;
    point.index = index;
    point.x = x;
    return point;
}

TEST(ScenarioInfo, FindsAPointByKeyAndIndexOnly) {
    ScenarioInfo_t info;
    // Filed out of order: the registry sorts each key's points by index.
    info.spawnpoints[{"gate", 7, kScenarioSpawnByName}] = {Point(5, 50), Point(0, 0), Point(2, 20)};
    // Index 3 exists only under this kind, and index 2 only under the other, so a lookup that
    // ignored the kind would fail in both directions.
    info.spawnpoints[{"gate", 7, kScenarioSpawnByType}] = {Point(3, 33)};
    // The registry is reached through static calls and refuses a name it already holds, so each
    // test files under scenario names of its own.
    ASSERT_TRUE(ScenarioInfoRegistry::Insert("Scenario.900.1", info));

    struct Case {
        ScenarioSpawnKey_t key;
        uint64_t index;
        std::optional<int64_t> x;
    };
    for (const Case& c : std::initializer_list<Case>{
             {{"gate", 7, kScenarioSpawnByName}, 2, 20},
             {{"gate", 7, kScenarioSpawnByName}, 5, 50},
             {{"gate", 7, kScenarioSpawnByName}, 3, std::nullopt}, // an index between two
             {{"gate", 7, kScenarioSpawnByType}, 3, 33},           // the same name, kind 48
             {{"gate", 7, kScenarioSpawnByType}, 2, std::nullopt},
             {{"gate", 8, kScenarioSpawnByName}, 2, std::nullopt}, // another object
             {{"gat", 7, kScenarioSpawnByName}, 2, std::nullopt}}) {
        const auto found = ScenarioInfoRegistry::FindSpawnpoint("Scenario.900.1", c.key, c.index);
        // Presence is compared first, and fatally, so *c.x below is read only when both sides hold
        // a value.
        ASSERT_EQ(found.has_value(), c.x.has_value()) << c.key.name << " " << c.key.kind << " #" << c.index;
        if (found) {
            EXPECT_EQ(found->x, *c.x);
        }
    }
    EXPECT_FALSE(ScenarioInfoRegistry::FindSpawnpoint("Scenario.900.2", {"gate", 7, kScenarioSpawnByName}, 2));
}

TEST(ScenarioInfo, AKeyKeepsItsFirstEntry) {
    ScenarioInfo_t first;
    first.models["door"].push_back({{1, 2, 3}, {4, 5, 6}, {}});
    ScenarioInfo_t second;
    // Naming the key is enough: operator[] creates an empty list under "bell", which makes this
    // entry differ from the first.
    second.models["bell"];
    EXPECT_TRUE(ScenarioInfoRegistry::Insert("Scenario.901.0", first));
    EXPECT_FALSE(ScenarioInfoRegistry::Insert("Scenario.901.0", second));
    const auto models = ScenarioInfoRegistry::GetModels("Scenario.901.0");
    ASSERT_TRUE(models);
    EXPECT_EQ(*models, first.models);
    EXPECT_FALSE(ScenarioInfoRegistry::GetModels("Scenario.901.9"));
}

TEST(ScenarioInfo, FloorCentreAndFacingOfABox) {
    ScenarioSpawnpoint_t point;
    point.x = 10;
    point.y = -4;
    point.z = 3;
    point.sizeX = 4;
    point.sizeZ = 2;
    point.rotation = 6; // quarter turns in the low two bits only
    // The numbers fit half of each coordinate plus, on x and z, a quarter of the size: 10/2 + 4/4
    // = 6, -4/2 = -2, 3/2 + 2/4 = 2. The rotation 6 is binary 110; its low two bits give 2 quarter
    // turns, which is pi.
    EXPECT_EQ(point.FloorCentre(), (VECTOR3<double>{6.0, -2.0, 2.0}));
    EXPECT_DOUBLE_EQ(point.Yaw(), 3.14159265358979323846);
}

TEST(ScenarioInfo, EntriesFiledFromManyThreadsAllArrive) {
    std::vector<std::thread> writers;
    // The thread number goes into the scenario name, so the 400 names from 70.0 to 73.99 never
    // collide and each Insert files a new entry.
    for (int t = 0; t < 4; ++t)
        writers.emplace_back([t] {
            for (int i = 0; i < 100; ++i) {
                ScenarioInfo_t info;
                info.spawnpoints[{"p", 0, kScenarioSpawnByName}] = {Point(uint64_t(i))};
                ScenarioInfoRegistry::Insert("Scenario.7" + std::to_string(t) + "." + std::to_string(i), info);
                // This mixes reads in with the writes of the other threads. The answer is dropped
                // because it depends on whether thread 0 has filed its first entry yet.
                ScenarioInfoRegistry::Contains("Scenario.70.0");
            }
        });
    for (std::thread& writer : writers)
        writer.join();
    for (int t = 0; t < 4; ++t)
        EXPECT_TRUE(ScenarioInfoRegistry::FindSpawnpoint("Scenario.7" + std::to_string(t) + ".99",
                                                         {"p", 0, kScenarioSpawnByName}, 99));
}

} // namespace
