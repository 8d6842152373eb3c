/*
 * Checks the generation helpers on small hand-made inputs: weighted picks, number draws, id sets,
 * sort keys and the control points of path segments. The random tests start from a fixed state, so
 * a run repeats exactly. The path test runs on a planet 16384 cells wide and reads its points from
 * one array that successive calls overwrite, so each check of a point belongs to the call just
 * before it.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "terrain/planet/GenerationHelpers.h"
#include "tests/support/TempFolder.h"
#include "tests/terrain/planet/TestPlanet.h"

namespace {

struct Weighted {
    int id;
    double weight;
};
double WeightOf(const Weighted& w) { return w.weight; }

TEST(GenerationHelpers, WeightedPicksLeaveTheListAlone) {
    uint64_t state = 12345;
    const std::vector<Weighted> zeroFirst{{1, 0}, {2, 0}, {3, 5}};
    for (int i = 0; i < 50; ++i) {
        // A total of 0 makes the helper sum the weights (0 + 0 + 5) and store the result, so it is
        // reset on each pass to test that again.
        double total = 0;
        EXPECT_EQ(GetRandomElementFromVectorWeightedImmutable(zeroFirst, state, total, WeightOf).id, 3);
        EXPECT_EQ(total, 5.0) << "the total is stored back";
    }
    const std::vector<Weighted> allZero{{1, 0}, {2, 0}};
    double total = 0;
    EXPECT_EQ(GetRandomElementFromVectorWeightedImmutable(allZero, state, total, WeightOf).id, 1);

    // A stored total larger than the sum falls through to the first record more often.
    const std::vector<Weighted> pair{{1, 1}, {2, 1}};
    int first = 0;
    for (int i = 0; i < 1000; ++i) {
        double stale = 10.0;
        // With a total of 10 over a sum of 2, record 1 wins its own tenth plus the eight tenths
        // that no record covers. About 900 of 1000 picks are expected, against 500 with a fresh
        // total.
        first += GetRandomElementFromVectorWeightedImmutable(pair, state, stale, WeightOf).id == 1;
        EXPECT_EQ(stale, 10.0);
    }
    EXPECT_GT(first, 850);
    EXPECT_THROW(GetRandomElementFromVectorWeightedImmutable(std::vector<Weighted>{}, state, total, WeightOf),
                 std::invalid_argument);
}

TEST(GenerationHelpers, DrawsNumbersAndIdSets) {
    uint64_t state = 1;
    EXPECT_EQ(NextUniformReal(2, 2, state), 2.0);
    // The empty range 2 to 2 still uses up a draw. Shifts of 13 left, 7 right and 17 left take 1
    // to 0x2001, 0x2041 and 0x40822041.
    EXPECT_EQ(state, 0x40822041ull) << "one xorshift step from 1";
    for (int i = 0; i < 100; ++i) {
        const double v = NextUniformReal(-3, 5, state);
        EXPECT_GE(v, -3);
        EXPECT_LT(v, 5);
    }
    EXPECT_EQ(CeilDivide(10, 5), 2u);
    EXPECT_EQ(CeilDivide(11, 5), 3u);
    EXPECT_EQ(CeilDivide(7, 0), 0u) << "no division by zero";
    EXPECT_EQ(PowerOfTwo(int64_t(-2)), 0.25);
    EXPECT_EQ(PowerOfTwo(uint64_t(10)), 1024.0);
    EXPECT_EQ(Log2(8), 3.0);
    EXPECT_EQ(IdSetUnion({1, 3}, {2, 3}), (std::set<uint64_t>{1, 2, 3}));
    // Only the map's keys count, and key 9, which the set lacks, is ignored.
    EXPECT_EQ(IdSetDifference<int>({1, 2, 3}, std::map<uint64_t, int>{{2, 0}, {9, 0}}), (std::set<uint64_t>{1, 3}));
    EXPECT_EQ(FindOrNone({}, 4), ~uint64_t(0));
    EXPECT_EQ(FindOrNone({{4, 7}}, 4), 7u);
    EXPECT_LT(MakeQuestElementKey(9, 1, 0), MakeQuestElementKey(1, 0, 1)) << "kind orders first";
    EXPECT_LT(MakeQuestElementKey(9, 0, 2), MakeQuestElementKey(1, 1, 2)) << "then the index";
}

TEST(GenerationHelpers, PathPiecesJoinSmoothly) {
    TempFolder folder;
    TestPlanet planet(16384, folder.Path(""));
    std::array<VECTOR2<double>, 4> p{};
    // Each pair is x and z; the height is fixed at 50, which the start and end checks below rely
    // on.
    auto path = [](std::initializer_list<std::array<int64_t, 2>> xz) {
        std::vector<BigChunkPathPoint> out;
        for (const auto& c : xz)
            out.push_back({{c[0], 50, c[1]}, 1});
        return out;
    };
    const auto two = path({{0, 0}, {10, 0}});
    EXPECT_EQ(GetPathSegmentControlPoints(two, planet, 0, p), 2);
    EXPECT_EQ(GetPathSegmentControlPoints(two, planet, 1, p), 0) << "no such segment";

    // A straight line: the directions cancel, so the piece stays straight on the line.
    const auto line = path({{0, 0}, {8, 0}, {16, 0}});
    ASSERT_EQ(GetPathSegmentControlPoints(line, planet, 0, p), 2);
    EXPECT_EQ(p[1], (VECTOR2<double>{8, 0}));
    // A right-angle turn: off the line by min(len / 4, 4).
    const auto turn = path({{0, 0}, {8, 0}, {8, 8}});
    ASSERT_EQ(GetPathSegmentControlPoints(turn, planet, 0, p), 3);
    // The segment is 8 long, so the control point lies 8 / 4 = 2 from the corner.
    EXPECT_NEAR(std::hypot(p[1].x - 8, p[1].y), 2.0, 1e-9);
    const auto longTurn = path({{0, 0}, {100, 0}, {100, 100}});
    ASSERT_EQ(GetPathSegmentControlPoints(longTurn, planet, 1, p), 3);
    EXPECT_NEAR(std::hypot(p[1].x - 100, p[1].y), 4.0, 1e-9) << "a long segment uses exactly 4";

    const auto zigzag = path({{0, 0}, {10, 0}, {20, 10}, {30, 10}});
    // A middle segment has a neighbour on both sides, so it gets a control point near each end,
    // between its two end points.
    ASSERT_EQ(GetPathSegmentControlPoints(zigzag, planet, 1, p), 4);
    EXPECT_EQ(p[0], (VECTOR2<double>{10, 0}));
    EXPECT_EQ(p[3], (VECTOR2<double>{20, 10}));

    // Across the seam the end is reached the short way round.
    const auto seam = path({{16380, 0}, {4, 0}});
    ASSERT_EQ(GetPathSegmentControlPoints(seam, planet, 0, p), 2);
    // The end is left unwrapped, 4 + 16384 = 16388, so the piece runs 8 cells forward instead of
    // back across the planet.
    EXPECT_EQ(p[1], (VECTOR2<double>{16388, 0}));

    const auto repeated = path({{0, 0}, {0, 0}, {5, 5}});
    EXPECT_EQ(GetPathSegmentControlPoints(repeated, planet, 0, p), 3);
    EXPECT_FALSE(std::isnan(p[1].x)) << "two points on one cell give no NaN";

    EXPECT_TRUE(PathStartsAt(line, {0, 50, 0}));
    EXPECT_FALSE(PathStartsAt(line, {0, 51, 0}));
    EXPECT_TRUE(PathEndsAt(line, {16, 50, 0}));
    EXPECT_FALSE(PathEndsAt({}, {0, 0, 0}));
}

} // namespace
