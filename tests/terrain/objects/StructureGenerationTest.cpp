/*
 * Places one small structure into terrain and checks what is written: cells, plants, effects,
 * models and their loot. Generation has two ways out, Generate into a full chunk of 128 cells a
 * side and GenerateSparse into maps and lists, and both must agree cell for cell apart from a few
 * marks. The fixture's Build, Chunk and Sparse prepare the structure and the two targets over the
 * same flat ground at height 5. The fakes record what they are asked, so the tests can check
 * placements, seeds and level ranges as well as results.
 */
#include <gtest/gtest.h>

#include "items/BlockTables.h"
#include "items/Item.h"
#include "items/ItemDefinitions.h"
#include "items/InventoryItem.h"
#include "terrain/objects/StructureLootHost.h"
#include "terrain/objects/TerrainEffectTypeHost.h"
#include "terrain/objects/TerrainObjectStructure.h"
#include "terrain/TerrainHandle.h"
#include "terrain/TerrainRecords.h"
#include "terrain/TerrainEffect.h"
#include "terrain/TerrainGeneration.h"
#include "terrain/TerrainModel.h"
#include "terrain/VoxelModel.h"
#include "tests/support/FlatChunkHeights.h"
#include "world/npcs/definitions/DefinitionHosts.h"
#include "tests/terrain/objects/ObjectLoaderSupport.h"
#include "tests/terrain/objects/StructureFileBuilder.h"
#include "tests/terrain/support/TestTerrains.h"

namespace {

using V = VECTOR3<int64_t>;
// Bit 28, set in the cells the structure writes. Marked filters by it, which is how structure
// cells are told from the rest of a chunk.
constexpr uint32_t kMark = 0x10000000;

/// An effect that stands where it was placed.
struct PlacedEffect final : TerrainEffect {
    PlacedEffect(uint64_t id, uint64_t type, VECTOR3<double> centre) : TerrainEffect(id), type(type), centre(centre) {}
    VECTOR3<double> GetPosition() const override { return centre; }
    uint64_t type;
    VECTOR3<double> centre;
};

/// Effect types: every id but 0 exists.
struct FakeEffectTypes final : TerrainEffectTypeHost {
    // Refusing 0 lets Build include an effect that has to be dropped for its type alone.
    bool HasType(uint64_t type) override { return type != 0; }
    SharedPointer<TerrainEffect> MakeTerrainEffect(uint64_t type, const Placement_t& p) override {
        // Recorded so that tests can check the centre, size and direction handed over, which the
        // effect itself does not keep in full.
        placements.push_back(p);
        return SharedPointer<TerrainEffect>(new PlacedEffect(p.effectId, type, p.centre));
    }
    std::vector<Placement_t> placements;
};

// Gives GenerateSparse the same flat ground that FlatChunkHeights gives Generate; with different
// heights the foundations would differ in length.
struct FlatSparseHeights final : HeightMapDynamic_t {
    explicit FlatSparseHeights(int64_t height) : height(height) {}
    bool HasHeight(int64_t, int64_t) const override { return true; }
    int64_t GetHeight(int64_t, int64_t) const override { return height; }
    int64_t height;
};

class StructureGeneration : public ::testing::Test {
protected:
    StructureGeneration() : terrain(MakeFlatTerrain(false)) {
        (void)TestLogFolder();
        // The item tables are process-wide: they are cleared before loading and again in the
        // destructor, so that neither an earlier test nor this one leaves items behind.
        ItemManager::Reset();
        ItemManager::Initialize1(std::string(TESSAROTH_SOURCE_DIR) + "/data/");
        basalt = BlockValue(1);
        loam = BlockValue(2);
        rime = BlockValue(4);
        // Takes the first plant that exists. 256 means none was found, and the test that looks at
        // the plant asserts against it.
        for (uint32_t i = 0; i < kPlantCount && plant == 256; ++i)
            if (GetPlantItem(i) != nullptr) plant = i;
    }
    ~StructureGeneration() override { ItemManager::Reset(); }
    // The word a cell holds for this block, kind and id together and without the mark. The id has
    // to be that of a block, because the cast is not checked.
    static uint32_t BlockValue(uint64_t id) {
        const auto& block = static_cast<const ItemBlock&>(*ItemManager::GetItem(id));
        return block.blockKind | block.blockId;
    }

