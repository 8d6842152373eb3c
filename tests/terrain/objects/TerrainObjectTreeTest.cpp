// Trees and mushrooms: skeletons over a table of templates and seeds, the ground fit of the
// placement, crowns and caps against their boxes, writing a tree chunk by chunk against the
// whole tree in one sub-chunk map, the special blocks of leaves, and the giant-tree caches.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <numbers>
#include <set>
#include <stdexcept>
#include <thread>

#include "items/Item.h"
#include "terrain/SpecialBlocks.h"
#include "terrain/TerrainRecords.h"
#include "terrain/TerrainGeneration.h"
#include "terrain/objects/TerrainObjectTree.h"
#include "terrain/objects/TreeCaches.h"
#include "terrain/planet/HeightMaps.h"
#include "tests/support/TestLogs.h"

namespace {

using Cell = VECTOR3<int64_t>;
using Tree = TerrainObjectTree;
using Skeleton = Tree::Skeleton_t;
using Level = Tree::BranchLevel_t;

constexpr uint32_t kTrunkValue = 0x20000001u, kLeavesValue = 0x60000006u, kGillValue = 0x20000005u;
constexpr double kDegrees = 0.017453292519943295;

SharedPointer<const Item> TreeBlockItem(uint32_t kind, uint16_t id) {
    ItemBlock* block = kind == ItemBlock::kKindTransparent ? static_cast<ItemBlock*>(new ItemBlockTransparent)
                                                           : static_cast<ItemBlock*>(new ItemBlockSolid);
    block->blockKind = kind;
    block->blockId = id;
    return SharedPointer<const Item>(static_cast<const Item*>(block));
}
std::vector<SharedPointer<const Item>> TreeMaterials() {
    return {TreeBlockItem(ItemBlock::kKindSolid, 1), TreeBlockItem(ItemBlock::kKindTransparent, 6)};
}
std::vector<SharedPointer<const Item>> MushroomMaterials() {
    return {TreeBlockItem(ItemBlock::kKindSolid, 1), TreeBlockItem(ItemBlock::kKindTransparent, 6),
            TreeBlockItem(ItemBlock::kKindSolid, 5)};
}
template <class Crown, class... Args>
Tree::WeightedCrown_t TreeCrown(double weight, Args... args) {
    return {SharedPointer<const Tree::Crown>(new Crown(args...)), weight};
}

struct TreeSpec_t {
    const char* name;
    int kind; // 0 tree V1, 1 tree V2, 2 mushroom V1, 3 mushroom V2
    Tree::Trunk_t trunk;
    std::vector<Level> levels;
    std::vector<Tree::WeightedCrown_t> crowns;
};

std::unique_ptr<Tree> MakeTree(const TreeSpec_t& s, uint64_t id = 7) {
    switch (s.kind) {
    case 0: return std::make_unique<TerrainObjectTreeV1>(id, TreeMaterials(), s.crowns, s.trunk, s.levels);
    case 1: return std::make_unique<TerrainObjectTreeV2>(id, TreeMaterials(), s.crowns, s.trunk, s.levels);
    case 2: return std::make_unique<TerrainObjectMushroomV1>(id, MushroomMaterials(), s.crowns, s.trunk, s.levels);
    default: return std::make_unique<TerrainObjectMushroomV2>(id, MushroomMaterials(), s.crowns, s.trunk, s.levels);
    }
}

Tree::Trunk_t TreeTrunk(double minR, double maxR, double minH, double maxH, double maxTilt = 0, double end = 1) {
    Tree::Trunk_t t;
    t.MinRadius = minR;
    t.MaxRadius = maxR;
    t.MinHeight = minH;
    t.MaxHeight = maxH;
    t.MaxTilt = maxTilt * kDegrees;
    t.EndRadiusFactor = end;
    return t;
}
Level TreeLevel(uint16_t minN, uint16_t maxN, double minL, double maxL, double minR, double maxR, bool centre = true,
                double minTilt = 30, double maxTilt = 60) {
    Level l;
    l.MinNumBranches = minN;
    l.MaxNumBranches = maxN;
    l.MinBranchLength = minL;
    l.MaxBranchLength = maxL;
    l.MinRadius = minR;
    l.MaxRadius = maxR;
    l.Attachment = centre;
    l.MinTilt = minTilt * kDegrees;
    l.MaxTilt = maxTilt * kDegrees;
    return l;
}

/// The templates the skeleton table runs over.
std::vector<TreeSpec_t> TreeSpecs() {
    return {
        {"v1 bare spruce", 0, TreeTrunk(0.3, 0.5, 6, 11, 8, 0.5), {}, {TreeCrown<TreeCrownSpruceLike>(1)}},
        {"v1 one level", 0, TreeTrunk(0.6, 1.1, 6, 11, 8, 0.5), {TreeLevel(2, 4, 2, 4, 0.2, 0.5, false)},
         {TreeCrown<TreeCrownSpruceLike>(3), TreeCrown<TreeCrownPalm>(1, 1.5)}},
        {"v2 two levels edge", 1, TreeTrunk(1, 2, 8, 12, 5, 0.8),
         {TreeLevel(2, 3, 3, 5, 0.5, 1, false), TreeLevel(1, 2, 1, 2, 0.2, 0.4, false)},
         {TreeCrown<TreeCrownRainForestLike>(0.5), TreeCrown<TreeCrownSavannaLike>(0.5)}},
        {"v2 fixed ranges", 1, TreeTrunk(1.5, 1.5, 10, 10), {TreeLevel(3, 3, 4, 4, 0.75, 0.75, true, 45, 45)},
         {TreeCrown<TreeCrownRainForestLike>(1)}},
        {"v1 mushroom", 2, TreeTrunk(0.4, 0.7, 3, 5), {}, {TreeCrown<MushroomCapDefault>(1, 0.2, 0.125, 0.125, 4.0)}},
        {"v2 mushroom, empty level", 3, TreeTrunk(1, 2, 8, 14), {TreeLevel(0, 0, 1, 1, 1, 1)},
         {TreeCrown<MushroomCapDefault>(1, 0.125, 0.125, 0.125, 5.0)}},
        {"v2 giant with profiles", 1, TreeTrunk(9, 10, 20, 25, 0, 0.9), {TreeLevel(2, 2, 6, 8, 8.5, 9, false)},
         {TreeCrown<TreeCrownSavannaLike>(1)}},
    };
}

TerrainObjectGenerateInfo TreePlaced(uint64_t seed, const Cell& position, const Cell& size) {
    TerrainObjectGenerateInfo info;
    info.instanceWord = seed;
    info.objectId = 7;
    info.position = position;
    info.size = size;
    return info;
}

bool TreeBoxInside(const Cell& min, const Cell& max, const Cell& outerMin, const Cell& outerMax) {
    return min.x >= outerMin.x && min.y >= outerMin.y && min.z >= outerMin.z && max.x <= outerMax.x &&
           max.y <= outerMax.y && max.z <= outerMax.z;
}

void ExpectSameSkeleton(const Skeleton& a, const Skeleton& b, const Cell& shift, const std::string& what) {
    ASSERT_EQ(a.segments.size(), b.segments.size()) << what;
    EXPECT_EQ(a.boxMin + shift, b.boxMin) << what;
    EXPECT_EQ(a.boxMax + shift, b.boxMax) << what;
    EXPECT_EQ(a.crown, b.crown) << what;
    for (size_t i = 0; i < a.segments.size(); ++i) {
        const Tree::Segment_t &x = a.segments[i], &y = b.segments[i];
        EXPECT_EQ(x.radius, y.radius) << what << " segment " << i;
        EXPECT_EQ(x.length, y.length) << what << " segment " << i;
        EXPECT_EQ(x.direction, y.direction) << what << " segment " << i;
        EXPECT_EQ(x.crownSeed, y.crownSeed) << what << " segment " << i;
        EXPECT_EQ(x.profile, y.profile) << what << " segment " << i;
        EXPECT_EQ(x.boxMin + shift, y.boxMin) << what << " segment " << i;
        EXPECT_NEAR(x.start.x + double(shift.x), y.start.x, 1e-9) << what << " segment " << i;
        EXPECT_NEAR(x.start.y + double(shift.y), y.start.y, 1e-9) << what << " segment " << i;
        EXPECT_NEAR(x.start.z + double(shift.z), y.start.z, 1e-9) << what << " segment " << i;
    }
}

/// A whole tree written at the origin into one sub-chunk map.
TreeSubChunkMap TreeInSubChunks(const Tree& tree, uint64_t seed, std::vector<uint32_t>& values) {
    EXPECT_TRUE(tree.BuildBlockValues(0, values));
    TreeSubChunkMap map;
    tree.WriteBlocks(nullptr, {0, 0, 0}, {1, 1, 1}, seed, nullptr, values, &map, nullptr, nullptr);
    return map;
}

/// The present cells of a sub-chunk map with their value indices.
std::map<Cell, uint8_t> TreeCells(const TreeSubChunkMap& map) {
    std::map<Cell, uint8_t> out;
    for (const auto& [origin, sub] : map.subChunks)
        for (size_t i = 0; i < sub.cells.size(); ++i)
            if (sub.cells[i].present)
                out[origin + Cell{int64_t(i >> 8), int64_t(i >> 4 & 15), int64_t(i & 15)}] = sub.cells[i].value;
    return out;
}

/// A generation buffer of empty cells at `origin` (world units) and a cover array of no cover.
struct TreeChunk_t {
    TerrainRecords::FullChunk_t chunk;
    std::vector<uint32_t> coverCells = std::vector<uint32_t>(128 * 128, 0);
    CoverMaterialBlock_t cover{std::span<const uint32_t, 128 * 128>(coverCells.data(), 128 * 128)};
    explicit TreeChunk_t(const Cell& origin = {0, 0, 0}) {
        chunk.cells.assign(TerrainRecords::FullChunk_t::kCellCount, 0);
        chunk.origin = origin;
    }
    uint32_t& At(const Cell& c) { return chunk.cells[size_t(c.x * 16384 + c.y * 128 + c.z)]; }
};

} // namespace

