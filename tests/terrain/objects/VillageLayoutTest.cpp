#include <gtest/gtest.h>

#include "core/Random.h"
#include "terrain/objects/TerrainObjectPoIs.h"
#include "terrain/objects/VillageLayout.h"
#include "terrain/planet/BigPlanetChunk.h"
#include "terrain/planet/GeneratedDungeon.h"
#include "tests/terrain/objects/CombinedFixture.h"

namespace {

using V = VECTOR3<int64_t>;
using Objects = std::vector<TerrainObjectGenerateInfo>;

PathPoint_t RoadPoint(int64_t x, int64_t y, int64_t z, uint64_t road = 120) {
    PathPoint_t p;
    p.position = {x, y, z};
    p.roadId = road;
    return p;
}

/// Whether two placed boxes share a column.
bool Overlap(const TerrainObjectGenerateInfo& a, const TerrainObjectGenerateInfo& b) {
    return a.position.x < b.position.x + b.size.x && b.position.x < a.position.x + a.size.x &&
           a.position.z < b.position.z + b.size.z && b.position.z < a.position.z + a.size.z;
}

/// Houses of fake parts: 1 (4 x 4), 2 (12 x 12); villages over them.
class VillageLayout : public CombinedFixture {
protected:
    VillageLayout() {
        Part(1, {4, 4, 4}, {});
        Part(2, {12, 6, 12}, {});
        Part(50, {30, 6, 30}, {{"gate", DirPosX}, {"roof", DirPosY}});
        LoadTypes(R"(<o ID="120" Type="road"><properties Width="2" DefaultMaterial="1"/></o>
            <o ID="300" Type="village"><structure Min="1"><alternative ID="1"/></structure></o>
            <o ID="301" Type="village"><structure Min="2" Max="2"><alternative ID="1"/><alternative ID="2"/></structure></o>
            <o ID="302" Type="village"><structure Max="4"><alternative ID="1"/></structure></o>
            <o ID="303" Type="village"><structure Min="1"><alternative ID="300"/></structure>
                                       <structure Max="1"><alternative ID="303"/></structure></o>
            <o ID="304" Type="village"><structure Min="1"><alternative ID="999"/></structure></o>
            <o ID="305" Type="village"><structure Min="3"><alternative ID="1"/></structure></o>)");
    }
    const TerrainObjectVillage& Village(uint64_t id) { return *Get<TerrainObjectVillage>(id); }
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
        args.nested = &nested;
        args.hostGroups = &groups;
        return args;
    }

    std::vector<std::vector<PathPoint_t>> paths;
    std::vector<HostPartGroup_t> groups;
    Objects placed;
    std::vector<NestedPoI_t> nested;
};

// Without a road the first house stands on the ring grid at the position the draws pick: the
// slot draw, the alternative, the seed, then one of the 25 positions of rings 0 to 2, offset by
// the half size of a template that is not centred.
TEST_F(VillageLayout, RingGridWithoutARoad) {
    constexpr uint64_t kSeed = 11;
    ASSERT_TRUE(Village(300).GenerateLayout(LayoutArgs(kSeed, ground)));
    ASSERT_EQ(PlacedIds(placed), (std::vector<uint64_t>{1}));

    std::mt19937_64 engine = CreateSeededRandomEngine(kSeed);
    (void)UniformIntInRange(engine, 0, 0); // the required slot
    (void)UniformIntInRange(engine, 0, 0); // its one alternative
    const uint64_t seed = engine();
    std::vector<std::pair<int64_t, int64_t>> ring{{0, 0}};
    for (int64_t r = 1; r <= 2; ++r) {
        for (auto [x, z] : {std::pair{-r, -r}, {-r, r}, {r, -r}, {r, r}}) ring.push_back({x, z});
        for (int64_t m = -r + 1; m <= r - 1; ++m)
            for (auto p : {std::pair{m, -r}, {-r, m}, {m, r}, {r, m}}) ring.push_back(p);
    }
    ASSERT_EQ(ring.size(), 25u);
    const auto [gx, gz] = ring[size_t(UniformIntInRange(engine, 0, 24))];
    // Average size 4: b = 1, h = 1, so a corner-placed template is offset by one grid unit.
    EXPECT_EQ(placed[0].position, (V{100 + (gx - 1) * 8, 10, 100 + (gz - 1) * 8}));
    const int64_t ex = placed[0].position.x - 100, ez = placed[0].position.z - 100;
    const uint32_t facing = std::abs(ex) < std::abs(ez) ? (ez < 0 ? 1 : 2) : (ex < 0 ? 3 : 4);
    EXPECT_EQ(placed[0].instanceWord, facing) << "faces away from the anchor";
    (void)seed;
    EXPECT_TRUE(grid.GetEntries().empty()) << "the step's grid is only read";

    // The same seed gives the same village.
    const Objects first = placed;
    placed.clear();
    ASSERT_TRUE(Village(300).GenerateLayout(LayoutArgs(kSeed, ground)));
    EXPECT_EQ(placed, first);
}

