#include <gtest/gtest.h>

#include <vector>

#include "physics/Physics.h"

namespace {

using Vec = VECTOR3<double>;

/// A body 0.5 wide and 1 high standing on a floor (top at 0) with its right face against an
/// obstacle at x = 0.5.
struct StepScene {
    std::vector<CollisionEntry> entries;
    std::vector<const CollisionEntry*> solids;

    void Add(Vec centre, Vec half, uint64_t medium) {
        CollisionEntry& e = entries.emplace_back();
        e.box = {centre, half};
        e.medium = medium;
    }
    /// Pointers once all entries are in place, in the order given.
    std::span<const CollisionEntry* const> Solids() {
        solids.clear();
        for (const CollisionEntry& e : entries)
            solids.push_back(&e);
        return {solids.data(), solids.size()};
    }
};

const CollisionAABB kBody{{0.25, 0.5, 0}, {0.25, 0.5, 0.25}};
const Vec kStep{0.05, 0, 0};

TEST(StepUp, ClimbsWhatTheRaisesAllowAndReportsTheRest) {
    struct Case {
        const char* what;
        double obstacleTop;
        uint32_t raises;
        bool climbs;
    };
    const Case cases[] = {
        {"a block 0.5 high with 19 raises", 0.5, 19, true},
        {"0.59375 is the limit of 19 raises", 0.59375, 19, true},
        {"0.625 is too high for 19 raises", 0.625, 19, false},
        {"0.5 is too high for 12 raises", 0.5, 12, false},
        {"0.375 with 12 raises", 0.375, 12, true},
        {"0.125 with 4 raises", 0.125, 4, true},
        {"0.15625 is too high for 4 raises", 0.15625, 4, false},
        {"no raises: nothing is climbed", 0.03125, 0, false},
    };
    for (const Case& c : cases) {
        StepScene scene;
        scene.Add({0.75, c.obstacleTop / 2, 0}, {0.25, c.obstacleTop / 2, 0.25}, 7); // the obstacle
        scene.Add({0, -0.25, 0}, {5, 0.25, 5}, 3);                                     // the floor
        uint64_t medium = 1;
        Vec blocked{9, 9, 9};
        const Vec result = Physics::StepUp<CollisionEntry>(kBody, kStep, scene.Solids(), medium, c.raises, blocked);
        if (c.climbs) {
            // Moved at the raised height, then settled: the first lowering meets the obstacle.
            EXPECT_EQ(result, (Vec{0.3, 0.5 + c.obstacleTop, 0})) << c.what;
            EXPECT_EQ(medium, 7u) << c.what;
            EXPECT_EQ(blocked, (Vec{0, 0, 0})) << c.what;
        } else {
            EXPECT_EQ(result, kBody.centre) << c.what;
            EXPECT_EQ(medium, 1u) << c.what;
            EXPECT_EQ(blocked, (Vec{-1, 0, 0})) << c.what;
        }
    }
}

TEST(StepUp, CeilingStopsTheRaisesAndTheUnraisedMoveIsTested) {
    StepScene scene;
    scene.Add({0.75, 0.25, 0}, {0.25, 0.25, 0.25}, 7);             // a block 0.5 high
    scene.Add({0, 1.0 + 1.0 / 64 + 0.5, 0}, {5, 0.5, 5}, 8);       // a ceiling 1/64 above the body
    uint64_t medium = 1;
    Vec blocked;
    EXPECT_EQ(Physics::StepUp<CollisionEntry>(kBody, kStep, scene.Solids(), medium, 19, blocked), kBody.centre);
    EXPECT_EQ(blocked, (Vec{-1, 0, 0}));
    // Under the same ceiling a free move is made unraised and settles straight back.
    StepScene free;
    free.Add({0, 1.0 + 1.0 / 64 + 0.5, 0}, {5, 0.5, 5}, 8);
    free.Add({0, -0.25, 0}, {5, 0.25, 5}, 3);
    EXPECT_EQ(Physics::StepUp<CollisionEntry>(kBody, kStep, free.Solids(), medium, 19, blocked), (Vec{0.3, 0.5, 0}));
    EXPECT_EQ(medium, 3u);
}

TEST(StepUp, FreeMovesSettleOntoWhatLiesBelow) {
    uint64_t medium = 1;
    Vec blocked;
    // On flat ground: raised once by 1/32, moved, and lowered back exactly onto the floor.
    StepScene flat;
    flat.Add({0, -0.25, 0}, {5, 0.25, 5}, 3);
    EXPECT_EQ(Physics::StepUp<CollisionEntry>(kBody, kStep, flat.Solids(), medium, 19, blocked), (Vec{0.3, 0.5, 0}));
    EXPECT_EQ(medium, 3u);
    // Nothing below within reach: one raise, then all 608 lowerings; the medium stays.
    medium = 1;
    StepScene empty;
    EXPECT_EQ(Physics::StepUp<CollisionEntry>(kBody, kStep, empty.Solids(), medium, 4, blocked),
              (Vec{0.3, 0.5 + 1.0 / 32 - 0.59375, 0}));
    EXPECT_EQ(medium, 1u);
    // Without raises the settle starts at the moved height.
    EXPECT_EQ(Physics::StepUp<CollisionEntry>(kBody, kStep, empty.Solids(), medium, 0, blocked),
              (Vec{0.3, 0.5 - 0.59375, 0}));
}

TEST(StepUp, DiagonalIntoACornerReportsBothClearSides) {
    StepScene scene;
    scene.Add({0.75, 0.5, 0.75}, {0.25, 0.5, 0.25}, 7); // a tall block diagonally ahead
    uint64_t medium = 1;
    Vec blocked;
    const CollisionAABB body{{0.25, 0.5, 0.25}, {0.25, 0.5, 0.25}};
    EXPECT_EQ(Physics::StepUp<CollisionEntry>(body, {0.05, 0, 0.05}, scene.Solids(), medium, 19, blocked), body.centre);
    EXPECT_EQ(blocked, (Vec{-1, 0, -1}));
}

} // namespace
