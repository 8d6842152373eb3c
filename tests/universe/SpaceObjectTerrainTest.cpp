/*
 * Tests the interior terrains of ships and stations, which read markers and chunk blocks from one
 * file. The first tests build small files byte by byte, load single chunk containers and fill a
 * section buffer from them. Later ones load chunks through the terrain itself, read blocks back
 * and check that interiors of one file share its stored content while edits, effects and NPCs stay
 * their own. The last ones place station NPCs, first from a small table and then from the sample
 * data. Settings, hosts, effect types and species are state of the whole process, so tests set
 * them up first and undo them at the end.
 */
#include "universe/SpaceObjectTerrain.h"
#include "universe/SpaceObject.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/Host.h"
#include "core/JobManager.h"
#include "core/Random.h"
#include "terrain/planet/PlacedBoxIndex.h"
#include "core/Settings.h"
#include "core/UniverseQuad.h"
#include "items/Item.h"
#include "terrain/BlockCursor.h"
#include "terrain/TerrainChunk.h"
#include "terrain/TerrainGeneration.h"
#include "terrain/TerrainHosts.h"
#include "terrain/TerrainColumnIndex.h"
#include "terrain/TerrainEffect.h"
#include "terrain/TerrainEffectType.h"
#include "terrain/TerrainSection.h"
#include "terrain/TerrainSaving.h"
#include "terrain/planet/BiomeTable.h"
#include "terrain/planet/PlanetType.h"
#include "tests/items/ItemTestSupport.h"
#include "tests/support/CoreTestHosts.h"
#include "tests/support/TerrainStandIns.h"
#include "tests/support/TempFolder.h"
#include "tests/terrain/FakeChunkNpc.h"
#include "tests/universe/ShipTerrainFiles.h"
#include "world/npcs/NoChunkNpcs.h"
#include "world/npcs/definitions/Species.h"

namespace {

constexpr uint64_t kShipModelItem = 1000;
constexpr uint64_t kShipBlockItem = 1001;

/// Item 1000 places a model of 1 x 1 x 1 cells (half-extent 0.25 units); 1001 is a block.
struct ShipModelItems final : ModelItemHost {
    // Makes a new item and model on each call. Both known ids get a model, so only the class of
    // the item tells the model item from the block; an unknown id gives an empty result.
    ModelItem_t FindModelItem(uint64_t id) const override {
        if (id != kShipModelItem && id != kShipBlockItem)
            return {};
        // The cast gives both branches of the conditional the common type Item*.
        Item* item = id == kShipModelItem ? static_cast<Item*>(new ItemModel) : new ItemBlockSolid;
        item->id = id;
        auto model = SharedPointer<VoxelModel_t>(new VoxelModel_t);
        model->Extents = {0.25, 0.25, 0.25};
        return {SharedPointer<const Item>(item), model};
    }
};

// The helpers work in a chain: Make writes a file and opens a terrain on it, Load reads one
// chunk's container, Fill turns one section of it into cells, and Cell reads a cell of the last
// section filled.
class SpaceObjectTerrainTest : public ::testing::Test {
protected:
    /// A station terrain (the same reader as a ship's) over `bytes`.
    SpaceStationTerrain& Make(const std::string& bytes) {
        folder.Put("t.shipterr", bytes);
        // A second call destroys the terrain of the first, so a reference returned earlier must
        // not be used after it.
        terrain.reset(new SpaceStationTerrain(folder.Path("save") + "/", folder.Path("t.shipterr"), {{1, 2, 3}, 9}));
        return *terrain;
    }
    // The key is the chunk's corner in units. A chunk is 64 units or 128 cells wide, so key 64
    // starts at cell 128.
    SpaceObjectTerrain::ChunkContainerSpaceObject_t Load(int64_t x, int64_t z) {
        SpaceObjectTerrain::ChunkContainerSpaceObject_t container;
        terrain->LoadChunkContent({x, z}, container);
        return container;
    }
    /// Fills the section at height `y` (world units) of `container` into `buffer`.
    bool Fill(const SpaceObjectTerrain::ChunkContainerSpaceObject_t* container, int64_t y, int64_t x = 0, int64_t z = 0) {
        buffer.terrain = terrain.get();
        // The origin is in units and a section is 64 units high, so y = 128 selects section 2.
        buffer.origin = {x, y, z};
        return terrain->FillSection(buffer, buffer.origin, container);
    }
    // x is the slowest index and z the fastest, with 128 cells on each axis: cell (1, 0, 1) is at
    // 16384 + 1 = 16385.
    uint32_t Cell(int x, int y, int z) const { return buffer.cells[size_t(x) * 16384 + size_t(y) * 128 + size_t(z)]; }

