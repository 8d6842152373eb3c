// Placing models into a generation buffer: which models a new one may cover, which entries it
// writes and what it removes first.
#include <gtest/gtest.h>

#include "items/Item.h"
#include "terrain/TerrainGeneration.h"
#include "terrain/TerrainModel.h"
#include "tests/terrain/FlatTerrain.h"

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
    bool Place(Terrain::Cell_t at, Terrain::Cell_t cells, uint64_t state, bool mayCoverProtected = false,
               bool protect = false, bool coverProtected = false, bool plants = false, int32_t layer = 0) {
        auto model = SharedPointer<VoxelModel_t>(new VoxelModel_t);
        model->Extents = {double(cells.x) * 0.25, double(cells.y) * 0.25, double(cells.z) * 0.25};
        return terrain.PlaceGeneratedModels(buffer, ModelPosition(at.x, int32_t(at.y), at.z, layer), model,
                                            TestItem(900, Item::TypeModel), state, {}, {}, mayCoverProtected,
                                            protect, coverProtected, plants);
    }
    size_t EntriesAt(uint8_t x, uint8_t y, uint8_t z) const { return buffer.modelIndex.count({x, y, z}); }
    bool HasModelAt(int64_t x, int32_t y, int64_t z) const { return buffer.models.count(ModelPosition(x, y, z, 0)) != 0; }

    FlatTerrain terrain{false};
    Terrain::FullChunk_t buffer;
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
    EXPECT_EQ(buffer.models.begin()->second.placementSource, Terrain::ModelDesc_t::kSourceGenerated);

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
        buffer = Terrain::FullChunk_t();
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

TEST_F(GeneratedModelPlacement, NeedsAModelAndAnItem) {
    EXPECT_FALSE(terrain.PlaceGeneratedModels(buffer, ModelPosition(1, 1, 1, 0), {}, TestItem(900, Item::TypeModel), 0,
                                              {}, {}, false, false, false, false));
    EXPECT_TRUE(buffer.modelIndex.empty());
}

}  // namespace
