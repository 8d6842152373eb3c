// Placing models into a generation buffer: which models a new one may cover, which entries it
// writes and what it removes first.
#include <gtest/gtest.h>

#include "items/Item.h"
#include "terrain/BlockData.h"
#include "terrain/TerrainEdits.h"
#include "terrain/TerrainGeneration.h"
#include "terrain/TerrainHandle.h"
#include "terrain/TerrainModel.h"
#include "terrain/TerrainRecords.h"
#include "tests/terrain/support/TestTerrains.h"
#include "tests/terrain/TestItem.h"

namespace {

constexpr uint64_t kGenReplaceable = 1ull << 33;

/// A buffer for the section at world origin (0, 0, 0) of a flat terrain, and models of a given
/// size in cells.
struct GeneratedModelPlacement : ::testing::Test {
    GeneratedModelPlacement() {
        buffer.terrain = &terrain;
        buffer.origin = {0, 0, 0};
    }
    /// Places a model of `cells` (x, y, z) at cell `at` with `state` and the options.
    bool Place(TerrainRecords::Cell_t at, TerrainRecords::Cell_t cells, uint64_t state, bool mayCoverProtected = false,
               bool protect = false, bool coverProtected = false, bool plants = false, int32_t layer = 0) {
        auto model = SharedPointer<VoxelModel_t>(new VoxelModel_t);
        model->Extents = {double(cells.x) * 0.25, double(cells.y) * 0.25, double(cells.z) * 0.25};
        return TerrainEdits::PlaceGeneratedModels(terrain, buffer, ModelPosition(at.x, int32_t(at.y), at.z, layer),
                                                  model, TestItem(900, Item::TypeModel), state, {}, {},
                                                  mayCoverProtected, protect, coverProtected, plants);
    }
    size_t EntriesAt(uint8_t x, uint8_t y, uint8_t z) const { return buffer.modelIndex.count({x, y, z}); }
    bool HasModelAt(int64_t x, int32_t y, int64_t z) const { return buffer.models.count(ModelPosition(x, y, z, 0)) != 0; }

    const SharedPointer<Terrain> terrainHandle = MakeFlatTerrain(false);