    /// Blocks in one row across the bucket edge at x = 16 and a block at x = 5, a foundation,
    /// an effect marker and a plant.
    std::unique_ptr<TerrainObjectStructure> Build(StructureSettings_t s = {}) {
        StructureFileBuilder b;
        b.size = {20, 6, 4};
        // The entry at x = 16 with 0xFFFFFFFF keeps the cell that is there, and the one at (17, 0,
        // 3) with value 0 is an empty cell that is still written. Columns 14 and 17 separate the
        // top of a column from the last entry of a bucket.
        b.blocks = {{5, 0, 0, basalt},   {14, 0, 1, basalt}, {14, 1, 1, basalt}, {15, 0, 1, loam},
                    {16, 0, 1, 0xFFFFFFFF}, {17, 2, 1, basalt}, {17, 0, 3, 0}};
        b.elements = {{{14, 0, 1}, {2, 1, 1}, 5, 6, "pillars"}, {{0, 1, 0}, {2, 2, 2}, 0, 5, "fx"}};
        // Bit 16 of the flags makes the record a plant, its index stands from bit 4 up, and the 2
        // at bit 24 puts its top two cells above the anchor.
        b.models = {{5, 0, 1, 2, 0, 0x10000 | (uint64_t(plant) << 4) | (uint64_t(2) << 24)}};
        s.fileName = "s.strucexp";
        // Of these three just 77 appears: 78 is not marked as generated always, and type 0 does
        // not exist.
        s.effects[""]["fx"] = {{"", 77, false, true}, {"", 78, false, false}, {"", 0, false, true}};
        const std::vector<uint8_t> bytes = b.Bytes();
        return std::make_unique<TerrainObjectStructure>(std::move(s), std::span<const uint8_t>(bytes));
    }
    std::unique_ptr<TerrainRecords::FullChunk_t> Chunk(V origin) {
        auto chunk = std::make_unique<TerrainRecords::FullChunk_t>();
        chunk->terrain = terrain.get();
        chunk->origin = origin;
        // Starts out empty; the ore test fills it before generating.
        chunk->rolledContent = std::make_unique<TerrainRecords::RolledContent_t>();
        return chunk;
    }
    static uint32_t Cell(const TerrainRecords::FullChunk_t& c, int64_t x, int64_t y, int64_t z) {
        return c.cells[TerrainRecords::FullChunk_t::IndexOf({uint8_t(x), uint8_t(y), uint8_t(z)})];
    }
    /// The marked cells of a chunk by their cells relative to `shift`.
    static std::map<V, uint32_t> Marked(const TerrainRecords::FullChunk_t& c, V shift = {0, 0, 0}) {
        std::map<V, uint32_t> out;
        for (int64_t x = 0; x < 128; ++x)
            for (int64_t y = 0; y < 128; ++y)
                for (int64_t z = 0; z < 128; ++z)
                    if (uint32_t v = Cell(c, x, y, z); (v & kMark) != 0) out[{x + shift.x, y + shift.y, z + shift.z}] = v;
        return out;
    }
    struct Sparse_t {
        std::map<V, uint32_t> blocks;
        std::vector<TerrainRecords::ModelInfo_t> models;
        std::vector<V> touched;
        std::vector<SharedPointer<TerrainEffect>> effects;
    };
    // Runs the sparse path over a box from -256 to 255 in x and z, wide enough for the structure
    // in any rotation used here.
    Sparse_t Sparse(const TerrainObjectStructure& t, V base, uint64_t word, bool markIds = false) {
        Sparse_t s;
        TerrainObjectGenerateInfo p;
        p.instanceWord = word;
        p.position = base;
        // The array spans the same columns as the box below. The default settings allow no cover,
        // so these values must not show up in the blocks, and the result can be compared with a
        // chunk generated without covers.
        CoverArray_t cover{-256, -256, 512, 512, std::vector<uint32_t>(512 * 512, 0xA0000003)};
        t.GenerateSparse({s.blocks, s.models, s.touched, s.effects}, p, FlatSparseHeights(5), cover, 1, 50, "",
                         {-256, 0, -256}, {512, 128, 512}, 9, markIds);
        return s;
    }