    // Members are destroyed in reverse order, so the terrain goes before the folder that holds its
    // file, and the host registration goes before the items it refers to.
    TempFolder folder{"tessaroth-shipterr-"};
    std::unique_ptr<SpaceStationTerrain> terrain;
    Terrain::FullChunk_t buffer;
    ShipModelItems items;
    ScopedHost<ModelItemHost> itemHost{items};
};

// --- markers, bounds and centre ---

TEST_F(SpaceObjectTerrainTest, OldVersionsNameTheirRecordsAndLeaveBoundsEmpty) {
    auto& t = Make(ShipTerrainBytes(3, {ShipTerrainRecordAt(1, 2, 3), ShipTerrainRecordAt(4, 5, 6), ShipTerrainRecordAt(7, 8, 9)}));
    ASSERT_EQ(t.GetMarkers().size(), 3u);
    for (int i = 0; i < 3; ++i) {
        // These records carry no name, so the reader numbers them in file order from 0.
        const auto& m = t.GetMarkers().at("SpawnPoint_" + std::to_string(i));
        EXPECT_EQ(m.x, 1 + 3 * i);
        EXPECT_EQ((std::array<uint64_t, 3>{m.sizeX, m.sizeY, m.sizeZ}), (std::array<uint64_t, 3>{1, 4, 1}));
        // The low three bits hold the kind and the bits above them the direction: 0x28 is 5 << 3
        // with kind 0.
        EXPECT_EQ(m.kind, 0x28);
    }
    // A maximum below the minimum shows that no marker has grown the bounds.
    EXPECT_LT(t.GetBoundsMax().x, t.GetBoundsMin().x);
    EXPECT_EQ(t.GetCentre(), (VECTOR3<double>{0, 40, 0}));
    EXPECT_EQ(t.GetTerrainType(), 3);
}

TEST_F(SpaceObjectTerrainTest, MarkersGiveBoundsCentreAndTheFirstOfAName) {
    auto& t = Make(ShipTerrainBytes(4, {{0, 0, 0, 4, 8, 2, 3 | (1 << 3), "door"},
                                        {2, 2, 2, 2, 2, 2, 5, "b"},
                                        {0, 0, 0, 4, 4, 4, 5, "a"},
                                        {9, 9, 9, 1, 1, 1, 6, "b"}}));
    EXPECT_EQ(t.GetMarkers().size(), 3u);
    EXPECT_EQ(t.GetMarkers().at("b").kind, 5); // the second "b" is dropped
    EXPECT_EQ(t.GetBoundsMin(), (VECTOR3<int64_t>{0, 0, 0}));
    // The door ends at cell 4 and opens towards +x, and the bounds reach 35 cells further, to 39.
    // Markers of kind 5 do not count: "a" reaches z = 4, yet the bounds end at z = 2.
    EXPECT_EQ(t.GetBoundsMax(), (VECTOR3<int64_t>{39, 8, 2}));
    // The centre comes from a marker of kind 5, in units: 2 * 0.5 + 2 * 0.25 = 1.5 for "b", where
    // "a" would give 1. With several of them the last in name order decides.
    EXPECT_EQ(t.GetCentre(), (VECTOR3<double>{1.5, 1.5, 1.5})); // "b" comes after "a"

    // An opening at the 64-bit limit grows its box without overflowing.
    auto& edge = Make(ShipTerrainBytes(4, {{INT64_MIN + 1, 0, 0, 1, 1, 1, 3, "edge"}}));
    EXPECT_EQ(edge.GetMarkers().size(), 1u);
}

TEST_F(SpaceObjectTerrainTest, DamagedFilesLeaveAnEmptyObject) {
    struct Case {
        const char* what;
        std::string bytes;
        // How many markers survive: records read whole before the damage are kept.
        size_t markers;
    };
    std::string wrongMagic = SmallShipTerrain();
    wrongMagic[0] = 'x';
    std::string oldVersion = ShipTerrainBytes(1, {ShipTerrainRecordAt(1, 2, 3)});
    // The cut leaves 28 + 57 + 4 + 20 = 109 bytes and falls 20 bytes into the second record.
    const std::string truncated = SmallShipTerrain().substr(0, 28 + 57 + 4 + 20);
    const Case cases[] = {
        {"wrong magic", wrongMagic, 0},
        {"version 1", oldVersion, 0},
        {"short header", SmallShipTerrain().substr(0, 20), 0},
        {"huge count, one whole record", ShipTerrainBytes(4, {{0, 0, 0, 1, 1, 1, 6, "Hull"}}, ~uint64_t{0} - 1), 1},
        {"second record cut", truncated, 1},
        {"name longer than the file", ShipTerrainBytes(4, {{0, 0, 0, 1, 1, 1, 6, "x", 1ull << 60}}), 0},
    };
    // In each case the constructor must return a usable terrain: the centre stays at its default
    // and loading a chunk yields no fills, even where one marker was read.
    for (const Case& c : cases) {
        auto& t = Make(c.bytes);
        EXPECT_EQ(t.GetMarkers().size(), c.markers) << c.what;
        EXPECT_EQ(t.GetCentre(), (VECTOR3<double>{0, 40, 0})) << c.what;
        EXPECT_TRUE(Load(0, 0).data.boxFills[0].empty()) << c.what;
    }
    // A file that cannot be opened gives the same empty object, with a data offset of 0.
    SpaceStationTerrain missing(folder.Path("m") + "/", folder.Path("none.shipterr"), {{0, 0, 0}, 1});
    EXPECT_TRUE(missing.GetMarkers().empty());
    EXPECT_EQ(missing.GetDataOffset(), 0);
}

// --- chunk content ---

TEST_F(SpaceObjectTerrainTest, ChunkBlocksAreFoundByKeyInEveryVersion) {
    for (uint32_t version : {2u, 3u, 4u, 5u}) {
        ShipChunkSectionSpec section;
        section.fills.push_back({0x20000007u, 1, 1, 1, 2, 2, 2});
        // Blocks come in two layouts. The flag selects the one used from version 5 on, and
        // ParseShipTerrainChunk takes the same flag further down.
        const auto first = ShipChunkBlock(version >= 5, {{0, section}});
        // The two blocks differ in this value alone, so reading 0x20000007 back proves which of
        // the two entries for key (0, 0) was used.
        section.fills[0].value = 0x20000009u;
        const auto second = ShipChunkBlock(version >= 5, {{0, section}});
        Make(ShipTerrainWithChunks(version, {{0, 0, 0, 1, 1, 1, 6, "Hull"}},
                                   {{64, -64, {}, ~uint64_t{0}, 0}, {0, 0, first}, {0, 0, second}, {-64, 0, second}}));
        auto found = Load(0, 0);
        ASSERT_EQ(found.data.boxFills[0].size(), 1u) << version;
        EXPECT_EQ(found.data.boxFills[0][0].value, 0x20000007u) << "the first entry of a key wins, version " << version;
        EXPECT_TRUE(Load(64, -64).data.boxFills[0].empty()) << "length 0, version " << version;
        EXPECT_TRUE(Load(128, 0).data.boxFills[0].empty()) << "no entry, version " << version;
        EXPECT_EQ(Load(-64, 0).data.boxFills[0].size(), 1u) << version;
    }
}

TEST_F(SpaceObjectTerrainTest, BlocksOutsideTheFileAreRefused) {
    ShipChunkSectionSpec section;
    section.fills.push_back({1, 1, 1, 1, 1, 1, 1});
    const auto block = ShipChunkBlock(false, {{0, section}});
    // The good entry stands last, so refusing the two before it must not end the search. One field
    // is 2^64 - 9, which would wrap round in a plain sum of offset and length and could then pass
    // a check against the file's size.
    Make(ShipTerrainWithChunks(4, {}, {{0, 0, block, 1ull << 40, ~uint64_t{0}},
                                       {64, 0, block, ~uint64_t{0}, ~uint64_t{0} - 8},
                                       {128, 0, block}}));
    EXPECT_TRUE(Load(0, 0).data.boxFills[0].empty());
    EXPECT_TRUE(Load(64, 0).data.boxFills[0].empty());
    EXPECT_EQ(Load(128, 0).data.boxFills[0].size(), 1u);
}

TEST_F(SpaceObjectTerrainTest, TruncatedAndRepeatedRecordsKeepWhatWasRead) {
    ShipChunkSectionSpec low, high;
    low.fills = {{5, 1, 1, 1, 1, 1, 1}, {6, 2, 2, 2, 1, 1, 1}};
    // The second cell repeats the position of the first, and the last two lie outside the 128
    // cells of a section, one in x and one in z.
    low.cells = {{3, 4, 5, 0x80000001u}, {3, 4, 5, 0x80000002u}, {128, 0, 0, 0x80000003u}, {0, 0, 200, 7}};
    high.fills = {{7, 1, 1, 1, 1, 1, 1}};
    const auto whole = ShipChunkBlock(false, {{0, low}, {31, high}});
    ShipTerrainChunkData_t data;
    ParseShipTerrainChunk(whole, false, data);
    EXPECT_EQ(data.boxFills[0].size(), 2u);
    EXPECT_EQ(data.boxFills[31].size(), 1u);
    ASSERT_EQ(data.specialCells[0].size(), 1u) << "cells at 128 or more are dropped";
    EXPECT_EQ(data.specialCells[0].at({3, 4, 5}).value, 0x80000001u) << "the first value stays";

    // Cut inside the second fill of section 0: the first stays, nothing after it is read.
    ShipTerrainChunkData_t cut;
    // A count takes four bytes and a fill ten: four for its value and six for start and size. So 4
    // + 10 + 5 bytes hold one whole fill and half of the next.
    ParseShipTerrainChunk(std::span<const uint8_t>(whole).first(4 + 10 + 5), false, cut);
    EXPECT_EQ(cut.boxFills[0].size(), 1u);
    EXPECT_TRUE(cut.specialCells[0].empty());
    EXPECT_TRUE(cut.boxFills[31].empty());

    // A count far beyond the block ends where the block ends, allocating nothing for it.
    std::vector<uint8_t> huge{0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 9, 1, 1, 1, 1, 1, 1};
    // The bytes announce 2^32 - 1 fills and hold exactly one, which must still be read.
    ShipTerrainChunkData_t many;
    ParseShipTerrainChunk(huge, false, many);
    EXPECT_EQ(many.boxFills[0].size(), 1u);

    ShipTerrainChunkData_t tiny;
    // Three bytes are less than the first count itself.
    ParseShipTerrainChunk(std::span<const uint8_t>(whole).first(3), false, tiny);
    EXPECT_TRUE(tiny.boxFills[0].empty());
}

TEST_F(SpaceObjectTerrainTest, ModelRecordsBecomeModelsOfModelItemsOnly) {
    const std::vector<uint8_t> text{0, 0, 0, 0, 0, 0, 0, 0, 2, 1, 'a'};
    const auto block = ShipChunkBlock(
        true, {}, {{4, 0, 8, 6, kShipModelItem, 0x5, {}},
                    {10, 0, 8, 6, kShipModelItem, 1ull << 18, text},
                    {12, 0, 8, 6, 4242, 0, {}},            // unknown item
                    {14, 0, 8, 6, kShipBlockItem, 0, {}},  // not a model item
                    {16, 0, 8, 6, kShipModelItem, 1ull << 18, {1, 2}, 50}}); // data cut short
    Make(ShipTerrainWithChunks(5, {}, {{0, 0, block}}));
    const auto c = Load(0, 0);
    // Parsing keeps all five records. Items are looked up afterwards, and there 4242, unknown to
    // the host, and the block item drop out, which leaves three models.
    ASSERT_EQ(c.data.models.size(), 5u);
    // The record announces 50 bytes of data and the block ends after two; a part of the data is
    // not kept.
    EXPECT_TRUE(c.data.models[4].data.empty());
    ASSERT_EQ(c.models.size(), 3u);
    // The models are walked in order of position, so the three are met at x = 4, 10 and 16.
    auto it = c.models.begin();
    EXPECT_EQ(it->first.x, 4);
    EXPECT_EQ(it->second.state, 0x5u);
    EXPECT_EQ(it->second.placementSource, Terrain::ModelDesc_t::kSourceGenerated);
    ++it;
    // The data bytes are handed on unchanged, and bit 18 of the state says that they are there.
    EXPECT_EQ(it->second.rawData, text);
    EXPECT_NE(it->second.state & (1ull << 18), 0u);
    ++it;
    EXPECT_EQ(it->first.x, 16);
    EXPECT_EQ(it->second.state & (1ull << 18), 0u) << "bit 18 follows the data that was read";
}

// --- filling a section ---

TEST_F(SpaceObjectTerrainTest, BoxFillsWriteTheirCellsFromOne) {
    struct Case {
        const char* what;
        ShipChunkSectionSpec::Fill fill;
        std::vector<int> xs; // the x coordinates (0-based) written at y = z = 0
    };
    // Starts count from 1 and the end is clipped at 128. Start 0 with size 3 names cells -1, 0 and
    // 1, of which two exist; start 127 with size 5 names 126 to 130, of which 126 and 127 exist.
    // For start 255 with size 255 the sum 510 does not fit a byte, so arithmetic in bytes would
    // wrap to a wrong end.
    const Case cases[] = {
        {"start 0 names no cell", {9, 0, 1, 1, 3, 1, 1}, {0, 1}},
        {"start 1", {9, 1, 1, 1, 2, 1, 1}, {0, 1}},
        {"start 127 size 5 stops at 128", {9, 127, 1, 1, 5, 1, 1}, {126, 127}},
        {"start 128", {9, 128, 1, 1, 3, 1, 1}, {127}},
        {"start 255 size 255, no wrap", {9, 255, 1, 1, 255, 1, 1}, {}},
    };
    for (const Case& c : cases) {
        ShipChunkSectionSpec section;
        section.fills.push_back(c.fill);
        Make(ShipTerrainWithChunks(4, {}, {{0, 0, ShipChunkBlock(false, {{2, section}})}}));
        const auto container = Load(0, 0);
        // Only section 2 has a record, so section 0 reports that it has no content.
        EXPECT_FALSE(Fill(&container, 0)) << c.what;
        EXPECT_TRUE(Fill(&container, 128)) << c.what;
        std::vector<int> written;
        for (int x = 0; x < 128; ++x)
            if (Cell(x, 0, 0) == 9)
                written.push_back(x);
        EXPECT_EQ(written, c.xs) << c.what;
    }
}

TEST_F(SpaceObjectTerrainTest, FillingASectionLaysFillsModelsAndSpecialCells) {
    ShipChunkSectionSpec section;
    // The second fill starts at (2, 1, 2) counted from 1, which is cell (1, 0, 1), inside the area
    // of the first.
    section.fills = {{0x20000001u, 1, 1, 1, 4, 1, 4}, {0x20000002u, 2, 1, 2, 1, 1, 1}};
    section.cells = {{5, 6, 7, 0x80000011u}, {8, 8, 8, 0x00000012u}};
    const auto block = ShipChunkBlock(false, {{1, section}}, {{130, 0, 134, 4, kShipModelItem, 0, {}}});
    Make(ShipTerrainWithChunks(4, {}, {{64, 0, block}}));
    const auto container = Load(64, 0);
    // The buffer starts with a value that the file does not contain, so a cell that the fill fails
    // to clear shows up.
    std::fill(buffer.cells.begin(), buffer.cells.end(), 5u);
    ASSERT_TRUE(Fill(&container, 64, 64, 0));
    EXPECT_EQ(Cell(0, 0, 0), 0x20000001u);
    EXPECT_EQ(Cell(1, 0, 1), 0x20000002u) << "a later fill overwrites";
    EXPECT_EQ(Cell(3, 0, 3), 0x20000001u);
    EXPECT_EQ(Cell(4, 0, 0), 0u) << "the rest is cleared";
    ASSERT_EQ(buffer.specialCells.size(), 1u) << "only values with bit 31";
    EXPECT_EQ(buffer.specialCells.at({5, 6, 7}), (Terrain::FullChunk_t::GeneratedSpecialCell_t{0x80000011u, 1, 0}));
    ASSERT_EQ(buffer.models.size(), 1u);
    // The chunk starts at cell 128 in x and section 1 at cell 128 in y, so 130 becomes 2 and 134
    // becomes 6.
    EXPECT_EQ(buffer.modelIndex.count({2, 6, 4}), 1u) << "the model's cell, local to its section";

    // Another section of the same chunk has none of it; no container fills nothing.
    EXPECT_FALSE(Fill(&container, 0, 64, 0));
    // A false result still resets the buffer. Without that, the special cells of the section
    // filled before would pass into this one.
    EXPECT_TRUE(buffer.specialCells.empty());
    EXPECT_FALSE(Fill(nullptr, 64, 64, 0));
    // The fill had put 0x20000001 here, so reading 0 shows that a null container clears the cells
    // too.
    EXPECT_EQ(Cell(0, 0, 0), 0u);
}

// Loaded by the terrain, the interior's cells of their own become references of their cells:
// the cell carries the model bit, the section's reference table holds the value with its flag,
// and the next section of the same buffer pair inherits none of them.
TEST(ShipInteriorCells, ALoadedChunkKeepsTheInteriorsOwnCellsAsReferences) {
    // Hosts and folder are declared before the terrain and so outlive it; the terrain is destroyed
    // while they still stand.
    CoreTestHosts core;
    TerrainStandIns standIns;
    TempFolder folder("tessaroth-shipcells-");
    ShipChunkSectionSpec section;
    section.fills = {{0x20000001u, 1, 1, 1, 4, 1, 4}};
    // The first cell lies on the fill, the second over air, and the third lacks bit 31 and must
    // leave no trace.
    section.cells = {{1, 0, 1, 0x80000011u}, {6, 7, 8, 0x80100000u}, {9, 9, 9, 0x00000013u}};
    folder.Put("c.shipterr", ShipTerrainWithChunks(4, {}, {{0, 0, ShipChunkBlock(false, {{1, section}})}}));
    SharedPointer<Terrain> ship(
        new SpaceStationTerrain(folder.Path("save") + "/", folder.Path("c.shipterr"), {{0, 0, 0}, 7}));
    ship->SetSelf(ship);
    // Tick events filed by the loading are dropped, since no tick loop runs in this test.
    ship->fileTickEvent = [](const SharedPointer<TickEvent>&, TIME) {};
    Terrain::ChunkContainer_t* chunk = ship->GetChunk({0, 0}, {.load = true, .requireComplete = true});
    ASSERT_NE(chunk, nullptr);
    const Terrain::PhaseChunkContainer_t& copy = chunk->phaseCopies.at(0);
    const Terrain::ModelIndex_t& references = copy.sections[1].modelIndex;
    // The count proves that the third cell is left out, as the two others are looked up by
    // position below.
    ASSERT_EQ(references.size(), 2u) << "only values with bit 31";
    ASSERT_EQ(references.count({1, 0, 1}), 1u);
    EXPECT_EQ(references.find({1, 0, 1})->second, (Terrain::ModelIndexEntry_t{0x80000011u, 1, 0}));
    EXPECT_EQ(references.count({6, 7, 8}), 1u);
    for (const Terrain::Section_t& other : copy.sections) {
        if (&other != &copy.sections[1]) {
            EXPECT_TRUE(other.modelIndex.empty());
        }
    }

    // Takes x, y, z in cells of the terrain, while GetBlock's location puts z before the height.
    auto read = [&](int64_t x, int64_t y, int64_t z) {
        Terrain::BlockCursor_t cursor;
        Terrain::BlockDataType value = 0;
        EXPECT_EQ(ship->GetBlock({x, z, int32_t(y), -1}, &value, nullptr, nullptr, nullptr, EChunkLock::BlockShared,
                                 cursor),
                  Terrain::EGetBlockResult::Block);
        return value;
    };
    EXPECT_EQ(read(1, 128, 1), 0x20000001u | TerrainBlock::kModelFlag) << "the fill under its own cell";
    // Local height 7 in section 1 is 128 + 7 = 135. No fill covers this cell, so the flag stands
    // alone over the value 0.
    EXPECT_EQ(read(6, 135, 8), TerrainBlock::kModelFlag);
    EXPECT_EQ(read(2, 128, 2), 0x20000001u);
    EXPECT_EQ(read(9, 137, 9), 0u) << "a value without bit 31 is no cell of its own";
}

// An interior's chunk holds what its blocks need: its sections without content keep no brick
// storage and read as air, even where the generation buffers held a solid section of the chunk
// generated before; a section with a fill reads its cells.
TEST(ShipInteriorCells, EmptySectionsOfAChunkHoldNoBricksAndReadAsAir) {
    CoreTestHosts core;
    TerrainStandIns standIns;
    TempFolder folder("tessaroth-shipempty-");
    // Fills a whole section: start 1 and size 128 on each axis.
    ShipChunkSectionSpec solid;
    solid.fills = {{0x20000001u, 1, 1, 1, 128, 128, 128}};
    ShipChunkSectionSpec floor;
    floor.fills = {{0x20000002u, 1, 1, 1, 4, 1, 4}};
    folder.Put("e.shipterr",
               ShipTerrainWithChunks(4, {}, {{0, 0, ShipChunkBlock(false, {{0, solid}, {1, solid}, {2, solid}, {3, solid}})},
                                             {64, 0, ShipChunkBlock(false, {{2, floor}})}}));
    SharedPointer<Terrain> ship(
        new SpaceStationTerrain(folder.Path("save") + "/", folder.Path("e.shipterr"), {{0, 0, 0}, 7}));
    ship->SetSelf(ship);
    ship->fileTickEvent = [](const SharedPointer<TickEvent>&, TIME) {};
    auto read = [&](int64_t x, int64_t y, int64_t z) {
        Terrain::BlockCursor_t cursor;
        // A start value other than 0, so that a read which writes nothing cannot pass for air.
        Terrain::BlockDataType value = 0xDEADBEEF;
        EXPECT_EQ(ship->GetBlock({x, z, int32_t(y), -1}, &value, nullptr, nullptr, nullptr, EChunkLock::BlockShared,
                                 cursor),
                  Terrain::EGetBlockResult::Block);
        return value;
    };
    // This chunk is loaded first on purpose: its four full sections leave the generation buffers
    // full of solid cells before the nearly empty chunk is generated.
    ASSERT_NE(ship->GetChunk({0, 0}, {.load = true, .requireComplete = true}), nullptr);
    EXPECT_EQ(read(5, 130, 70), 0x20000001u);
    Terrain::ChunkContainer_t* chunk = ship->GetChunk({64, 0}, {.load = true, .requireComplete = true});
    ASSERT_NE(chunk, nullptr);
    const Terrain::PhaseChunkContainer_t& copy = chunk->phaseCopies.at(0);
    // Bricks must be null for each section except 2, the only one with a fill.
    for (int s = 0; s < Terrain::kSectionCount; ++s)
        EXPECT_EQ(copy.sections[size_t(s)].bricks == nullptr, s != 2) << s;
    // Heights 0 to 255 lie in sections 0 and 1, and 400 and 4095 in sections 3 and 31, all without
    // bricks. 383 is the top of section 2, which has bricks but is empty there.
    for (const int64_t y : {0, 77, 130, 255, 383, 400, 4095})
        for (const int64_t x : {128, 160, 255})
            EXPECT_EQ(read(x, y, 70), 0u) << x << "," << y;
    EXPECT_EQ(read(128, 256, 0), 0x20000002u);
    EXPECT_EQ(read(131, 256, 3), 0x20000002u);
    // The floor is four cells wide from cell 128, so 131 is its last cell and 132 the first one
    // beside it.
    EXPECT_EQ(read(132, 256, 3), 0u);
}

// --- queries ---

TEST_F(SpaceObjectTerrainTest, ExitPointsSpawnPointsAndExitBoxes) {
    // An exit towards +x at cells (10, 0, 4) of size (4, 8, 2): centre (6, 2, 2.5), bottom 0.
    auto& t = Make(ShipTerrainBytes(4, {{10, 0, 4, 4, 8, 2, 3 | (1 << 3), "Hangar"},
                                        {100, 0, 100, 2, 2, 2, 3 | (6 << 3), "Open"},
                                        {0, 0, 0, 2, 2, 2, 0, "Bridge"}}));
    // The point given is the bottom centre of the hangar, so this exit is the one chosen.
    const auto steps = t.GetExitPoints({6, 0, 2.5}, {0.5, 1, 0.5});
    ASSERT_EQ(steps.size(), 1u);
    // The target lies 25 units out from the centre of the opening: 6 + 25 = 31.
    EXPECT_EQ(steps[0].target, (VECTOR3<double>{31, 0, 2.5}));
    EXPECT_EQ(steps[0].mode, 1);
    EXPECT_EQ(steps[0].startTime, 80u); // 25 units at 20 per second in 1/64 s
    EXPECT_EQ(steps[0].endTime, 80u);
    EXPECT_EQ(steps[0].endOrientation, (VECTOR3<double>{0, 1.5707963267948966, 0}));
    EXPECT_EQ(steps[0].flag, 1);

    // Far from an opening the way out leads to a fixed target, without a turn.
    const auto none = t.GetExitPoints({-50, 0, 0}, {0.5, 1, 0.5});
    ASSERT_EQ(none.size(), 1u);
    EXPECT_EQ(none[0].target, (VECTOR3<double>{0, 100, -100}));
    EXPECT_EQ(none[0].endOrientation.y, 0);

    const auto far = t.GetExitPoints({1e300, 0, 0}, {0.5, 1, 0.5});
    // The distance of about 1e300 units would give far more ticks than 32 bits hold, so the count
    // stops at 2^32 - 1.
    EXPECT_EQ(far[0].startTime, 4294967295u) << "the tick count is clamped";
    const auto nan = t.GetExitPoints({std::nan(""), 0, 0}, {0.5, 1, 0.5});
    // NaN has no integer value, and converting it would be undefined behaviour, so the time must
    // come out as 0.
    EXPECT_EQ(nan[0].startTime, 0u);

    const auto at = t.GetExitPointsAt({7, 3.9, 2.5});
    ASSERT_EQ(at.size(), 1u);
    // The target is the bottom centre of the opening, lifted by 0.001. The spawn points below are
    // lifted by only 0.000001.
    EXPECT_EQ(at[0].target, (VECTOR3<double>{6, 0.001, 2.5}));
    EXPECT_EQ(at[0].mode, 3);
    EXPECT_EQ(at[0].startTime, 64u);
    // In x the hangar spans 5 to 7 units, so 7 on its face still counts and 8.2 does not.
    EXPECT_TRUE(t.GetExitPointsAt({8.2, 2, 2.5}).empty());
    const auto open = t.GetExitPointsAt({50.5, 0.5, 50.5});
    ASSERT_EQ(open.size(), 1u);
    // An opening with direction 6 can be used from within, although it yields no exit box further
    // down.
    EXPECT_EQ(open[0].endOrientation.y, 0) << "direction 6 faces 0";

    const auto spawns = t.GetSpawnPoints();
    // Spawn points come from the two openings of kind 3, in name order; "Bridge" of kind 0 gives
    // none.
    ASSERT_EQ(spawns.size(), 2u);
    EXPECT_EQ(spawns[0].Position, (VECTOR3<double>{6, 0.000001, 2.5}));
    EXPECT_EQ(spawns[0].Angle, 1.5707963267948966);
    EXPECT_EQ(spawns[1].Angle, 0);

    // The exit box lies in front of the doorway, in the chunk that holds its centre only;
    // direction 6 has none.
    const auto boxes = t.GetExitEffectBoxes({0, 0, 0});
    ASSERT_EQ(boxes.size(), 1u);
    // The box is 20 units long, hence the 10 to its centre, and it starts at 6.75, a quarter unit
    // inside the outer face of the opening at 7. So the box and the doorway overlap without a gap.
    EXPECT_EQ(boxes[0].centre, (VECTOR3<double>{6 + 0.75 + 10, 2, 2.5}));
    EXPECT_EQ(boxes[0].size, (VECTOR3<double>{20, 4, 1}));
    // The direction points against the exit, back into the interior.
    EXPECT_EQ(boxes[0].direction, (VECTOR3<double>{-1, 0, 0}));
    // The centre (16.75, 2, 2.5) lies in the chunk and section at the origin, so neighbours in x
    // and in height must not report the box again.
    EXPECT_TRUE(t.GetExitEffectBoxes({64, 0, 0}).empty());
    EXPECT_TRUE(t.GetExitEffectBoxes({0, 64, 0}).empty());
}

TEST_F(SpaceObjectTerrainTest, BoundsTestsAndDistances) {
    auto& empty = Make(ShipTerrainBytes(4, {{0, 0, 0, 2, 2, 2, 0, "Bridge"}}));
    // The last argument picks the question: 0 asks whether a point is inside, 1 whether it is well
    // outside. Without bounds a point counts as inside even a billion units away and is not
    // outside.
    EXPECT_TRUE(empty.TestObjectBounds({1e9, 0, 0}, 0));
    EXPECT_FALSE(empty.TestObjectBounds({1e9, 0, 0}, 1));
    EXPECT_TRUE(empty.GetExitPointsAt({0, 0, 0}).empty());
    EXPECT_TRUE(empty.GetSpawnPoints().empty());

    // A volume from cells (-20, 0, -20) to (20, 20, 20): units -10 .. 10, 0 .. 10.
    auto& t = Make(ShipTerrainBytes(4, {{-20, 0, -20, 40, 20, 40, 6, "Hull"}}));
    EXPECT_TRUE(t.TestObjectBounds({0, 5, 0}, 0));
    EXPECT_FALSE(t.TestObjectBounds({10, 5, 0}, 0)) << "strictly inside";
    // The face is at 10 units and the margin is another 10, so 20 is the last point that is not
    // outside and 20.5 is past it.
    EXPECT_FALSE(t.TestObjectBounds({20, 5, 0}, 1)) << "10 beyond is not yet outside";
    EXPECT_TRUE(t.TestObjectBounds({20.5, 5, 0}, 1));
    // Downwards the box starts at 0, so the limit with the margin is -10.
    EXPECT_TRUE(t.TestObjectBounds({0, -10.5, 0}, 1));

    using Q = QuadVector3_t;
    // The box grown by 10 units spans -20 to 20 in x. From 0 towards +x its entry face lies behind
    // the start, which makes the distance negative.
    EXPECT_LT(t.GetDistanceToObjectBounds(Q(0, 5, 0), Q(100, 5, 0)), 0) << "from inside the grown box";
    // From -100 to the grown face at -20 is 80 units.
    EXPECT_DOUBLE_EQ(t.GetDistanceToObjectBounds(Q(-100, 5, 0), Q(100, 5, 0)), 80);
    EXPECT_EQ(t.GetDistanceToObjectBounds(Q(-100, 50, 0), Q(100, 50, 0)), std::numeric_limits<double>::infinity());
    // For a point that stands still the result is 0 inside and infinity outside.
    EXPECT_EQ(t.GetDistanceToObjectBounds(Q(0, 5, 0), Q(0, 5, 0)), 0);
    EXPECT_EQ(t.GetDistanceToObjectBounds(Q(50, 5, 0), Q(50, 5, 0)), std::numeric_limits<double>::infinity());
}

// --- the ship's interior ---

// Points the server's settings at `path` as its world folder (created) until it goes out of scope.
struct WorldFolderInUse {
    // Members are initialised in the order of their declaration, so `before` is already filled
    // when `options` copies it. The path ends in a slash because folder names are appended to it
    // directly.
    explicit WorldFolderInUse(const std::string& path) : before(ServerSettings::Options()), options(before) {
        options.worldFolder = path + "/";
        ServerSettings::Store(options, config);
        std::filesystem::create_directories(path);
    }
    // The settings belong to the whole process; without this the tests that follow would save into
    // a folder that is already deleted.
    ~WorldFolderInUse() { ServerSettings::Store(before, config); }
    const FirstPassOptions before;
    const ServerConfig config = ServerSettings::Config();
    FirstPassOptions options;
};

TEST_F(SpaceObjectTerrainTest, AShipSavesUnderItsLocationIndex) {
    const WorldFolderInUse world{folder.Path("world")};
    const FirstPassOptions& options = world.options;
    folder.Put("ship.shipterr", SmallShipTerrain());
    // The index lies above 2^32, so cutting it to 32 bits would give folder 5 and not 4294967301.
    const uint64_t index = 4294967296ull + 5;
    const SharedPointer<Terrain> ship = ShipTerrains::Create(folder.Path("ship.shipterr"), index, true);
    ASSERT_TRUE(ship);
    EXPECT_EQ(ship->GetTerrainType(), 1);
    EXPECT_EQ(ship->saveFolder, options.worldFolder + "SpaceShips/4294967301/");
    EXPECT_TRUE(std::filesystem::is_directory(ship->saveFolder));
    EXPECT_EQ(ship->ownerLocation, (SpaceLocationKey{{0, 0, 0}, index}));
    EXPECT_EQ(static_cast<SpaceObjectTerrain&>(*ship).GetMarkers().size(), 4u);

    // With false as the last argument the ship gets a terrain but no folder on disk.
    const SharedPointer<Terrain> passing = ShipTerrains::Create(folder.Path("ship.shipterr"), 77, false);
    EXPECT_FALSE(std::filesystem::exists(options.worldFolder + "SpaceShips/77"));
}


// A station's interior (and a planet's, through the same folder rule) is saved in the world
// folder, under its sector and its index: its globals file lands there.
TEST_F(SpaceObjectTerrainTest, AStationSavesUnderTheWorldFolder) {
    const WorldFolderInUse world{folder.Path("world")};
    const FirstPassOptions& options = world.options;

    // The folder is created by the call, and its name comes back without a closing slash.
    EXPECT_EQ(MakeSpaceObjectFolder(options.worldFolder, {{4, -5, 6}, 2}, "Planet_"),
              options.worldFolder + "Sector_4_-5_6/Planet_2");
    EXPECT_TRUE(std::filesystem::is_directory(options.worldFolder + "Sector_4_-5_6/Planet_2"));

    SpaceStationInit_t init;
    // No file has this name, yet the station must still get a terrain with its save folder set.
    init.type.Filename = "no_such_station";
    SpaceStation station(SpaceObjectInit_t{{{1, -2, 3}, 4}, {}, nullptr, {0, 1, 0}, 0, 0, 0}, init);
    const SharedPointer<Terrain> terrain = station.CreateTerrain();
    ASSERT_TRUE(terrain);
    const std::string want = options.worldFolder + "Sector_1_-2_3/SpaceStation_4/";
    EXPECT_EQ(terrain->saveFolder, want);
    (void)TerrainSaving::SaveGlobals(*terrain); // false: nothing is loaded, but the globals are written
    EXPECT_TRUE(std::filesystem::is_regular_file(want + ".globals"));
}
}  // namespace

