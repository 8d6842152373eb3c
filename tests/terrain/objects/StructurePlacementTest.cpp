/*
 * Checks where a structure may stand, and before that the rotation such placement rests on. The
 * fixture's Try runs TryGenerate at the origin with a fixed seed over a Ground whose heights and
 * empty columns a test can alter one by one. The results come back in out, hint and tag, which are
 * members shared by successive calls, so a check has to follow its own Try. One test covers
 * accepted placements, the other the reasons for refusal.
 */
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <set>

#include "terrain/objects/TerrainObjectStructure.h"
#include "terrain/planet/HeightMaps.h"
#include "terrain/planet/PlacementGrid.h"
#include "tests/terrain/objects/ObjectLoaderSupport.h"
#include "tests/terrain/objects/StructureFileBuilder.h"
#include "tests/terrain/support/TestTerrains.h"

namespace {

using B = StructureFileBuilder;

// Rotation of points and direction indices, against the tables of the rotation.
TEST(StructureRotation, PointsDirectionsAndRoundTrip) {
    // Three different sides, so that swapped axes show. One turn takes (x, y, z) to (z, y, 5 - 1 -
    // x), so (1, 2, 0) becomes (0, 2, 3).
    const VECTOR3<int64_t> size{5, 3, 2};
    struct Case {
        uint32_t r;
        VECTOR3<int64_t> p, want;
    };
    for (const Case& c : std::initializer_list<Case>{{0, {1, 2, 0}, {1, 2, 0}},
                                                     {1, {1, 2, 0}, {0, 2, 3}},
                                                     {2, {1, 2, 0}, {3, 2, 1}},
                                                     {3, {1, 2, 0}, {1, 2, 1}}})
        EXPECT_EQ(RotatePosition(c.p, size, c.r), c.want) << c.r;
    // Row r lists where the six directions go after r turns. Directions 2 and 3 are vertical and
    // stay, and the third row is the second applied twice: 0 goes to 5 and then to 1.
    const uint32_t table[4][6] = {{0, 1, 2, 3, 4, 5}, {5, 4, 2, 3, 0, 1}, {1, 0, 2, 3, 5, 4}, {4, 5, 2, 3, 1, 0}};
    for (uint32_t r = 0; r < 4; ++r)
        for (uint32_t d = 0; d < 6; ++d) EXPECT_EQ(RotateDirection(d, r), table[r][d]) << r << " " << d;
    EXPECT_EQ(FaceToDirection(0), 1u);
    EXPECT_EQ(FaceToDirection(5), 4u);
    // 7 fits the three bits of a stored face but is not one of the six, and falls back to 0.
    EXPECT_EQ(FaceToDirection(7), 0u);

    // A fixed seed repeats the same 200 cases in each run. The points reach outside the box on
    // purpose, as the formulas must hold there too.
    std::mt19937_64 engine(7);
    for (int i = 0; i < 200; ++i) {
        const VECTOR3<int64_t> s{int64_t(engine() % 50 + 1), int64_t(engine() % 9 + 1), int64_t(engine() % 50 + 1)};
        const VECTOR3<int64_t> p{int64_t(engine() % 100) - 50, int64_t(engine() % 20), int64_t(engine() % 100) - 50};
        VECTOR3<int64_t> q = p, extent = s;
        uint32_t d = uint32_t(engine() % 6);
        for (int turn = 0; turn < 4; ++turn) {
            q = RotatePosition(q, extent, 1);
            // A quarter turn swaps the x and z extents, so the next turn has to use the new ones.
            // Otherwise four turns would not lead back to the start unless the box were square.
            extent = RotatedExtent(extent, 1);
            d = RotateDirection(d, 1);
        }
        EXPECT_EQ(q, p);
        // The inverse turn brings a point back through the rotated extents.
        for (uint32_t r = 0; r < 4; ++r)
            EXPECT_EQ(RotatePosition(RotatePosition(p, s, r), RotatedExtent(s, r), (4 - r) & 3), p);
    }
}

class StructurePlacement : public ::testing::Test {
protected:
    // The grid is built from the terrain, so terrain has to stay declared before it.
    StructurePlacement() : terrain(MakeFlatTerrain(false)), grid(*terrain, {}) { (void)TestLogFolder(); }