    // Members are built in the order written, so both hosts exist before terrain is made and
    // outlive it.
    LootListReader lootLists;
    ScopedHost<LootListHost> lootListHost{lootLists};
    SpeciesSpawnVariations variations;
    ScopedHost<SpawnVariationHost> variationHost{variations};
    SharedPointer<Terrain> terrain;
    FakeObjectDefinitions lookups;
    ScopedHost<TerrainObjectDefinitionHost> host{lookups};
    FakeEffectTypes effectTypes;
    ScopedHost<TerrainEffectTypeHost> effectHost{effectTypes};
    uint32_t basalt = 0, loam = 0, rime = 0, plant = 256;
    std::array<uint32_t, 128 * 128> covers{};
};

// Runs both outputs with the same instance word in the four rotations and compares the complete
// maps.
TEST_F(StructureGeneration, ChunkAndSparseWriteTheSameCells) {
    ASSERT_NE(plant, 256u);
    const auto t = Build();
    for (uint32_t r = 0; r < 4; ++r) {
        // The low two bits hold the rotation, and the foundation depth starts at bit 16. The
        // position is the bottom of the whole, so the base is 20 + 1.
        const uint64_t word = r | uint64_t(1) << 16; // one cell of foundation: the base stands at 21
        auto chunk = Chunk({0, 0, 0});
        t->Generate(*chunk, FlatChunkHeights(5), {40, 20, 40}, {}, word, 0, nullptr, "");
        std::map<V, uint32_t> full = Marked(*chunk);
        const Sparse_t sparse = Sparse(*t, {40, 20, 40}, word);
        // The kept cell is only marked in a chunk; a sparse map has nothing to mark.
        const V kept = V{40, 21, 40} + RotatePosition({16, 0, 1}, t->size, r);
        EXPECT_EQ(full[kept], kMark) << r;
        // Removed before the comparison, since the sparse map has no entry for it.
        full.erase(kept);
        EXPECT_EQ(full, sparse.blocks) << r;
        // Six blocks (the kept one aside) and 2 x 15 foundation cells, from the ground at 5 up to the base at 21.
        EXPECT_EQ(sparse.blocks.size(), 6u + 30u) << r;
        const V pillar = V{40, 21, 40} + RotatePosition({14, 0, 1}, t->size, r);
        const V pillarFoot{pillar.x, 6, pillar.z}, ground{pillar.x, 5, pillar.z};
        // The foundation carries on the basalt that stands above it at (14, 0, 1), down to the
        // cell just over the ground.
        EXPECT_EQ(full[pillarFoot], basalt | kMark);
        EXPECT_EQ(full.count(ground), 0u) << "the ground stays";

        // The plant: marked in a chunk, not in a sparse list.
        const V p = V{40, 21, 40} + RotatePosition({5, 1, 2}, t->size, r);
        // Three cells for one plant, from its anchor up to the top two cells higher.
        ASSERT_EQ(chunk->specialCells.size(), 3u);
        const TerrainRecords::LocalCell_t plantTop{uint8_t(p.x), uint8_t(p.y + 2), uint8_t(p.z)};
        // The mask drops bit 16 of the flags and leaves the plant's index, which fits because it
        // is below 256. Plant 3 would give 0x30 << 8 = 0x3000, and the whole word 0xD0203002.
        EXPECT_EQ(chunk->specialCells.at(plantTop).value,
                  0xD0000000u | (2u << 20) | (uint32_t(0x10000 | plant << 4) & 0xFFF) << 8 | 2);
        ASSERT_EQ(sparse.models.size(), 3u);
        EXPECT_EQ(sparse.models[2].entry.anchor >> 28, 0xCu);
        // Cells that belong to a plant use -1 where a model has its index.
        const TerrainModelPosition_t top{p.x, p.z, int32_t(p.y + 2), -1};
        EXPECT_EQ(sparse.models[2].position, top);
    }
}

// Generates one structure into two neighbouring chunks and checks that their shares neither
// overlap nor leave a gap against the sparse result.
TEST_F(StructureGeneration, EachChunkWritesItsShareOnce) {
    const auto t = Build();
    const uint64_t word = 2;
    // Origins count two cells to the unit, so 64 is the chunk whose cells begin at 128. The
    // position passed to Generate is relative to the chunk, hence 120 - 128 for the right one.
    auto left = Chunk({0, 0, 0}), right = Chunk({64, 0, 0});
    // The structure turned twice spans x 120 to 139: its row ends in the left chunk, its single
    // block lies in the right one.
    t->Generate(*left, FlatChunkHeights(5), {120, 20, 40}, {}, word, 0, nullptr, "");
    t->Generate(*right, FlatChunkHeights(5), {120 - 128, 20, 40}, {}, word, 0, nullptr, "");
    std::map<V, uint32_t> both = Marked(*left);
    const std::map<V, uint32_t> share = Marked(*right, {128, 0, 0});
    EXPECT_FALSE(share.empty());
    EXPECT_FALSE(both.empty());
    for (const auto& [cell, value] : share) EXPECT_TRUE(both.emplace(cell, value).second) << "written twice";
    std::map<V, uint32_t> sparse = Sparse(*t, {120, 20, 40}, word).blocks;
    for (const auto& [cell, value] : both) {
        // A bare mark is the kept cell or the empty entry; the kept one is missing from the sparse
        // map, so neither is compared.
        if (value != kMark) {
            EXPECT_EQ(sparse[cell], value);
        }
    }
    // The one extra cell is the kept one, which exists in a chunk alone.
    EXPECT_EQ(both.size(), sparse.size() + 1);
}

// Fills the chunk's rolled content with one ore and allows covers, so that each check shows which
// cells take the ore, the cover or a replacement.
TEST_F(StructureGeneration, OreReplacementsAndCovers) {
    StructureSettings_t s;
    s.allowCoverOnTop = true;
    // Keyed by loam's id, with a chance of 1.0 so that the outcome does not depend on the random
    // draw.
    s.blockReplacements[2] = {{rime, 1.0}};
    const auto t = Build(s);
    auto chunk = Chunk({0, 0, 0});
    for (int64_t x = 0; x < 128; ++x)
        for (int64_t y = 0; y < 128; ++y)
            for (int64_t z = 0; z < 128; ++z) (*chunk->rolledContent)[{uint8_t(x), uint8_t(y), uint8_t(z)}] = 7;
    covers.fill(0xA0000003);
    const CoverMaterialBlock_t cover{covers};
    t->Generate(*chunk, FlatChunkHeights(5), {10, 20, 10}, {}, 0, 0, &cover, "");
    const auto at = [&](int64_t x, int64_t y, int64_t z) { return Cell(*chunk, 10 + x, 20 + y, 10 + z); };
    // Rolled content lands from bit 13 of the cell word upward.
    const uint32_t ore = 7u << 13;
    EXPECT_EQ(at(14, 0, 1), basalt | kMark | ore) << "below another block of its column";
    EXPECT_EQ(at(14, 1, 1), basalt | kMark) << "a column's top keeps its face";
    EXPECT_EQ(at(17, 2, 1), basalt | kMark) << "the top of its column, and not the last of its bucket";
    EXPECT_EQ(at(15, 0, 1), rime | kMark) << "loam is replaced, and rime takes no ore";
    EXPECT_EQ(at(14, 2, 1), 0xA0000003 | kMark) << "a cover over the column's top";
    EXPECT_EQ(at(16, 1, 1), 0xA0000003 | kMark) << "a kept cell still gets its cover";
    EXPECT_EQ(at(17, 1, 3), 0u) << "a column topped by an empty entry gets none";
    EXPECT_EQ(at(5, 1, 0), 0xA0000003 | kMark);
}

// Follows the effect marker through both outputs: which effects are made, where they stand and
// what ids they get.
TEST_F(StructureGeneration, EffectsAndModels) {
    const auto t = Build();
    auto chunk = Chunk({0, 0, 0});
    t->Generate(*chunk, FlatChunkHeights(5), {10, 20, 10}, {}, 0, 0, nullptr, "");
    ASSERT_EQ(chunk->terrainEffects.size(), 1u) << "only the effects generated always, of a type that exists";
    EXPECT_EQ(chunk->terrainEffects[0]->id, TerrainEffect::kUnregisteredId);
    ASSERT_EQ(effectTypes.placements.size(), 1u);
    // Two cells make one unit. The marker's middle is (10 + 0 + 1, 20 + 1 + 1, 10 + 0 + 1) = (11,
    // 22, 11) in cells, which is (5.5, 11, 5.5); its 2 cells a side become size 1.
    EXPECT_EQ(effectTypes.placements[0].centre, (VECTOR3<double>{5.5, 11, 5.5}));
    EXPECT_EQ(effectTypes.placements[0].size, (VECTOR3<double>{1, 1, 1}));
    // Face 5 of the marker looks along +z.
    EXPECT_EQ(effectTypes.placements[0].direction, (VECTOR3<double>{0, 0, 1}));

    auto outside = Chunk({0, 0, 0});
    // At y = 130 the structure starts above the chunk's 128 cells.
    t->Generate(*outside, FlatChunkHeights(5), {10, 130, 10}, {}, 0, 0, nullptr, "");
    EXPECT_TRUE(outside->terrainEffects.empty()) << "an effect above the chunk is not kept";

    const Sparse_t marked = Sparse(*t, {10, 20, 10}, 0, true);
    ASSERT_EQ(marked.effects.size(), 1u);
    EXPECT_NE(marked.effects[0]->id >> 63, 0u) << "marked ids have bit 63 flipped";
    const Sparse_t plain = Sparse(*t, {10, 20, 10}, 0, false);
    // The two calls draw consecutive ids, so nothing else may create a sparse effect between them.
    EXPECT_EQ(plain.effects[0]->id, (marked.effects[0]->id ^ (uint64_t(1) << 63)) + 1) << "one process-wide count";
}

/// Loot lists of two entries: the first always drops one of item 300, the second never.
struct FakeLoot final : StructureLootHost {
    size_t CountEntries(const LootList_t&) override { return 2; }
    bool GenerateLoot(const LootList_t&, size_t entry, uint64_t seed, uint32_t lowest, uint32_t highest,
                      FunctionRef<uint16_t()> itemRoll, InventoryItem_t& stack) override {
        // Stored before the entry is looked at, so the list also shows the seed of the entry that
        // drops nothing.
        seeds.push_back(seed);
        levels = {lowest, highest};
        if (entry != 0) return false;
        stack.id = 300;
        stack.count = 1;
        stack.flags = itemRoll();
        return true;
    }
    std::vector<uint64_t> seeds;
    std::pair<uint32_t, uint32_t> levels;
};

// Places one chest and checks its cell, its state word and the items rolled into it.
TEST_F(StructureGeneration, ModelsWithTheirLoot) {
    FakeLoot loot;
    ScopedHost<StructureLootHost> lootHost(loot);
    StructureFileBuilder b;
    b.size = {6, 3, 6};
    b.models = {{2, 7, 1, 3, 4, 1, {}}}; // turned once already
    const std::vector<uint8_t> bytes = b.Bytes();
    TerrainObjectStructure t(StructureSettings_t{}, std::span<const uint8_t>(bytes));
    // A reference into the structure, so the model and item set below are what Generate sees. They
    // are put in by hand because the fake definitions load no model file.
    StructureModel& record = t.models.at("").begin()->second;
    auto* voxels = new VoxelModel_t;
    // Half extents in units of two cells: 0.5 * 2 * 2 = 2 cells along x, and 1 along y and z.
    voxels->Extents = {0.5, 0.25, 0.25}; // 2 x 1 x 1 cells
    record.model = SharedPointer<VoxelModel_t>(voxels);
    auto* chest = new ItemModel;
    chest->id = 4;
    // More slots than entries, to show that the list of items follows the chest and not the number
    // of drops.
    chest->storageSlotCount = 3;
    chest->storageLoot = std::make_shared<LootList_t>(1);
    record.item = SharedPointer<const Item>(static_cast<const Item*>(chest));

    for (uint32_t r : {0u, 1u}) {
        auto chunk = Chunk({0, 0, 0});
        loot.seeds.clear();
        t.Generate(*chunk, FlatChunkHeights(5), {10, 20, 10}, {}, r, 0, nullptr, "");
        ASSERT_EQ(chunk->models.size(), 1u) << r;
        const auto& [anchor, desc] = *chunk->models.begin();
        // Turned once more and marked as placed; turned, the model's 2 cells along x are
        // shifted back by 1 - 2 along z.
        const V cell = V{10, 20, 10} + RotatePosition({2, 1, 3}, t.size, r) + (r == 0 ? V{0, 0, 0} : V{0, 0, -1});
        // For r = 1 the point (2, 1, 3) in a box 6 wide turns to (3, 1, 3), and the shift takes 1
        // from z. The cell is (13, 21, 12), and the key lists it as x 13, z 12, y 21.
        EXPECT_EQ(anchor, (TerrainModelPosition_t{cell.x, cell.z, int32_t(cell.y), 7})) << r;
        // The low two bits add the structure's turns to the one from the file, modulo 4.
        EXPECT_EQ(desc.state & 3, (1 + r) & 3);
        EXPECT_NE(desc.state & 0x20000, 0u);
        ASSERT_EQ(desc.generatedItems.size(), 3u) << "one slot per storage place";
        size_t filled = 0;
        // The item may land in any slot, so the filled ones are counted instead of checking a
        // fixed place.
        for (const InventoryItem_t& stack : desc.generatedItems) filled += stack.id == 300 ? 1 : 0;
        EXPECT_EQ(filled, 1u);
        EXPECT_EQ(loot.seeds.size(), 2u);
        EXPECT_EQ(loot.levels, (std::pair<uint32_t, uint32_t>(TerrainLevelRange(*terrain))));
    }
    auto again = Chunk({0, 0, 0});
    // Still holds the seeds of the last pass, r = 1, which is why the fresh chunk is generated
    // with the same rotation.
    const std::vector<uint64_t> before = loot.seeds;
    loot.seeds.clear();
    t.Generate(*again, FlatChunkHeights(5), {10, 20, 10}, {}, 1, 0, nullptr, "");
    EXPECT_EQ(loot.seeds, before) << "the model's engine is seeded by its cell alone";
}

// The records of Build carry no group, so they belong to "", and asking for another group must
// leave the chunk untouched.
TEST_F(StructureGeneration, OtherGroupsWriteNothing) {
    const auto t = Build();
    auto chunk = Chunk({0, 0, 0});
    t->Generate(*chunk, FlatChunkHeights(5), {10, 20, 10}, {}, 0, 0, nullptr, "upper");
    EXPECT_TRUE(Marked(*chunk).empty());
    EXPECT_TRUE(chunk->specialCells.empty());
}

} // namespace