namespace {

// The block value at cell (x, y, z) of `ship`, which must hold a block there.
Terrain::BlockDataType ReadBlock(Terrain& ship, int64_t x, int64_t y, int64_t z) {
    Terrain::BlockCursor_t cursor;
    Terrain::BlockDataType value = 0xDEADBEEF;
    EXPECT_EQ(ship.GetBlock({x, z, int32_t(y), -1}, &value, nullptr, nullptr, nullptr, EChunkLock::BlockShared, cursor),
              Terrain::EGetBlockResult::Block);
    // A failed expectation does not end the test, so the start value then comes back and the
    // caller's comparison fails as well.
    return value;
}

// Ships of one type read each chunk's stored content once while one of them has it loaded:
// the second ship's chunk holds the first one's content and reads the same cells; a file
// written anew is read anew.
TEST(ShipInteriorCells, ShipsOfOneTypeShareTheStoredContentOfTheirChunks) {
    CoreTestHosts core;
    TerrainStandIns standIns;
    TempFolder folder("tessaroth-shipshare-");
    const WorldFolderInUse world{folder.Path("world")};
    // Writes to the same path on each call, so the second call replaces the file that the loaded
    // ships were read from.
    const auto put = [&](uint32_t value, uint8_t width) {
        ShipChunkSectionSpec floor;
        floor.fills = {{value, 1, 1, 1, width, 1, 4}};
        folder.Put("s.shipterr", ShipTerrainWithChunks(4, {}, {{0, 0, ShipChunkBlock(false, {{2, floor}})}}));
    };
    // Each ship is a terrain of its own with its own index; the file path is what they have in
    // common.
    const auto load = [&](uint64_t index) {
        SharedPointer<Terrain> ship = ShipTerrains::Create(folder.Path("s.shipterr"), index, false);
        ship->SetSelf(ship);
        ship->fileTickEvent = [](const SharedPointer<TickEvent>&, TIME) {};
        return ship;
    };
    const auto read = ReadBlock;
    put(0x20000002u, 4);
    const SharedPointer<Terrain> first = load(1), second = load(2);
    const Terrain::ChunkContainer_t* a = first->GetChunk({0, 0}, {.load = true, .requireComplete = true});
    const Terrain::ChunkContainer_t* b = second->GetChunk({0, 0}, {.load = true, .requireComplete = true});
    ASSERT_TRUE(a && b && a->content);
    // The first ship's chunk is still loaded here and keeps the content alive for the second to
    // find.
    EXPECT_EQ(a->content.get(), b->content.get()) << "one content for both ships";
    for (Terrain* ship : {first.get(), second.get()}) {
        EXPECT_EQ(read(*ship, 3, 256, 3), 0x20000002u);
        // The floor covers cells 0 to 3, so 4 is the first cell beyond it.
        EXPECT_EQ(read(*ship, 4, 256, 3), 0u);
    }

    // The value and the width both change, while the first two ships still hold the old content. A
    // lookup by path alone would hand that old content to the third ship.
    put(0x20000003u, 6);
    const SharedPointer<Terrain> third = load(3);
    const Terrain::ChunkContainer_t* c = third->GetChunk({0, 0}, {.load = true, .requireComplete = true});
    ASSERT_TRUE(c && c->content);
    EXPECT_NE(c->content.get(), a->content.get());
    // Cell 5 lies within the new width of 6 but outside the old width of 4, so it tells the two
    // contents apart.
    EXPECT_EQ(read(*third, 5, 256, 3), 0x20000003u);
    EXPECT_EQ(read(*first, 5, 256, 3), 0u) << "a loaded chunk keeps what it was built from";
}

// A chunk of a ship or a station made from the prepared sections of its type (the content's
// first copy, generated cell by cell by another interior of the type) holds exactly what
// generating it cell by cell gives: the same bricks, runs and dense cells, the same column spans,
// its own exit effects; and the sections are its own, so an edit of one interior leaves the
// other's cells as they were. Over the sample start ship's nine chunks round the origin, the
// sample station's nine round its entrance and, as a ship and as a station, over a chunk with a
// dense brick, a liquid and an opening.
TEST(ShipInteriorCells, AnInteriorsChunksCopiedFromItsTypeHoldWhatGeneratingThemGives) {
    CoreTestHosts core;
    TerrainStandIns standIns;
    TempFolder folder("tessaroth-shipcopy-");
    const WorldFolderInUse world{folder.Path("world")};
    // The registered effect types are shared by the whole process, so this test starts from an
    // empty table and empties it again at the end.
    TerrainEffectType::ClearForTest();
    SharedPointer<TerrainEffectType> exitType(new TerrainEffectType);
    exitType->id = TerrainEffectType::kExitTypeId;
    ASSERT_TRUE(TerrainEffectType::Register(exitType));

    ShipChunkSectionSpec mixed;
    // The second fill overwrites cells 2 to 3 of the floor, and the third stands on it at heights
    // 1 to 3. The same mix goes into sections 0 and 3, with nothing between them.
    mixed.fills = {{0x20000001u, 1, 1, 1, 32, 1, 32}, {0x60000005u, 3, 1, 3, 2, 1, 2}, {0x40001203u, 1, 2, 1, 20, 3, 9}};
    folder.Put("mixed.shipterr", ShipTerrainWithChunks(4, {{10, 0, 4, 4, 8, 2, 3 | (1 << 3), "Hangar"}},
                                                       {{0, 0, ShipChunkBlock(false, {{0, mixed}, {3, mixed}})}}));
    const std::string sample = std::string(TESSAROTH_SOURCE_DIR) + "/data/ships/settler-shuttle.shipterr";
    const std::string sampleStation = std::string(TESSAROTH_SOURCE_DIR) + "/data/station_small";

    struct Case {
        std::string path;
        std::vector<Terrain::ChunkKey_t> keys;
        bool station = false;
    };
    // The chunk keys of a 3 x 3 block, 64 units apart. The second component of a key is called y
    // but holds the chunk's z.
    const auto nineRound = [](Terrain::ChunkKey_t centre) {
        std::vector<Terrain::ChunkKey_t> nine;
        for (int64_t x = -64; x <= 64; x += 64)
            for (int64_t z = -64; z <= 64; z += 64)
                nine.push_back({centre.x + x, centre.y + z});
        return nine;
    };
    // Opened only to read the marker that says which chunks of the sample station to compare.
    const SpaceStationTerrain stationType(folder.Path("type") + "/", sampleStation, {{0, 0, 0}, 1});
    ASSERT_EQ(stationType.GetMarkers().count("Entrance"), 1u);
    const SpaceObjectTerrain::Marker_t& entrance = stationType.GetMarkers().at("Entrance");
    const Case cases[] = {{sample, nineRound({0, 0})},
                          {folder.Path("mixed.shipterr"), {{0, 0}, {64, 0}}},
                          {sampleStation, nineRound(stationType.GetChunkKey(entrance.x * 0.5, entrance.z * 0.5)), true},
                          {folder.Path("mixed.shipterr"), {{0, 0}, {64, 0}}, true}};
    // A station's chunk holds its own spawn records beside the stored content of its type.
    const auto storedOf = [](const Terrain::ChunkContainer_t& chunk) -> const Terrain::ChunkContainerBase_t* {
        if (const auto* station = dynamic_cast<const SpaceStationTerrain::ChunkContainerSpaceStation_t*>(chunk.content.get()))
            return station->stored.get();
        return chunk.content.get();
    };

    uint64_t index = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path + (c.station ? " as a station" : " as a ship"));
        // Declared before the terrains, since their addJob handlers refer to it and must not
        // outlive it.
        std::vector<SharedPointer<QueueJob>> jobs;
        const auto load = [&](uint64_t id) {
            SharedPointer<Terrain> ship;
            if (c.station) {
                ship = SharedPointer<Terrain>(new SpaceStationTerrain(
                    folder.Path("station" + std::to_string(id)) + "/", c.path, {{0, 0, 0}, id}));
                ship->SetSelf(ship);
            } else {
                ship = ShipTerrains::Create(c.path, id, false);
            }
            ship->fileTickEvent = [](const SharedPointer<TickEvent>&, TIME) {};
            // Jobs are collected and not run at once, so the test decides when they do their work.
            ship->addJob = [&](const SharedPointer<QueueJob>& job) { jobs.push_back(job); };
            return ship;
        };
        // Declarators are evaluated from left to right, so the two get successive ids, and the
        // counter runs on across the cases.
        const SharedPointer<Terrain> generated = load(index++), copied = load(index++);
        size_t effects = 0, withBricks = 0, dense = 0, liquid = 0;
        for (const Terrain::ChunkKey_t& key : c.keys) {
            SCOPED_TRACE(testing::Message() << key.x << "," << key.y);
            // The order matters: this load generates the sections and leaves the prepared copy,
            // from which the next load can take its own.
            Terrain::ChunkContainer_t* a = generated->GetChunk(key, {.load = true, .requireComplete = true});
            Terrain::ChunkContainer_t* b = copied->GetChunk(key, {.load = true, .requireComplete = true});
            ASSERT_TRUE(a && b && storedOf(*a));
            ASSERT_EQ(storedOf(*a), storedOf(*b)) << "one stored content for the interiors of a type";
            const auto& content = static_cast<const SpaceObjectTerrain::ChunkContainerSpaceObject_t&>(*storedOf(*a));
            // Models that resolve (the item definitions another test of the process may have
            // loaded) are placed through their own path, and their chunks are generated by every ship.
            EXPECT_EQ(bool(content.prepared.sections.load()), content.models.empty())
                << "the first interior's copy is kept for the next, unless models stand in the chunk";
            // An index is used because a job may file another one, and growing the vector would
            // invalidate iterators.
            for (size_t i = 0; i < jobs.size(); ++i)
                jobs[i]->DoJob(); // the effects join their chunks off the loading thread
            jobs.clear();
            const Terrain::PhaseChunkContainer_t& x = a->phaseCopies.at(0);
            const Terrain::PhaseChunkContainer_t& y = b->phaseCopies.at(0);
            for (size_t s = 0; s < size_t(Terrain::kSectionCount); ++s) {
                SCOPED_TRACE(s);
                const Terrain::Section_t &p = x.sections[s], &q = y.sections[s];
                ASSERT_EQ(p.bricks == nullptr, q.bricks == nullptr);
                const auto sameRuns = [](const TerrainRecords::RunList_t& l, const TerrainRecords::RunList_t& r) {
                    // Sizes are compared first: std::equal gets no end for r.more and would read
                    // past it if that list were shorter.
                    if (l.Size() != r.Size() || l.inlineCount != r.inlineCount)
                        return false;
                    const auto same = [](const TerrainRecords::SectionRun_t& u, const TerrainRecords::SectionRun_t& v) {
                        return u.value == v.value && u.count == v.count && u.start == v.start;
                    };
                    // `first` counts only when the list holds an inline run, so it is skipped when
                    // inlineCount is 0.
                    return (!l.inlineCount || same(l.first, r.first)) &&
                           std::equal(l.more.begin(), l.more.end(), r.more.begin(), same);
                };
                EXPECT_TRUE(sameRuns(p.uniformRuns, q.uniformRuns));
                if (p.bricks) {
                    ++withBricks;
                    // The values must match but the storage must not be shared, or an edit of one
                    // interior would show in the other.
                    EXPECT_NE(p.bricks.get(), q.bricks.get());
                    EXPECT_EQ(p.bricks->values, q.bricks->values);
                    EXPECT_EQ(p.bricks->denseIndex, q.bricks->denseIndex);
                    for (size_t r = 0; r < p.bricks->runs.size(); ++r)
                        EXPECT_TRUE(sameRuns(p.bricks->runs[r], q.bricks->runs[r])) << "brick " << r;
                }
                ASSERT_EQ(p.denseBrickCount, q.denseBrickCount);
                ASSERT_EQ(p.denseBricks.size(), q.denseBricks.size());
                // Summed up to prove further down that dense bricks did occur; otherwise the loop
                // over them could pass without comparing one.
                dense += p.denseBricks.size();
                for (size_t d = 0; d < p.denseBricks.size(); ++d) {
                    EXPECT_EQ(p.denseBricks[d].brickIndex, q.denseBricks[d].brickIndex);
                    EXPECT_TRUE(std::equal(std::begin(p.denseBricks[d].cells), std::end(p.denseBricks[d].cells),
                                           std::begin(q.denseBricks[d].cells)));
                }
            }
            for (size_t column = 0; column < x.walkableSpans.size(); ++column) {
                const auto pw = x.walkableSpans[column], qw = y.walkableSpans[column];
                ASSERT_TRUE(std::equal(pw.begin(), pw.end(), qw.begin(), qw.end())) << "column " << column;
                const auto pl = x.liquidSpans[column], ql = y.liquidSpans[column];
                ASSERT_TRUE(std::equal(pl.begin(), pl.end(), ql.begin(), ql.end())) << "column " << column;
                liquid += pl.size();
            }
            // Ends the test when the counts differ, because the loop below walks both maps in step
            // and checks only the first one's end.
            ASSERT_EQ(x.effects.size(), y.effects.size());
            for (auto p = x.effects.begin(), q = y.effects.begin(); p != x.effects.end(); ++p, ++q) {
                EXPECT_NE(p->second.get(), q->second.get()) << "each interior its own exit";
                EXPECT_EQ(p->second->GetPosition(), q->second->GetPosition());
                EXPECT_EQ(p->second->phases, q->second->phases);
            }
            effects += x.effects.size();
        }
        EXPECT_GT(withBricks, 0u) << "the interior holds cells";
        if (c.path != sample && c.path != sampleStation) {
            EXPECT_GT(dense, 0u);
            EXPECT_GT(liquid, 0u);
            // The hangar's exit box has its centre in chunk (0, 0), so the second chunk adds no
            // effect.
            EXPECT_EQ(effects, 1u);
        }

