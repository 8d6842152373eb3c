/*
 * Checks how plants and models are placed in generated terrain: the low-level cell helpers, single
 * placements into one section, the scatter over a whole section, and the reservation of space in a
 * big chunk. Single placements go through the fixture's Place, which wraps an item and a position
 * in a placement and runs it against a section of known rock and water. The model index and the
 * list of models are then compared with expected values. The plant draw state advances from one
 * placement to the next within a test, so expected draws depend on what was placed before.
 */
#include <gtest/gtest.h>

#include <bit>
#include <map>
#include <vector>

#include "core/Random.h"
#include "items/Item.h"
#include "terrain/TerrainGeneration.h"
#include "terrain/TerrainModel.h"
#include "terrain/planet/PlacedBoxIndex.h"
#include "terrain/planet/PlantScatter.h"
#include "tests/items/ItemTestSupport.h"
#include "tests/terrain/planet/SectionContentPlanet.h"

namespace {

constexpr uint32_t kRock = 0x20000007;  // block 7, item 7
constexpr uint32_t kWater = 0x40000002;
// Bit in a model entry's anchor that lets plants share its cell; the tests set it, or leave it
// zero, on hand-made entries.
constexpr uint32_t kModelMayOverlap = 0x20000000;

// Builds a plant with exactly one possible height, so the expected cell count is fixed. The item
// id is offset by 500 from the plant id, which lets a test notice if the wrong one of the two ends
// up in an anchor.
SharedPointer<const Item> MakePlant(uint16_t id, uint16_t height, bool inLiquid = false, int16_t minDistance = 0,
                                    bool overlap = false) {
    auto* plant = new ItemPlant;
    plant->id = 500 + id;
    plant->plantId = id;
    plant->placementFlags = inLiquid ? 1 : 0;
    plant->minDistanceFromSurface = minDistance;
    plant->allowOverlap = overlap;
    // A single outcome of weight 1 makes the height certain whatever the choice is based on.
    plant->heightDistribution = {{1.0, height}};
    return SharedPointer<const Item>(static_cast<const Item*>(plant));
}

/// A model file of the given half-extents in units, the smallest the model reader takes.
std::string ModelFileBytes(double ex, double ey, double ez) {
    std::string bytes = "3dmodexp";
    // Writes the highest byte first, so the value 4 becomes 00 00 00 04.
    auto u32 = [&](uint32_t v) {
        for (int shift = 24; shift >= 0; shift -= 8)
            bytes.push_back(char(v >> shift));
    };
    u32(4);
    // Fifteen zero words follow. With the 8 leading characters, the word before and the three
    // doubles after, the file is 8 + 4 + 60 + 24 = 96 bytes long.
    for (int i = 0; i < 3 + 12; ++i)
        u32(0);
    for (double e : {ex, ey, ez}) {
        // The double's bit pattern is split into two words, high half first, to keep the same byte
        // order across all 8 bytes: 0.5 is written as 3F E0 followed by six zero bytes.
        const uint64_t bits = std::bit_cast<uint64_t>(e);
        u32(uint32_t(bits >> 32)), u32(uint32_t(bits));
    }
    return bytes;
}

/// The section at origin (0, 0, 0) of the test planet: rock up to row 19 west of x 64; east of
/// it rock up to row 9 under water up to row 29 (the planet's ground height is 30 here).
struct PlantPlacementTest : ::testing::Test {
    PlantPlacementTest() {
        // Ties block 7 to an item with id 7. The allowed-ground sets hold item ids, so without
        // this definition the rock could not be matched against them.
        items.Load(R"(<item Name="Rock" ID="7" Type="block"><blockType>solid</blockType><blockID>7</blockID></item>)");
        section.origin = {0, 0, 0};
        section.terrain = &planet.Terrain();
        for (uint32_t x = 0; x < 128; ++x)
            for (uint32_t y = 0; y < 128; ++y)
                for (uint32_t z = 0; z < 128; ++z)
                    section.cells[Terrain::FullChunk_t::IndexOf({uint8_t(x), uint8_t(y), uint8_t(z)})] =
                        x < 64 ? (y < 20 ? kRock : 0) : (y < 10 ? kRock : y < 30 ? kWater : 0);
    }
    // Runs one placement with the fixture's settings. The draw state is passed by pointer and
    // moves on with each plant, while the model seed is copied, so every model placed here starts
    // from the same seed of 99. The set of allowed ground is also passed by pointer, so a test can
    // reassign it between calls.
    bool Place(const SharedPointer<const Item>& item, uint16_t x, uint16_t y, uint16_t z, double u = 0.0) {
        PlantPlacement_t placement;
        placement.x = x, placement.y = y, placement.z = z;
        placement.allowedGround = &allowedGround;
        placement.randomState = &state;
        placement.u = u;
        placement.modelSeed = modelSeed;
        placement.waterLevel = 30;
        placement.groundHeight = groundHeight;
        return PlacePlantInChunk(*planet.terrain, item, placement, section);
    }
    // Collects all entries filed under one cell, since the index can hold several parts per cell.
    // Callers that look at more than one entry sort them first and do not rely on their order.
    std::vector<Terrain::ModelIndexEntry_t> EntriesAt(uint8_t x, uint8_t y, uint8_t z) const {
        std::vector<Terrain::ModelIndexEntry_t> out;
        auto [begin, end] = section.modelIndex.equal_range({x, y, z});
        for (auto it = begin; it != end; ++it)
            out.push_back(it->second);
        return out;
    }
    // Writes a model file and returns an item that points to it. Half-extents of 0.25 give one
    // cell along an axis and 0.5 give two. In the flags, the value 2 lets the model sink to its
    // lowest column.
    SharedPointer<const Item> Model(const std::string& name, double ex, double ey, double ez, uint8_t flags = 0,
                                    bool shifted = false) {
        folder.Put(name, ModelFileBytes(ex, ey, ez));
        auto* model = new ItemModel;
        model->id = 900;
        model->fileName = folder.Path(name);
        model->plantFlags = flags;
        model->allowShiftedPlacement = shifted;
        return SharedPointer<const Item>(static_cast<const Item*>(model));
    }

