#include <gtest/gtest.h>

#include "terrain/planet/PlacementGrid.h"
#include "tests/support/TempFolder.h"
#include "tests/terrain/planet/TestPlanet.h"

namespace {

using Cell = PlacedCell_t;
constexpr int64_t kGridPlanetCells = 16384;

/// Nine big-chunk records around a centre, rows along z; the grid's origin is the block's
/// first cell (2 x centre - 1024).
struct GridBlock : ::testing::Test {
    TempFolder folder;
    TestPlanet planet{kGridPlanetCells, folder.Path("")};
    std::array<Terrain::BigChunkContainer_t, 9> containers;
    std::array<Terrain::BigChunkContainer_t*, 9> block{};
    Cell first{0, 0, 0};

    void Centre(int64_t x, int64_t z) {
        for (size_t i = 0; i < 9; ++i) {
            containers[i].key = planet.WrapBigChunkKey({x + (int64_t(i % 3) - 1) * 512, z + (int64_t(i / 3) - 1) * 512});
            containers[i].placedRegions.clear();
            block[i] = &containers[i];
        }
        first = {2 * x - 1024, 0, 2 * z - 1024};
    }
    GridBlock() { Centre(2048, 2048); }
    Cell At(int64_t x, int64_t y, int64_t z) const { return {first.x + x, y, first.z + z}; }
    size_t RegionCount() const {
        size_t n = 0;
        for (const auto& c : containers)
            for (const auto& [bucket, tags] : c.placedRegions)
                for (const auto& [tag, layers] : tags)
                    for (const auto& [layer, lists] : layers)
                        n += lists.plain.size() + lists.referenced.size();
        return n;
    }
};

TEST_F(GridBlock, BoxPairsMasksAndSizes) {
    PlacementGrid_t grid(planet, block);
    grid.AddWithTag(At(100, 10, 100), {10, 10, 10}, 4, 1);
    struct Case {
        Cell position, size;
        uint64_t mask;
        bool hit;
    };
    for (const Case& c : std::initializer_list<Case>{
             {At(110, 10, 100), {5, 5, 5}, 4, false},  // shares a face
             {At(110, 20, 110), {5, 5, 5}, 4, false},  // shares a corner
             {At(109, 19, 109), {5, 5, 5}, 4, true},   // one cell in common
             {At(90, 0, 90), {11, 11, 11}, 4, true},   // overlaps at the near corner
             {At(90, 0, 90), {10, 11, 11}, 4, false},  // touches it
             {At(95, 5, 95), {30, 30, 30}, 4, true},   // encloses it
             {At(105, 15, 105), {1, 1, 1}, 8, false},  // mask without a common bit
             {At(105, 15, 105), {1, 1, 1}, 0x0C, true},
             {At(105, 15, 105), {1, 1, 1}, 0, false},  // mask 0 never intersects
             {At(105, 15, 105), {0, 1, 1}, 4, false},  // size 0 never intersects
         })
        EXPECT_EQ(grid.Intersects(c.position, c.size, c.mask, {}), c.hit)
            << c.position.x - first.x << "," << c.position.y << "," << c.position.z - first.z << " mask " << c.mask;
    grid.AddWithTag(At(300, 0, 300), {5, 0, 5}, ~uint64_t(0), 1);
    EXPECT_FALSE(grid.Intersects(At(300, 0, 300), {5, 5, 5}, ~uint64_t(0), {})) << "a box of size 0 is not recorded";
    EXPECT_TRUE(grid.GetEntries().count({288, 0, 288}) == 0);
}

TEST_F(GridBlock, TagsLayersAndTheSeam) {
    PlacementGrid_t grid(planet, block);
    grid.Add(At(50, 0, 50), {4, 4, 4}, 4, {1, 2});
    EXPECT_TRUE(grid.Intersects(At(50, 0, 50), {1, 1, 1}, 4, {1}));
    EXPECT_FALSE(grid.Intersects(At(50, 0, 50), {1, 1, 1}, 4, {1, 2}));
    grid.Add(At(60, 0, 60), {4, 4, 4}, 4, {3}, 5);
    EXPECT_TRUE(grid.Intersects(At(60, 0, 60), {1, 1, 1}, 4, {}, std::nullopt, 5));
    EXPECT_FALSE(grid.Intersects(At(60, 0, 60), {1, 1, 1}, 4, {}) ) << "the common layer does not see layer 5";
    EXPECT_FALSE(grid.Intersects(At(50, 0, 50), {1, 1, 1}, 4, {}, std::nullopt, 5)) << "layer 5 does not see the common one";

    // The big chunks' common-layer regions collide in every layer.
    AddPlacedBox(planet, block, At(200, 0, 200), {4, 4, 4}, 4, 9, kCommonLayer);
    EXPECT_TRUE(grid.Intersects(At(201, 1, 201), {1, 1, 1}, 4, {}, std::nullopt, 5));
    EXPECT_FALSE(grid.Intersects(At(201, 1, 201), {1, 1, 1}, 4, {9}, std::nullopt, 5));

    // Around the seam: a centre at x 0, so the block spans x -512 ... 1024 units.
    Centre(0, 2048);
    PlacementGrid_t seam(planet, block);
    seam.AddWithTag({kGridPlanetCells - 3, 0, 4096}, {6, 4, 4}, 4, 1); // crosses the seam
    EXPECT_TRUE(seam.Intersects({1, 0, 4096}, {2, 2, 2}, 4, {})) << "just past the seam";
    EXPECT_TRUE(seam.Intersects({kGridPlanetCells - 2, 0, 4096}, {1, 1, 1}, 4, {}));
    EXPECT_FALSE(seam.Intersects({3, 0, 4096}, {2, 2, 2}, 4, {}));
    AddPlacedBox(planet, block, {kGridPlanetCells - 10, 0, 4096}, {4, 4, 4}, 4, 1, kCommonLayer);
    EXPECT_TRUE(IntersectsPlacedBoxes(planet, block, {kGridPlanetCells - 8, 0, 4097}, {1, 1, 1}, 4, {}, false));
}

TEST_F(GridBlock, ChildrenMergeSwapAndCommit) {
    PlacementGrid_t root(planet, block);
    root.AddWithTag(At(10, 0, 10), {4, 4, 4}, 4, 1);
    PlacementGrid_t child = PlacementGrid_t::ChildOf(root);
    PlacementGrid_t grandchild = PlacementGrid_t::ChildOf(child);
    grandchild.AddWithTag(At(40, 0, 40), {4, 4, 4}, 4, 2);
    child.AddWithTag(At(70, 0, 70), {4, 4, 4}, 4, 3);
    EXPECT_TRUE(grandchild.Intersects(At(10, 0, 10), {1, 1, 1}, 4, {})) << "a child sees its ancestors";
    EXPECT_FALSE(root.Intersects(At(40, 0, 40), {1, 1, 1}, 4, {})) << "not yet merged";

    PlacementGrid_t backup = root;
    PlacementGrid_t::MergeIntoParent(&grandchild, &root);
    EXPECT_TRUE(root.Intersects(At(40, 0, 40), {1, 1, 1}, 4, {}));
    EXPECT_TRUE(root.Intersects(At(70, 0, 70), {1, 1, 1}, 4, {})) << "the grids between come along";
    EXPECT_TRUE(grandchild.Intersects(At(40, 0, 40), {1, 1, 1}, 4, {})) << "the child keeps its entries";
    PlacementGrid_t::Swap(root, backup); // the attempt failed: the backup goes back
    EXPECT_FALSE(root.Intersects(At(40, 0, 40), {1, 1, 1}, 4, {}));
    EXPECT_TRUE(backup.Intersects(At(40, 0, 40), {1, 1, 1}, 4, {}));

    PlacementGrid_t::CommitToBigChunks(child, {});
    EXPECT_FALSE(child.GetEntries().empty()) << "a child grid commits nothing";
    EXPECT_EQ(RegionCount(), 0u);

    // A box across four buckets goes into each once; other layers stay but are no longer found.
    root.AddWithTag(At(1020, 0, 1020), {8, 8, 8}, 4, 7);
    root.Add(At(500, 0, 500), {2, 2, 2}, 4, {8}, 5);
    root.Add(At(3070, 0, 100), {8, 2, 2}, 4, {8}); // reaches beyond the block
    PlacementGrid_t::CommitToBigChunks(root, {{7, 70}});
    EXPECT_TRUE(root.GetEntries().empty());
    EXPECT_EQ(RegionCount(), 4u + 1u + 1u + 1u) << "4 buckets of the first box, 1 of each other (the part inside)";
    EXPECT_EQ(containers[4].placedRegions.at({1024 % 1024, 0, 0}).count(70), 1u) << "tag remapped";
    EXPECT_TRUE(root.Intersects(At(1021, 1, 1021), {1, 1, 1}, 4, {}));
    EXPECT_FALSE(root.Intersects(At(1021, 1, 1021), {1, 1, 1}, 4, {70}));
    EXPECT_FALSE(root.Intersects(At(500, 0, 500), {1, 1, 1}, 4, {}, std::nullopt, 5));
    EXPECT_TRUE(root.Intersects(At(3071, 0, 100), {1, 1, 1}, 4, {}));
    EXPECT_FALSE(IntersectsPlacedBoxes(planet, block, At(3073, 0, 100), {1, 1, 1}, 4, {}, false))
        << "outside the block nothing was written";
}

TEST_F(GridBlock, PlacedBoxIndexOperations) {
    // A box from cell 31 to 32 lies in buckets 0 and 32; a query in bucket 32 alone finds it.
    AddPlacedBox(planet, block, At(1024 + 31, 0, 1024 + 5), {2, 1, 1}, 4, 1, kCommonLayer);
    EXPECT_EQ(containers[4].placedRegions.size(), 2u);
    EXPECT_TRUE(IntersectsPlacedBoxes(planet, block, At(1024 + 32, 0, 1024 + 5), {1, 1, 1}, 4, {}, false));
    EXPECT_FALSE(IntersectsPlacedBoxes(planet, block, At(1024 + 32, 0, 1024 + 5), {1, 1, 1}, 4, {1}, false));

    const PlacedBoxKey_t key{3, 4, 5}, negative{3, 4, -2};
    AddPlacedBox(planet, block, At(1100, 0, 1100), {4, 4, 4}, 4, 2, kCommonLayer, key);
    AddPlacedBox(planet, block, At(1100, 0, 1100), {4, 4, 4}, 4, 2, kCommonLayer, negative);
    AddPlacedBox(planet, block, At(1100, 0, 1100), {4, 4, 4}, 4, 2, kCommonLayer);
    EXPECT_TRUE(IntersectsPlacedBoxes(planet, block, At(1101, 1, 1101), {1, 1, 1}, 4, {}, true));
    EXPECT_EQ(CollectKeyedBoxes(planet, block, At(1100, 0, 1100), {8, 8, 8}, true, false), std::set<PlacedBoxKey_t>{key});
    EXPECT_EQ(CollectKeyedBoxes(planet, block, At(1100, 0, 1100), {8, 8, 8}, true, true),
              (std::set<PlacedBoxKey_t>{negative, key}));

    RemovePlacedBox(planet, block, At(1100, 0, 1100), {4, 4, 4}, kPlainBox);
    EXPECT_FALSE(IntersectsPlacedBoxes(planet, block, At(1101, 1, 1101), {1, 1, 1}, 4, {}, true)) << "plain one gone";
    EXPECT_TRUE(IntersectsPlacedBoxes(planet, block, At(1101, 1, 1101), {1, 1, 1}, 4, {}, false)) << "keyed ones stay";
    ReKeyPlacedBox(planet, block, At(1100, 0, 1100), {4, 4, 4}, key, {6, 6, 6});
    EXPECT_EQ(CollectKeyedBoxes(planet, block, At(1100, 0, 1100), {8, 8, 8}, true, false),
              (std::set<PlacedBoxKey_t>{{6, 6, 6}}));
    RemovePlacedBox(planet, block, At(1100, 0, 1100), {4, 4, 4}, {6, 6, 6});
    EXPECT_EQ(CollectKeyedBoxes(planet, block, At(1100, 0, 1100), {8, 8, 8}, true, true), std::set<PlacedBoxKey_t>{negative});

    // Collecting: every owner, or the common owner and one other, each box once.
    AddPlacedBox(planet, block, At(1200, 0, 1200), {40, 4, 4}, 4, 7, kCommonLayer);
    AddPlacedBox(planet, block, At(1200, 0, 1210), {4, 4, 4}, 4, 8, kCommonLayer);
    const auto all = CollectPlacedBoxes(planet, block, At(1190, 0, 1190), {60, 30, 30}, 4, kAnyOwner);
    EXPECT_EQ(all.size(), 2u);
    EXPECT_EQ(all.count({At(1200, 0, 1200), {40, 4, 4}}), 1u);
    EXPECT_EQ(CollectPlacedBoxes(planet, block, At(1190, 0, 1190), {60, 30, 30}, 4, 8).size(), 1u);

    AddPlacedBoxToBigChunk(planet, containers[4], At(1300, 0, 1300), {4, 4, 4}, 0x10);
    EXPECT_TRUE(IntersectsPlacedBoxesInBigChunk(planet, containers[4], At(1302, 0, 1302), {1, 1, 1}, {}));
    EXPECT_FALSE(IntersectsPlacedBoxesInBigChunk(planet, containers[4], At(1302, 0, 1302), {1, 1, 1}, {kAnyOwner}));
    EXPECT_FALSE(IntersectsPlacedBoxesInBigChunk(planet, containers[4], At(1101, 1, 1101), {1, 1, 1}, {}))
        << "only plain boxes with bit 0x10";
}

// A box starting below the block or below row 0 (a cave under the ground) is filed and found
// like any other; working out its last bucket must not overflow.
TEST_F(GridBlock, BoxesStartingBeforeTheBlockOrBelowRowZero) {
    const PlacedBoxKey_t key{1, 2, 3}, relabelled{1, 2, 4};
    AddPlacedBox(planet, block, At(1100, -1, 1100), {4, 8, 4}, 4, 2, kCommonLayer, key);
    AddPlacedBox(planet, block, At(-1, -40, 5), {3, 50, 3}, 4, 2, kCommonLayer);
    EXPECT_TRUE(IntersectsPlacedBoxes(planet, block, At(1101, 0, 1101), {1, 1, 1}, 4, {}, false));
    EXPECT_TRUE(IntersectsPlacedBoxes(planet, block, At(0, 0, 5), {1, 1, 1}, 4, {}, false));
    ReKeyPlacedBox(planet, block, At(1100, -1, 1100), {4, 8, 4}, key, relabelled);
    EXPECT_EQ(CollectKeyedBoxes(planet, block, At(1100, -1, 1100), {8, 8, 8}, true, false),
              std::set<PlacedBoxKey_t>{relabelled});
}

} // namespace