        // An edit of the copied interior's cell stays in that interior.
        const auto read = ReadBlock;
        if (c.path != sample && c.path != sampleStation) {
            const uint32_t before = read(*generated, 0, 0, 0);
            EXPECT_EQ(before, 0x20000001u);
            // The chunk is already loaded, so default options are enough to get it.
            Terrain::Section_t& section = copied->GetChunk({0, 0}, {})->phaseCopies.at(0).sections[0];
            // Writes straight into the first cell of brick 0, which is cell (0, 0, 0), and goes
            // round the normal update path.
            TerrainRecords::MakeBrickDense(section, 0)[0] = 0x20000009u;
            EXPECT_EQ(read(*copied, 0, 0, 0), 0x20000009u);
            EXPECT_EQ(read(*generated, 0, 0, 0), before);
        }
    }
    TerrainEffectType::ClearForTest();
}

// A station's own change lies over its type's cells: an edit saved with one station's chunk is
// what that station reads when it loads again, its chunk generated over the edit, while another
// station of the type copies the type's cells untouched by it.
TEST(ShipInteriorCells, AStationsOwnEditStaysOverTheCellsOfItsType) {
    CoreTestHosts core;
    TerrainStandIns standIns;
    TempFolder folder("tessaroth-stationedit-");
    ShipChunkSectionSpec floor;
    floor.fills = {{0x20000001u, 1, 1, 1, 8, 1, 8}};
    folder.Put("s.shipterr", ShipTerrainWithChunks(4, {}, {{0, 0, ShipChunkBlock(false, {{0, floor}})}}));
    std::vector<SharedPointer<Terrain>> loaded; // the type's content lives while a chunk holds it
    // Returns the station twice: as the shared pointer that owns it and as a plain pointer of its
    // own class, which is needed for the section count. `loaded` keeps the object alive for both.
    const auto load = [&](const std::string& name, uint64_t id) {
        std::filesystem::create_directories(folder.Dir() / name);
        auto* made = new SpaceStationTerrain(folder.Path(name) + "/", folder.Path("s.shipterr"), {{0, 0, 0}, id});
        SharedPointer<Terrain> station(made);
        station->SetSelf(station);
        station->fileTickEvent = [](const SharedPointer<TickEvent>&, TIME) {};
        EXPECT_NE(station->GetChunk({0, 0}, {.load = true, .requireComplete = true}), nullptr);
        loaded.push_back(station);
        return std::pair{station, made};
    };
    const auto [first, firstInterior] = load("a", 1);
    EXPECT_GT(firstInterior->GetGeneratedSectionCount(), 0u);
    const auto [edited, editedInterior] = load("b", 2);
    EXPECT_EQ(editedInterior->GetGeneratedSectionCount(), 0u) << "copied from the first station's sections";
    const Terrain::BlockDataType mine = 0x20000007u;
    uint8_t used = 0;
    ASSERT_TRUE(edited->UpdateBlock({}, {2, 0, 2}, nullptr, 0, &mine, Terrain::kEveryPhaseCopy, Terrain::kOpenWorld,
                                    used, Terrain::kPermanentEdit)
                    .first);
    // The edit has to reach the disk, because the station loaded next uses the same folder "b" and
    // takes the edit from there.
    ASSERT_TRUE(edited->SaveChunk(*edited->GetChunk({0, 0}, {})));

    const auto [again, againInterior] = load("b", 2);
    EXPECT_GT(againInterior->GetGeneratedSectionCount(), 0u) << "a chunk with an edit of its own is generated";
    // Folder "c" is new and holds no edit, so this station can copy, even though "b" has changed
    // the same chunk.
    const auto [other, otherInterior] = load("c", 3);
    EXPECT_EQ(otherInterior->GetGeneratedSectionCount(), 0u);
    struct Expected {
        Terrain* station;
        Terrain::BlockDataType edited;
    };
    for (const Expected& e : {Expected{first.get(), 0x20000001u}, Expected{edited.get(), mine},
                              Expected{again.get(), mine}, Expected{other.get(), 0x20000001u}}) {
        EXPECT_EQ(ReadBlock(*e.station, 2, 0, 2), e.edited);
        // An untouched floor cell must keep the type's value in each station, edited or not.
        EXPECT_EQ(ReadBlock(*e.station, 1, 0, 1), 0x20000001u);
        // The floor ends at cell 7, so this one is air for all four.
        EXPECT_EQ(ReadBlock(*e.station, 9, 0, 9), 0u);
    }
}