    ItemDataFixture items;
    // Declared before the section, which keeps a pointer to this planet's terrain; members are
    // destroyed in reverse order, so the terrain outlives the section.
    SectionContentPlanet planet;
    TempFolder folder{"tessaroth-plant-models-"};
    Terrain::FullChunk_t section;
    // Left empty it restricts nothing; once it has ids, the cell under the foot must belong to one
    // of those items.
    std::set<uint64_t> allowedGround;
    uint64_t state = 12345;
    uint64_t modelSeed = 99;
    GroundHeightSource_t groundHeight;
};

}  // namespace

TEST(PlantCellHelpers, FreeIndexBlockBitsAndFreeCells) {
    struct Case {
        std::array<uint64_t, 4> words;
        int32_t want;
    };
    // The index counts from the lowest bit of the first word. In the second case 64 bits are taken
    // in word 0 and 6 in word 1, so the first free index is 70. The third leaves only the very
    // last bit free, and the fourth has no free bit and gives -1.
    for (const Case& c : std::initializer_list<Case>{{{0, 0, 0, 0}, 0},
                                                     {{~0ull, 0x3F, 0, 0}, 70},
                                                     {{~0ull, ~0ull, ~0ull, ~0ull >> 1}, 255},
                                                     {{~0ull, ~0ull, ~0ull, ~0ull}, -1}})
        EXPECT_EQ(FindFirstFreeIndex256(c.words), c.want) << c.want;

    // Starting from zero shows that nothing outside bits 13 to 20 gets set; starting from all ones
    // shows that the old field is cleared before the new value goes in and that its neighbours
    // survive. For 5 the result is 0xFFE0BFFF.
    uint32_t value = 0;
    SetBlockBits13To20(value, 0xFF);
    EXPECT_EQ(value, 0x1FE000u);
    value = 0xFFFFFFFF;
    SetBlockBits13To20(value, 0x05);
    EXPECT_EQ(value, 0xFFE01FFFu | 0x05u << 13);

    Terrain::FullChunk_t section;
    section.cellsToReexamine.insert({1, 2, 3});
    section.specialCells[{4, 5, 6}] = {};
    section.modelIndex.emplace(Terrain::LocalCell_t{7, 8, 9}, Terrain::ModelIndexEntry_t{});
    EXPECT_FALSE(IsCellFree(section, {1, 2, 3}));
    EXPECT_FALSE(IsCellFree(section, {4, 5, 6}));
    EXPECT_TRUE(IsCellFree(section, {7, 8, 9})) << "model entries are judged by the placement, not here";
}