// Every template of the table grows, for every seed, a breadth-first skeleton whose counts and
// sizes keep to the template's ranges, whose leaf segments carry the crown inside the tree's box,
// and which is the same again for the same seed, at any position.
TEST(TreeSkeleton, TemplatesAndSeedsGrowWithinTheirRanges) {
    for (const TreeSpec_t& spec : TreeSpecs()) {
        const std::unique_ptr<Tree> tree = MakeTree(spec);
        for (uint64_t seed : {uint64_t(0), uint64_t(1), uint64_t(42), uint64_t(0xDEADBEEF12345ull)}) {
            const std::string what = std::string(spec.name) + " seed " + std::to_string(seed);
            Skeleton s;
            ASSERT_TRUE(tree->GenerateTrunk(nullptr, {10, 20, 30}, seed, s)) << what;
            ASSERT_FALSE(s.segments.empty()) << what;
            const Tree::Segment_t& trunk = s.segments[0];
            EXPECT_EQ(trunk.parentIndex, -1) << what;
            EXPECT_GE(trunk.radius, 2 * spec.trunk.MinRadius) << what;
            EXPECT_LE(trunk.radius, 2 * spec.trunk.MaxRadius) << what;
            EXPECT_GE(trunk.length, 2 * spec.trunk.MinHeight) << what;
            EXPECT_LE(trunk.length, 2 * spec.trunk.MaxHeight) << what;
            EXPECT_EQ(trunk.start, (VECTOR3<double>{10, 20, 30})) << what;
            for (size_t i = 0; i < s.segments.size(); ++i) {
                const Tree::Segment_t& seg = s.segments[i];
                EXPECT_EQ(seg.index, int64_t(i)) << what;
                EXPECT_TRUE(TreeBoxInside(seg.boxMin, seg.boxMax, s.boxMin, s.boxMax)) << what << " segment " << i;
                EXPECT_EQ(seg.hasProfile, spec.kind % 2 == 1 && seg.radius > 16) << what << " segment " << i;
                for (double v : seg.profile) {
                    EXPECT_GE(v, 0.9) << what;
                    EXPECT_LE(v, 1.0) << what;
                }
                size_t children = 0;
                for (const Tree::Segment_t& other : s.segments)
                    children += other.parentIndex == seg.index;
                EXPECT_EQ(seg.hasBranches, children > 0) << what << " segment " << i;
                if (seg.level < spec.levels.size()) {
                    EXPECT_GE(children, spec.levels[seg.level].MinNumBranches) << what << " segment " << i;
                    EXPECT_LE(children, spec.levels[seg.level].MaxNumBranches) << what << " segment " << i;
                } else {
                    EXPECT_EQ(children, 0u) << what << " segment " << i;
                }
                if (i > 0) {
                    ASSERT_GE(seg.parentIndex, 0) << what;
                    ASSERT_LT(seg.parentIndex, int64_t(i)) << what << ": breadth first";
                    const Tree::Segment_t& parent = s.segments[size_t(seg.parentIndex)];
                    const Level& level = spec.levels[parent.level];
                    EXPECT_EQ(seg.level, parent.level + 1) << what;
                    EXPECT_LE(seg.radius, parent.radius) << what << ": never thicker than the parent";
                    EXPECT_GE(seg.radius, std::min(2 * level.MinRadius, parent.radius)) << what;
                    EXPECT_LE(seg.radius, std::min(2 * level.MaxRadius, parent.radius)) << what;
                    EXPECT_GE(seg.length, 2 * level.MinBranchLength) << what;
                    EXPECT_LE(seg.length, 2 * level.MaxBranchLength) << what;
                }
                if (!seg.hasBranches && s.crown != nullptr) {
                    Cell min, size;
                    s.crown->GetSize(seg.Tip(), seg, seg.rotation, seg.crownSeed, seg.radius * seg.endRadiusFactor,
                                     min, size);
                    EXPECT_TRUE(TreeBoxInside(min, min + size - Cell{1, 1, 1}, s.boxMin, s.boxMax))
                        << what << ": the crown of segment " << i << " lies in the tree's box";
                }
            }
            Skeleton again, moved;
            tree->GenerateTrunk(nullptr, {10, 20, 30}, seed, again);
            ExpectSameSkeleton(s, again, {0, 0, 0}, what + " again");
            tree->GenerateTrunk(nullptr, {-4090, 77, 5000}, seed, moved);
            ExpectSameSkeleton(s, moved, {-4100, 57, 4970}, what + " elsewhere");
        }
    }
}