    std::unique_ptr<TerrainObjectStructure> Build(B b, StructureSettings_t s = {}) {
        s.ID = 77;
        s.fileName = "test.strucexp";
        const std::vector<uint8_t> bytes = b.Bytes();
        return std::make_unique<TerrainObjectStructure>(std::move(s), std::span<const uint8_t>(bytes));
    }
    /// A 4 x 3 x 2 structure on foundations over its whole footprint.
    static B Hut() {
        B b;
        b.size = {4, 3, 2};
        b.elements = {{{0, 0, 0}, {4, 3, 2}, 1, 6, "all"}, {{0, 0, 0}, {4, 1, 2}, 5, 6, "pillars"}};
        return b;
    }
    /// Ground over a rectangle: one height, some columns of their own, some without ground.
    struct Ground : HeightMap {
        // Covers w x d columns from (x, z). Heights listed in own replace the common one, and a
        // column outside the rectangle is never reported as empty.
        Ground(int64_t x, int64_t z, int64_t w, int64_t d, uint16_t height) : HeightMap(x, z, w, d), height(height) {}
        uint16_t GetHeight(int64_t x, int64_t z) const override {
            const auto it = own.find({x, z});
            return it == own.end() ? height : it->second;
        }
        bool IsEmptyAt(int64_t x, int64_t z) const override { return ContainsCell(x, z) && (all || empty.count({x, z})); }
        int32_t GetLayer() const override { return layer; }
        uint16_t height;
        std::map<std::pair<int64_t, int64_t>, uint16_t> own;
        std::set<std::pair<int64_t, int64_t>> empty;
        bool all = false;
        int32_t layer = 1;
    };
    /// 40 x 40 columns from (-20, -20), all at `height`.
    static Ground Flat(uint16_t height) { return Ground(-20, -20, 40, 40, height); }
    bool Try(const TerrainObjectStructure& t, const HeightMap& map, uint32_t mode, bool strict = false,
             const std::vector<OpenConnection_t>* open = nullptr) {
        TerrainObject::TryGenerateArgs_t args;
        // No terrain means no planet, so the result depends on the height map and the settings
        // alone.
        args.terrain = nullptr;
        args.heights = &map;
        args.position = {0, 0, 0};
        // Fixed, so that the rotation drawn in mode 0 is the same from call to call.
        args.seed = 5;
        args.mode = mode;
        args.grid = &grid;
        args.openConnections = open;
        args.chosenConnection = &tag;
        args.checkPlacement = strict;
        args.attemptHint = &hint;
        // Emptied before each attempt, so that the entries found afterwards belong to that
        // attempt.
        out.clear();
        return t.TryGenerate(args, out);
    }

    SharedPointer<Terrain> terrain;
    PlacementGrid_t grid;
    FakeObjectDefinitions lookups;
    ScopedHost<TerrainObjectDefinitionHost> host{lookups};
    std::vector<TerrainObjectGenerateInfo> out;
    uint64_t tag = 99, hint = 0;
};

// Walks through placements that succeed and reads position, extents and instance word from the
// result, first on flat ground and then on a slope, on liquid and underground.
TEST_F(StructurePlacement, GroundFitRotationAndFoundationDepth) {
    const auto hut = Build(Hut());
    const Ground flat = Flat(10);
    ASSERT_TRUE(Try(*hut, flat, 2));
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].objectId, 77u);
    EXPECT_EQ(out[0].instanceWord, 0u);
    EXPECT_EQ(out[0].position, (VECTOR3<int64_t>{0, 11, 0})) << "the base stands on the ground";
    // The y extent is one more than the 3 cells of the structure, and it grows with the
    // foundation: 3 + 3 + 1 = 7 on the slope below.
    EXPECT_EQ(out[0].size, (VECTOR3<int64_t>{4, 4, 2}));
    EXPECT_EQ(hint, 8u);

    ASSERT_TRUE(Try(*hut, flat, 4));
    EXPECT_EQ(out[0].instanceWord & 3, 1u) << "direction code 4 turns once";
    EXPECT_EQ(out[0].size, (VECTOR3<int64_t>{2, 4, 4}));
    ASSERT_TRUE(Try(*hut, flat, 1));
    EXPECT_EQ(out[0].instanceWord & 3, 2u);
    ASSERT_TRUE(Try(*hut, flat, 0));
    const uint64_t drawn = out[0].instanceWord & 3;
    ASSERT_TRUE(Try(*hut, flat, 0));
    EXPECT_EQ(out[0].instanceWord & 3, drawn) << "the same seed draws the same rotation";

    Ground slope = Flat(10);
    // Heights run from 10 to 13 under the footprint. The base goes above the highest at 14, while
    // the recorded position stays above the lowest at 11, which leaves a foundation of 3.
    for (int64_t x = 0; x < 4; ++x)
        for (int64_t z = 0; z < 2; ++z) slope.own[{x, z}] = uint16_t(10 + x);
    slope.own[{3, 1}] = 0x8000 | 13; // the top bit of a height is not part of it
    ASSERT_TRUE(Try(*hut, slope, 2));
    EXPECT_EQ(out[0].instanceWord, uint64_t(3) << 16) << "3 cells of foundation below the base at 14";
    EXPECT_EQ(out[0].position, (VECTOR3<int64_t>{0, 11, 0}));
    EXPECT_EQ(out[0].size, (VECTOR3<int64_t>{4, 7, 2}));
    EXPECT_TRUE(Try(*hut, slope, 2, true)) << "columns without a lower bound limit nothing, also when strict";

    // Without a planet the liquid stands at 0: a liquid structure floats at 1 over ground below it.
    StructureSettings_t floating;
    floating.ground = StructureSettings_t::Liquid;
    const auto raft = Build(Hut(), floating);
    EXPECT_FALSE(Try(*raft, Flat(10), 2)) << "ground above the liquid";
    ASSERT_TRUE(Try(*raft, Flat(0), 2));
    EXPECT_EQ(out[0].position.y, 2);

    B wide;
    wide.size = {50, 2, 50};
    const Ground large(-100, -100, 300, 300, 10);
    ASSERT_TRUE(Try(*Build(wide), large, 2));
    EXPECT_EQ(hint, 1u) << "2500 columns are not below 2500";
    // 49 * 50 = 2450 columns, just below the limit, bring the higher hint back.
    wide.size = {49, 2, 50};
    ASSERT_TRUE(Try(*Build(wide), large, 2));
    EXPECT_EQ(hint, 8u);

    StructureSettings_t underground;
    underground.ground = StructureSettings_t::Underground;
    const auto deep = Build(Hut(), underground);
    EXPECT_FALSE(Try(*deep, Flat(3), 2)) << "no room between 0 and the ground";
    ASSERT_TRUE(Try(*deep, Flat(30), 2));
    // The exact depth is not fixed here; the test just asks that the 4 cells of the box stay below
    // the ground.
    EXPECT_LE(out[0].position.y + 4, 30);
}

