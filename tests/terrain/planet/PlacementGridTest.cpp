/*
 * Checks a grid of placed boxes and the per-big-chunk index it commits to, by filing boxes and
 * asking which ones a query box meets. The fixture sets up nine neighbouring big-chunk records,
 * which the grids and the free index functions share, so a box written through one can be found
 * through the other. Boxes first sit in a grid's own entries, may pass from child to parent, and
 * reach the records on commit. The early tests use hand-picked boxes at bucket, block and seam
 * edges. The last one drives the index with random operations and compares its answers with a
 * brute-force list.
 */
#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <set>

#include "terrain/planet/PlacedBoxIndex.h"
#include "terrain/planet/PlacementGrid.h"
#include "tests/support/TempFolder.h"
#include "tests/terrain/planet/TestPlanet.h"

namespace {

using Cell = PlacedCell_t;
// 16 big chunks of 1024 cells around, so a block of three can straddle the seam without meeting
// itself.
constexpr int64_t kGridPlanetCells = 16384;

/// Nine big-chunk records around a centre, rows along z; the grid's origin is the block's
/// first cell (2 x centre - 1024).
struct GridBlock : ::testing::Test {
    // Declared before the planet, whose initializer takes its path; members are destroyed in
    // reverse, so the folder also outlives the planet.
    TempFolder folder;
    TestPlanet planet{kGridPlanetCells, folder.Path("")};
    std::array<Terrain::BigChunkContainer_t, 9> containers;
    std::array<Terrain::BigChunkContainer_t*, 9> block{};
    Cell first{0, 0, 0};