// The fixed-range template grows exactly its sizes; version 2 spreads its branches evenly around
// the parent and treats seed 0 as seed 1; "Edge" moves version 2 branches to the rim only.
TEST(TreeSkeleton, FixedRangesSeedZeroAndAttachment) {
    const TreeSpec_t fixed = TreeSpecs()[3];
    Skeleton s, one;
    MakeTree(fixed)->GenerateTrunk(nullptr, {0, 0, 0}, 0, s);
    MakeTree(fixed)->GenerateTrunk(nullptr, {0, 0, 0}, 1, one);
    ExpectSameSkeleton(s, one, {0, 0, 0}, "seed 0 against seed 1");
    ASSERT_EQ(s.segments.size(), 4u);
    EXPECT_EQ(s.segments[0].radius, 3.0);
    EXPECT_EQ(s.segments[0].length, 20.0);
    EXPECT_EQ(s.segments[0].rotation, MATRIX3()) << "no tilt: the identity, azimuth 0";
    EXPECT_EQ(s.segments[0].azimuth, 0.0);
    for (size_t i = 1; i < 4; ++i) {
        EXPECT_EQ(s.segments[i].radius, 1.5);
        EXPECT_EQ(s.segments[i].length, 8.0);
        EXPECT_NEAR(s.segments[i].direction.y, std::cos(45 * kDegrees), 1e-12);
        EXPECT_EQ(s.segments[i].start, (VECTOR3<double>{0, 20, 0})) << "centre attachment: the parent's tip";
    }
    // Branch azimuths lie (i + j) x 120 degrees from the base angle with |j| <= 0.3.
    for (size_t i = 2; i < 4; ++i) {
        const double gap = s.segments[i].azimuth - s.segments[i - 1].azimuth;
        EXPECT_GT(gap, (1 - 0.6) * 2 * std::numbers::pi / 3);
        EXPECT_LT(gap, (1 + 0.6) * 2 * std::numbers::pi / 3);
    }

    for (int kind : {0, 1}) {
        TreeSpec_t centre = fixed, edge = fixed;
        centre.kind = edge.kind = kind;
        edge.levels[0].Attachment = false;
        Skeleton a, b;
        MakeTree(centre)->GenerateTrunk(nullptr, {0, 0, 0}, 9, a);
        MakeTree(edge)->GenerateTrunk(nullptr, {0, 0, 0}, 9, b);
        for (size_t i = 1; i < a.segments.size(); ++i) {
            const double rim = std::hypot(b.segments[i].start.x, b.segments[i].start.z);
            if (kind == 0) {
                EXPECT_EQ(a.segments[i].start, b.segments[i].start) << "version 1 ignores the attachment";
            } else {
                EXPECT_NEAR(rim, 3.0 - 0.75 * 1.5, 1e-9) << "version 2 puts the branch on the parent's rim";
            }
        }
    }
}

