/*
 * Expands single path nodes by one step along +x and checks the candidates that come out. Where a
 * case needs it, the test writes free spans, model contacts or liquid straight into a terrain
 * column, then the fixture builds a search around a hand-made node and returns its candidates.
 * Keys, costs, side blocks and liquid spans are compared without running a whole search. The edits
 * stay in the terrain for the rest of the suite, so a new case needs columns that no other case
 * touches.
 */
#include <gtest/gtest.h>

#include "terrain/TerrainChunk.h"
#include "terrain/TerrainColumnIndex.h"
#include "terrain/TerrainHandle.h"
#include "terrain/TerrainRecords.h"
#include "tests/world/npcs/pathfinding/PathTestSupport.h"
#include "tests/world/npcs/pathfinding/SharedTerrainSuite.h"

using namespace Pathfinding;
using namespace PathTest;

namespace {

// An array of one, because ExpandPathNode takes a pointer to the offsets and their count.
constexpr VECTOR3<int64_t> kPlusX[1] = {{1, 0, 0}};

/// Liquid marker of the column index for a liquid id.
constexpr uint32_t LiquidMarker(uint32_t id) { return (id << 12) | 1; }

// A named array, since a string literal cannot be a template argument.
constexpr char kExpansionTerrainFolder[] = "path-expansion-test-terrain/";
// One terrain for the suite, generated once: each test edits columns of its own z row.
class PathExpansionTest : public SharedTerrainSuite<kExpansionTerrainFolder> {
protected:
    /// The candidates of a walker standing on the fixture's floor at cells (x, z), one step +x,
    /// with `request` (start and goal are set to the node's place).
    PathSearch<bool, bool>::Candidates_t ExpandPlusX(BoolPathRequest_t request, int64_t x, int64_t z) {
        // The centre of the cell: x = 10 gives 5.25. Height 4.0 is floor 128, at 32 steps to the
        // unit. The request is a copy, so the caller's start and goal stay as they were.
        request.start = request.goal = {double(x) * 0.5 + 0.25, 4.0, double(z) * 0.5 + 0.25};
        return ExpandPlusXFrom(request, x, z);
    }
    /// The same with the request's own start and goal.
    PathSearch<bool, bool>::Candidates_t ExpandPlusXFrom(BoolPathRequest_t& request, int64_t x, int64_t z) {
        const WalkerSize_t size = GetWalkerSize(request.extents);
        PathSearch<bool, bool> search(terrain, request, {0, 0, 0}, size);
        PathNode<bool> node;
        // Only the height range is filled in; the costs keep their initial values, so a
        // candidate's cost is that of the one step.
        node.floor = kFloor;
        node.ceiling = kOpenTop;
        PathSearch<bool, bool>::Candidates_t out;
        search.ExpandPathNode(kPlusX, 1, out, {x, kFloor, z}, node);
        return out;
    }
    // Keeps the container's own order, so expected keys must be listed in that order, the lower
    // floor first.
    static std::vector<NodeKey_t> Keys(const PathSearch<bool, bool>::Candidates_t& candidates) {
        std::vector<NodeKey_t> keys;
        for (const auto& [key, entry] : candidates)
            keys.push_back(key);
        return keys;
    }

};

} // namespace