// Required slots place exactly their minimum, optional slots between half their sum and all of
// it, nested points of interest go to the nested output (never the village itself), and a slot
// whose alternatives are all missing spends its attempts and fails the village.
TEST_F(VillageLayout, SlotTable) {
    struct Case {
        uint64_t village;
        bool ok;
        size_t minParts, maxParts, nested;
    };
    for (const Case& c : std::initializer_list<Case>{{301, true, 2, 2, 0},
                                                     {302, true, 2, 4, 0},
                                                     {303, true, 0, 0, 1},
                                                     {304, false, 0, 0, 0},
                                                     {305, true, 3, 3, 0}}) {
        for (uint64_t seed : {1u, 2u, 3u}) {
            placed.clear();
            nested.clear();
            ASSERT_EQ(Village(c.village).GenerateLayout(LayoutArgs(seed, ground)), c.ok) << c.village;
            EXPECT_GE(placed.size(), c.minParts) << c.village << " seed " << seed;
            EXPECT_LE(placed.size(), c.maxParts) << c.village << " seed " << seed;
            ASSERT_EQ(nested.size(), c.nested) << c.village;
            for (const NestedPoI_t& n : nested) {
                EXPECT_EQ(n.templateId, 300u) << "the village never nests itself";
                EXPECT_EQ(PlacedIds(n.parts), (std::vector<uint64_t>{1}));
            }
            for (size_t i = 0; i < placed.size(); ++i)
                for (size_t j = i + 1; j < placed.size(); ++j)
                    EXPECT_FALSE(Overlap(placed[i], placed[j])) << c.village << ": " << i << " and " << j;
        }
    }
}

// With one road the side is one draw in [0, 1] after the slot, alternative and seed draws: 1
// takes the first cursor (the house faces -z and stands north of the road), 0 the second. A
// blocked spot pushes the house away from the road one cell at a time.
TEST_F(VillageLayout, BesideOneRoad) {
    paths = {{RoadPoint(100, 10, 100), RoadPoint(140, 10, 100), RoadPoint(180, 10, 100)}};
    for (uint64_t seed : {3u, 4u, 5u, 6u}) {
        std::mt19937_64 engine = CreateSeededRandomEngine(seed);
        (void)UniformIntInRange(engine, 0, 0);
        (void)UniformIntInRange(engine, 0, 0);
        (void)engine();
        const bool firstCursor = UniformIntInRange(engine, 0, 1) == 1;
        placed.clear();
        ASSERT_TRUE(Village(300).GenerateLayout(LayoutArgs(seed, ground)));
        ASSERT_EQ(placed.size(), 1u);
        EXPECT_EQ(placed[0].position, (firstCursor ? V{100, 10, 97} : V{100, 10, 100})) << seed;
        EXPECT_EQ(placed[0].instanceWord, firstCursor ? 1u : 2u);

        // Something stands at the house's spot: it moves one cell at a time away from the road.
        PlacementGrid_t blocked(*terrain, {});
        blocked.AddWithTag(firstCursor ? V{100, 0, 90} : V{100, 0, 100}, {4, 40, 10}, 1, 7);
        PoILayoutArgs_t args = LayoutArgs(seed, ground);
        args.grid = &blocked;
        placed.clear();
        ASSERT_TRUE(Village(300).GenerateLayout(args));
        EXPECT_EQ(placed[0].position, (firstCursor ? V{100, 10, 86} : V{100, 10, 110})) << seed;
    }
}