// Crown weights summing below 1 leave some trees without a crown (their leaf segments then carry
// no crown seed); a thin trunk leans in one of eight directions.
TEST(TreeSkeleton, CrownChoiceAndThinTrunkDirections) {
    TreeSpec_t spec{"half", 0, TreeTrunk(0.2, 0.3, 4, 4, 20), {}, {TreeCrown<TreeCrownSpruceLike>(0.5)}};
    const std::unique_ptr<Tree> tree = MakeTree(spec);
    int with = 0, without = 0;
    for (uint64_t seed = 1; seed <= 200; ++seed) {
        Skeleton s;
        tree->GenerateTrunk(nullptr, {0, 0, 0}, seed, s);
        (s.crown ? with : without)++;
        if (!s.crown) {
            EXPECT_EQ(s.segments[0].crownSeed, 0u);
        }
        const double steps = s.segments[0].azimuth / (std::numbers::pi / 4);
        if (s.segments[0].azimuth != 0) {
            EXPECT_NEAR(steps, std::round(steps), 1e-12) << "seed " << seed;
        }
    }
    EXPECT_GT(with, 60);
    EXPECT_GT(without, 60);
}

// The placement stands the tree on the ground under (x, z), sinks it by the largest gap under its
// trunk, and refuses open connections, columns without ground in a ground map and a missing map;
// a tree partly outside the map is taken without the fit.
TEST(TreePlacement, FitsTheTreeToTheGround) {
    TreeSpec_t spec{"thick", 0, TreeTrunk(1.5, 1.5, 5, 5), {}, {}};
    const std::unique_ptr<Tree> tree = MakeTree(spec);
    TerrainObjectHeightMap flat(0, 0, 256, 256, 0, HeightMap::kGroundLayer);
    std::fill(flat.heights.begin(), flat.heights.end(), uint16_t(50));
    Skeleton s;
    tree->GenerateTrunk(nullptr, {100, 50, 100}, 5, s);
    auto place = [&](const HeightMap* map, const Cell& at, const std::vector<OpenConnection_t>* open = nullptr) {
        std::vector<TerrainObjectGenerateInfo> placed;
        Tree::TryGenerateArgs_t args;
        args.heights = map;
        args.position = at;
        args.seed = 5;
        args.openConnections = open;
        const bool ok = tree->TryGenerate(args, placed);
        EXPECT_EQ(ok, placed.size() == 1);
        return placed;
    };
    auto placed = place(&flat, {100, 0, 100});
    ASSERT_EQ(placed.size(), 1u);
    EXPECT_EQ(placed[0].instanceWord, 5u);
    EXPECT_EQ(placed[0].objectId, 7u);
    const Cell sunk = s.boxMin - Cell{0, 1, 0}, extent = s.boxMax - s.boxMin + Cell{1, 1, 1};
    EXPECT_EQ(placed[0].position, sunk) << "the foot stands one cell into the ground";
    EXPECT_EQ(placed[0].size, extent);

    TerrainObjectHeightMap dip = flat;
    dip.heights[size_t(100 * 256 + 103)] = 45; // under the trunk's rim (radius 3)
    placed = place(&dip, {100, 0, 100});
    ASSERT_EQ(placed.size(), 1u);
    EXPECT_EQ(placed[0].position.y, s.boxMin.y - 6) << "sunk by the largest gap";

    TerrainObjectHeightMap hole = flat;
    hole.heights[size_t(100 * 256 + 103)] = HeightMap::kEmpty; // the rings all lie on the trunk's rim
    EXPECT_TRUE(place(&hole, {100, 0, 100}).empty()) << "no ground under the trunk";
    TerrainObjectHeightMap objectSurface = hole;
    objectSurface.layer = 1;
    EXPECT_EQ(place(&objectSurface, {100, 0, 100}).size(), 1u) << "an object's own surface may be empty there";

    placed = place(&flat, {1, 0, 100});
    ASSERT_EQ(placed.size(), 1u);
    EXPECT_EQ(placed[0].position.y, s.boxMin.y) << "partly outside the map: no fit";

    const std::vector<OpenConnection_t> open(1);
    EXPECT_TRUE(place(&flat, {100, 0, 100}, &open).empty());
    EXPECT_TRUE(place(nullptr, {100, 0, 100}).empty());
}

// Every crown and cap keeps its cells inside the box it reports, over seeds, radii and tilts
// (caps without height variation: their bumps may rise above the box by design).
TEST(TreeCrowns, CellsLieInsideTheirBoxes) {
    const std::vector<std::pair<const char*, SharedPointer<const Tree::Crown>>> crowns = {
        {"spruce", SharedPointer<const Tree::Crown>(new TreeCrownSpruceLike)},
        {"rain forest", SharedPointer<const Tree::Crown>(new TreeCrownRainForestLike)},
        {"savanna", SharedPointer<const Tree::Crown>(new TreeCrownSavannaLike)},
        {"palm", SharedPointer<const Tree::Crown>(new TreeCrownPalm(1.5))},
        {"cap", SharedPointer<const Tree::Crown>(new MushroomCapDefault(0.2, 0, 0.15, 5))},
        {"big slit cap", SharedPointer<const Tree::Crown>(new MushroomCapDefault(0.125, 0, 0.125, 5))},
    };
    const std::vector<uint32_t> values{kTrunkValue, kLeavesValue, kGillValue};
    for (const auto& [name, crown] : crowns)
        for (double r : {0.4, 1.3, 2.7, 7.0})
            for (uint64_t seed = 0; seed < 6; ++seed) {
                Tree::Segment_t segment;
                segment.rotation = MATRIX3::FromAxisAngle({0.6, 0, 0.8}, 0.05 * double(seed));
                segment.direction = segment.rotation.Transform({0, 1, 0});
                const VECTOR3<double> tip{40.3, 60.7, 39.5};
                TreeSubChunkMap map;
                TreeWriteTarget_t target;
                target.subChunks = &map;
                target.values = values;
                crown->Fill(target, tip, segment, segment.rotation, seed, r);
                Cell min, size;
                crown->GetSize(tip, segment, segment.rotation, seed, r, min, size);
                const auto cells = TreeCells(map);
                EXPECT_FALSE(cells.empty()) << name << " r " << r;
                for (const auto& [c, v] : cells)
                    ASSERT_TRUE(TreeBoxInside(c, c, min, min + size - Cell{1, 1, 1}))
                        << name << " r " << r << " seed " << seed << " cell " << c.x << "," << c.y << "," << c.z;
                std::vector<TerrainObject::AABB_t> boxes;
                crown->AddAABBs(tip, segment, segment.rotation, seed, r, boxes);
                ASSERT_EQ(boxes.size(), 1u);
                EXPECT_EQ(boxes[0].position, min);
                EXPECT_EQ(boxes[0].size, size);
                EXPECT_EQ(boxes[0].kindBits, 2u);
                EXPECT_EQ(boxes[0].collisionMask, 0xFFFFFFFFFFFFFDFDull);
            }
}