// The sample start ship: the hull's four chunks round the origin, a floor under the bridge where
// a new character stands, the hangar exit and two spawn points.
TEST_F(SpaceObjectTerrainTest, TheSampleShipHasAFloorUnderItsBridge) {
    const std::string path = std::string(TESSAROTH_SOURCE_DIR) + "/data/ships/settler-shuttle.shipterr";
    terrain.reset(new SpaceStationTerrain(folder.Path("save") + "/", path, {{0, 0, 0}, 1}));
    const auto& markers = terrain->GetMarkers();
    ASSERT_TRUE(markers.count("Bridge") && markers.count("Hangar"));
    EXPECT_EQ(markers.at("Bridge").Kind(), 0);
    EXPECT_EQ(markers.at("Hangar").Kind(), 3);
    int spawns = 0;
    for (const auto& [name, m] : markers)
        spawns += m.Kind() == 1;
    EXPECT_EQ(spawns, 2);
    EXPECT_EQ(terrain->GetCentre(), (VECTOR3<double>{0, 2, 0}));
    // The stern wall is at -16 units, cell -32, and the hangar opening stretches the bounds 35
    // cells beyond it, to -67.
    EXPECT_EQ(terrain->GetBoundsMin(), (VECTOR3<int64_t>{-16, 0, -67}));

    // The bridge stands on cells (-1 .. 0, 2, 20 .. 21): the floor lies at height 1 of the
    // chunks x -64 and 0, z 0.
    for (int64_t chunkX : {-64, 0}) {
        const auto container = Load(chunkX, 0);
        ASSERT_TRUE(Fill(&container, 0, chunkX, 0)) << chunkX;
        // Cell -1 belongs to the chunk that starts at cell -128, where its local index is 128 - 1
        // = 127.
        const int x = chunkX < 0 ? 127 : 0;
        EXPECT_EQ(Cell(x, 1, 20), 0x20000001u) << chunkX;
        EXPECT_EQ(Cell(x, 2, 20), 0u) << chunkX;
    }
    EXPECT_FALSE(Fill(nullptr, 0));
    // The two markers of kind 1 do not count here; the opening of kind 3, the hangar, gives the
    // single point.
    EXPECT_EQ(terrain->GetSpawnPoints().size(), 1u);

    // The hangar door is the ship's one exit: a single exit box reaches out of the stern and
    // points back in.
    std::vector<SpaceObjectTerrain::ExitEffectBox_t> exits;
    // Scans the chunks beyond the hull as well, because a box is reported by the chunk that holds
    // its centre, and that centre lies outside the ship.
    for (int64_t x = -128; x <= 64; x += 64)
        for (int64_t z = -128; z <= 64; z += 64)
            for (const auto& box : terrain->GetExitEffectBoxes({x, 0, z}))
                exits.push_back(box);
    ASSERT_EQ(exits.size(), 1u);
    EXPECT_EQ(exits[0].direction, (VECTOR3<double>{0, 0, 1}));
    EXPECT_LT(exits[0].centre.z, -16.0) << "beyond the stern wall";
}

}  // namespace