// A plant fills its cells from the foot with entries that carry its id, its height, two draws of
// the caller's state and each cell's index from the foot, in the first free slot.
TEST_F(PlantPlacementTest, APlantWritesOneEntryPerCell) {
    ASSERT_TRUE(Place(MakePlant(0x4A, 3), 5, 20, 6));
    // Replays the draws from the fixture's starting state. The order matters: the first draw lands
    // in bits 8 and 9 of the anchor, the second in bits 10 and 11.
    XOrShift_RNG_64 expected(12345);
    const uint32_t r1 = uint32_t(expected.Next() & 3), r2 = uint32_t(expected.Next() & 3);
    EXPECT_EQ(state, expected.GetState()) << "two draws";
    for (uint8_t i = 0; i < 3; ++i) {
        const auto entries = EntriesAt(5, uint8_t(20 + i), 6);
        ASSERT_EQ(entries.size(), 1u);
        // Bits 20 and up hold the height less one, so 3 is stored as 2. If both draws were 0, the
        // foot would read 0x8024A000 and the top cell 0x8024A002.
        EXPECT_EQ(entries[0].anchor, 0x80000000u | 0x4Au << 12 | r1 << 8 | r2 << 10 | 2u << 20 | i);
        EXPECT_EQ(entries[0].modelIndexByte, 0);
    }
    EXPECT_EQ(section.modelIndex.size(), 3u);
    // The overlap flag on the new plant does not help here, because the cell is held by a plant
    // and not by a model.
    EXPECT_FALSE(Place(MakePlant(0x4B, 1, false, 0, true), 5, 21, 6)) << "a plant's cells take no other plant";
}

// Where a plant fits: inside the section with the cell below it held, on free cells that are not
// ground, in water only when it grows there with enough water above its top.
TEST_F(PlantPlacementTest, WhereAPlantFits) {
    struct Case {
        const char* name;
        SharedPointer<const Item> plant;
        uint16_t x, y;
        bool placed;
    };
    // Water fills rows 10 to 29. A plant of height 3 with its foot at row 10 ends at row 12,
    // leaving rows 13 to 29, which is 17 cells, above it; a required 17 fits and 18 does not. The
    // water plant on dry ground has 8 rows between its top and the water level and needs only 5,
    // so it is the missing water that refuses it, and a distance of -1 lifts that demand. The
    // top-row plant stands over air, which is accepted while no ground is prescribed.
    for (const Case& c : std::initializer_list<Case>{
             {"dry ground", MakePlant(1, 2), 5, 20, true},
             {"into the next section", MakePlant(1, 2), 5, 127, false},
             {"the top row", MakePlant(1, 1), 5, 127, true},
             {"no section below the foot", MakePlant(1, 1), 5, 0, false},
             {"inside the ground", MakePlant(1, 2), 5, 18, false},
             {"a dry plant under water", MakePlant(1, 2), 70, 10, false},
             {"deep enough water", MakePlant(1, 3, true, 17), 70, 10, true},
             {"too shallow water", MakePlant(1, 3, true, 18), 70, 10, false},
             {"a water plant on dry ground", MakePlant(1, 2, true, 5), 5, 20, false},
             {"a water plant that may stand dry", MakePlant(1, 2, true, -1), 5, 20, true},
         }) {
        // Several cases use the same column, so a plant left from an earlier case would block the
        // next one.
        section.modelIndex.clear();
        EXPECT_EQ(Place(c.plant, c.x, c.y, 6), c.placed) << c.name;
        if (!c.placed) {
            EXPECT_TRUE(section.modelIndex.empty()) << c.name;
        }
    }

    section.modelIndex.clear();
    // The marked cell is the plant's upper one, which shows that every cell is checked and not
    // just the foot.
    section.cellsToReexamine.insert({5, 21, 6});
    EXPECT_FALSE(Place(MakePlant(1, 2), 5, 20, 6)) << "a cell awaiting an update";
}

