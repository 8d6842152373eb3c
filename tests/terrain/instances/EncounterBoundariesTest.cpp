// The gates of an encounter: crossing once (touching counts), the opening a crossed NPC may not
// stand in (its edge is outside), and uncrossed planes counted only on request.
#include <gtest/gtest.h>

#include "terrain/instances/EncounterBoundaries.h"

namespace {

TEST(EncounterBoundaries, CrossOnceThenKeepOutOfTheOpening) {
    auto hall = std::make_shared<TerrainInstance::Encounter_t>(0, "Hall");
    // The area lies at x > 0; the opening is 1 wide, 2 high, 4 deep around (0, 1, 0).
    hall->thresholds.push_back({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0.5, 1, 2}});
    const VECTOR3<double> e{0.5, 1, 0.5};
    EncounterBoundaryCrossing_t crossing(hall);

    crossing.Update({0.4, 0, 0}, e, nullptr);
    EXPECT_FALSE(crossing.crossed[0]) << "part of the box is still behind the plane";
    EXPECT_TRUE(IsInsideEncounterBoundaries(*hall, {0.4, 0, 0}, e, nullptr, crossing, false)) << "uncrossed ignored";
    EXPECT_FALSE(IsInsideEncounterBoundaries(*hall, {0.4, 0, 0}, e, nullptr, crossing, true));

    crossing.Update({0.5, 0, 0}, e, nullptr);
    EXPECT_TRUE(crossing.crossed[0]) << "touching the plane counts as crossed";
    struct Case {
        VECTOR3<double> at;
        bool inside;
    };
    for (const Case& c : std::initializer_list<Case>{
             {{0.9, 0, 0}, false},  // stands in the opening
             {{1.0, 0, 0}, true},   // exactly on its edge
             {{-3, 0, 0}, true},    // behind the plane but away from the opening: only the opening counts
             {{0.5, 0, 2.4}, false},
             {{0.5, 0, 2.5}, true},
         })
        EXPECT_EQ(IsInsideEncounterBoundaries(*hall, c.at, e, nullptr, crossing, true), c.inside) << c.at.x << "," << c.at.z;
    crossing.Update({-5, 0, 0}, e, nullptr);
    EXPECT_TRUE(crossing.crossed[0]) << "never cleared";

    const TerrainInstance::Encounter_t open(1, "Open");
    EXPECT_TRUE(IsInsideEncounterBoundaries(open, {0, 0, 0}, e, nullptr, EncounterBoundaryCrossing_t(nullptr), true));
}

} // namespace
