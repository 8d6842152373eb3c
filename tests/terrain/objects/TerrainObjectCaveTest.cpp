// Caves: the box a placement takes and the cells its noise carves.
#include <gtest/gtest.h>

#include <map>
#include <memory>

#include "terrain/TerrainEdits.h"
#include "terrain/TerrainGeneration.h"
#include "terrain/TerrainHandle.h"
#include "terrain/TerrainRecords.h"
#include "terrain/objects/TerrainObjectKinds.h"
#include "terrain/planet/HeightMaps.h"
#include "tests/terrain/support/TestTerrains.h"
#include "tests/terrain/TestItem.h"

namespace {

using V = VECTOR3<int64_t>;

/// Ground of 1000 x 1000 columns from (0, 0) at one height, with some columns of their own.
struct CaveGround final : HeightMap {
    explicit CaveGround(uint16_t height) : HeightMap(0, 0, 1000, 1000), height(height) {}
    uint16_t GetHeight(int64_t x, int64_t z) const override {
        const auto it = own.find({x, z});
        return it == own.end() ? height : it->second;
    }
    // The default of -1 lies outside the map, so no column is empty until a test sets both
    // coordinates.
    bool IsEmptyAt(int64_t x, int64_t z) const override { return x == emptyX && z == emptyZ; }
    uint16_t height;
    std::map<std::pair<int64_t, int64_t>, uint16_t> own;
    int64_t emptyX = -1, emptyZ = -1;
};

TEST(CavePlacement, BoxFromTheHighestGroundDownwards) {
    // Equal smallest and largest sizes leave the seed nothing to vary, so all three seeds must
    // give the same box.
    const TerrainObjectCave fixed(4, {100, 60, 100}, {100, 60, 100}, {1, 1, 1});
    struct Case {
        uint16_t surface;
        int64_t y, height;
    };
    // t = 60 / 12 + surface: the box starts at 1 while t <= 61.
    for (const Case& c : std::initializer_list<Case>{{40, 1, 44}, {56, 1, 60}, {57, 2, 60}, {100, 45, 60}})
        for (uint64_t seed : {0ull, 1ull, 99ull}) {
            CaveGround ground(c.surface);
            std::vector<TerrainObjectGenerateInfo> out;
            TerrainObject::TryGenerateArgs_t args;
            args.heights = &ground;
            args.position = {500, 7, 400};
            args.seed = seed;
            ASSERT_TRUE(fixed.TryGenerate(args, out));
            ASSERT_EQ(out.size(), 1u);
            // The box is centred on the requested x and z, and the requested y of 7 plays no part.
            // With ground at 40 the top is 5 + 40 = 45, so a box starting at 1 is cut to 44 cells;
            // at 57 the top is 62 and the full 60 cells fit from 2.
            EXPECT_EQ(out[0].position, (V{450, c.y, 350})) << c.surface;
            EXPECT_EQ(out[0].size, (V{100, c.height, 100})) << c.surface;
            EXPECT_EQ(out[0].instanceWord, seed);
            EXPECT_EQ(out[0].objectId, 4u);
        }

    // Drawn sizes stay in their ranges; the top lies a twelfth of the height above the highest
    // column of the footprint.
    const TerrainObjectCave ranged(5, {20, 24, 30}, {40, 48, 50}, {1, 1, 1});
    CaveGround ground(100);
    ground.own[{500, 500}] = 130;
    for (uint64_t seed = 1; seed < 40; ++seed) {
        std::vector<TerrainObjectGenerateInfo> out;
        TerrainObject::TryGenerateArgs_t args;
        args.heights = &ground;
        args.position = {500, 0, 500};
        args.seed = seed;
        ASSERT_TRUE(ranged.TryGenerate(args, out));
        const V s = out[0].size;
        EXPECT_TRUE(s.x >= 20 && s.x <= 40 && s.y >= 24 && s.y <= 48 && s.z >= 30 && s.z <= 50) << seed;
        // The division drops the remainder: a height of 30 puts the top at 130 + 2 = 132 and the
        // start at 102.
        EXPECT_EQ(out[0].position.y + s.y, 130 + s.y / 12) << seed;
    }

    CaveGround edge(50);
    std::vector<TerrainObjectGenerateInfo> out;
    TerrainObject::TryGenerateArgs_t args;
    args.heights = &edge;
    // Half of 100 is 50, so the footprint would start at x = -10.
    args.position = {40, 0, 500};
    EXPECT_FALSE(fixed.TryGenerate(args, out)) << "the footprint leaves the map";
    args.position = {500, 0, 500};
    // The footprint spans 450 to 549 on both axes, so this hole is in its last x column and must
    // still be found.
    edge.emptyX = 549, edge.emptyZ = 451;
    EXPECT_FALSE(fixed.TryGenerate(args, out)) << "a column without ground";
    EXPECT_TRUE(out.empty());
    // The given box comes back as it is; the mask has bits 8 and 9 cleared.
    EXPECT_EQ(fixed.GetAABBs({1, 2, 3}, {4, 5, 6}, 0),
              (std::vector<TerrainObject::AABB_t>{{{1, 2, 3}, {4, 5, 6}, 1, 0xFFFFFFFFFFFFFCFFull}}));
    EXPECT_EQ(fixed.GetGenerationInfo(), (TerrainObject::GenerationInfo_t{100, true}));
}

/// A chunk filled with solid cells carrying bit 28.
struct CaveChunk {
    CaveChunk() {
        chunk->terrain = &terrain;
        chunk->origin = {0, 0, 0};
        for (uint32_t& c : chunk->cells) c = 0x30000002;
    }
    // Coordinates must be 0 to 127 within the chunk; the casts to uint8_t would silently wrap
    // larger or negative values.
    uint32_t At(int64_t x, int64_t y, int64_t z) const {
        return chunk->cells[TerrainRecords::FullChunk_t::IndexOf({uint8_t(x), uint8_t(y), uint8_t(z)})];
    }
    // The handle comes first because the reference below is taken from it, and it keeps the
    // terrain alive until the chunk, declared last, is gone.
    const SharedPointer<Terrain> terrainHandle = MakeFlatTerrain(false);
    Terrain& terrain = *terrainHandle;
    std::unique_ptr<TerrainRecords::FullChunk_t> chunk = std::make_unique<TerrainRecords::FullChunk_t>();
};

TEST(CaveCarving, OnlyEmptiesCellsInsideTheBoxTheSameWayForOneSeed) {
    const TerrainObjectCave cave(4, {40, 40, 40}, {40, 40, 40}, {1, 1, 1});
    CaveChunk chunk;
    // A model standing in the middle of the box.
    auto model = SharedPointer<VoxelModel_t>(new VoxelModel_t);
    model->Extents = {0.25, 0.25, 0.25};
    const V p{30, 20, 40}, s{60, 40, 40};
    const V centre{p.x + s.x / 2, p.y + s.y / 2, p.z + s.z / 2};
    // Placement has to succeed here, or the later check that the model is gone would pass without
    // proving anything.
    ASSERT_TRUE(TerrainEdits::PlaceGeneratedModels(
        chunk.terrain, *chunk.chunk, ModelPosition(centre.x, int32_t(centre.y), centre.z, 0), model,
        TestItem(900, Item::TypeModel), 0, {}, {}, false, false, false, false));
    static const ChunkHeightMap::Offset_t offset{};
    static const std::vector<const BiomeBase_t*> biomes;
    const ChunkHeightMap unused(0, nullptr, nullptr, offset, biomes);
    const ChunkHeightMap* noHeights = &unused; // a cave reads no heights
    // The box passed in decides the extent: it is 60 cells long in x although the cave was built
    // with sizes of 40.
    cave.Generate(*chunk.chunk, *noHeights, p, s, 1234, 0, nullptr, "");

    size_t carved = 0;
    for (int64_t x = 0; x < 128; ++x)
        for (int64_t y = 0; y < 128; ++y)
            for (int64_t z = 0; z < 128; ++z) {
                const uint32_t v = chunk.At(x, y, z);
                if (v == 0x30000002) continue;
                ASSERT_EQ(v, 0x10000000u) << "a carved cell keeps bit 28 alone";
                // One layer on each side is left out: x may be 31 to 88, y 21 to 58 and z 41 to
                // 78.
                const bool inside = x > p.x && x < p.x + s.x - 1 && y > p.y && y < p.y + s.y - 1 && z > p.z &&
                                    z < p.z + s.z - 1;
                ASSERT_TRUE(inside) << "the box's boundary is never carved: " << x << "," << y << "," << z;
                ++carved;
            }
    // Without this, a cave that carved nothing would pass the loop above.
    EXPECT_GT(carved, 100u);
    // Whether the noise reaches the centre depends on the seed, so the model is only expected to
    // vanish when its cell did.
    if (chunk.At(centre.x, centre.y, centre.z) != 0x30000002) {
        EXPECT_TRUE(chunk.chunk->models.empty()) << "the model in a carved cell is gone";
    }

    // A damaged record whose box ends past the integers carves nothing.
    CaveChunk damaged;
    // INT64_MAX - 5 + 100 does not fit in 64 bits, and signed overflow is undefined, so the end of
    // the box must not simply be added up.
    cave.Generate(*damaged.chunk, *noHeights, {INT64_MAX - 5, 0, 0}, {100, 100, 100}, 1234, 0, nullptr, "");
    EXPECT_EQ(damaged.At(0, 0, 0), 0x30000002u);

    // The same seed carves the same cells; another seed others.
    CaveChunk again, other;
    cave.Generate(*again.chunk, *noHeights, p, s, 1234, 0, nullptr, "");
    cave.Generate(*other.chunk, *noHeights, p, s, 1235, 0, nullptr, "");
    // Only cells are compared, so it does not matter that the first chunk alone held a model.
    EXPECT_TRUE(again.chunk->cells == chunk.chunk->cells);
    EXPECT_FALSE(other.chunk->cells == chunk.chunk->cells);

    // Chunk by chunk: a box across two chunks carves in each what it carves of its own cells
    // when it lies wholly in one chunk.
    CaveChunk whole, west, east;
    cave.Generate(*whole.chunk, *noHeights, {0, 20, 40}, s, 99, 0, nullptr, "");
    cave.Generate(*west.chunk, *noHeights, {100, 20, 40}, s, 99, 0, nullptr, "");
    // Moving the box by -128 gives its position as seen from the next chunk in x. For the parts to
    // meet, the noise must depend on the place within the box, not within the chunk.
    cave.Generate(*east.chunk, *noHeights, {100 - 128, 20, 40}, s, 99, 0, nullptr, "");
    for (int64_t a = 0; a < s.x; ++a)
        for (int64_t y = 0; y < 128; ++y)
            for (int64_t z = 0; z < 128; ++z) {
                // The west chunk holds the first 128 - 100 = 28 columns of the box, and column 28
                // is x = 0 in the east one.
                const uint32_t split = a < 28 ? west.At(100 + a, y, z) : east.At(a - 28, y, z);
                ASSERT_EQ(split, whole.At(a, y, z)) << a << "," << y << "," << z;
            }
}

} // namespace