// Leaves give way only where a cell is empty, liquid or cover; logs take any cell; a cap covers
// anything while its gills fill only empty cells; palms and caps come out the same for seeds 0
// and 1.
TEST(TreeCrowns, WhatLeavesCapsAndGillsReplace) {
    struct Case {
        uint32_t before;
        bool leavesTake;
    };
    for (const Case& c : std::initializer_list<Case>{{0, true},
                                                     {0x40000062u, true},
                                                     {0xA0000061u, true},
                                                     {0x20000009u, false},
                                                     {0x60000002u, false},
                                                     {0x80000003u, false}}) {
        TreeChunk_t chunk;
        std::fill(chunk.chunk.cells.begin(), chunk.chunk.cells.end(), c.before);
        const std::vector<uint32_t> values{kTrunkValue, kLeavesValue};
        TreeWriteTarget_t target{&chunk.chunk, &chunk.cover, nullptr, {0, 0, 0}, {128, 128, 128}, values, nullptr};
        Tree::Segment_t segment;
        TreeCrownRainForestLike().Fill(target, {60, 60, 60}, segment, segment.rotation, 1, 1.0);
        EXPECT_EQ(chunk.At({60, 60, 60}), kTrunkValue) << "the log goes in over " << std::hex << c.before;
        EXPECT_EQ(chunk.At({64, 61, 60}), c.leavesTake ? kLeavesValue : c.before) << std::hex << c.before;
    }

    TreeChunk_t chunk;
    for (int64_t x = 0; x < 128; ++x)
        for (int64_t z = 0; z < 128; ++z)
            for (int64_t y = 0; y < 62; ++y)
                chunk.At({x, y, z}) = 0x20000009u;
    const std::vector<uint32_t> values{kTrunkValue, kLeavesValue, kGillValue};
    TreeWriteTarget_t target{&chunk.chunk, &chunk.cover, nullptr, {0, 0, 0}, {128, 128, 128}, values, nullptr};
    Tree::Segment_t segment;
    MushroomCapDefault(0.125, 0, 0.25, 5).Fill(target, {60, 60, 60}, segment, segment.rotation, 3, 2.0);
    // Cap top over the tip lies T = 5 above it; the gills run from there down to the tip.
    EXPECT_EQ(chunk.At({60, 65, 60}), kLeavesValue) << "cap value";
    EXPECT_EQ(chunk.At({60, 63, 60}), kGillValue) << "gills into air";
    EXPECT_EQ(chunk.At({60, 61, 60}), 0x20000009u) << "gills keep what is there";

    for (const auto& crown : {SharedPointer<const Tree::Crown>(new TreeCrownPalm(1)),
                              SharedPointer<const Tree::Crown>(new MushroomCapDefault(0.125, 0.125, 0.125, 5))}) {
        TreeSubChunkMap zero, one;
        TreeWriteTarget_t t0, t1;
        t0.subChunks = &zero;
        t1.subChunks = &one;
        t0.values = t1.values = values;
        crown->Fill(t0, {50, 50, 50}, segment, segment.rotation, 0, 2.0);
        crown->Fill(t1, {50, 50, 50}, segment, segment.rotation, 1, 2.0);
        EXPECT_EQ(TreeCells(zero), TreeCells(one));
    }
}