// --- station NPCs ---

namespace {

/// A station over markers of its own and the spawn table "Shop" -> name -> candidates; species
/// 404 is unknown, every other one draws its variation as one step of the generator.
class StationSpawnTest : public ::testing::Test {
protected:
    SpaceStationTerrain& Make(const std::vector<ShipTerrainRecordSpec>& markers) {
        folder.Put("s.shipterr", ShipTerrainBytes(4, markers));
        terrain.reset(new SpaceStationTerrain(folder.Path("save") + "/", folder.Path("s.shipterr"), {{0, 0, 0}, 3}, &table));
        return *terrain;
    }
    // The ids are offset by 100 and 200, so a mix-up of species, AI and faction would show: 11
    // gives 111 and 211.
    static StationSpawn Candidate(uint64_t npc) {
        StationSpawn s;
        s.NpcId = npc;
        s.AI = npc + 100;
        s.Faction = npc + 200;
        return s;
    }
    // Places the table's candidates with a lookup that draws one number per known species, so
    // tests can replay the draws with a second generator.
    void Place(Terrain::BigChunkContainer_t& big, XOrShift_RNG_64& rng) {
        terrain->PlaceStationSpawns(big, rng, [](uint64_t npc) -> std::optional<StationSpawnSpecies_t> {
            if (npc == 404)
                return std::nullopt;
            return StationSpawnSpecies_t{[](XOrShift_RNG_64& r) { return ModelVariationValue{r.Next(), 0}; }};
        });
    }
    // A big chunk holds 8 x 8 chunks, and the list of a chunk is at index x * 8 + z.
    const std::vector<Terrain::NpcSpawnRecord_t>& List(const Terrain::BigChunkContainer_t& big, size_t i) {
        return static_cast<const SpaceStationTerrain::BigSpaceStationChunk_t&>(*big.bigChunk).lists[i];
    }

