#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <queue>
#include <random>

#include "world/npcs/pathfinding/HeightProfile.h"
#include "world/npcs/pathfinding/PathTypes.h"

using namespace Pathfinding;

namespace {
constexpr double kNone = std::numeric_limits<double>::quiet_NaN();
}

TEST(PathTypes, WalkerSizeFromExtents) {
    struct Case {
        VECTOR3<double> extents;
        uint8_t width;
        uint32_t height;
        VECTOR2<uint8_t> cells;
    };
    for (const Case& c : std::initializer_list<Case>{
             {{0.125, 0.125, 0.125}, 1, 8, {1, 1}},
             {{0.4, 0.9, 0.4}, 2, 58, {2, 4}},
             {{0.3, 0.5, 0.6}, 3, 32, {3, 2}},   // the larger of x and z
             {{0.25, 0.25, 0.25}, 1, 16, {1, 1}}, // exact quarters do not round up
             {{0.0, 0.0, 0.0}, 0, 0, {0, 0}},
             {{-1.0, -1.0, -1.0}, 0, 0, {0, 0}},
             {{100.0, 1e12, 0.0}, 255, UINT32_MAX, {255, 255}}}) {
        const WalkerSize_t s = GetWalkerSize(c.extents);
        EXPECT_EQ(s.width, c.width) << c.extents.x;
        EXPECT_EQ(s.height, c.height) << c.extents.y;
        EXPECT_EQ(s.cells, c.cells) << c.extents.x;
    }
}

TEST(PathTypes, StandHeight) {
    struct Case {
        uint32_t from, to, height, hover;
        double altitude;
        uint32_t want;
    };
    for (const Case& c : std::initializer_list<Case>{
             {128, 0xFFFF, 8, 10, kNone, 138},  // hovering above the floor
             {128, 140, 8, 10, kNone, 133},     // capped by the top of the range
             {128, 0xFFFF, 8, 0, 5.0, 160},     // the altitude, 32 per world unit
             {128, 0xFFFF, 8, 0, 1.0, 128},     // an altitude below the floor keeps the floor
             {0, 100, 8, 0, 2.5 / 32, 3},       // rounded half away from zero
             {16, 100, 8, 0, -3.0, 16},         // a negative altitude counts as 0
             {0, 100, 8, 0, -3.0, 0},
             {10, 100, 8, 0, 1e30, 93},         // far above: the top of the range
             {10, 12, 8, 4, kNone, 10}}) {      // a range lower than the walker gives its floor
        EXPECT_EQ(StandHeight(c.from, c.to, c.height, c.hover, c.altitude), c.want)
            << c.from << " " << c.to << " " << c.altitude;
    }
}

TEST(PathTypes, SubtractSpanKeepsDescendingDisjointRanges) {
    using R = std::vector<HeightRange_t>;
    struct Case {
        R before;
        uint32_t a, b;
        R after;
    };
    for (const Case& c : std::initializer_list<Case>{
             {{{20, 30}, {5, 10}}, 8, 25, {{26, 30}, {5, 7}}},
             {{{0, 100}}, 40, 60, {{61, 100}, {0, 39}}},
             {{{10, 20}}, 0, 30, {}},
             {{{10, 20}}, 40, 50, {{10, 20}}},                   // a above every range
             {{{10, 20}}, 0, 5, {{10, 20}}},                     // b below every range
             {{{50, 60}, {30, 40}, {10, 20}}, 15, 55, {{56, 60}, {10, 14}}},
             {{{0, 0xFFFF}}, 0, 0, {{1, 0xFFFF}}},
             {{{0, UINT32_MAX}}, 100, UINT32_MAX, {{0, 99}}}}) {
        R ranges = c.before;
        SubtractSpan(ranges, c.a, c.b);
        EXPECT_EQ(ranges, c.after) << c.a << ".." << c.b;
    }
}