// A plant whose foot lies under a section's first row reaches into the linked lower section.
TEST_F(PlantPlacementTest, APlantMayStartInTheSectionBelow) {
    Terrain::FullChunk_t upper;
    upper.origin = {0, 64, 0};
    PlantPlacement_t placement;
    // The foot is given as row 127 of the lower section, so a plant of height 3 takes that row and
    // then rows 0 and 1 of the upper section.
    placement.x = 5, placement.y = 127, placement.z = 6;
    placement.randomState = &state;
    EXPECT_FALSE(PlacePlantInChunk(*planet.terrain, MakePlant(1, 3), placement, upper)) << "no lower section";
    // A plain pointer is enough, as the fixture's section outlives this local one.
    upper.below = &section;
    ASSERT_TRUE(PlacePlantInChunk(*planet.terrain, MakePlant(1, 3), placement, upper));
    ASSERT_EQ(EntriesAt(5, 127, 6).size(), 1u);
    EXPECT_EQ(EntriesAt(5, 127, 6)[0].anchor & 0xFF, 0u) << "the foot";
    EXPECT_EQ(upper.modelIndex.count({5, 0, 6}), 1u);
    EXPECT_EQ(upper.modelIndex.count({5, 1, 6}), 1u);
    EXPECT_EQ(upper.modelIndex.size(), 2u);
}

// Plants overlap models that allow it, three parts at most, taking the next free slot; the
// ground may be restricted to items.
TEST_F(PlantPlacementTest, OverlapSlotsAndAllowedGround) {
    const SharedPointer<const Item> overlapping = MakePlant(2, 1, false, 0, true);
    section.modelIndex.emplace(Terrain::LocalCell_t{5, 20, 6}, Terrain::ModelIndexEntry_t{kModelMayOverlap, 1, 0});
    // The model's consent alone is not enough; the plant must allow overlap too. The zero anchor
    // further down covers the opposite case, where only the plant allows it.
    EXPECT_FALSE(Place(MakePlant(2, 1), 5, 20, 6)) << "without the overlap flag";
    section.modelIndex.emplace(Terrain::LocalCell_t{5, 20, 6}, Terrain::ModelIndexEntry_t{kModelMayOverlap, 1, 1});
    ASSERT_TRUE(Place(overlapping, 5, 20, 6)) << "a third part";
    std::vector<uint8_t> slots;
    for (const auto& entry : EntriesAt(5, 20, 6))
        slots.push_back(entry.modelIndexByte);
    // Slots 0 and 1 were filed by hand, so the plant must have taken 2; sorting removes any
    // dependence on the index's order.
    std::sort(slots.begin(), slots.end());
    EXPECT_EQ(slots, (std::vector<uint8_t>{0, 1, 2}));

    section.modelIndex.clear();
    for (uint8_t slot = 0; slot < 3; ++slot)
        section.modelIndex.emplace(Terrain::LocalCell_t{5, 20, 6}, Terrain::ModelIndexEntry_t{kModelMayOverlap, 1, slot});
    EXPECT_FALSE(Place(overlapping, 5, 20, 6)) << "a fourth part";
    section.modelIndex.clear();
    section.modelIndex.emplace(Terrain::LocalCell_t{5, 20, 6}, Terrain::ModelIndexEntry_t{0, 1, 0});
    EXPECT_FALSE(Place(overlapping, 5, 20, 6)) << "a model that plants may not overlap";

    section.modelIndex.clear();
    allowedGround = {7};
    EXPECT_TRUE(Place(MakePlant(3, 1), 5, 20, 6)) << "on rock";
    allowedGround = {8};
    // A fresh column is used for each refusal, so the plant just placed on rock cannot be the
    // cause.
    EXPECT_FALSE(Place(MakePlant(3, 1), 6, 20, 6)) << "rock is not allowed";
    EXPECT_FALSE(Place(MakePlant(3, 1), 7, 30, 6)) << "air below";
}