TEST_F(PathExpansionTest, StepLimitsAndSpans) {
    struct Case {
        const char* what;
        // Both ends of a span count as free. In {120, 134} the part above the node's floor of 128
        // is 128 to 134, which is 7 high and too low for the walker, although the span itself is
        // higher.
        std::vector<TerrainRecords::ColumnSpan_t> spans; // of the column stepped into; empty: unchanged
        uint16_t maxUp;
        std::vector<uint32_t> floors; // of the candidates
    };
    const std::vector<Case> cases{
        {"level", {}, 16, {kFloor}},
        {"rise of 16", {{144, kOpenTop}}, 16, {144}},
        {"rise of 17", {{145, kOpenTop}}, 16, {}},
        {"drop of 64", {{64, kOpenTop}}, 16, {64}},
        {"drop of 65", {{63, kOpenTop}}, 16, {}},
        {"two spans, both within reach", {{128, 200}, {230, kOpenTop}}, 4096, {128, 230}},
        {"two spans, the upper out of reach", {{128, 200}, {230, kOpenTop}}, 16, {128}},
        {"opening of 7 for a walker of 8", {{120, 134}}, 16, {}},
        {"no free span", {{0, 127}}, 16, {}},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        // Four columns per case keep the edited ones apart: case 0 steps from 10 into 11, case 1
        // from 14 into 15.
        const int64_t x = 10 + 4 * int64_t(i), z = 10;
        if (!c.spans.empty())
            SpansAt(terrain, x + 1, z) = c.spans;
        BoolPathRequest_t request = ScriptRequest({}, {});
        request.maxStepUp = c.maxUp;
        const auto candidates = ExpandPlusX(request, x, z);
        std::vector<NodeKey_t> want;
        for (uint32_t floor : c.floors)
            want.push_back({x + 1, floor, z});
        EXPECT_EQ(Keys(candidates), want) << c.what;
        for (const auto& [key, entry] : candidates) {
            // Half a unit per cell, 1/32 per sixteenth climbed or dropped; the parent is the node.
            const double climb = std::fabs(double(key.y) - kFloor) / 32;
            // A rise to 144 costs 0.5 + 16/32 = 1.0. Multiples of 1/32 are exact in a double, so
            // comparing for equality is sound.
            EXPECT_EQ(entry.first.weightedCost, 0.5 + climb) << c.what;
            EXPECT_EQ(entry.first.walkedLength, 0.5 + climb) << c.what;
            EXPECT_EQ(entry.first.costFactor, 1.0) << c.what;
            EXPECT_EQ(entry.first.parent, (NodeKey_t{x, kFloor, z})) << c.what;
            // The distance ignores height: it stays 0.5 for a step that climbs or drops.
            EXPECT_EQ(entry.second, 0.5) << c.what; // corridor distance from the start
        }
    }
}

TEST_F(PathExpansionTest, ClosedSidesFromModelContacts) {
    struct Case {
        const char* what;
        double extent;     // half-extent on x and z
        int64_t di, dj;    // the column of the contact inside the new footprint
        // Each of the bits 0x10 to 0x80 closes one side in the low four bits of the result, and
        // 0x100 upwards does the same for the second state in the high four. On the footprint's
        // edge a face closes its own side only; in the middle it closes all four sides of its
        // state, 0xF or 0xF0.
        uint32_t flags;    // of the contact record
        std::vector<uint8_t> sides;
    };
    const std::vector<Case> cases{
        {"width 1, low x", 0.125, 0, 0, 0x10, {0x1}},
        {"width 1, high x", 0.125, 0, 0, 0x20, {0x2}},
        {"width 1, low z", 0.125, 0, 0, 0x40, {0x4}},
        {"width 1, high z", 0.125, 0, 0, 0x80, {0x8}},
        {"width 1, second state low x", 0.125, 0, 0, 0x100, {0x10}},
        {"width 1, one state only", 0.125, 0, 0, 0x2, {0xF0}},
        {"width 1, two faces", 0.125, 0, 0, 0x30, {0x1, 0x2}},
        {"width 3, low x on the edge", 0.75, 0, 1, 0x10, {0x1}},
        {"width 3, low x in the middle", 0.75, 1, 1, 0x10, {0xF}},
        {"width 3, high z on the edge", 0.75, 1, 2, 0x80, {0x8}},
        {"width 3, second state in the middle", 0.75, 1, 1, 0x400, {0xF0}},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        // Six columns per case, because a walker of width 3 reaches from x to x + 3 during the
        // step.
        const int64_t x = 10 + 6 * int64_t(i), z = 20;
        EntriesAt(terrain, x + 1 + c.di, z + c.dj) = {{kFloor, kFloor + 20, 0, {{c.flags}}}};
        const auto candidates = ExpandPlusX(ScriptRequest({}, {}, {c.extent, 0.125, c.extent}), x, z);
        // A contact does not refuse the step; it travels with the candidate as side blocks.
        ASSERT_EQ(candidates.size(), 1u) << c.what;
        // Two faces in one record give two blocks, not one merged mask, and each covers the
        // record's whole height range.
        std::vector<SideBlock_t> want;
        for (uint8_t sides : c.sides)
            want.push_back({kFloor, kFloor + 20, sides});
        const auto& blocks = candidates.begin()->second.first.sideBlocks;
        EXPECT_EQ(std::vector<SideBlock_t>(blocks.begin(), blocks.end()), want) << c.what;
    }
}