// A tree written into each of the chunks it crosses gives the cells of the same tree written
// whole into one sub-chunk map, for a one-crown tree cell by cell and for branched trees and
// mushrooms in what is occupied.
TEST(TreeBlockWriting, ChunkByChunkEqualsTheWholeTree) {
    std::vector<TreeSpec_t> specs = TreeSpecs();
    specs.push_back({"v2 one crown", 1, TreeTrunk(1, 2, 10, 14, 6, 0.7), {}, {TreeCrown<TreeCrownRainForestLike>(1)}});
    for (const TreeSpec_t& spec : specs) {
        const std::unique_ptr<Tree> tree = MakeTree(spec);
        const bool exact = std::string(spec.name) == "v2 one crown";
        std::vector<uint32_t> values;
        const std::map<Cell, uint8_t> whole = TreeCells(TreeInSubChunks(*tree, 11, values));
        ASSERT_FALSE(whole.empty()) << spec.name;
        Skeleton s;
        tree->GenerateTrunk(nullptr, {0, 0, 0}, 11, s);
        const Cell size = s.boxMax - s.boxMin + Cell{1, 1, 1};
        // The tree's box minimum at (120, 10, 125) of chunk (0, 0): it crosses into x and z.
        const Cell placed{120, 10, 125};
        // Sorted vectors rather than maps and sets of cells: a tree has tens of thousands, and
        // the trees of the table took this test twenty seconds under the sanitizers.
        std::vector<std::pair<Cell, uint32_t>> written; // each chunk's cells are cells of their own
        for (int64_t cx : {0, 1})
            for (int64_t cz : {0, 1}) {
                TreeChunk_t chunk({cx * 64, 0, cz * 64});
                const Cell local = placed - Cell{cx * 128, 0, cz * 128};
                tree->WriteBlocks(&chunk.chunk, local, size, 11, &chunk.cover, values, nullptr, nullptr, nullptr);
                const auto before = std::ptrdiff_t(written.size());
                for (int64_t x = 0; x < 128; ++x)
                    for (int64_t y = 0; y < 128; ++y)
                        for (int64_t z = 0; z < 128; ++z)
                            if (uint32_t v = chunk.At({x, y, z}))
                                written.emplace_back(Cell{x, y, z} + Cell{cx * 128, 0, cz * 128} - placed, v);
                // Each chunk's cells come in order: merged with those of the chunks before.
                std::inplace_merge(written.begin(), written.begin() + before, written.end());
            }
        std::vector<Cell> wholeCells, writtenCells; // in order, as the map and the merges give them
        for (const auto& [c, v] : whole)
            if (c.y + placed.y >= 0 && c.y + placed.y < 128 && c.x + placed.x < 256 && c.z + placed.z < 256)
                wholeCells.push_back(c);
        for (const auto& [c, v] : written)
            writtenCells.push_back(c);
        EXPECT_EQ(writtenCells, wholeCells) << spec.name;
        if (exact) {
            for (const auto& [c, v] : whole) {
                if (std::binary_search(wholeCells.begin(), wholeCells.end(), c)) {
                    const auto at = std::lower_bound(written.begin(), written.end(), std::pair<Cell, uint32_t>{c, 0});
                    EXPECT_EQ(at != written.end() && at->first == c ? at->second : 0u, values[v]) << spec.name;
                }
            }
        }
    }
}

// A tree's leaves each name the logs nearest to them through leaves, and those logs name them
// back; mushrooms get none, and a tree whose cells fill the cell map gets none at all.
TEST(TreeBlockWriting, LeavesGetTheirSpecialBlocks) {
    auto rules = [](const TreeSpec_t& spec, uint64_t seed, TreeChunk_t& chunk) {
        const std::unique_ptr<Tree> tree = MakeTree(spec);
        Skeleton s;
        tree->GenerateTrunk(nullptr, {0, 0, 0}, seed, s);
        std::vector<uint32_t> values;
        EXPECT_TRUE(tree->BuildBlockValues(0, values));
        tree->WriteBlocks(&chunk.chunk, {40, 10, 40}, s.boxMax - s.boxMin + Cell{1, 1, 1}, seed, &chunk.cover, values,
                          nullptr, nullptr, nullptr);
        return std::move(chunk.chunk.pendingSpecialBlocks);
    };
    TreeSpec_t spruce{"spruce", 1, TreeTrunk(0.8, 0.8, 8, 8), {}, {TreeCrown<TreeCrownSpruceLike>(1)}};
    TreeChunk_t chunk({64, 0, -64});
    const Cell origin{128, 0, -128};
    auto blocks = rules(spruce, 3, chunk);
    std::map<Cell, std::vector<Cell>> logsOfLeaf, leavesOfLog;
    for (auto& [cell, list] : blocks)
        for (auto& rule : list) {
            if (rule->GetType() == TerrainRecords::SpecialBlock_t::kLeaves) {
                EXPECT_EQ(chunk.At(cell - origin), kLeavesValue);
                logsOfLeaf[cell] = static_cast<TerrainRecords::SpecialBlockTreeLeaves&>(*rule).logs;
                EXPECT_EQ(static_cast<TerrainRecords::SpecialBlockTreeLeaves&>(*rule).leavesValue, kLeavesValue);
            } else {
                ASSERT_EQ(rule->GetType(), TerrainRecords::SpecialBlock_t::kLog);
                EXPECT_EQ(chunk.At(cell - origin), kTrunkValue);
                leavesOfLog[cell] = static_cast<TerrainRecords::SpecialBlockTreeLog&>(*rule).leaves;
                EXPECT_EQ(static_cast<TerrainRecords::SpecialBlockTreeLog&>(*rule).logValue, kTrunkValue);
            }
        }
    ASSERT_GT(logsOfLeaf.size(), 50u);
    ASSERT_FALSE(leavesOfLog.empty());
    size_t leafCells = 0;
    for (int64_t x = 0; x < 128; ++x)
        for (int64_t y = 0; y < 128; ++y)
            for (int64_t z = 0; z < 128; ++z)
                leafCells += chunk.At({x, y, z}) == kLeavesValue;
    EXPECT_EQ(logsOfLeaf.size(), leafCells) << "the spruce's leaves all hang together";
    for (const auto& [leaf, logs] : logsOfLeaf) {
        ASSERT_FALSE(logs.empty());
        for (const Cell& log : logs) {
            const auto& back = leavesOfLog[log];
            EXPECT_NE(std::find(back.begin(), back.end(), leaf), back.end()) << "a log names the leaves naming it";
        }
    }
    for (const auto& [log, leaves] : leavesOfLog)
        EXPECT_TRUE(std::is_sorted(leaves.begin(), leaves.end()));

    TreeChunk_t mushroomChunk;
    EXPECT_TRUE(rules(TreeSpecs()[4], 3, mushroomChunk).empty()) << "mushrooms get none";
    TreeSpec_t huge{"huge", 0, TreeTrunk(2, 2, 30, 30), {}, {TreeCrown<TreeCrownRainForestLike>(1)}};
    TreeChunk_t hugeChunk;
    EXPECT_TRUE(rules(huge, 3, hugeChunk).empty()) << "more than 8192 cells: no special blocks";
}