    // Keys count two cells a unit: a step of 512 is one big chunk of 1024 cells. Index i is column
    // i % 3 along x and row i / 3 along z, so 4 is the centre. Calling it again empties the
    // records, so boxes filed for an earlier centre are gone.
    void Centre(int64_t x, int64_t z) {
        for (size_t i = 0; i < 9; ++i) {
            containers[i].key = planet.WrapBigChunkKey({x + (int64_t(i % 3) - 1) * 512, z + (int64_t(i / 3) - 1) * 512});
            containers[i].placedRegions.clear();
            block[i] = &containers[i];
        }
        // Not wrapped, unlike the keys: a centre at x 0 gives a first cell of -1024. For the
        // default centre 2048 it is 3072, and the block runs to 6143.
        first = {2 * x - 1024, 0, 2 * z - 1024};
    }
    GridBlock() { Centre(2048, 2048); }
    // Offsets in x and z count from the block's first cell, while y is taken as it is; 1024 to
    // 2047 on both axes is the centre big chunk.
    Cell At(int64_t x, int64_t y, int64_t z) const { return {first.x + x, y, first.z + z}; }
    // Counts one row for each bucket a box is filed in, not one for each box, so a box over four
    // buckets adds 4.
    size_t RegionCount() const {
        size_t n = 0;
        for (const auto& c : containers)
            n += ListPlacedRegions(c).size();
        return n;
    }
    /// The buckets of container `i` that hold a filing (of `tag`, unless any).
    std::set<Terrain::BigChunkContainer_t::RegionBucket_t> Buckets(size_t i, std::optional<uint64_t> tag = std::nullopt) const {
        // Being a set, it counts a bucket once even when several boxes are filed there.
        std::set<Terrain::BigChunkContainer_t::RegionBucket_t> buckets;
        for (const PlacedRegionRow_t& row : ListPlacedRegions(containers[i]))
            if (!tag || row.tag == *tag)
                buckets.insert(row.bucket);
        return buckets;
    }
};

TEST_F(GridBlock, BoxPairsMasksAndSizes) {
    PlacementGrid_t grid(planet, block);
    // Takes cells 100 to 109 in x and z and 10 to 19 in y; the end is exclusive, which is why a
    // query starting at 110 only touches it.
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
    // Only the height is 0 and the mask has every bit set, so neither the mask nor the query's own
    // size can explain the miss that follows.
    grid.AddWithTag(At(300, 0, 300), {5, 0, 5}, ~uint64_t(0), 1);
    EXPECT_FALSE(grid.Intersects(At(300, 0, 300), {5, 5, 5}, ~uint64_t(0), {})) << "a box of size 0 is not recorded";
    // 300 rounded down to a multiple of 32 is 288, the corner of the bucket that would have held
    // the box.
    EXPECT_TRUE(grid.GetEntries().count({288, 0, 288}) == 0);
}

TEST_F(GridBlock, TagsLayersAndTheSeam) {
    PlacementGrid_t grid(planet, block);
    grid.Add(At(50, 0, 50), {4, 4, 4}, 4, {1, 2});
    // A box with several tags is skipped only when each of them is ignored: tag 2 still makes it
    // collide here, and the next query ignores both.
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
    // Built after the move, since Centre has changed both the records and the first cell.
    PlacementGrid_t seam(planet, block);
    // Covers x 16381 to 16386, which on a planet of 16384 cells is 16381 to 16383 and then 0 to 2.
    // Hence a query over 1 and 2 hits, and one starting at 3 misses.
    seam.AddWithTag({kGridPlanetCells - 3, 0, 4096}, {6, 4, 4}, 4, 1); // crosses the seam
    EXPECT_TRUE(seam.Intersects({1, 0, 4096}, {2, 2, 2}, 4, {})) << "just past the seam";
    EXPECT_TRUE(seam.Intersects({kGridPlanetCells - 2, 0, 4096}, {1, 1, 1}, 4, {}));
    EXPECT_FALSE(seam.Intersects({3, 0, 4096}, {2, 2, 2}, 4, {}));
    // The block starts at x -1024 here, yet the box is given near 16384, so the index too has to
    // bring positions round the seam before it picks a big chunk.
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

    // Copied before the merge, so it holds only the box at 10; swapping it back later undoes the
    // merge as a whole.
    PlacementGrid_t backup = root;
    // The target is the grandparent, two levels up, so the entries of the child between them must
    // be carried too.
    PlacementGrid_t::MergeIntoParent(&grandchild, &root);
    EXPECT_TRUE(root.Intersects(At(40, 0, 40), {1, 1, 1}, 4, {}));
    EXPECT_TRUE(root.Intersects(At(70, 0, 70), {1, 1, 1}, 4, {})) << "the grids between come along";
    EXPECT_TRUE(grandchild.Intersects(At(40, 0, 40), {1, 1, 1}, 4, {})) << "the child keeps its entries";
    PlacementGrid_t::Swap(root, backup); // the attempt failed: the backup goes back
    EXPECT_FALSE(root.Intersects(At(40, 0, 40), {1, 1, 1}, 4, {}));
    // The swap exchanges contents, so the merged entries now sit in the backup.
    EXPECT_TRUE(backup.Intersects(At(40, 0, 40), {1, 1, 1}, 4, {}));

    // The root is the one that writes to the big chunks; had this child committed, its boxes would
    // have been filed before the attempt they belong to was accepted.
    PlacementGrid_t::CommitToBigChunks(child, {});
    EXPECT_FALSE(child.GetEntries().empty()) << "a child grid commits nothing";
    EXPECT_EQ(RegionCount(), 0u);

    // A box across four buckets goes into each once; other layers stay but are no longer found.
    root.AddWithTag(At(1020, 0, 1020), {8, 8, 8}, 4, 7);
    root.Add(At(500, 0, 500), {2, 2, 2}, 4, {8}, 5);
    // Cells 3070 to 3077: only 3070 and 3071 are inside the block, in bucket 3040.
    root.Add(At(3070, 0, 100), {8, 2, 2}, 4, {8}); // reaches beyond the block
    // The map replaces tag 7 by 70 while writing; tags it does not name, such as 8, need no entry.
    PlacementGrid_t::CommitToBigChunks(root, {{7, 70}});
    EXPECT_TRUE(root.GetEntries().empty());
    EXPECT_EQ(RegionCount(), 4u + 1u + 1u + 1u) << "4 buckets of the first box, 1 of each other (the part inside)";
    // Buckets are relative to their own big chunk: block offset 1024 is bucket 0 of the centre
    // one.
    EXPECT_EQ(Buckets(4, 70).count({1024 % 1024, 0, 0}), 1u) << "tag remapped";
    // The grid's own entries are empty by now, so this hit has to come from the big chunks'
    // records.
    EXPECT_TRUE(root.Intersects(At(1021, 1, 1021), {1, 1, 1}, 4, {}));
    EXPECT_FALSE(root.Intersects(At(1021, 1, 1021), {1, 1, 1}, 4, {70}));
    // The layer 5 box was counted among the filings above, but a grid reads only the common layer
    // from the big chunks, even when asked for layer 5.
    EXPECT_FALSE(root.Intersects(At(500, 0, 500), {1, 1, 1}, 4, {}, std::nullopt, 5));
    EXPECT_TRUE(root.Intersects(At(3071, 0, 100), {1, 1, 1}, 4, {}));
    EXPECT_FALSE(IntersectsPlacedBoxes(planet, block, At(3073, 0, 100), {1, 1, 1}, 4, {}, false))
        << "outside the block nothing was written";
}

TEST_F(GridBlock, PlacedBoxIndexOperations) {
    // A box from cell 31 to 32 lies in buckets 0 and 32; a query in bucket 32 alone finds it.
    AddPlacedBox(planet, block, At(1024 + 31, 0, 1024 + 5), {2, 1, 1}, 4, 1, kCommonLayer);
    EXPECT_EQ(Buckets(4).size(), 2u);
    EXPECT_TRUE(IntersectsPlacedBoxes(planet, block, At(1024 + 32, 0, 1024 + 5), {1, 1, 1}, 4, {}, false));
    EXPECT_FALSE(IntersectsPlacedBoxes(planet, block, At(1024 + 32, 0, 1024 + 5), {1, 1, 1}, 4, {1}, false));

    // The sign of the third number decides which of the two flags of CollectKeyedBoxes returns the
    // key.
    const PlacedBoxKey_t key{3, 4, 5}, negative{3, 4, -2};
    AddPlacedBox(planet, block, At(1100, 0, 1100), {4, 4, 4}, 4, 2, kCommonLayer, key);
    // Same place, size, mask and tag as the box before; the key alone keeps the three filings
    // apart.
    AddPlacedBox(planet, block, At(1100, 0, 1100), {4, 4, 4}, 4, 2, kCommonLayer, negative);
    AddPlacedBox(planet, block, At(1100, 0, 1100), {4, 4, 4}, 4, 2, kCommonLayer);
    // The last argument limits the query to plain boxes, so just one of the three can answer.
    EXPECT_TRUE(IntersectsPlacedBoxes(planet, block, At(1101, 1, 1101), {1, 1, 1}, 4, {}, true));
    EXPECT_EQ(CollectKeyedBoxes(planet, block, At(1100, 0, 1100), {8, 8, 8}, true, false), std::set<PlacedBoxKey_t>{key});
    EXPECT_EQ(CollectKeyedBoxes(planet, block, At(1100, 0, 1100), {8, 8, 8}, true, true),
              (std::set<PlacedBoxKey_t>{negative, key}));

    // Position and size must match exactly, and the plain key removes only the box filed without
    // one.
    RemovePlacedBox(planet, block, At(1100, 0, 1100), {4, 4, 4}, kPlainBox);
    EXPECT_FALSE(IntersectsPlacedBoxes(planet, block, At(1101, 1, 1101), {1, 1, 1}, 4, {}, true)) << "plain one gone";
    EXPECT_TRUE(IntersectsPlacedBoxes(planet, block, At(1101, 1, 1101), {1, 1, 1}, 4, {}, false)) << "keyed ones stay";
    // Only the box with the old key changes its label; the one with the negative key at the same
    // place stays as it was.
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
    // Asking for owner 8 leaves out the box of owner 7; boxes of the common owner would have been
    // included.
    EXPECT_EQ(CollectPlacedBoxes(planet, block, At(1190, 0, 1190), {60, 30, 30}, 4, 8).size(), 1u);

    // Filed as a plain box under kAnyOwner, which is why ignoring that tag hides it two lines
    // below.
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
    // Rows -1 to 6 fall in buckets -32 and 0: the rounding has to go down, not towards zero, or
    // row -1 would land in bucket 0.
    AddPlacedBox(planet, block, At(1100, -1, 1100), {4, 8, 4}, 4, 2, kCommonLayer, key);
    // Starts one cell before the block in x and covers -1 to 1, so it is filed for the part inside
    // and found at x 0.
    AddPlacedBox(planet, block, At(-1, -40, 5), {3, 50, 3}, 4, 2, kCommonLayer);
    EXPECT_TRUE(IntersectsPlacedBoxes(planet, block, At(1101, 0, 1101), {1, 1, 1}, 4, {}, false));
    EXPECT_TRUE(IntersectsPlacedBoxes(planet, block, At(0, 0, 5), {1, 1, 1}, 4, {}, false));
    // Has to reach the same buckets as the filing did, negative rows included, or the old key
    // would survive in some of them.
    ReKeyPlacedBox(planet, block, At(1100, -1, 1100), {4, 8, 4}, key, relabelled);
    EXPECT_EQ(CollectKeyedBoxes(planet, block, At(1100, -1, 1100), {8, 8, 8}, true, false),
              std::set<PlacedBoxKey_t>{relabelled});
}

// A box is stored once a big chunk, however many buckets it lies in: a 4 x 4 x 4 bucket box costs
// one stored box and 64 small filings, and keeps answering from each of its buckets.
TEST_F(GridBlock, ABoxAcrossManyBucketsIsStoredOnce) {
    // Cells 16 to 115 on each axis touch buckets 0, 32, 64 and 96, which gives 4 x 4 x 4 = 64
    // filings.
    AddPlacedBox(planet, block, At(1024 + 16, 16, 1024 + 16), {100, 100, 100}, 4, 1, kCommonLayer, {1, 2, 3});
    const auto& regions = containers[4].placedRegions;
    EXPECT_EQ(regions.boxes.size(), 1u);
    EXPECT_EQ(regions.owners.size(), 1u);
    size_t filings = 0;
    for (const auto& column : regions.columns)
        filings += column.size();
    EXPECT_EQ(filings, 64u);
    EXPECT_EQ(ListPlacedRegions(containers[4]).size(), 64u);
    // The offsets walk the diagonal through the four buckets: 16 + 31 = 47 is in bucket 32, 16 +
    // 64 = 80 in 64 and 16 + 95 = 111 in 96.
    for (int64_t d : {0, 31, 32, 63, 64, 95, 99})
        EXPECT_TRUE(IntersectsPlacedBoxes(planet, block, At(1024 + 16 + d, 16 + d, 1024 + 16 + d), {1, 1, 1}, 4, {}, false))
            << d;
    // Cell 116 shares bucket 96 with the box but lies one past its end, so sharing a bucket is not
    // enough for a hit.
    EXPECT_FALSE(IntersectsPlacedBoxes(planet, block, At(1024 + 116, 116, 1024 + 116), {1, 1, 1}, 4, {}, false));
}

// Every query kind against a model of the index (a box and a query meet when they overlap and
// share a bucket of the block, cut to 16-bit heights), over boxes that sit on bucket and big-chunk
// edges, start outside the block or below row 0, with several tags, layers and keys, interleaved
// with removals and re-keyings.
TEST_F(GridBlock, EveryQueryAnswersAsTheModelOfTheIndex) {
    // One filed box as the model remembers it. `referenced` is kept apart from the key because a
    // re-keying may give a keyed box the plain key without making it a plain box.
    struct Filed {
        Cell position, size;
        uint64_t mask, tag, layer;
        PlacedBoxKey_t key;
        bool referenced;
        int64_t areaX, areaZ, span; // where it was filed: the block or one big chunk
    };
    std::vector<Filed> model;
    // The fixed seed makes each run draw the same operations, so a failing round can be repeated.
    std::mt19937 engine(125);
    auto pick = [&](int64_t n) { return int64_t(engine() % uint64_t(n)); };
    // Offsets run from -65 to 3136 around a block of 0 to 3071, so boxes start on both sides of
    // its borders, mostly next to a multiple of 32.
    auto coordinate = [&] {
        constexpr int64_t kEdges[] = {-1, 0, 1, 30, 31, 32};
        return first.x - 64 + 32 * pick(100) + kEdges[pick(6)];
    };
    auto cell = [&] { return Cell{coordinate(), -70 + 32 * pick(6) + pick(34), coordinate() - first.x + first.z}; };
    // Sizes are 1 to 70, never 0; the longest can touch four buckets on an axis.
    auto extent = [&] { return Cell{1 + pick(70), 1 + pick(70), 1 + pick(70)}; };
    const uint64_t tags[] = {kAnyOwner, 1, 2, 3};
    const uint64_t layers[] = {kCommonLayer, kCommonLayer, kCommonLayer, 9};
    const PlacedBoxKey_t keys[] = {kPlainBox, {1, 1, 5}, {1, 1, -3}, {2, 2, -1}, {4, 0, 0}};
    const Cell bigChunk{2 * containers[4].key.x, 0, 2 * containers[4].key.y};

    // The lowest and highest bucket of [from, from + extent) inside [low, high].
    auto buckets = [](int64_t from, int64_t extent, int64_t low, int64_t high) {
        // Masking with ~31 rounds down for negative numbers too: -40 gives -64. For cells 31 and
        // 32 the pair is 0 and 32. A range wholly outside the limits comes out with its low end
        // above its high end, which the comparison in `shared` reads as empty.
        return std::pair{std::max(from & ~int64_t(31), low), std::min((from + extent - 1) & ~int64_t(31), high)};
    };
    // The area given is the one searched: the whole block, or one big chunk. Overlap alone would
    // claim hits outside it, where nothing is filed.
    auto meets = [&](const Filed& f, const Cell& p, const Cell& s, int64_t ax, int64_t az, int64_t span) {
        if (!PlacedBoxesOverlap(p.x, s.x, f.position.x, f.size.x) || !PlacedBoxesOverlap(p.y, s.y, f.position.y, f.size.y) ||
            !PlacedBoxesOverlap(p.z, s.z, f.position.z, f.size.z))
            return false;
        auto shared = [&](int64_t a, int64_t sa, int64_t b, int64_t sb, int64_t low, int64_t high) {
            const auto [a0, a1] = buckets(a, sa, low, high);
            const auto [b0, b1] = buckets(b, sb, low, high);
            return std::max(a0, b0) <= std::min(a1, b1);
        };
        // Only buckets in both the searched and the filed area count. Subtracting 32 turns the
        // exclusive end into the start of the last bucket: a big chunk at 4096 ends with bucket
        // 5088.
        const int64_t x0 = std::max(ax, f.areaX), x1 = std::min(ax + span, f.areaX + f.span) - 32;
        const int64_t z0 = std::max(az, f.areaZ), z1 = std::min(az + span, f.areaZ + f.span) - 32;
        // -32768 and 32736 are the lowest and highest multiples of 32 that a signed 16-bit number
        // holds.
        return shared(p.x, s.x, f.position.x, f.size.x, x0, x1) && shared(p.z, s.z, f.position.z, f.size.z, z0, z1) &&
               shared(p.y, s.y, f.position.y, f.size.y, -32768, 32736);
    };
    // Boxes of other layers stay in the model but are skipped by removal, re-keying and queries
    // alike, so they test that the index leaves them alone.
    auto common = [](const Filed& f) { return f.layer == kCommonLayer; };

    for (int round = 0; round < 400; ++round) {
        const int action = int(pick(20));
        // Of 20 draws, 12 file a box in the block, 2 in the centre big chunk, 3 remove and 3
        // re-key; the last two do nothing while the model is empty.
        if (action < 12) {
            const Cell p = cell(), s = extent();
            // The shift binds before the or, so the mask is 1, 2 or 4, with 0x10 added half of the
            // time for the big-chunk query.
            const uint64_t mask = uint64_t(1) << pick(3) | 0x10 * pick(2), tag = tags[pick(4)], layer = layers[pick(4)];
            const PlacedBoxKey_t key = keys[pick(5)];
            AddPlacedBox(planet, block, p, s, mask, tag, layer, key);
            model.push_back({p, s, mask, tag, layer, key, key != kPlainBox, first.x, first.z, 3072});
        } else if (action < 14) {
            const Cell p = cell(), s = extent();
            AddPlacedBoxToBigChunk(planet, containers[4], p, s, 0x10);
            // The area is the single big chunk, so the part of the box reaching over its border is
            // not expected to be found.
            model.push_back({p, s, 0x10, kAnyOwner, kCommonLayer, kPlainBox, false, bigChunk.x, bigChunk.z, 1024});
        } else if (!model.empty()) {
            // A copy, because std::erase_if moves elements of the model while its predicate still
            // reads the chosen box.
            const Filed chosen = model[size_t(pick(int64_t(model.size())))];
            if (action < 17) {
                RemovePlacedBox(planet, block, chosen.position, chosen.size, chosen.key);
                // Drops each match, not just the chosen one: duplicates with another tag or mask
                // go too. A choice from another layer removes only its common-layer twins.
                std::erase_if(model, [&](const Filed& f) {
                    return common(f) && f.position == chosen.position && f.size == chosen.size &&
                           (chosen.key == kPlainBox ? !f.referenced : f.referenced && f.key == chosen.key);
                });
            } else {
                const PlacedBoxKey_t renamed = keys[pick(5)];
                ReKeyPlacedBox(planet, block, chosen.position, chosen.size, chosen.key, renamed);
                // `referenced` is left as it is even if the new key is the plain one, so such a
                // box can no longer be removed as a plain box.
                for (Filed& f : model)
                    if (common(f) && f.referenced && f.key == chosen.key && f.position == chosen.position && f.size == chosen.size)
                        f.key = renamed;
            }
        }

        for (int q = 0; q < 8; ++q) {
            const Cell p = cell(), s = extent();
            // Draws 1 to 31, never 0, which would match nothing.
            const uint64_t mask = 1 + uint64_t(pick(0x1F));
            const std::set<uint64_t> ignored = pick(2) ? std::set<uint64_t>{tags[pick(4)]} : std::set<uint64_t>{};
            const bool plainOnly = pick(2);
            const uint64_t owner = tags[pick(4)];
            const bool nonNegative = pick(2), negative = pick(2);
            bool intersects = false, inBigChunk = false;
            std::set<std::pair<Cell, Cell>> collected;
            std::set<PlacedBoxKey_t> keyed;
            for (const Filed& f : model) {
                if (!common(f))
                    continue;
                const bool inBlock = meets(f, p, s, first.x, first.z, 3072);
                intersects |= inBlock && (f.mask & mask) && !(plainOnly && f.referenced) && !ignored.count(f.tag);
                inBigChunk |= meets(f, p, s, bigChunk.x, bigChunk.z, 1024) && (f.mask & 0x10) && !f.referenced &&
                              !ignored.count(f.tag);
                // Asking for any owner takes keyed boxes as well; a given owner takes only plain
                // boxes, its own and the common owner's.
                if (inBlock && (f.mask & mask) &&
                    (owner == kAnyOwner || (!f.referenced && (f.tag == kAnyOwner || f.tag == owner))))
                    collected.insert({f.position, f.size});
                // A key whose third number is -1 is returned by neither flag, though its box still
                // collides.
                if (inBlock && f.referenced && f.key[2] != -1 && (f.key[2] >= 0 ? nonNegative : negative))
                    keyed.insert(f.key);
            }
            SCOPED_TRACE(testing::Message() << "round " << round << " query " << p.x << "," << p.y << "," << p.z << " size "
                                            << s.x << "," << s.y << "," << s.z);
            // ASSERT ends the test at the first difference, so the reported round is the earliest
            // one where index and model part.
            ASSERT_EQ(IntersectsPlacedBoxes(planet, block, p, s, mask, ignored, plainOnly), intersects);
            ASSERT_EQ(IntersectsPlacedBoxesInBigChunk(planet, containers[4], p, s, ignored), inBigChunk);
            ASSERT_EQ(CollectPlacedBoxes(planet, block, p, s, mask, owner), collected);
            ASSERT_EQ(CollectKeyedBoxes(planet, block, p, s, nonNegative, negative), keyed);
        }
    }
}

} // namespace