// A model stands on even ground, or sinks to the lowest column when it may; a shifted model
// grows by a cell; its state word carries its rotation, bit 33 and its shift bits.
TEST_F(PlantPlacementTest, ModelsOnTheGround) {
    const SharedPointer<const Item> box = Model("box.3dmodexp", 0.5, 0.5, 0.5); // 2 x 2 x 2 cells
    const SharedPointer<const Item> sinking = Model("sink.3dmodexp", 0.5, 0.5, 0.5, 2);
    // The values name the row a model's base stands in. Columns 10 and 11 differ by one, so the
    // two-cell box finds 20 and 21 under it.
    groundHeight = [](uint8_t x, uint8_t) { return uint16_t(x == 10 ? 20 : 21); };
    EXPECT_FALSE(Place(box, 10, 20, 10)) << "uneven ground";
    // The requested row is 21, yet the model must end up at 20: the ground heights decide the row,
    // not the request.
    ASSERT_TRUE(Place(sinking, 10, 21, 10));
    ASSERT_EQ(section.models.size(), 1u);
    const auto& [anchor, desc] = *section.models.begin();
    // The position lists x, z and then y, so the row is the third number.
    EXPECT_EQ(anchor, (TerrainModelPosition_t{10, 10, 20, 0})) << "on the lowest column";
    // A new generator with the model seed repeats the draws: the lowest two bits of the first give
    // the rotation, and bits 22 to 31 of the second are kept in place.
    XOrShift_RNG_64 seed(99);
    const uint64_t rotation = seed.Next() & 3;
    EXPECT_EQ(desc.state, rotation | 1ull << 33 | (seed.Next() & 0xFFC00000u));

    groundHeight = [](uint8_t, uint8_t) { return kNoGround; };
    EXPECT_FALSE(Place(box, 30, 20, 30)) << "a column without ground";
    EXPECT_TRUE(Place(Model("one.3dmodexp", 0.25, 0.25, 0.25), 40, 20, 40)) << "one column needs no ground scan";
    EXPECT_FALSE(Place(box, 127, 20, 40)) << "beyond the section";

    groundHeight = [](uint8_t, uint8_t) { return uint16_t(20); };
    const SharedPointer<const Item> shifted = Model("shift.3dmodexp", 0.5, 0.5, 0.5, 0, true);
    ASSERT_TRUE(Place(shifted, 50, 20, 50, 0.8));
    const Terrain::ModelDesc_t& moved = section.models.at(TerrainModelPosition_t{50, 50, 20, 0});
    // Bits 37 and 38 are the shift flags for the two horizontal axes. With both set, the 2 x 2 x 2
    // box grows to 3 x 2 x 3, its height unchanged.
    EXPECT_EQ(moved.state >> 37 & 3, 3u) << "shifted in x and z";
    EXPECT_EQ(moved.GetFootprint(), (VECTOR3<int64_t>{3, 2, 3}));

    // Taken before the attempt, so that a model whose file does not exist can be shown to fail
    // without leaving a model or an index entry behind.
    const size_t models = section.models.size(), entries = section.modelIndex.size();
    auto* missing = new ItemModel;
    missing->fileName = folder.Path("absent.3dmodexp");
    EXPECT_FALSE(Place(SharedPointer<const Item>(static_cast<const Item*>(missing)), 60, 20, 60));
    EXPECT_EQ(section.models.size(), models);
    EXPECT_EQ(section.modelIndex.size(), entries);
}