// Giant placements are written from the cache: a chunk gets exactly the cached tree's cells,
// placements of one template, size and seed share one entry wherever they stand, and a volume just
// below the limit is written directly.
TEST(TreeCaches, GiantTreesComeFromTheCacheOncePerKey) {
    TreeSpec_t spec{"tall", 1, TreeTrunk(1, 1.5, 20, 20), {}, {TreeCrown<TreeCrownSavannaLike>(1)}};
    const std::unique_ptr<Tree> tree = MakeTree(spec, 9001);
    const Cell giant{100, 100, 100}, below{99, 100, 101};
    std::vector<uint32_t> values;
    const std::map<Cell, uint8_t> whole = TreeCells(TreeInSubChunks(*tree, 21, values));
    const auto before = TreeCaches::Process().Count();
    const SharedPointer<TreeBlockCacheEntry_t> first = Tree::GetCachedBlocks(*tree, giant, 21, 0);
    ASSERT_TRUE(first);
    EXPECT_EQ(Tree::GetCachedBlocks(*tree, giant, 21, 0), first);
    EXPECT_NE(Tree::GetCachedBlocks(*tree, giant, 22, 0), first);
    EXPECT_EQ(TreeCaches::Process().Count().first, before.first + 2);

    const ChunkHeightMap::Offset_t offset;
    const std::vector<const BiomeBase_t*> noBiomes;
    const ChunkHeightMap heights(0, nullptr, nullptr, offset, noBiomes); // trees read no heights
    for (const Cell& at : {Cell{-20, 5, 100}, Cell{30, 5, 30}}) {
        TreeChunk_t chunk;
        tree->Generate(chunk.chunk, heights, at, giant, 21, 0, &chunk.cover, "");
        size_t count = 0;
        for (const auto& [c, v] : whole) {
            const Cell in = c + at;
            if (in.x < 0 || in.x > 127 || in.y < 0 || in.y > 127 || in.z < 0 || in.z > 127)
                continue;
            ++count;
            EXPECT_EQ(chunk.At(in), values[v]);
        }
        EXPECT_GT(count, 100u);
        EXPECT_TRUE(chunk.chunk.pendingSpecialBlocks.empty()) << "giant trees get no special blocks";
    }
    EXPECT_EQ(TreeCaches::Process().Count().first, before.first + 2) << "shared wherever placed";

    TreeChunk_t direct;
    tree->Generate(direct.chunk, heights, {30, 5, 30}, below, 23, 0, &direct.cover, "");
    EXPECT_EQ(TreeCaches::Process().Count().first, before.first + 2) << "999,999 cells: written directly";
    EXPECT_FALSE(direct.chunk.pendingSpecialBlocks.empty());

    // A damaged record's size whose volume leaves the 64-bit range is a giant placement like any.
    TreeChunk_t damaged;
    const int64_t huge = int64_t(1) << 40;
    tree->Generate(damaged.chunk, heights, {30, 5, 30}, {huge, huge, huge}, 21, 0, &damaged.cover, "");
    EXPECT_EQ(damaged.At(Cell{30, 5, 30} + whole.begin()->first), values[whole.begin()->second]);
}

// The purge drops entries idle for 121 s from both caches (a holder keeps its entry alive), and
// does nothing while the cache lock is busy.
TEST(TreeCaches, PurgeDropsIdleEntriesOfBothCaches) {
    TreeCaches caches;
    auto build = [](auto&) { return true; };
    const int64_t t0 = 5'000'000'000;
    SharedPointer<TreeBlockCacheEntry_t> held = caches.GetBlocks({1, {1, 1, 1}, 1}, build, t0);
    caches.GetBoxes({1, {1, 1, 1}, 1}, build, t0);
    caches.GetBlocks({1, {1, 1, 1}, 2}, build, t0 + 100);
    EXPECT_EQ(caches.Count(), (std::pair<size_t, size_t>{2, 1}));
    EXPECT_TRUE(caches.Purge(t0 + TreeCaches::kIdleTicks - 1));
    EXPECT_EQ(caches.Count(), (std::pair<size_t, size_t>{2, 1}));
    {
        std::atomic<bool> holding{false}, done{false};
        std::thread other([&] {
            LOCK busy(caches.Lock());
            holding = true;
            while (!done)
                std::this_thread::yield();
        });
        while (!holding)
            std::this_thread::yield();
        EXPECT_FALSE(caches.Purge(t0 + 10 * TreeCaches::kIdleTicks)) << "never waits for the lock";
        done = true;
        other.join();
        EXPECT_EQ(caches.Count(), (std::pair<size_t, size_t>{2, 1}));
    }
    EXPECT_TRUE(caches.Purge(t0 + TreeCaches::kIdleTicks));
    EXPECT_EQ(caches.Count(), (std::pair<size_t, size_t>{1, 0}));
    EXPECT_TRUE(held) << "the holder keeps its entry";
    EXPECT_TRUE(caches.Purge(t0 + TreeCaches::kIdleTicks + 100));
    EXPECT_EQ(caches.Count(), (std::pair<size_t, size_t>{0, 0}));
}

// A build that throws while others wait for the same key: everyone gets nothing at once, the
// entry is gone (ERROR naming the template and seed), and the next call builds again.
TEST(TreeCaches, ABuilderThatThrowsReleasesItsWaiters) {
    const size_t logged = TestErrorLogText().size();
    TreeCaches caches;
    const TreeCacheKey_t key{4242, {200, 200, 200}, 77};
    std::atomic<bool> building{false};
    SharedPointer<TreeBlockCacheEntry_t> builderGot, waiterGot;
    std::thread builder([&] {
        builderGot = caches.GetBlocks(
            key,
            [&](TreeBlockCacheEntry_t& entry) -> bool {
                building = true;
                // The waiter stamps the entry when it finds it, then waits for the build.
                while (entry.stamp.load() != 2)
                    std::this_thread::yield();
                throw std::runtime_error("out of memory");
            },
            1);
    });
    while (!building)
        std::this_thread::yield();
    std::thread waiter([&] { waiterGot = caches.GetBlocks(key, [](auto&) { return true; }, 2); });
    builder.join();
    waiter.join();
    EXPECT_FALSE(waiterGot) << "the waiter is released with nothing";
    EXPECT_FALSE(builderGot);
    EXPECT_EQ(caches.Count().first, 0u);
    const std::string errors = TestErrorLogText().substr(logged);
    EXPECT_NE(errors.find("terrain object 4242 with seed 77"), std::string::npos) << errors;
    EXPECT_NE(errors.find("out of memory"), std::string::npos) << errors;
    EXPECT_TRUE(caches.GetBlocks(key, [](auto&) { return true; }, 3));
}

