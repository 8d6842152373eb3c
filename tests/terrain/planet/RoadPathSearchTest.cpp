#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

#include "terrain/planet/Biome.h"
#include "terrain/planet/RoadPathSearch.h"
#include "tests/support/TempFolder.h"
#include "tests/terrain/planet/TestPlanet.h"

namespace road_path_search_test {
namespace {

constexpr uint16_t kGround = 500;
constexpr int64_t kRow = 100; // the grid row the straight paths run along

/// A 384 x 384 road grid of level dry land at height 600, its corner at `origin`.
struct GridFixture {
    TempFolder folder;
    SharedPointer<TestPlanet> planet{new TestPlanet(65536, folder.Path(""))};
    BiomeBase_t land, sea;
    RoadGrid_t grid;
    VECTOR2<int64_t> origin{0, 0};

    GridFixture() {
        sea.LiquidBlock = 7;
        for (int64_t x = 0; x < RoadGrid_t::kSide; ++x)
            for (int64_t z = 0; z < RoadGrid_t::kSide; ++z)
                grid.At(x, z) = {&land, 600, 600};
    }
    /// The centre cell of grid cell (x, z), at height 600.
    VECTOR3<int64_t> Cell(int64_t x, int64_t z) const { return {origin.x + 8 * x + 4, 600, origin.y + 8 * z + 4}; }
    bool Find(const VECTOR3<int64_t>& from, const VECTOR3<int64_t>& to, BigChunkPath& out, RoadSkipLimit_t limit) {
        return FindRoadPath(*planet, kGround, from, to, 99, origin, grid, out, limit);
    }
    VECTOR2<int64_t> GridOf(const BigChunkPathPoint& p) const {
        return {(p.position.x - origin.x) / 8, (p.position.z - origin.y) / 8};
    }
};

RoadSkipLimit_t NoThinning() {
    return [] { return uint64_t(0); };
}

TEST(RoadPathSearch, StraightRoadIsThinnedUpToTheSkipLimitPerAnchor) {
    GridFixture f;
    const VECTOR3<int64_t> start{f.Cell(50, kRow).x + 1, 603, f.Cell(50, kRow).z - 2};
    const VECTOR3<int64_t> target{f.Cell(150, kRow).x + 1, 611, f.Cell(150, kRow).z + 1};
    struct Case {
        RoadSkipLimit_t limit;
        size_t points;
    };
    // 101 grid cells: no thinning keeps them all, three skips per anchor keep every fourth, no
    // limit keeps the two ends.
    for (const Case& c : {Case{NoThinning(), 101}, Case{[] { return uint64_t(3); }, 26}, Case{nullptr, 2}}) {
        BigChunkPath path;
        ASSERT_TRUE(f.Find(start, target, path, c.limit));
        ASSERT_EQ(path.size(), c.points);
        EXPECT_EQ(path.front().position, start) << "the exact start";
        EXPECT_EQ(path.back().position, target) << "the exact target";
        for (size_t i = 1; i + 1 < path.size(); ++i) {
            EXPECT_EQ(f.GridOf(path[i]).y, kRow);
            EXPECT_EQ(path[i].position.x, f.Cell(50 + int64_t(i) * int64_t(100 / (c.points - 1)), kRow).x);
            EXPECT_EQ(path[i].roadId, 99u);
        }
    }
}

TEST(RoadPathSearch, ObstaclesKeepTheRoadOneCellAway) {
    struct Case {
        const char* what;
        RoadGridCell cell; // set at (100, kRow) in the road's way
        bool blocks;
    };
    GridFixture f;
    const std::initializer_list<Case> cases{
        {"no biome", {nullptr, 600, 600}, true},
        {"heights differing by 5", {&f.land, 600, 605}, true},
        {"heights differing by 4", {&f.land, 600, 604}, false},
        {"liquid below the ground height", {&f.sea, 499, 499}, true},
        {"liquid at the ground height", {&f.sea, 500, 500}, false},
        {"dry land below the ground height", {&f.land, 300, 300}, false},
    };
    for (const Case& c : cases) {
        f.grid.At(100, kRow) = c.cell;
        BigChunkPath path;
        ASSERT_TRUE(f.Find(f.Cell(50, kRow), f.Cell(150, kRow), path, NoThinning())) << c.what;
        bool near = false;
        for (const BigChunkPathPoint& p : path)
            near |= std::abs(f.GridOf(p).x - 100) <= 1 && std::abs(f.GridOf(p).y - kRow) <= 1;
        EXPECT_EQ(near, !c.blocks) << c.what;
        EXPECT_EQ(path.size() == 101, !c.blocks) << c.what << ": straight unless blocked";
        f.grid.At(100, kRow) = {&f.land, 600, 600};
    }
}

TEST(RoadPathSearch, DetoursRoundAWallAndFailsWhenTheCorridorIsClosed) {
    GridFixture f;
    for (int64_t z = kRow - 10; z <= kRow + 10; ++z)
        f.grid.Block(120, z);
    for (const RoadSkipLimit_t& limit : {NoThinning(), RoadSkipLimit_t{}}) {
        BigChunkPath path;
        ASSERT_TRUE(f.Find(f.Cell(60, kRow), f.Cell(180, kRow), path, limit));
        // Every stretch between two points stays clear of the wall and of the cells beside it.
        for (size_t i = 0; i + 1 < path.size(); ++i)
            for (double t = 0; t <= 1.0; t += 1.0 / 512) {
                const double x = (1 - t) * double(path[i].position.x) + t * double(path[i + 1].position.x);
                const double z = (1 - t) * double(path[i].position.z) + t * double(path[i + 1].position.z);
                const int64_t gx = int64_t(std::floor((x - double(f.origin.x)) / 8));
                const int64_t gz = int64_t(std::floor((z - double(f.origin.y)) / 8));
                ASSERT_FALSE(std::abs(gx - 120) <= 1 && gz >= kRow - 11 && gz <= kRow + 11)
                    << "segment " << i << " touches the wall at " << gx << ", " << gz;
            }
        EXPECT_GT(path.size(), 2u) << "a detour needs a bend";
    }

    // A wall wider than the corridor on both sides leaves no way; the output stays as it was.
    for (int64_t z = kRow - 20; z <= kRow + 20; ++z)
        f.grid.Block(120, z);
    BigChunkPath path{BigChunkPathPoint{{1, 2, 3}, 4}};
    EXPECT_FALSE(f.Find(f.Cell(60, kRow), f.Cell(180, kRow), path, nullptr));
    EXPECT_EQ(path, (BigChunkPath{BigChunkPathPoint{{1, 2, 3}, 4}}));

    // The grid border is never used, even when the straight line runs along it.
    GridFixture edge;
    EXPECT_FALSE(edge.Find(edge.Cell(20, 0), edge.Cell(60, 0), path, nullptr));
    EXPECT_TRUE(edge.Find(edge.Cell(20, 1), edge.Cell(60, 1), path, nullptr));
}

TEST(RoadPathSearch, SameGridCellGivesTheStartAloneAndTheSeamIsCrossedTheShortWay) {
    GridFixture f;
    BigChunkPath path;
    const VECTOR3<int64_t> start = f.Cell(30, 30);
    ASSERT_TRUE(f.Find(start, start + VECTOR3<int64_t>{2, 0, -3}, path, nullptr));
    EXPECT_EQ(path, (BigChunkPath{BigChunkPathPoint{start, 99}}));

    // The block around the big chunk at x = 0 starts one big chunk west of the seam; a target
    // stored at the far end of the planet lies just west of it.
    GridFixture seam;
    seam.origin = {-1024, 0};
    const VECTOR3<int64_t> from = seam.Cell(150, kRow);
    const VECTOR3<int64_t> to{65536 - 300, 600, from.z};
    path.clear();
    ASSERT_TRUE(seam.Find(from, to, path, NoThinning()));
    EXPECT_EQ(path.back().position, to);
    for (size_t i = 1; i + 1 < path.size(); ++i) {
        EXPECT_LT(path[i].position.x, from.x);
        EXPECT_GT(path[i].position.x, -300 - 8);
    }
}

TEST(RoadPathSearch, BezierCurveClampsItsParameter) {
    const std::vector<VECTOR2<double>> points{{0, 0}, {4, 8}, {8, 0}};
    const BezierCurve2D curve(points);
    struct Case {
        double t;
        VECTOR2<double> want;
    };
    for (const Case& c : {Case{-1, {0, 0}}, Case{0, {0, 0}}, Case{0.5, {4, 4}}, Case{1, {8, 0}}, Case{3, {8, 0}}}) {
        EXPECT_DOUBLE_EQ(curve.Evaluate(c.t).x, c.want.x) << c.t;
        EXPECT_DOUBLE_EQ(curve.Evaluate(c.t).y, c.want.y) << c.t;
    }
    EXPECT_EQ(BezierCurve2D({}).Evaluate(0.5), (VECTOR2<double>{0, 0}));
}

} // namespace
} // namespace road_path_search_test