// Each case changes one condition of a placement that otherwise works, so a refusal can be put
// down to that condition.
TEST_F(StructurePlacement, Refusals) {
    const auto hut = Build(Hut());
    Ground hole = Flat(10);
    hole.empty.insert({2, 1});
    EXPECT_FALSE(Try(*hut, hole, 2)) << "an empty column under a foundation";
    // The map is 3 columns wide and the hut 4, so x = 3 has no height.
    EXPECT_FALSE(Try(*hut, Ground(0, 0, 3, 2, 10), 2)) << "a column outside the map";

    // Foundations that cover no column: empty columns add nothing, so none gives a height.
    B aside = Hut();
    // The pillars now lie beyond the 4 x 2 footprint. The structure still counts as having
    // foundations, but no column rests on one.
    aside.elements.back().position = {10, 0, 10};
    const auto loose = Build(aside);
    Ground none = Flat(10);
    none.all = true;
    EXPECT_FALSE(Try(*loose, none, 2)) << "no qualifying column";
    none.all = false;
    none.empty.insert({1, 1});
    EXPECT_TRUE(Try(*loose, none, 2)) << "one empty column is bridged by the foundations";
    none.layer = 2;
    EXPECT_FALSE(Try(*loose, none, 2)) << "a ground map's empty column is not bridged";

    // An opening facing -z at height 1: the ground in front must reach up to it.
    for (uint32_t value : {0u, 1u, 2u}) {
        B door = Hut();
        door.elements.push_back({{1, 1, 0}, {1, 2, 1}, 7, 4, "door", value});
        const auto t = Build(door);
        // The base is at 11 and the opening starts one cell higher, so the ground at 10 lies one
        // cell too low. The element's value is the gap that is tolerated, and 1 is the first to
        // accept it.
        EXPECT_EQ(Try(*t, Flat(10), 2, true), value >= 1) << value;
        EXPECT_TRUE(Try(*t, Flat(10), 2, false)) << "openings are checked only when strict";
    }
    B slit = Hut();
    // The value 5 would bridge any gap here, so the zero width is what causes the refusal.
    slit.elements.push_back({{1, 1, 0}, {0, 2, 1}, 7, 4, "slit", 5});
    EXPECT_FALSE(Try(*Build(slit), Flat(10), 2, true)) << "an opening without width";

    // Two candidates from two open connections: the one whose box is taken is refused.
    B joint = Hut();
    joint.elements.push_back({{0, 0, 0}, {1, 2, 1}, 2, 0, "c"});
    const auto t = Build(joint);
    // The connection "c" faces -x at the hut's corner, and the open ends lie at x = -1. That puts
    // the hut at x = 0, with z = 0 for the first candidate and z = 10 for the second.
    const std::vector<OpenConnection_t> connections{{{"c"}, {1, 2, 1}, {-1, 11, 0}, 11, 0},
                                                    {{"c"}, {1, 2, 1}, {-1, 11, 10}, 11, 0}};
    // Fills the first candidate's footprint, 4 x 2 columns from y 0 to 19, and leaves the second
    // at z = 10 free.
    grid.AddWithTag({0, 0, 0}, {4, 20, 2}, 1, 1);
    ASSERT_TRUE(Try(*t, Flat(10), 0, false, &connections));
    EXPECT_EQ(out[0].position.z, 10) << "the candidate at z 0 meets the grid's box";
    // The second connection was used, reported by its place in the list counted from 0.
    EXPECT_EQ(tag, 1u);
    const std::vector<OpenConnection_t> one{connections[0]};
    ASSERT_TRUE(Try(*t, Flat(10), 0, false, &one)) << "the last candidate is not tested against the grid";
    // The extents match but the name does not, so no candidate arises.
    const std::vector<OpenConnection_t> other{{{"x"}, {1, 2, 1}, {-1, 11, 0}, 11, 0}};
    EXPECT_FALSE(Try(*t, Flat(10), 0, false, &other));
    EXPECT_TRUE(out.empty()) << "without a candidate nothing is recorded";
}

} // namespace