TEST_F(PathExpansionTest, LiquidRules) {
    struct Case {
        const char* what;
        uint32_t liquidId;
        // The top is inclusive: kFloor + 9 is 10 deep, the most that an enter-only liquid allows
        // here.
        uint32_t top;
        // 0 refuses the liquid, 1 lets the walker enter only where it is shallow, and 3 lets it
        // swim.
        int rule; // answer of the rule; -1 the standard rule
        bool passes;
        bool swims;
        int asked;
    };
    const std::vector<Case> cases{
        {"enter only, 10 deep", 1, kFloor + 9, 1, true, false, 1},
        {"enter only, 11 deep", 1, kFloor + 10, 1, false, false, 1},
        {"swim", 1, kFloor + 72, 3, true, true, 1},
        {"may not enter", 1, kFloor + 2, 0, false, false, 1},
        {"id beyond the liquid table", 40, kFloor + 2, 3, false, false, 0},
        {"standard rule, no definition loaded", 2, kFloor + 72, -1, true, true, 0},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        const int64_t x = 10 + 4 * int64_t(i), z = 30;
        // The marker for id 1 is (1 << 12) | 1 = 4097.
        EntriesAt(terrain, x + 1, z) = {{kFloor, c.top, LiquidMarker(c.liquidId), {}}};
        // Counts calls to the rule. It must stay 0 for an id outside the table, which is refused
        // before the rule is asked, and for the standard rule, which does not count.
        int asked = 0;
        BoolPathRequest_t request = ScriptRequest({}, {});
        if (c.rule >= 0)
            request.liquidRule = [&asked, &c](const ItemBlockLiquid*) {
                ++asked;
                return uint8_t(c.rule);
            };
        const auto candidates = ExpandPlusX(request, x, z);
        ASSERT_EQ(candidates.size(), c.passes ? 1u : 0u) << c.what;
        EXPECT_EQ(asked, c.asked) << c.what;
        if (c.passes) {
            const auto& spans = candidates.begin()->second.first.liquidSpans;
            // A liquid span is recorded only when the walker swims; wading through leaves the list
            // empty.
            const std::vector<HeightRange_t> want =
                c.swims ? std::vector<HeightRange_t>{{kFloor, c.top}} : std::vector<HeightRange_t>{};
            EXPECT_EQ(std::vector<HeightRange_t>(spans.begin(), spans.end()), want) << c.what;
        }
    }
}

TEST_F(PathExpansionTest, StepCostFactor) {
    for (double factor : {2.0, 0.0}) {
        TerrainRecords::Cell_t asked{};
        BoolPathRequest_t request = ScriptRequest({}, {});
        request.stepCost = [&](const Terrain*, Vec&, const TerrainRecords::Cell_t& cell, const VECTOR2<uint8_t>& size,
                               const RegionRayCast&, const TerrainRecords::PhaseChunkContainer_t* phase, const bool&,
                               bool& next) {
            asked = cell;
            EXPECT_EQ(size, (VECTOR2<uint8_t>{1, 1}));
            EXPECT_NE(phase, nullptr);
            // Written into the new node's request data, which is checked below.
            next = true;
            return factor;
        };
        const auto candidates = ExpandPlusX(request, 10, 40);
        // The callback gets cells, not node heights: floor 128 is cell 8, at 16 steps to the cell.
        EXPECT_EQ(asked, (TerrainRecords::Cell_t{11, 8, 40})) << factor;
        // A factor of 0 forbids the step, so no candidate is left to examine.
        if (factor == 0.0) {
            EXPECT_TRUE(candidates.empty());
            continue;
        }
        ASSERT_EQ(candidates.size(), 1u);
        const PathNode<bool>& node = candidates.begin()->second.first;
        EXPECT_EQ(node.costFactor, 2.0);
        // The factor scales the weighted cost only: 0.5 * 2 = 1.0, while the walked length stays
        // 0.5.
        EXPECT_EQ(node.weightedCost, 1.0);
        EXPECT_EQ(node.walkedLength, 0.5);
        EXPECT_TRUE(node.requestData); // filled by the step cost
    }
}

TEST_F(PathExpansionTest, CorridorAroundTheStartWhenStartIsGoal) {
    // With start and goal in one place the corridor is the distance from the start: a node 40
    // units away still expands, one a little farther does not.
    for (const auto& [x, expands] : std::initializer_list<std::pair<int64_t, bool>>{{80, true}, {82, false}}) {
        BoolPathRequest_t request = ScriptRequest({1.25, 4.0, 25.25}, {1.25, 4.0, 25.25});
        // From cell 80 the step lands on column 81, whose centre is 39.5 units from the start;
        // from cell 82 it lands on column 83, 40.5 away, and is dropped. ExpandPlusX would not do
        // here, as it moves the start to the node.
        EXPECT_EQ(ExpandPlusXFrom(request, x, 50).size(), expands ? 1u : 0u) << x;
    }
}