    Terrain& terrain = *terrainHandle;
    TerrainRecords::FullChunk_t buffer;
};

TEST_F(GeneratedModelPlacement, WritesOneEntryPerFootprintCellInsideTheSection) {
    ASSERT_TRUE(Place({126, 10, 4}, {3, 2, 1}, 0, false, true, false, true));
    EXPECT_TRUE(HasModelAt(126, 10, 4));
    EXPECT_EQ(buffer.modelIndex.size(), 4u) << "x 128 lies in the next chunk";
    const auto entry = buffer.modelIndex.find({127, 11, 4})->second;
    EXPECT_EQ(entry.anchor & 0xFFFFFF, (1u << 16) | (1u << 8));
    EXPECT_NE(entry.anchor & 0x10000000, 0u) << "protected";
    EXPECT_NE(entry.anchor & 0x20000000, 0u) << "plants may overlap";
    EXPECT_EQ(entry.placed, 1);
    EXPECT_EQ(buffer.models.begin()->second.placementSource, TerrainRecords::ModelDesc_t::kSourceGenerated);

    EXPECT_FALSE(Place({200, 10, 4}, {2, 2, 2}, 0)) << "wholly outside the section";
    EXPECT_FALSE(Place({4, 130, 4}, {2, 2, 2}, 0)) << "in the section above";
    EXPECT_EQ(buffer.models.size(), 1u);
    EXPECT_EQ(buffer.modelIndex.size(), 4u);
}

TEST_F(GeneratedModelPlacement, WhoMayCoverWhom) {
    struct Case {
        const char* what;
        uint64_t oldState;
        bool oldProtected;
        uint64_t newState;
        bool mayCoverProtected, coverProtected;
        bool placed, oldStays;
    };
    const Case cases[] = {
        {"replaceable over replaceable: both stay", kGenReplaceable, false, kGenReplaceable, false, false, true, true},
        {"replaceable over fixed: refused", 0, false, kGenReplaceable, false, false, false, true},
        {"fixed over replaceable: the old one goes", kGenReplaceable, false, 0, false, false, true, false},
        {"fixed over fixed: refused", 0, false, 0, false, false, false, true},
        {"plain over protected: refused", kGenReplaceable, true, kGenReplaceable, false, false, false, true},
        {"field over protected", kGenReplaceable, true, 0, true, false, true, false},
        {"may cover protected", kGenReplaceable, true, kGenReplaceable, false, true, true, true},
    };
    for (const Case& c : cases) {
        buffer = TerrainRecords::FullChunk_t();
        buffer.terrain = &terrain;
        buffer.origin = {0, 0, 0};
        ASSERT_TRUE(Place({10, 10, 10}, {2, 2, 2}, c.oldState, false, c.oldProtected)) << c.what;
        EXPECT_EQ(Place({11, 11, 11}, {2, 2, 2}, c.newState, c.mayCoverProtected, false, c.coverProtected), c.placed)
            << c.what;
        EXPECT_EQ(HasModelAt(10, 10, 10), c.oldStays) << c.what;
        EXPECT_EQ(HasModelAt(11, 11, 11), c.placed) << c.what;
        EXPECT_EQ(EntriesAt(11, 11, 11), size_t(c.placed) + size_t(c.oldStays)) << c.what;
        EXPECT_EQ(EntriesAt(10, 10, 10), size_t(c.oldStays)) << c.what;
    }
}

// Removal goes through the model's footprint: only the entries that name the model's own offsets
// and layer go, so a second replaceable model sharing a cell and an entry merged from the
// section's stored index (no description in the buffer) stay, with their cells' model bits.
TEST_F(GeneratedModelPlacement, RemovingAModelTakesOnlyItsOwnEntries) {
    for (uint8_t x = 0; x < 40; ++x)
        for (uint8_t y = 0; y < 40; ++y)
            for (uint8_t z = 0; z < 40; ++z)
                buffer.cells[TerrainRecords::FullChunk_t::IndexOf({x, y, z})] = TerrainBlock::kModelFlag;
    auto modelBit = [&](uint8_t x, uint8_t y, uint8_t z) {
        return (buffer.cells[TerrainRecords::FullChunk_t::IndexOf({x, y, z})] & TerrainBlock::kModelFlag) != 0;
    };
    ASSERT_TRUE(Place({10, 10, 10}, {2, 2, 2}, kGenReplaceable));
    ASSERT_TRUE(Place({11, 11, 11}, {2, 2, 2}, kGenReplaceable));
    // A stored model at (20, 20, 20) whose entry was merged into the buffer, under a generated
    // model of the same layer that covers the same cell.
    buffer.modelIndex.emplace(TerrainRecords::LocalCell_t{20, 20, 20}, TerrainRecords::ModelIndexEntry_t{0, 1, 0});
    ASSERT_TRUE(Place({19, 20, 20}, {2, 1, 1}, kGenReplaceable));

    EXPECT_TRUE(buffer.RemoveModel(ModelPosition(11, 11, 11, 0), false));
    EXPECT_FALSE(HasModelAt(11, 11, 11));
    EXPECT_EQ(EntriesAt(11, 11, 11), 1u) << "the first model's entry stays";
    EXPECT_TRUE(modelBit(11, 11, 11));
    EXPECT_EQ(EntriesAt(12, 12, 12), 0u);
    EXPECT_FALSE(modelBit(12, 12, 12)) << "no entry left: the model bit goes";
    EXPECT_EQ(EntriesAt(10, 10, 10), 1u);

    EXPECT_TRUE(buffer.RemoveModel(ModelPosition(19, 20, 20, 0), false));
    EXPECT_EQ(EntriesAt(19, 20, 20), 0u);
    ASSERT_EQ(EntriesAt(20, 20, 20), 1u) << "the merged entry stays";
    EXPECT_EQ(buffer.modelIndex.find({20, 20, 20})->second.anchor, 0u);
    EXPECT_TRUE(modelBit(20, 20, 20));

    // Nothing to remove: the stored model has no description here, another is not there at all.
    const TerrainRecords::ModelIndex_t entries = buffer.modelIndex;
    const std::vector<uint32_t> cells = buffer.cells;
    EXPECT_FALSE(buffer.RemoveModel(ModelPosition(20, 20, 20, 0), false));
    EXPECT_FALSE(buffer.RemoveModel(ModelPosition(10, 10, 10, 1), false)) << "another layer";
    EXPECT_FALSE(buffer.RemoveModel(ModelPosition(30, 30, 30, 0), false));
    EXPECT_EQ(buffer.modelIndex, entries);
    EXPECT_EQ(buffer.cells, cells);
}

// Only-replaceable removals keep a model without state bit 33; protection is the business of
// the removal at a cell, not of removing a named model.
TEST_F(GeneratedModelPlacement, RemovalOfReplaceableAndProtectedModels) {
    struct Case {
        const char* what;
        uint64_t state;
        bool protect, onlyReplaceable, removed;
    };
    for (const Case& c : std::initializer_list<Case>{{"fixed, any removal", 0, false, false, true},
                                                     {"fixed, only replaceable", 0, false, true, false},
                                                     {"replaceable, only replaceable", kGenReplaceable, false, true, true},
                                                     {"protected references", 0, true, false, true}}) {
        buffer = TerrainRecords::FullChunk_t();
        buffer.terrain = &terrain;
        buffer.origin = {0, 0, 0};
        ASSERT_TRUE(Place({5, 5, 5}, {3, 1, 2}, c.state, false, c.protect)) << c.what;
        EXPECT_EQ(buffer.RemoveModel(ModelPosition(5, 5, 5, 0), c.onlyReplaceable), c.removed) << c.what;
        EXPECT_EQ(HasModelAt(5, 5, 5), !c.removed) << c.what;
        EXPECT_EQ(buffer.modelIndex.size(), c.removed ? 0u : 6u) << c.what;
    }
}

// A model placed from a section into the section right below it leaves both; a buffer whose
// `below` holds another section (the generating thread's two buffers take turns) is not touched.
TEST_F(GeneratedModelPlacement, RemovalFollowsTheSectionBelow) {
    TerrainRecords::FullChunk_t lower;
    lower.terrain = &terrain;
    buffer.origin = {0, 64, 0};
    lower.origin = {0, 0, 0};
    buffer.below = &lower;
    auto placeBoth = [&](TerrainRecords::FullChunk_t& into) {
        auto model = SharedPointer<VoxelModel_t>(new VoxelModel_t);
        model->Extents = {0.25, 1.0, 0.25}; // 1 x 4 x 1 cells
        return TerrainEdits::PlaceGeneratedModels(terrain, into, ModelPosition(7, 126, 7, 0), model,
                                                  TestItem(900, Item::TypeModel), kGenReplaceable, {}, {}, false, false,
                                                  false, false);
    };
    ASSERT_TRUE(placeBoth(buffer));
    ASSERT_TRUE(placeBoth(lower));
    EXPECT_EQ(buffer.modelIndex.size(), 2u);
    EXPECT_EQ(lower.modelIndex.size(), 2u);
    EXPECT_TRUE(buffer.RemoveModel(ModelPosition(7, 126, 7, 0), false));
    EXPECT_TRUE(buffer.modelIndex.empty());
    EXPECT_TRUE(lower.modelIndex.empty());
    EXPECT_TRUE(lower.models.empty());

    ASSERT_TRUE(placeBoth(buffer));
    ASSERT_TRUE(placeBoth(lower));
    lower.below = &buffer; // the section above, as a finished buffer's link holds it
    EXPECT_TRUE(lower.RemoveModel(ModelPosition(7, 126, 7, 0), false));
    EXPECT_TRUE(lower.modelIndex.empty());
    EXPECT_EQ(buffer.modelIndex.size(), 2u);
    EXPECT_EQ(buffer.models.size(), 1u);
}

TEST_F(GeneratedModelPlacement, NeedsAModelAndAnItem) {
    EXPECT_FALSE(TerrainEdits::PlaceGeneratedModels(terrain, buffer, ModelPosition(1, 1, 1, 0), {},
                                                    TestItem(900, Item::TypeModel), 0, {}, {}, false, false, false,
                                                    false));
    EXPECT_TRUE(buffer.modelIndex.empty());
}

}  // namespace
