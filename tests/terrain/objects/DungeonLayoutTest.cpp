#include <gtest/gtest.h>

#include "terrain/objects/DungeonLayout.h"
#include "terrain/objects/TerrainObjectPoIs.h"
#include "terrain/planet/BigPlanetChunk.h"
#include "tests/terrain/objects/CombinedFixture.h"

namespace {

using V = VECTOR3<int64_t>;

PathPoint_t Point(int64_t x, int64_t y, int64_t z, uint64_t road = 120) {
    PathPoint_t p;
    p.position = {x, y, z};
    p.roadId = road;
    return p;
}

/// A dungeon of fake rooms: start room 1 (door e), exactly one hall 2 (doors w and e), end room 3.
class DungeonLayout : public CombinedFixture {
protected:
    DungeonLayout() {
        Part(1, {4, 4, 4}, {{"e", DirPosX}});
        Part(2, {4, 4, 4}, {{"e", DirPosX}}, {"w"});
        Part(3, {4, 4, 4}, {}, {"w"});
        Part(50, {30, 6, 30}, {{"gate", DirPosX}, {"roof", DirPosY}});
        LoadTypes(R"(<o ID="120" Type="road"><properties Width="2" DefaultMaterial="1"/></o>
            <o ID="200" Type="dungeon" Name="Test">
            <object ID="1" Position="Entrance"><connection Name="e" Category="start"/></object>
            <object ID="2"><connection Name="w" Category="hall"/><connection Name="e" Category="onward"/></object>
            <object ID="3"><connection Name="w" Category="hall"/></object>
            <objectConnection><from Category="start"/><to Category="hall"/></objectConnection>
            <objectConnection><from Category="onward"/><to Category="hall"/></objectConnection>
            <stage Name="Start"><limit Type="Path" Min="1" Max="1"><object ID="2"/></limit></stage></o>
            <o ID="201" Type="dungeon" Name="No start"><object ID="3"><connection Name="w" Category="hall"/></object></o>)");
    }
    const TerrainObjectDungeon& Dungeon(uint64_t id = 200) { return *Get<TerrainObjectDungeon>(id); }
    PoILayoutArgs_t LayoutArgs(uint64_t seed, const HeightMap& heights) {
        PoILayoutArgs_t args;
        args.terrain = terrain.get();
        args.objects = &generator;
        args.heights = &heights;
        args.biomes = &biomes;
        args.paths = paths;
        args.anchor = {100, 10, 100};
        args.seed = seed;
        args.grid = &grid;
        args.placed = &placed;
        args.hostGroups = &groups;
        return args;
    }