// A model reaching into the section below stays whole: when the lower section refuses its part
// (a model there that may not be covered), neither section keeps any of it.
TEST_F(PlantPlacementTest, AModelRefusedBelowLeavesNoPart) {
    const std::string small = "small.3dmodexp";
    // The file is written up front because the call below both loads it and builds the item that
    // writes it, and the order in which arguments are evaluated is not fixed.
    folder.Put(small, ModelFileBytes(0.25, 0.25, 0.25));
    const TerrainModelPosition_t fixedAt{20, 20, 127, 0};
    ASSERT_TRUE(planet.terrain->PlaceGeneratedModels(section, fixedAt, VoxelModel_t::Load(folder.Path(small)),
                                                     Model(small, 0.25, 0.25, 0.25), 0, {}, {}, false, false, false,
                                                     true));
    Terrain::FullChunk_t upper;
    upper.origin = {0, 64, 0};
    upper.terrain = &planet.Terrain();
    upper.below = &section;
    folder.Put("wide.3dmodexp", ModelFileBytes(0.5, 0.5, 0.5));
    // Each call makes a new item, so the two attempts share no item object.
    const auto wideModel = [&] {
        auto* wide = new ItemModel;
        wide->fileName = folder.Path("wide.3dmodexp");
        wide->allowPlantOverlap = true;
        return SharedPointer<const Item>(static_cast<const Item*>(wide));
    };
    PlantPlacement_t placement;
    // The box is two cells high, so with its base at row 127 it needs the last row of the lower
    // section and the first row of the upper one.
    placement.x = 20, placement.y = 127, placement.z = 20;
    placement.groundHeight = [](uint8_t, uint8_t) { return uint16_t(127); };
    const size_t lowerEntries = section.modelIndex.size();
    EXPECT_FALSE(PlacePlantInChunk(*planet.terrain, wideModel(), placement, upper));
    // The upper section has nothing in the way, so an entry here would mean that its half was kept
    // although the lower half was refused.
    EXPECT_TRUE(upper.models.empty());
    EXPECT_TRUE(upper.modelIndex.empty());
    EXPECT_EQ(section.models.size(), 1u);
    EXPECT_EQ(section.modelIndex.size(), lowerEntries);

    placement.x = 40, placement.z = 40;
    EXPECT_TRUE(PlacePlantInChunk(*planet.terrain, wideModel(), placement, upper))
        << "the same model where nothing is in its way";
    // A model across the border is listed in both sections: one in the upper, and two in the lower
    // together with the small one placed first.
    EXPECT_EQ(upper.models.size(), 1u);
    EXPECT_EQ(section.models.size(), 2u);
}

