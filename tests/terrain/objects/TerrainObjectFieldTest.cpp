// Fields of plants: the rectangle a placement takes, the rows and paths of plants it writes
// and the plants it lists as spawn definitions.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <set>

#include "core/Random.h"
#include "terrain/TerrainGeneration.h"
#include "terrain/TerrainHandle.h"
#include "terrain/TerrainRecords.h"
#include "terrain/VoxelModel.h"
#include "terrain/objects/TerrainObjectKinds.h"
#include "terrain/planet/HeightMaps.h"
#include "tests/terrain/support/TestTerrains.h"
#include "tests/terrain/TestItem.h"

namespace {

using V = VECTOR3<int64_t>;
// Bits 27 and 28 are clear here, so the tests can OR a cell's kept bits onto it, as in kSoil |
// 0x18000000.
constexpr uint32_t kSoil = 0x20000003;

/// A plant whose model covers `x` x `h` x `z` cells; without a model when `x` is 0.
TerrainObjectField::FieldPlant_t Plant(uint64_t item, double probability, int64_t x, int64_t h, int64_t z) {
    // The pointer `model` stays null when x is 0, which is how the tests get a plant that
    // TryGenerate must refuse. Otherwise one cell is 0.25 units of Extents: 2 x 3 x 2 cells become
    // 0.5, 0.75 and 0.5.
    TerrainObjectField::FieldPlant_t plant;
    plant.item = item;
    plant.probability = probability;
    plant.definition = TestItem(item, Item::TypeModel);
    if (x != 0) {
        plant.model = SharedPointer<VoxelModel_t>(new VoxelModel_t);
        plant.model->Extents = {double(x) * 0.25, double(h) * 0.25, double(z) * 0.25};
    }
    return plant;
}

/// Ground of 300 x 300 columns from (-100, -100): height 30 unless set, some columns empty.
struct FieldGround final : HeightMap {
    // The columns run from -100 to 199 on both axes, so a field of width 30 at x 190 hangs 20
    // columns over the edge.
    FieldGround() : HeightMap(-100, -100, 300, 300) {}
    uint16_t GetHeight(int64_t x, int64_t z) const override {
        const auto it = own.find({x, z});
        return it == own.end() ? 30 : it->second;
    }
    // A column beyond the map does not count as empty here; it fails ContainsCell instead. The two
    // ways of lacking ground therefore stay apart, and the placement tests try each of them.
    bool IsEmptyAt(int64_t x, int64_t z) const override { return ContainsCell(x, z) && (allEmpty || empty.count({x, z})); }
    std::map<std::pair<int64_t, int64_t>, uint16_t> own;
    std::set<std::pair<int64_t, int64_t>> empty;
    bool allEmpty = false;
};

// One ground and one field serve nearly all the refusals below. Between calls a single input is
// changed or put back, so each result has one cause; keep that order when adding cases.
TEST(FieldPlacement, RectangleLimitsAlignmentAndRefusals) {
    // Extents drawn as 31 and 17 from one-value ranges, on a 2 x 2 footprint: 30 and 16.
    const TerrainObjectField field(7, 31, 31, 17, 17, kSoil, {Plant(900, 1.0, 2, 3, 2)});
    FieldGround ground;
    // Both columns lie inside the unturned rectangle (x 100 to 129, z 100 to 115) and inside the
    // turned one. The lowest ground, 28, becomes the record's y; the height is the plant's 3 cells
    // plus 34 - 28 + 1, so 10.
    ground.own[{101, 101}] = 34;
    ground.own[{110, 105}] = 28;
    struct Case {
        const char* what;
        uint32_t mode;
        V position;
        V wantPosition, wantSize;
    };
    // Corners are aligned to the 2 x 2 footprint by rounding towards 0: -5 becomes -4 and -7
    // becomes -6. That rectangle misses both special columns, so its ground is flat at 30 and its
    // height is 3 + 0 + 1 = 4.
    for (const Case& c : std::initializer_list<Case>{
             {"mode 1 puts the corner at the candidate", 1, {100, 0, 100}, {100, 28, 100}, {30, 3 + 34 - 28 + 1, 16}},
             {"mode 3 turns the field", 3, {100, 0, 100}, {100, 28, 100}, {16, 3 + 34 - 28 + 1, 30}},
             {"negative corners move towards 0", 2, {-5, 0, -7}, {-4, 30, -6}, {30, 4, 16}},
         }) {
        std::vector<TerrainObjectGenerateInfo> out;
        TerrainObject::TryGenerateArgs_t args;
        args.heights = &ground;
        args.mode = c.mode;
        args.position = c.position;
        args.seed = 77;
        // ASSERT rather than EXPECT, because out[0] is read below and an empty vector would make
        // that read invalid.
        ASSERT_TRUE(field.TryGenerate(args, out)) << c.what;
        ASSERT_EQ(out.size(), 1u);
        EXPECT_EQ(out[0].objectId, 7u);
        EXPECT_EQ(out[0].instanceWord, 77u);
        EXPECT_EQ(out[0].position, c.wantPosition) << c.what;
        EXPECT_EQ(out[0].size, c.wantSize) << c.what;
    }

    // Mode 0 turns the field by a draw and centres it on the candidate, then aligns it.
    std::set<int64_t> widths;
    for (uint64_t seed = 1; seed < 30; ++seed) {
        std::vector<TerrainObjectGenerateInfo> out;
        TerrainObject::TryGenerateArgs_t args;
        args.heights = &ground;
        args.position = {115, 0, 108};
        // Multiplying by an odd constant is one-to-one modulo 2^64, so the 29 small loop numbers
        // become 29 different seeds spread over the whole word.
        args.seed = seed * 0x9E3779B97F4A7C15ull;
        ASSERT_TRUE(field.TryGenerate(args, out));
        // Turning swaps the two extents, so a width of 16 is enough to recognise a turned field,
        // and the depth must then be 30.
        const bool turned = out[0].size.x == 16;
        EXPECT_EQ(out[0].size.z, turned ? 30 : 16);
        EXPECT_EQ(out[0].position.x, turned ? 106 : 100) << "115 - 17 / 2 = 107, aligned to 106; 115 - 15 = 100";
        EXPECT_EQ(out[0].position.z, turned ? 92 : 100) << "108 - 31 / 2 = 93, aligned to 92; 108 - 8 = 100";
        widths.insert(out[0].size.x);
    }
    EXPECT_EQ(widths.size(), 2u) << "both orientations are drawn";

    // Seeds 0 and 1 make the same field.
    std::vector<TerrainObjectGenerateInfo> zero, one;
    TerrainObject::TryGenerateArgs_t args;
    args.heights = &ground;
    args.position = {0, 0, 0};
    const TerrainObjectField ranged(8, 10, 60, 20, 40, kSoil, {Plant(900, 1.0, 1, 1, 1)});
    // A xorshift state of 0 would stay 0 for good, so a seed of 0 has to be replaced by another
    // one. The ranges 10 to 60 and 20 to 40 give the draws room to differ, which makes equal
    // records meaningful.
    args.seed = 0;
    ASSERT_TRUE(ranged.TryGenerate(args, zero));
    args.seed = 1;
    ASSERT_TRUE(ranged.TryGenerate(args, one));
    EXPECT_EQ(zero[0].position, one[0].position);
    EXPECT_EQ(zero[0].size, one[0].size);

    // Columns without ground: skipped, refused when strict, and a field with none is refused.
    std::vector<TerrainObjectGenerateInfo> out;
    args.mode = 1;
    // The rectangle covers x 190 to 219 but the map ends at 199. Ten columns of width are enough
    // to measure the ground, and the record still keeps the full 30.
    args.position = {190, 0, 0};
    EXPECT_TRUE(field.TryGenerate(args, out)) << "columns beyond the map are skipped";
    EXPECT_EQ(out.back().size.x, 30);
    args.checkPlacement = true;
    out.clear();
    EXPECT_FALSE(field.TryGenerate(args, out)) << "strict: every column must have ground";
    // The field now covers x 0 to 29 and z 0 to 15, so (29, 15) is its last column. A strict check
    // that stopped one column early would miss it.
    args.position = {0, 0, 0};
    ground.empty.insert({29, 15});
    EXPECT_FALSE(field.TryGenerate(args, out)) << "strict: one empty column";
    EXPECT_TRUE(out.empty());
    // With the strict check off, the refusal can only come from finding no ground at all, where no
    // lowest or highest height exists to build a record from.
    args.checkPlacement = false;
    ground.allEmpty = true;
    EXPECT_FALSE(field.TryGenerate(args, out)) << "no column of ground at all: no record of negative height";
    args.position = {500, 0, 500};
    ground.allEmpty = false;
    EXPECT_FALSE(field.TryGenerate(args, out)) << "wholly outside the map";
    EXPECT_TRUE(out.empty());

    args.position = {0, 0, 0};
    // One default connection makes the list non-empty. The same field at (0, 0, 0) has ground and
    // the strict check is off, so the list alone causes the refusal. It is reset afterwards so
    // that the next refusal is due to the absent model.
    const std::vector<OpenConnection_t> open(1);
    args.openConnections = &open;
    EXPECT_FALSE(field.TryGenerate(args, out));
    args.openConnections = nullptr;
    const TerrainObjectField noModel(9, 10, 20, 10, 20, kSoil, {Plant(900, 1.0, 0, 0, 0)});
    EXPECT_FALSE(noModel.TryGenerate(args, out)) << "a plant whose model does not load places nothing";
    EXPECT_TRUE(out.empty());
}

TEST(FieldPlacement, PlantChosenByProbability) {
    // The first plant (a quarter) has no model: exactly the seeds that draw it fail.
    const TerrainObjectField field(7, 10, 20, 10, 20, kSoil, {Plant(900, 0.25, 0, 0, 0), Plant(901, 0.75, 1, 1, 1)});
    FieldGround ground;
    int failed = 0;
    for (uint64_t seed = 1; seed <= 400; ++seed) {
        // The test replays the generator from the same seed: the first word, scaled by 2^-64 to
        // the range 0 to 1, picks the first plant when it is at most 0.25. This holds only while
        // choosing the plant is the first draw TryGenerate makes; an earlier draw would shift the
        // sequence. A chosen plant without a model is not swapped for another.
        XOrShift_RNG_64 draw(seed * 0x9E3779B97F4A7C15ull);
        const bool first = double(draw.Next()) * 0x1p-64 <= 0.25;
        std::vector<TerrainObjectGenerateInfo> out;
        TerrainObject::TryGenerateArgs_t args;
        args.heights = &ground;
        args.seed = seed * 0x9E3779B97F4A7C15ull;
        EXPECT_EQ(field.TryGenerate(args, out), !first) << seed;
        failed += first;
    }
    // A quarter of 400 seeds is 100. The wide bounds only make sure that both plants really occur,
    // since the loop would also pass if the draws favoured one side entirely.
    EXPECT_GT(failed, 60);
    EXPECT_LT(failed, 140);
}

/// A chunk at the world's origin of a flat terrain whose columns all have the height 10.
struct FieldChunk : ::testing::Test {
    struct Columns final : ChunkHeightMap {
        // The base gets null height and biome arrays, which is fine for GetHeight because the
        // override reads `heights` instead. `offset` and `biomes` are static because the base
        // constructor runs before this type's own members exist.
        Columns() : ChunkHeightMap(0, nullptr, nullptr, offset, biomes) {}
        int64_t GetHeight(uint64_t x, uint64_t z) const override {
            const auto it = heights.find({x, z});
            return it == heights.end() ? 10 : it->second;
        }
        std::map<std::pair<uint64_t, uint64_t>, int64_t> heights;
        static inline const Offset_t offset{};
        static inline const std::vector<const BiomeBase_t*> biomes{};
    };
    /// The same heights as a height map of absolute columns.
    struct Ground final : HeightMap {
        // Only a reference is kept, so the Columns object must outlive this map; heights changed
        // there show up here at once. The cast to 16 bits needs heights of 0 or more.
        explicit Ground(const Columns& c) : HeightMap(0, 0, 128, 128), columns(c) {}
        uint16_t GetHeight(int64_t x, int64_t z) const override {
            return uint16_t(columns.GetHeight(uint64_t(x), uint64_t(z)));
        }
        const Columns& columns;
    };
    FieldChunk() {
        chunk->terrain = &terrain;
        chunk->origin = {0, 0, 0};
    }
    // Coordinates must lie in the chunk, 0 to 127. They are narrowed to 8 bits without a check, so
    // 256 would silently address cell 0.
    uint32_t& Cell(int64_t x, int64_t y, int64_t z) {
        return chunk->cells[TerrainRecords::FullChunk_t::IndexOf({uint8_t(x), uint8_t(y), uint8_t(z)})];
    }
    /// The anchors of the placed models, and their state words.
    std::map<V, uint64_t> Models() const {
        std::map<V, uint64_t> out;
        for (const auto& [position, desc] : chunk->models)
            out[{position.x, position.y, position.z}] = desc.state;
        return out;
    }