// The boxes of a placed tree: trunk (category 1) and crowns (category 2) for an ordinary tree; a
// trunk thicker than 10 cells has no box of its own and is covered by the giant-trunk boxes only
// from 1,000,000 cells up; no-spawn boxes without `all` only for templates wider than 10 units.
TEST(TreeBoxes, SegmentCrownAndGiantTrunkBoxes) {
    const std::unique_ptr<Tree> small = MakeTree({"small", 0, TreeTrunk(1, 1, 5, 5), {}, {TreeCrown<TreeCrownSpruceLike>(1)}});
    Skeleton s;
    small->GenerateTrunk(nullptr, {0, 0, 0}, 4, s);
    const Cell at{300, 40, -20};
    const auto boxes = small->GetAABBs(at, {5, 5, 5}, 4);
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0].kindBits, 2u) << "the crown first";
    EXPECT_EQ(boxes[1].kindBits, 1u);
    EXPECT_EQ(boxes[1].collisionMask, 0xFFFFFFFFFFFFFDFFull);
    EXPECT_EQ(boxes[1].position, at + s.segments[0].boxMin - s.boxMin);
    EXPECT_TRUE(small->GetNoSpawnAABBs(TreePlaced(4, at, {5, 5, 5}), false).empty());
    EXPECT_EQ(small->GetNoSpawnAABBs(TreePlaced(4, at, {5, 5, 5}), true).size(), 2u);

    const std::unique_ptr<Tree> giant = MakeTree({"giant", 0, TreeTrunk(6, 6, 10, 10), {}, {}}, 9002);
    const auto thin = giant->GetAABBs(at, {30, 30, 30}, 4);
    EXPECT_TRUE(thin.empty()) << "a thick trunk below the giant volume has no box at all";
    const auto cached = giant->GetAABBs(at, {100, 100, 100}, 4);
    ASSERT_GT(cached.size(), 10u);
    giant->GenerateTrunk(nullptr, {0, 0, 0}, 4, s);
    for (const auto& box : cached) {
        EXPECT_EQ(box.kindBits, 1u);
        EXPECT_TRUE(TreeBoxInside(box.position, box.position + box.size - Cell{1, 1, 1}, at, at + s.boxMax - s.boxMin));
        EXPECT_LE(box.size.x, 4);
    }
    EXPECT_TRUE(giant->GetNoSpawnAABBs(TreePlaced(4, at, {30, 30, 30}), false).empty()) << "MaxRadius 6 units: none";
    const std::unique_ptr<Tree> wider = MakeTree({"wider", 0, TreeTrunk(11, 11, 10, 10), {}, {}}, 9003);
    const auto noSpawn = wider->GetNoSpawnAABBs(TreePlaced(4, at, {30, 30, 30}), false);
    ASSERT_EQ(noSpawn.size(), 1u);
    EXPECT_EQ(noSpawn[0].kindBits, 1u);
}

// A giant trunk (radius above 10 cells) gets an "Entrance" on each side at the lowest height
// where a five-cell strip and the four heights above it are free of ground; ground over the whole
// trunk leaves it none; ordinary trees have none.
TEST(TreeBoxes, GiantTrunksHaveEntrancesAboveTheGround) {
    const std::unique_ptr<Tree> giant = MakeTree({"giant", 0, TreeTrunk(6, 6, 10, 10), {}, {}});
    TerrainObjectHeightMap ground(0, 0, 256, 256, 0, HeightMap::kGroundLayer);
    const TerrainObjectGenerateInfo placed = TreePlaced(4, {100, 50, 100}, {25, 21, 25});
    auto entrances = [&](uint16_t height) {
        std::fill(ground.heights.begin(), ground.heights.end(), height);
        return giant->GetConnections(nullptr, placed, &ground, nullptr);
    };
    // The trunk's axis stands at (112, y, 112), radius 12, from y = 50 to 70.
    auto low = entrances(40);
    ASSERT_EQ(low.size(), 4u);
    EXPECT_EQ(low[0].name, "Entrance");
    EXPECT_EQ(low[0].direction, 0);
    EXPECT_EQ(low[0].position, (Cell{99, 50, 110}));
    EXPECT_EQ(low[0].size, (Cell{1, 1, 5}));
    EXPECT_EQ(low[0].top, 50);
    EXPECT_EQ(low[1].direction, 1);
    EXPECT_EQ(low[1].position, (Cell{125, 50, 110}));
    EXPECT_EQ(low[2].direction, 4);
    EXPECT_EQ(low[2].size, (Cell{5, 1, 1}));
    EXPECT_EQ(low[3].direction, 5);
    for (const ConnectionPoint_t& e : entrances(52))
        EXPECT_EQ(e.top, 53) << "the first height the ground leaves free";
    EXPECT_EQ(entrances(52).size(), 4u);
    EXPECT_TRUE(entrances(200).empty()) << "buried up to the top";
    const std::unique_ptr<Tree> small = MakeTree({"small", 0, TreeTrunk(1, 1, 5, 5), {}, {}});
    EXPECT_TRUE(small->GetConnections(nullptr, placed, &ground, nullptr).empty());
}