// With two roads every house stands flush beside one of them and facing it, and the cursor
// of a side walks on, so houses on one side do not overlap.
TEST_F(VillageLayout, BesideTwoRoads) {
    paths = {{RoadPoint(100, 10, 100), RoadPoint(160, 10, 100)}, {RoadPoint(100, 10, 160), RoadPoint(100, 10, 100)}};
    ASSERT_TRUE(Village(305).GenerateLayout(LayoutArgs(8, ground)));
    ASSERT_EQ(placed.size(), 3u);
    for (const TerrainObjectGenerateInfo& p : placed) {
        const bool besideX = (p.position.z == 97 || p.position.z == 100) && p.position.x >= 100;
        const bool besideZ = (p.position.x == 97 || p.position.x == 100) && p.position.z >= 97;
        EXPECT_TRUE(besideX || besideZ) << p.position.x << "," << p.position.z;
    }
    for (size_t i = 0; i < placed.size(); ++i)
        for (size_t j = i + 1; j < placed.size(); ++j)
            EXPECT_FALSE(Overlap(placed[i], placed[j]));
}

// Inside a host the village grows its own street from a host part's gate, lays road pieces along
// it and its houses beside it; the group's chosen option is written. Host options without a
// usable road, or no host groups at all, lay nothing out.
TEST_F(VillageLayout, StreetInsideAHost) {
    FlatGround host(-100, 14, 100, 16, 10, true);
    HostPartOption_t option;
    option.parts = {Placed(50, {-80, 10, 20}, {30, 6, 30})};
    option.count = 1;
    option.roadChoices = {{"roof", 120}, {"gate", 120}, {"gate", 1}, {"nothing", 120}};
    groups = {HostPartGroup_t{{option}, -1}};
    ASSERT_TRUE(Village(301).GenerateLayout(LayoutArgs(4, host)));
    EXPECT_EQ(groups[0].chosen, 0);
    size_t roads = 0;
    while (roads < placed.size() && placed[roads].objectId == 120) ++roads;
    ASSERT_GT(roads, 5u) << "road pieces come first";
    ASSERT_EQ(placed.size(), roads + 2);
    for (size_t i = roads; i < placed.size(); ++i) {
        EXPECT_NE(placed[i].objectId, 120u);
        EXPECT_GE(placed[i].position.x, -100);
    }

    placed.clear();
    HostPartOption_t useless = option;
    useless.roadChoices = {{"roof", 120}, {"gate", 1}};
    groups = {HostPartGroup_t{{useless}, -1}};
    EXPECT_FALSE(Village(301).GenerateLayout(LayoutArgs(4, host))) << "a gate facing up, a road that is no road";
    EXPECT_EQ(groups[0].chosen, -1);
    groups.clear();
    EXPECT_FALSE(Village(301).GenerateLayout(LayoutArgs(4, host)));
    groups = {HostPartGroup_t{{}, -1}};
    EXPECT_FALSE(Village(301).GenerateLayout(LayoutArgs(4, host))) << "a group without options";
    EXPECT_TRUE(placed.empty());
}

// The village's record: spawn hints and teleporters as wrapped world positions by name, made
// also without parts.
TEST_F(VillageLayout, GeneratedVillage) {
    PoICreateArgs_t args;
    args.terrain = terrain.get();
    args.anchor = {100, 10, 100};
    args.objects = &generator;
    SharedPointer<GeneratedPoI> empty = Village(300).CreateGeneratedPoI(args);
    ASSERT_TRUE(empty);
    auto* village = dynamic_cast<GeneratedVillage*>(empty.get());
    ASSERT_NE(village, nullptr);
    EXPECT_TRUE(village->locations.empty());
    EXPECT_EQ(village->key, args.anchor.GetKey());
    EXPECT_EQ(village->objectId, 300u);

    Objects parts{Placed(1, {10, 4, 20}, {4, 4, 4}), Placed(2, {30, 4, 40}, {12, 6, 12})};
    args.placed = parts;
    SharedPointer<GeneratedPoI> made = Village(300).CreateGeneratedPoI(args);
    EXPECT_EQ(made->boxMin, (V{10, 4, 20}));
    EXPECT_EQ(made->boxMax, (V{42, 10, 52}));
    EXPECT_FALSE(static_cast<GeneratedVillage&>(*made).locations.contains("Teleporter")) << "no part has teleporters";
}

} // namespace