// The search's routes depend on the order of equal priorities: the open list must give what a
// binary heap on (priority, sequence) gives, through pushes and pops interleaved.
TEST(PathTypes, OpenListTakesEqualPrioritiesInSequenceOrder) {
    struct Greater {
        bool operator()(const OpenList::Entry_t& a, const OpenList::Entry_t& b) const {
            return a.priority != b.priority ? a.priority > b.priority : a.sequence > b.sequence;
        }
    };
    std::mt19937_64 random(75);
    OpenList open;
    std::priority_queue<OpenList::Entry_t, std::vector<OpenList::Entry_t>, Greater> reference;
    uint32_t sequence = 0;
    for (int round = 0; round < 20000; ++round) {
        if (random() % 3 != 0 || open.empty()) {
            // Few distinct priorities, so that most entries tie; -0.0 and 0.0 tie as well, and
            // negative ones order as numbers.
            const double priorities[] = {-0.0, 0.0, 1.5, 2.0, 2.0, 7.25, -3.5, 1e300, -1e-300, INFINITY};
            const OpenList::Entry_t entry{priorities[random() % 10], sequence++, uint32_t(random())};
            open.push(entry);
            reference.push(entry);
        } else {
            ASSERT_EQ(open.top().sequence, reference.top().sequence) << round;
            ASSERT_EQ(open.top().slot, reference.top().slot);
            open.pop();
            reference.pop();
        }
        ASSERT_EQ(open.size(), reference.size());
    }
    for (; !open.empty(); open.pop(), reference.pop())
        ASSERT_EQ(open.top().sequence, reference.top().sequence);
}

TEST(PathTypes, SmallListsSpillInOrder) {
    InlineList<SideBlock_t, 8> blocks;
    for (uint32_t i = 0; i < 11; ++i)
        blocks.push_back({i, i + 1, uint8_t(i)});
    EXPECT_TRUE(blocks.spilled());
    ASSERT_EQ(blocks.size(), 11u);
    uint32_t n = 0;
    for (const SideBlock_t& b : blocks)
        EXPECT_EQ(b.from, n++);

    NeighbourSet set;
    for (const NodeKey_t& k : std::initializer_list<NodeKey_t>{
             {3, 0, 0}, {1, 5, 0}, {1, 0, 9}, {3, 0, 0}, {0, 0, 0}, {2, 2, 2}, {1, 0, 1}})
        set.Insert(k);
    const std::vector<NodeKey_t> keys(set.begin(), set.end());
    EXPECT_EQ(keys, (std::vector<NodeKey_t>{{0, 0, 0}, {1, 0, 1}, {1, 0, 9}, {1, 5, 0}, {2, 2, 2}, {3, 0, 0}}));
    EXPECT_TRUE(set.Contains({1, 5, 0}));
    EXPECT_FALSE(set.Contains({1, 5, 1}));
}

TEST(HeightProfile, ReduceHeightRanges) {
    using R = std::vector<HeightRange_t>;
    struct Case {
        R before;
        R after;
    };
    for (const Case& c : std::initializer_list<Case>{
             {{{128, 200}}, {{128, 200}}},
             {{{140, 300}, {128, 200}}, {{140, 200}}},            // overlapping: their common part
             {{{128, 200}, {195, 300}}, {}},                      // common part lower than 8: dropped
             {{{128, 200}, {250, 300}}, {{128, 200}, {250, 300}}}, // above the group: kept as is
             {{{128, 200}, {195, 300}, {400, 500}}, {{400, 500}}}}) {
        R ranges = c.before;
        ReduceHeightRanges(ranges, 8);
        EXPECT_EQ(ranges, c.after) << c.before.size();
    }
}

TEST(HeightProfile, KeepsHeightAndClimbsOnlyWhereNeeded) {
    // Flat: the stand height at both ends and no move in between.
    HeightMap_t flat{{0.0, {{128, 0xFFFF}}}, {2.0, {{128, 0xFFFF}}}, {4.0, {{128, 0xFFFF}}}};
    using S = std::vector<std::pair<double, uint32_t>>;
    EXPECT_EQ(ProfileSegment(flat, 8, 4), (S{{0.0, 132}, {2.0, 132}, {4.0, 132}}));
    // The floor rises by 3 at the middle distance: the walker climbs before it moves on (the
    // climb stays at the first distance, where its range allows it), then keeps the height.
    HeightMap_t step{{0.0, {{128, 0xFFFF}}}, {1.0, {{131, 0xFFFF}}}, {2.0, {{131, 0xFFFF}}}};
    EXPECT_EQ(ProfileSegment(step, 8, 0), (S{{0.0, 131}, {1.0, 131}, {2.0, 131}}));
    // A ceiling that comes down mid-way: the walker drops to pass under it and rises to the end's
    // stand height at its end.
    HeightMap_t duck{{0.0, {{128, 0xFFFF}}}, {1.0, {{128, 140}}}, {2.0, {{128, 0xFFFF}}}};
    EXPECT_EQ(ProfileSegment(duck, 8, 6), (S{{0.0, 132}, {1.0, 132}, {2.0, 132}, {2.0, 134}}));
    // A first distance left without a range gives no profile.
    HeightMap_t tooLow{{0.0, {{128, 200}, {195, 300}}}, {1.0, {{128, 0xFFFF}}}};
    EXPECT_TRUE(ProfileSegment(tooLow, 8, 0).empty());
}