// The scatter over a section: a biome whose one plant always wins puts exactly one plant on every
// column of its own (the second attempt finds the cell taken) and none on the other biome's; a
// section scattered again gets the same plants, another chunk other draws.
TEST_F(PlantPlacementTest, ScatterCoversTheBiomeOnce) {
    planet.biomes[0].Plants = {{1.0, MakePlant(9, 1), {}}};
    // Ground height is the same everywhere and the biome depends on x alone, so chunks that differ
    // only in z differ only in their draws.
    HandMadeBigChunk bigChunk(planet.Terrain(), [](int64_t, int64_t) { return uint16_t(40); },
                              [](int64_t x, int64_t) { return uint16_t(x < 64 ? 0 : 1); });
    // Scatters into a new section and reduces the result to an ordered map from cell to anchor, so
    // that two runs can be compared directly.
    auto scatter = [&](const Terrain::ChunkKey_t& key) {
        Terrain::FullChunk_t fresh;
        fresh.origin = {key.x, 0, key.y};
        fresh.bigChunk = &bigChunk.container;
        planet.terrain->ScatterPlants(fresh, key);
        return std::map<std::tuple<int, int, int>, uint32_t>(
            [&] {
                std::map<std::tuple<int, int, int>, uint32_t> out;
                for (const auto& [cell, entry] : fresh.modelIndex)
                    out[{cell.x, cell.y, cell.z}] = entry.anchor;
                return out;
            }());
    };
    const auto first = scatter({0, 0});
    // The biome covers 64 of the 128 columns in x and all 128 in z, which makes 8192 plants of one
    // cell each.
    ASSERT_EQ(first.size(), 64u * 128u);
    for (const auto& [cell, anchor] : first) {
        EXPECT_LT(std::get<0>(cell), 64);
        EXPECT_EQ(std::get<1>(cell), 41) << "on the ground";
    }
    // An equal result shows that the draws follow from the chunk key and carry nothing over from
    // an earlier run.
    EXPECT_EQ(scatter({0, 0}), first);
    const auto other = scatter({0, 256});
    ASSERT_EQ(other.size(), first.size());
    // The number of plants stays the same, but the anchors hold random draws, so the maps can
    // still differ.
    EXPECT_NE(other, first) << "another chunk's draws";
}

// Half the weight leaves about half the columns empty; a model that would reach into another
// biome is refused there even where that biome lies lower.
TEST_F(PlantPlacementTest, ScatterWeightsAndBiomeBorders) {
    planet.biomes[0].Plants = {{0.5, MakePlant(9, 1), {}}};
    HandMadeBigChunk bigChunk(planet.Terrain(), [](int64_t x, int64_t) { return uint16_t(x < 64 ? 40 : 30); },
                              [](int64_t x, int64_t) { return uint16_t(x < 64 ? 0 : 1); });
    Terrain::FullChunk_t half;
    half.bigChunk = &bigChunk.container;
    planet.terrain->ScatterPlants(half, {0, 0});
    // With 8192 columns in the biome the count must lie above 3276 and below 4915, wide enough
    // that the exact draws do not matter.
    EXPECT_GT(half.modelIndex.size(), 64u * 128u * 4 / 10);
    EXPECT_LT(half.modelIndex.size(), 64u * 128u * 6 / 10);

    // The model may sink, so the drop from 40 to 30 at the border would not refuse it; only the
    // biome check can.
    planet.biomes[0].Plants = {{1.0, Model("wide.3dmodexp", 0.5, 0.25, 0.25, 2), {}}}; // 2 x 1 x 1
    Terrain::FullChunk_t models;
    models.terrain = planet.terrain.get();
    models.bigChunk = &bigChunk.container;
    planet.terrain->ScatterPlants(models, {0, 0});
    size_t acrossX = 0, atBorder = 0;
    for (const auto& [anchor, desc] : models.models) {
        const VECTOR3<int64_t> footprint = desc.GetFootprint();
        // A model two cells long in x fits at 62, where it ends at 64, but not at 63. Turned by a
        // quarter it is one cell wide in x and fits at 63 as well.
        EXPECT_LE(anchor.x + footprint.x, 64) << "within the model's biome";
        acrossX += footprint.x == 2;
        atBorder += anchor.x == 63;
    }
    // Both counts guard the check in the loop, which would also hold if no model lay along x or
    // none came near the border.
    EXPECT_GT(acrossX, 0u);
    EXPECT_GT(atBorder, 0u) << "turned models fit at the border";
}