    std::vector<std::vector<PathPoint_t>> paths;
    std::vector<HostPartGroup_t> groups;
    std::vector<TerrainObjectGenerateInfo> placed;
};

// Without a road the start room stands centred on the anchor, the rooms follow it, every record
// is flagged, the caller's grid is untouched and one seed gives one layout.
TEST_F(DungeonLayout, OnAPlanetWithoutARoad) {
    grid.AddWithTag({300, 0, 300}, {4, 4, 4}, 1, 7);
    const auto entries = grid.GetEntries();
    const uint64_t copies = PlacementGrid_t::FullCopiesOnThisThread();
    ASSERT_TRUE(Dungeon().GenerateLayout(LayoutArgs(5, ground)));
    EXPECT_EQ(PlacementGrid_t::FullCopiesOnThisThread(), copies);
    ASSERT_EQ(PlacedIds(placed), (std::vector<uint64_t>{1, 2, 3}));
    EXPECT_EQ(placed[0].position, (V{98, 10, 98})) << "the first try is the anchor itself";
    EXPECT_EQ(placed[1].position, (V{102, 10, 98}));
    for (const TerrainObjectGenerateInfo& p : placed) EXPECT_EQ(p.flags, 1u);
    EXPECT_EQ(grid.GetEntries(), entries);
    const std::vector<TerrainObjectGenerateInfo> first = placed;
    placed.clear();
    ASSERT_TRUE(Dungeon().GenerateLayout(LayoutArgs(5, ground)));
    EXPECT_EQ(placed, first);

    // A room standing on the anchor pushes the start out to widening offsets.
    grid.AddWithTag({96, 0, 96}, {8, 40, 8}, 1, 7);
    placed.clear();
    ASSERT_TRUE(Dungeon().GenerateLayout(LayoutArgs(5, ground)));
    EXPECT_NE(placed[0].position, (V{98, 10, 98}));
    EXPECT_LE(std::abs(placed[0].position.x + 2 - 100), 100);

    placed.clear();
    EXPECT_FALSE(Dungeon(201).GenerateLayout(LayoutArgs(5, ground))) << "no start part";
    EXPECT_TRUE(placed.empty());
}

// Road cells run from the anchor along the path, one per column, the last left for the next
// segment; a reversed path walks away from the anchor too; a used-up cursor has no cell.
TEST_F(DungeonLayout, RasterisedSegmentsAndCursors) {
    paths = {{Point(100, 10, 100), Point(110, 10, 100)}, {Point(90, 10, 100), Point(100, 10, 100)}};
    const PoILayoutArgs_t args = LayoutArgs(1, ground);
    DungeonLayout_t layout(Dungeon(), args);
    ASSERT_EQ(layout.incoming.size(), 2u);
    EXPECT_FALSE(layout.incoming[0].reversed);
    EXPECT_TRUE(layout.incoming[1].reversed);
    PathCursor_t forward;
    layout.RasteriseSegment(layout.incoming[0], forward);
    std::vector<PathCell_t> want;
    for (int64_t x = 100; x < 109; ++x) want.push_back({x, 100, 1.0, 0.0});
    EXPECT_EQ(forward.cells, want);
    PathCursor_t backward;
    layout.RasteriseSegment(layout.incoming[1], backward);
    ASSERT_FALSE(backward.cells.empty());
    EXPECT_EQ(backward.cells.front().x, 99) << "the anchor end comes first";
    EXPECT_EQ(backward.cells.back().x, 91);
    for (const PathCell_t& cell : backward.cells) EXPECT_EQ(cell.dx, -1.0) << "directions lead away from the anchor";
    layout.AdvanceCursor(layout.incoming[0], forward, 8);
    EXPECT_TRUE(forward.HasCell());
    layout.AdvanceCursor(layout.incoming[0], forward, 1);
    EXPECT_FALSE(forward.HasCell()) << "the path has no further segment";

    paths = {{Point(100, 10, 100), Point(120, 10, 100)}, {Point(100, 10, 100), Point(100, 10, 100)}, {Point(5, 5, 5)}};
    DungeonLayout_t counted(Dungeon(), LayoutArgs(1, ground));
    EXPECT_EQ(counted.incoming.size(), 2u) << "a path that begins and ends at the anchor counts once";
}

// Beside an incoming road the start room stands on one side of it, facing it, and its cursor
// moves on by one and a half room widths.
TEST_F(DungeonLayout, StartRoomBesideAnIncomingRoad) {
    paths = {{Point(100, 10, 100), Point(140, 10, 100), Point(180, 10, 100)}};
    const PoILayoutArgs_t args = LayoutArgs(9, ground);
    DungeonLayout_t layout(Dungeon(), args);
    ASSERT_TRUE(layout.LayOutParts(placed, grid));
    ASSERT_EQ(PlacedIds(placed), (std::vector<uint64_t>{1, 2, 3}));
    const PathCursor_t& a = layout.incoming[0].cursors[0];
    const PathCursor_t& b = layout.incoming[0].cursors[1];
    const bool sideA = !a.cells.empty();
    EXPECT_NE(sideA, !b.cells.empty()) << "one cursor was drawn";
    EXPECT_EQ((sideA ? a : b).index, 6u);
    EXPECT_EQ(placed[0].position, (sideA ? V{100, 10, 97} : V{100, 10, 100}));
    EXPECT_EQ(placed[0].instanceWord, sideA ? 1u : 2u) << "the rotation that faces the road";
}

// Inside a host the dungeon carves an access road from a host part's gate through the free
// area, keeping clear of its edges, lays road pieces along it and its rooms beside it; with a road path at the anchor, or
// no host part, it is not laid out.
TEST_F(DungeonLayout, AccessRoadThroughAHost) {
    // The host's free ground: a strip along x, so the road can only run along it.
    FlatGround host(-100, 14, 100, 16, 10, true);
    HostPartOption_t option;
    option.parts = {Placed(50, {-80, 10, 20}, {30, 6, 30})};
    option.count = 1;
    option.roadChoices = {{"roof", 120}, {"gate", 120}, {"gate", 3}, {"nothing", 120}};
    groups = {HostPartGroup_t{{option}, -1}};
    ASSERT_TRUE(Dungeon().GenerateLayout(LayoutArgs(4, host)));
    EXPECT_EQ(groups[0].chosen, 0);
    size_t roads = 0;
    while (roads < placed.size() && placed[roads].objectId == 120) ++roads;
    ASSERT_GT(roads, 5u) << "road pieces come first";
    int64_t nearest = 1000;
    for (size_t i = 0; i < roads; ++i)
        nearest = std::min(nearest, std::abs(placed[i].position.x + 50) + std::abs(placed[i].position.z - 20));
    EXPECT_LE(nearest, 2) << "the road leaves through the gate";
    std::vector<uint64_t> rooms;
    for (size_t i = roads; i < placed.size(); ++i) rooms.push_back(placed[i].objectId);
    EXPECT_EQ(rooms, (std::vector<uint64_t>{1, 2, 3}));

    const PoILayoutArgs_t args = LayoutArgs(4, host);
    DungeonLayout_t layout(Dungeon(), args);
    EXPECT_TRUE(layout.CarveRoad({0, 10, 0}, {2, 2, 2}, DirPosY, 120, 2).empty()) << "a gate facing up";
    FlatGround narrow(-3, 7, 10, true);
    const PoILayoutArgs_t narrowArgs = LayoutArgs(4, narrow);
    DungeonLayout_t cramped(Dungeon(), narrowArgs);
    const std::vector<PathPoint_t> stub = cramped.CarveRoad({0, 10, 0}, {1, 1, 1}, DirPosX, 120, 2);
    EXPECT_EQ(stub.size(), 1u) << "no step keeps six free cells on every side";
    EXPECT_TRUE(cramped.RoadCells(stub).empty());

    placed.clear();
    paths = {{Point(100, 10, 100), Point(140, 10, 100)}};
    EXPECT_FALSE(Dungeon().GenerateLayout(LayoutArgs(4, host))) << "a road path reaches the anchor";
    paths.clear();
    groups.clear();
    EXPECT_FALSE(Dungeon().GenerateLayout(LayoutArgs(4, host))) << "no host part to leave from";
    EXPECT_TRUE(placed.empty());
}

} // namespace
