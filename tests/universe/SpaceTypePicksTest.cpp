/*
 * Hand-filled tables and fixed draws pin down how a type is chosen: weights add up until they
 * reach the draw, and a draw past their sum takes a fallback.
 */
#include "universe/SpaceTypePicks.h"

#include <initializer_list>

#include <gtest/gtest.h>

namespace {

TEST(SpaceTypePicks, PlanetPicksWalkTheWeights) {
    PlanetTypeTables tables;
    tables.PlanetTypeWeights[{1, 0, 0}] = {{3, 0.2}, {4, 0.8}};
    // Indexing alone creates the entry; type 4 gets none, yet its weight is enough to have it
    // picked.
    tables.PlanetTypeTable[{0, 0}][3];
    tables.PlanetTypeTable[{2, 5}][9];
    SpaceTypeTablePicks picks(tables);
    struct Case { double u; PlanetTypeKey_t want; };
    // 0.2 equals the first weight and still gives 3; 1.5 exceeds the sum 1.0.
    for (const Case& c : std::initializer_list<Case>{{0.2, {{0, 0}, 3}}, {0.25, {{0, 0}, 4}}, {1.0, {{0, 0}, 4}},
                                                     {1.5, {{2, 5}, 9}}})
        EXPECT_EQ(picks.PickPlanetType(1, c.u), c.want) << c.u;
    EXPECT_EQ(picks.PickPlanetType(7, 0.1), (PlanetTypeKey_t{{2, 5}, 9})) << "a version without keys falls back";
    EXPECT_EQ(picks.GetPlanetTypeWeight(1, {{0, 0}, 4}), 0.8);
    EXPECT_EQ(picks.GetPlanetTypeWeight(1, {{0, 0}, 5}), 0.0);
    PlanetTypeTables empty;
    EXPECT_EQ(SpaceTypeTablePicks(empty).PickPlanetType(0, 0.5), PlanetTypeKey_t{});
}

TEST(SpaceTypePicks, StationPicksStayWithinTheFirstKeyWithStations) {
    PlanetTypeTables tables;
    // Left empty, so the pick has to pass over it to {1, 0, 1}.
    tables.StationTypeTable[{1, 0, 0}];
    tables.StationTypeTable[{1, 0, 1}][10].Probability = 0.2;
    tables.StationTypeTable[{1, 0, 1}][11].Probability = 0.3;
    tables.StationTypeTable[{1, 0, 2}][20].Probability = 0.5;
    SpaceTypeTablePicks picks(tables);
    struct Case { double u; uint64_t want; };
    // 0.45 fits within 0.2 + 0.3; 0.9 does not and gives 10, not 20 from the next key.
    for (const Case& c : std::initializer_list<Case>{{0.1, 10}, {0.2, 10}, {0.45, 11}, {0.9, 10}})
        EXPECT_EQ(picks.PickSpaceStationType(1, c.u)->id, c.want) << c.u;
    EXPECT_FALSE(picks.PickSpaceStationType(2, 0.5)) << "no station without station types";
}

}  // namespace