    TempFolder folder{"tessaroth-station-"};
    // The terrain gets the address of this table, so the table is declared before the terrain and
    // outlives it.
    StationSpawns table;
    std::unique_ptr<SpaceStationTerrain> terrain;
};

TEST_F(StationSpawnTest, EachNamedMarkerGetsOneDrawnCandidate) {
    table["Shop"]["Trader"] = {Candidate(7), Candidate(8), Candidate(9)};
    table["Shop"]["Guard"] = {Candidate(11)};
    Make({{300, 4, 20, 2, 4, 2, 0 | (5 << 3), "Trader"},
          {20, 6, 700, 2, 4, 2, 0 | (0 << 3), "Guard"},
          {40, 6, 40, 2, 4, 2, 3, "Trader2"}});
    Terrain::BigChunkContainer_t big;
    // Two generators with the same seed: one is used by the placement, the other replays the draws
    // expected from it.
    XOrShift_RNG_64 rng(12345), expected(12345);
    Place(big, rng);

    // Name order: "Guard" first (one candidate, still one draw), then "Trader".
    (void)SpaceStationTerrain::DrawIndex(expected, 1);
    // For each marker the candidate's index is drawn first and the variation second. Another order
    // would give other NPCs for the same seed.
    const uint64_t guardVariation = expected.Next();
    const uint64_t trader = SpaceStationTerrain::DrawIndex(expected, 3);
    const uint64_t traderVariation = expected.Next();
    EXPECT_EQ(rng.Next(), expected.Next()) << "no further draws";

    // Cell x = 20 is in chunk 0 and z = 700 in chunk 5, so the list is number 5.
    const auto& guardList = List(big, (20 / 128) * 8 + 700 / 128);
    ASSERT_EQ(guardList.size(), 1u);
    const auto& guard = guardList[0];
    // Density 1 with a minimum and maximum of 1 means exactly one NPC, not a chance of one.
    EXPECT_EQ(guard.density, 1.0);
    EXPECT_EQ(guard.minCount, 1u);
    EXPECT_EQ(guard.maxCount, 1u);
    ASSERT_EQ(guard.groups.size(), 1u);
    // The facing sits above the low three bits: 27 is 3 << 3 with 3 below it. The marker's
    // direction 0 turns into facing 3, while direction 5 turns into facing 0 further down.
    EXPECT_EQ(guard.groups[0].type, 27) << "towards -x: facing 3";
    EXPECT_EQ((std::array<uint16_t, 6>{guard.groups[0].x0, guard.groups[0].y0, guard.groups[0].z0, guard.groups[0].sizeX,
                                       guard.groups[0].sizeY, guard.groups[0].sizeZ}),
              (std::array<uint16_t, 6>{20, 6, 700 % 128, 2, 4, 2}));
    ASSERT_EQ(guard.groups[0].elements.size(), 1u);
    const auto& e = guard.groups[0].elements[0];
    EXPECT_EQ((std::array<uint64_t, 3>{e.speciesId, e.aiId, e.factionId}), (std::array<uint64_t, 3>{11, 111, 211}));
    EXPECT_EQ(e.variation.high, guardVariation);

    // Cell x = 300 is in chunk 2, at local cell 300 - 256 = 44, so the list is number 2 * 8 = 16.
    const auto& traderList = List(big, (300 / 128) * 8 + 0);
    ASSERT_EQ(traderList.size(), 1u);
    EXPECT_EQ(traderList[0].groups[0].type, 3) << "towards +z: facing 0";
    EXPECT_EQ(traderList[0].groups[0].x0, 300 % 128);
    EXPECT_EQ(traderList[0].groups[0].elements[0].speciesId, 7 + trader);
    EXPECT_EQ(traderList[0].groups[0].elements[0].variation.high, traderVariation);

    // Placed once per big-chunk object.
    XOrShift_RNG_64 again(1);
    Place(big, again);
    EXPECT_EQ(List(big, (20 / 128) * 8 + 700 / 128).size(), 1u);
}

TEST_F(StationSpawnTest, SkippedMarkers) {
    table["Shop"]["Taken"] = {Candidate(7)};
    table["Shop"]["Far"] = {Candidate(7)};
    table["Shop"]["Nobody"] = {Candidate(404)};
    table["Shop"]["Empty"] = {};
    table["Shop"]["Edge"] = {Candidate(7)};
    Make({{10, 0, 10, 2, 4, 2, 0, "Taken"}, {1030, 0, 10, 2, 4, 2, 0, "Far"}, {30, 0, 30, 2, 4, 2, 0, "Nobody"},
          {INT64_MIN, 0, 10, 2, 4, 2, 0, "Edge"},
          {50, 0, 50, 2, 4, 2, 0, "Empty"}, {70, 0, 70, 2, 4, 2, 6, "Unnamed"}});
    Terrain::BigChunkContainer_t big;
    // This box lies inside the volume of "Taken", so the place is already occupied when its turn
    // comes.
    AddPlacedBoxToBigChunk(*terrain, big, {11, 1, 11}, {1, 1, 1}, 16);
    XOrShift_RNG_64 rng(5);
    Place(big, rng);
    for (size_t i = 0; i < 64; ++i)
        EXPECT_TRUE(List(big, i).empty()) << i;
    // The four markers with candidates drew an index each; "Empty" and the volume drew nothing.
    XOrShift_RNG_64 expected(5);
    // "Taken", "Far", "Nobody" and "Edge" are dropped after their index is drawn and before a
    // variation is, so each uses one number. "Far" lies at cell 1030, past the 1024 cells of the
    // big chunk.
    for (int i = 0; i < 4; ++i)
        expected.Next();
    EXPECT_EQ(rng.Next(), expected.Next());
}

TEST_F(StationSpawnTest, StationChunksTakeTheirRecordsAndTheirContent) {
    table["Shop"]["Trader"] = {Candidate(7)};
    ShipChunkSectionSpec section;
    section.fills.push_back({0x20000001u, 1, 1, 1, 2, 1, 2});
    folder.Put("s.shipterr", ShipTerrainWithChunks(4, {{140, 2, 10, 2, 4, 2, 0, "Trader"}},
                                                   {{64, 0, ShipChunkBlock(false, {{0, section}})}}));
    terrain.reset(new SpaceStationTerrain(folder.Path("save") + "/", folder.Path("s.shipterr"), {{0, 0, 0}, 3}, &table));
    Terrain::BigChunkContainer_t big;
    XOrShift_RNG_64 rng(9);
    // The big chunk must be filled first, because the chunk built below takes its records from
    // there.
    Place(big, rng);

    SharedMutex stripe;
    Terrain::ChunkContainer_t chunk(stripe, stripe);
    // A container of the base kind, without room for spawn records, to show that the station puts
    // its own in place.
    chunk.content = SharedPointer<Terrain::ChunkContainerBase_t>(new SpaceObjectTerrain::ChunkContainerSpaceObject_t);
    Terrain::BigChunkContainer_t* around[] = {&big};
    Terrain::GenerationWorkspace_t workspace;
    QueueThreadMemory_t memory;
    terrain->BuildChunkContainer(chunk, around, memory, workspace, {64, 0}, 1);
    ASSERT_NE(dynamic_cast<SpaceStationTerrain::ChunkContainerSpaceStation_t*>(chunk.content.get()), nullptr)
        << "a plain container is replaced, never cast";
    const auto records = terrain->GetBigChunkRecordsA(chunk);
    ASSERT_EQ(records.size(), 1u);
    // The record's position is local to its chunk, which starts at cell 128.
    EXPECT_EQ(records[0].groups[0].x0, 140 - 128);

    Terrain::FullChunk_t buffer;
    // The rebuilt container must carry the cells of the file as well as the records.
    EXPECT_TRUE(terrain->GenerateFullChunk(memory, workspace, buffer, {64, 0, 0}, chunk, 0, true));
    EXPECT_EQ(buffer.cells[0], 0x20000001u);

    terrain->BuildChunkContainer(chunk, around, memory, workspace, {0, 0}, 2);
    EXPECT_TRUE(terrain->GetBigChunkRecordsA(chunk).empty()) << "bit 1 alone leaves a fresh empty container";
}

}  // namespace