    // Declared ahead of `terrain` and `chunk` because members are built in declaration order and
    // destroyed in reverse: the reference needs a live handle, and the chunk's pointer to the
    // terrain must not outlast it.
    const SharedPointer<Terrain> terrainHandle = MakeFlatTerrain(false);

    Terrain& terrain = *terrainHandle;
    std::unique_ptr<TerrainRecords::FullChunk_t> chunk = std::make_unique<TerrainRecords::FullChunk_t>();
    Columns columns;
};

TEST_F(FieldChunk, GroundRowsPathsAndSpawnDefinitions) {
    TerrainObjectField::FieldPlant_t plant = Plant(900, 1.0, 1, 2, 1);
    // Rows repeat along z and columns along x. Two planted cells and one path give a period of 3
    // in z; one planted and one path give a period of 2 in x. The 10 x 9 field therefore has 5 x 6
    // = 30 plants.
    plant.RowWidth = 2;
    plant.PathRowWidth = 1;
    plant.ColumnWidth = 1;
    plant.PathColumnWidth = 1;
    plant.SpawnName = "Field.Crop";
    const TerrainObjectField field(7, 10, 20, 10, 20, kSoil, {plant});
    // Relative x 7 is odd, so column (12, 6) is a path: it gets soil at the chunk's top but no
    // plant that would need y 128. Column (13, 6) is planted, at y 15, which shows that plants
    // follow their own column.
    columns.heights[{12, 6}] = 127;
    columns.heights[{13, 6}] = 14;
    Cell(12, 127, 6) = 0x08000005;
    Cell(5, 10, 5) = 0x18000009;
    Cell(5, 11, 5) = 0x20000004;

    const V position{5, 10, 5}, size{10, 5, 9};
    // The box's y range, 10 to 14, does not limit the ground: the cell at y 127 is written as
    // well, because the height comes from `columns`.
    field.Generate(*chunk, columns, position, size, 42, 0, nullptr, "");
    EXPECT_EQ(Cell(5, 10, 5), kSoil | 0x18000000) << "ground, bits 27 and 28 kept";
    EXPECT_EQ(Cell(5, 11, 5), 0u) << "the cell above emptied";
    EXPECT_EQ(Cell(12, 127, 6), 0x08000000u | kSoil) << "ground at the top, nothing above it touched";
    EXPECT_EQ(Cell(4, 10, 5), 0u) << "outside the field";

    // Plants at relative x even and z mod 3 in {0, 1}, each on its column's ground.
    std::map<V, uint64_t> want;
    for (int64_t x = 5; x < 15; ++x)
        for (int64_t z = 5; z < 14; ++z)
            if ((x - 5) % 2 == 0 && (z - 5) % 3 != 2)
                want[{x, columns.GetHeight(uint64_t(x), uint64_t(z)) + 1, z}] = 0;
    // Equal counts plus every placed anchor being wanted make the two sets equal, so neither a
    // lost nor an extra plant can pass.
    const std::map<V, uint64_t> placed = Models();
    ASSERT_EQ(placed.size(), want.size());
    for (const auto& [at, state] : placed) EXPECT_TRUE(want.count(at)) << at.x << "," << at.y << "," << at.z;

    // The spawn definitions name the same plants, turned as they were planted.
    const Ground ground(columns);
    TerrainObjectGenerateInfo placement;
    // This must be the 42 that Generate received. The rotations are drawn from it again, not read
    // from the chunk, and another value could give other turns than the planted ones.
    placement.instanceWord = 42;
    placement.objectId = 7;
    placement.position = position;
    placement.size = size;
    const auto spawns = field.FindPlacedElementsB(placement, &ground, "group", "modifier", false);
    ASSERT_EQ(spawns.size(), placed.size());
    for (const auto& spawn : spawns) {
        const auto at = placed.find(spawn.position);
        ASSERT_NE(at, placed.end()) << spawn.position.x << "," << spawn.position.z;
        EXPECT_EQ(spawn.rotation, at->second & 3);
        EXPECT_EQ(spawn.size, (V{1, 2, 1}));
        EXPECT_EQ(spawn.itemId, 900u);
        EXPECT_EQ(spawn.spawnName, "Field.Crop");
        EXPECT_EQ(spawn.nameA, "group");
        EXPECT_EQ(spawn.nameB, "modifier");
        EXPECT_EQ(spawn.factor, 1.0);
    }
    EXPECT_EQ(field.FindPlacedElementsA(placement, &ground).size(), spawns.size());
    EXPECT_TRUE(field.FindPlacedElementsA(placement, nullptr).empty());

    // A damaged record (from a side file) is walked only where the map has columns.
    placement.position = {-(int64_t(1) << 62), 0, -(int64_t(1) << 62)};
    // The ends come to -2^62 + 2^62 + 128 = 128, so the box reaches over the whole map. Walking it
    // from its own start would take about 2^62 steps per axis.
    placement.size = {(int64_t(1) << 62) + 128, 5, (int64_t(1) << 62) + 128};
    const auto far = field.FindPlacedElementsB(placement, &ground, "", "", false);
    EXPECT_FALSE(far.empty());
    for (const auto& spawn : far) ASSERT_TRUE(ground.ContainsCell(spawn.position.x, spawn.position.z));
    // Adding the size to this x exceeds the 64-bit range, and signed overflow is undefined in C++,
    // so the end has to be checked before it is computed.
    placement.position = {INT64_MAX - 4, 0, 0};
    EXPECT_TRUE(field.FindPlacedElementsB(placement, &ground, "", "", false).empty()) << "an end past the integers";
    // Nothing is asserted afterwards; the call only has to return for the same oversized box.
    field.Generate(*chunk, columns, placement.position, placement.size, 42, 0, nullptr, "");
}

TEST_F(FieldChunk, FootprintsAcrossTheChunkEdgeAreNotPlanted) {
    const TerrainObjectField field(7, 10, 20, 10, 20, kSoil, {Plant(900, 1.0, 3, 1, 3)});
    // Nine cells hold three plants of width 3, at x 120, 123 and 126. The last would cover 126 to
    // 128, while the chunk ends at 127, so it is dropped whole rather than cut.
    field.Generate(*chunk, columns, {120, 10, 0}, {9, 2, 3}, 5, 0, nullptr, "");
    std::set<int64_t> xs;
    for (const auto& [at, state] : Models()) xs.insert(at.x);
    EXPECT_EQ(xs, (std::set<int64_t>{120, 123})) << "the plant at 126 would reach x 128";
    EXPECT_EQ(Cell(127, 10, 0), kSoil) << "the ground still reaches the edge";
}

} // namespace