// While a big chunk is generated a plant is only tested; a model's box is filed in the big
// chunk's placed-box index, standing on the lowest column of its footprint.
TEST_F(PlantPlacementTest, ReservingSpaceInABigChunk) {
    HandMadeBigChunk bigChunk(planet.Terrain(), [](int64_t, int64_t) { return uint16_t(20); },
                              [](int64_t, int64_t) { return uint16_t(0); });
    std::array<Terrain::BigChunkContainer_t, 9> around;
    // The nine entries form a 3 x 3 square row by row, with the tested chunk in the middle at
    // index 4. Index 0 has the key (-512, -512) and index 5 has (512, 0).
    std::array<Terrain::BigChunkContainer_t*, 9> block{};
    for (int i = 0; i < 9; ++i) {
        around[size_t(i)].key = {(i % 3 - 1) * 512, (i / 3 - 1) * 512};
        block[size_t(i)] = i == 4 ? &bigChunk.container : &around[size_t(i)];
    }
    auto boxes = [&] {
        return CollectPlacedBoxes(*planet.terrain, block, {0, 0, 0}, {1024, 4096, 1024}, 512, kAnyOwner);
    };
    // These heights name the top ground cell, so a model's box starts one row above them. One
    // column at (201, 201) is a cell lower, and every column at x 300 has no ground.
    const FunctionHeightMap heights(0, 0, 1024, 1024, [](int64_t x, int64_t z) -> uint16_t {
        if (x == 300)
            return 0xFFFE; // no ground
        return x == 201 && z == 201 ? 19 : 20;
    });
    auto reserve = [&](const SharedPointer<const Item>& item, bool occupied, const Terrain::Cell_t& at, double u = 0.0) {
        return ReservePlantSpace(*planet.terrain, item, occupied, at, u, 0, 30, bigChunk.container, heights);
    };

    // The same cell can be tried again and again, because a plant leaves nothing behind and the
    // caller states whether the cell is occupied.
    EXPECT_TRUE(reserve(MakePlant(1, 3), false, {10, 10, 10}));
    EXPECT_FALSE(reserve(MakePlant(1, 3), true, {10, 10, 10})) << "occupied";
    EXPECT_TRUE(reserve(MakePlant(1, 3, false, 0, true), true, {10, 10, 10})) << "occupied, but it may overlap";
    EXPECT_TRUE(reserve(MakePlant(1, 3, true, 17), false, {10, 10, 10})) << "17 cells of water";
    EXPECT_FALSE(reserve(MakePlant(1, 3, true, 18), false, {10, 10, 10}));
    EXPECT_TRUE(boxes().empty()) << "plants file nothing";

    const SharedPointer<const Item> box = Model("box.3dmodexp", 0.5, 0.5, 0.5);
    ASSERT_TRUE(reserve(box, false, {100, 0, 100}));
    EXPECT_FALSE(reserve(box, true, {100, 0, 100})) << "occupied";
    EXPECT_FALSE(reserve(box, false, {200, 0, 200})) << "uneven ground";
    EXPECT_FALSE(reserve(box, false, {299, 0, 10})) << "a column without ground";
    // The box would cover columns 127 and 128, crossing the edge of a 128-column chunk although
    // the big chunk continues.
    EXPECT_FALSE(reserve(box, false, {127, 0, 10})) << "beyond the chunk";
    ASSERT_TRUE(reserve(Model("sink.3dmodexp", 0.5, 0.5, 0.5, 2), false, {200, 0, 200}));
    ASSERT_TRUE(reserve(Model("shift.3dmodexp", 0.5, 0.5, 0.5, 0, true), false, {400, 0, 400}, 0.6));
    using Box = std::pair<PlacedCell_t, PlacedCell_t>;
    // Each pair is a box's lowest cell and its size. Flat ground at 20 gives row 21, while the
    // sinking model stands on the column of height 19 and starts at 20. Exactly three boxes also
    // shows that the refused attempts filed nothing.
    EXPECT_EQ(boxes(), (std::set<Box>{{{100, 21, 100}, {2, 2, 2}}, {{200, 20, 200}, {2, 2, 2}},
                                      {{400, 21, 400}, {3, 2, 3}}}));
}