// --- the sample station ---

namespace {

/// NPCs as the chunks make them: each creation is kept, with its species and place.
struct MadeNpcs final : NoChunkNpcs {
    // Switches on the creation of NPCs, which the chunks otherwise have no reason to attempt.
    bool HasNpcs() const override { return true; }
    SharedPointer<ChunkNpc> CreateNpc(const SharedPointer<Terrain>&, Terrain::ChunkContainer_t&,
                                      const NpcCreation_t& npc) override {
        // Stored before the NPC is made, so the ids count from 1.
        made.push_back(npc);
        return SharedPointer<ChunkNpc>(new FakeChunkNpc(made.size(), npc.position));
    }
    // Names come from the species registry, so the test can check the name given in the sample
    // data.
    std::optional<std::string> GetSpeciesName(uint64_t id) const override {
        SharedPointer<const Species> species = Species::GetSpecies(id);
        return species ? std::optional<std::string>(species->name) : std::nullopt;
    }
    std::vector<NpcCreation_t> made;
};

// The sample data as the server loads it: the station type's spawn table from the planet types,
// the species with their models, the station's interior file. Loaded, the station's hall puts
// each guard at the marker the spawn table names, standing on the floor: one inside the door, one
// at the far corner; and so does a second station of the type, whose hall is copied.
TEST(SampleStation, LoadedItPlacesTheGuardsOfItsSpawnTableAtTheirMarkers) {
    const std::string data = std::string(TESSAROTH_SOURCE_DIR) + "/data/";
    CoreTestHosts core;
    TerrainStandIns standIns;
    const ItemDataFixture items;
    ItemManager::Initialize1(data);
    BiomeTable biomes;
    // The loading order is fixed by what each step needs: biomes look up items, planet types take
    // the biomes, and species take both.
    ASSERT_TRUE(LoadBiomeFile(data + "biomes.xml", biomes, &ItemManager::GetItem));
    TempFolder world("tessaroth-sample-station-");
    std::filesystem::create_directories(world.Dir() / "planettypes");
    // The copy is named after the pair {0, 6} that LoadPlanetTypes is asked for below.
    std::filesystem::copy_file(data + "planettypes.xml", world.Dir() / "planettypes/0_6.xml");
    PlanetTypeTables planets;
    ASSERT_TRUE(LoadPlanetTypes(world.Path("planettypes") + "/", {{{0, 6}}}, biomes, data, planets));
    std::vector<std::function<void()>> deferred;
    ASSERT_TRUE(Species::Initialize(deferred, data, biomes, planets));
    // Clears the species registry by its destructor, because a failed ASSERT leaves the function
    // early and a call at the end would be skipped.
    struct Forget {
        ~Forget() { Species::ClearAll(); }
    } forget;
    // Every sample NPC species has a model: without one no NPC of it could be made anywhere.
    for (uint64_t id : {1, 10, 11}) {
        SharedPointer<const Species> species = Species::GetSpecies(id);
        ASSERT_TRUE(species) << id;
        EXPECT_TRUE(species->GetModel()) << species->name;
    }

    MadeNpcs npcs;
    ScopedHost<ChunkNpcHost> npcHost{npcs};
    // The stations get the address of this table, so `planets` has to outlive them.
    const StationSpawns& spawns = planets.StationSpawnTable.at(0);
    // The second station of the type copies the entrance chunk the first one generated, and
    // places its own guards over it.
    std::vector<SharedPointer<Terrain>> stations;
    // A plain pointer is enough for the comparison, since `stations` keeps the first station and
    // its loaded chunk alive.
    const Terrain::ChunkContainerBase_t* firstStored = nullptr;
    for (uint64_t id : {5, 6}) {
        SCOPED_TRACE(testing::Message() << "station " << id);
        // The host is shared by both stations, so the list is emptied to count the NPCs of each
        // one alone.
        npcs.made.clear();
        SharedPointer<Terrain> station(new SpaceStationTerrain(world.Path("station" + std::to_string(id)) + "/",
                                                               data + "station_small", {{0, 0, 0}, id}, &spawns));
        stations.push_back(station);
        station->SetSelf(station);
        station->fileTickEvent = [](const SharedPointer<TickEvent>&, TIME) {};
        const auto& interior = static_cast<const SpaceStationTerrain&>(*station);
        const auto& markers = interior.GetMarkers();
        const std::vector<std::string> posts{"Entrance", "Watch"};
        for (const std::string& post : posts)
            ASSERT_TRUE(markers.count(post)) << post;
        const SpaceObjectTerrain::Marker_t& entrance = markers.at("Entrance");
        // Marker positions are in cells while the chunk key is computed from units, hence the
        // halves.
        Terrain::ChunkContainer_t* chunk = station->GetChunk(station->GetChunkKey(entrance.x * 0.5, entrance.z * 0.5),
                                                             {.load = true, .requireComplete = true});
        ASSERT_NE(chunk, nullptr);
        const auto* content = dynamic_cast<const SpaceStationTerrain::ChunkContainerSpaceStation_t*>(chunk->content.get());
        ASSERT_TRUE(content && content->stored);
        const auto& stored = static_cast<const SpaceObjectTerrain::ChunkContainerSpaceObject_t&>(*content->stored);
        ASSERT_TRUE(stored.models.empty()) << "the sample hall places no model";
        EXPECT_TRUE(stored.prepared.sections.load()) << "the station's guards read no cell: its copy is kept";
        EXPECT_EQ(content->spawnRecords.size(), posts.size()) << "the station's own records";
        if (!firstStored) {
            firstStored = content->stored.get();
        } else {
            EXPECT_EQ(content->stored.get(), firstStored) << "one stored content for the stations of a type";
            EXPECT_EQ(interior.GetGeneratedSectionCount(), 0u) << "a later one copies them";
        }
        ASSERT_EQ(npcs.made.size(), posts.size()) << "one guard at each marker";
        for (const std::string& post : posts) {
            // The marker's box: its cells from (x, y, z), the NPC at the middle of its footprint.
            const SpaceObjectTerrain::Marker_t& marker = markers.at(post);
            // Positions are compared exactly: halves and quarters of small whole numbers have no
            // rounding in a double.
            const auto at = std::find_if(npcs.made.begin(), npcs.made.end(), [&](const NpcCreation_t& made) {
                return made.position.x == marker.x * 0.5 + marker.sizeX * 0.25 &&
                       made.position.z == marker.z * 0.5 + marker.sizeZ * 0.25;
            });
            ASSERT_NE(at, npcs.made.end()) << "no NPC at " << post;
            EXPECT_EQ(at->position.y, marker.y * 0.5) << post;
            EXPECT_EQ(at->speciesId, 1u) << post;
            EXPECT_EQ(at->name, "Station guard") << post;
            EXPECT_EQ(at->factionId, 1u) << post;
            // The guard stands on the hall's floor, copied or generated.
            EXPECT_EQ(ReadBlock(*station, marker.x, marker.y, marker.z), 0u) << post;
            EXPECT_NE(ReadBlock(*station, marker.x, marker.y - 1, marker.z), 0u) << post;
        }
        // The chunk's list of NPCs is read under the shared entity lock, which is released at the
        // end of each round.
        SHAREDLOCK entity(chunk->GetEntityMutex());
        EXPECT_EQ(chunk->npcs.size(), posts.size());
    }
}

}  // namespace
