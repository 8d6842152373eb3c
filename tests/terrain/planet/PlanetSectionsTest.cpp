#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <vector>

#include "core/Host.h"
#include "core/JobManager.h"
#include "terrain/TerrainGeneration.h"
#include "terrain/planet/PlanetChunkContent.h"
#include "terrain/planet/PlanetColumnScratch.h"
#include "tests/items/ItemTestSupport.h"
#include "tests/terrain/planet/PlacedObjects.h"
#include "tests/terrain/planet/SectionContentPlanet.h"

namespace {

constexpr uint32_t kRock = 0x20000007;
constexpr uint32_t kSand = 0x20000009;
constexpr uint32_t kIce = 0x20000008;  // the solid block of the frozen item
constexpr uint32_t kGrass = 0xA00001E3;
constexpr uint32_t kWaterBiome = 0x40000002; // the biomes' liquid: kind liquid, block 2
constexpr uint32_t kWaterFull = 2 | 0x400001E0;
constexpr uint32_t kWaterTop = 2 | 0x400001C0;
constexpr uint32_t kRowZeroBit = 0x10000000;
constexpr uint16_t kSea = 100;

/// A terrain object host that writes rock into a 2 x 2 x 2 cube at each object's position (on
/// the landscape it stands on, when it has one) and records the calls. Its providers lay a flat
/// landscape over their box, at the top of the box; template 99 is one the thread has no object of.
class CubeObjects final : public PlanetChunkObjectsHost {
public:
    static constexpr uint64_t kUnknownTemplate = 99;
    std::vector<std::array<int64_t, 6>> GetNoSpawnBoxes(QueueThreadMemory_t&, const TerrainObjectGenerateInfo&) override {
        return {};
    }
    bool GenerateObject(QueueThreadMemory_t&, Terrain::FullChunk_t& section, const PlanetSectionGround_t& ground,
                        const VECTOR3<int64_t>& relative, const TerrainObjectGenerateInfo& record,
                        const std::array<Terrain::BlockDataType, ChunkContainerPlanet_t::kColumns>&) override {
        calls.push_back({record.objectId, relative, ground.baseRow, ground.landscape});
        VECTOR3<int64_t> at = relative;
        if (ground.landscape && at.x >= 0 && at.x < 128 && at.z >= 0 && at.z < 128)
            at.y = ground.landscape->heights[size_t(at.x * 128 + at.z)] - ground.baseRow;
        for (int64_t x = at.x; x < at.x + 2; ++x)
            for (int64_t y = at.y; y < at.y + 2; ++y)
                for (int64_t z = at.z; z < at.z + 2; ++z)
                    if (x >= 0 && x < 128 && y >= 0 && y < 128 && z >= 0 && z < 128)
                        section.cells[Terrain::FullChunk_t::IndexOf({uint8_t(x), uint8_t(y), uint8_t(z)})] = kRock;
        return true;
    }
    bool PrepareChunk(QueueThreadMemory_t&, const PlanetSectionGround_t& ground, const VECTOR3<int64_t>& relative,
                      const TerrainObjectGenerateInfo& record, ChunkPreparation_t& map) override {
        prepared.push_back({record.objectId, relative, ground.baseRow, nullptr});
        if (record.objectId == kUnknownTemplate)
            return false;
        for (int64_t x = std::max<int64_t>(relative.x, 0); x < std::min<int64_t>(relative.x + record.size.x, 128); ++x)
            for (int64_t z = std::max<int64_t>(relative.z, 0); z < std::min<int64_t>(relative.z + record.size.z, 128); ++z)
                map.heights[size_t(x * 128 + z)] = uint16_t(relative.y + record.size.y);
        return true;
    }
    struct Call_t {
        uint64_t id;
        VECTOR3<int64_t> relative;
        int64_t baseRow;
        const ChunkPreparation_t* landscape;
    };
    std::vector<Call_t> calls, prepared;
};

/// The chunk at (0, 0) of a hand-made big chunk, sea level 100, planet at 300 K. Bands along x:
/// land (biome 0, ground 140, grass cover); a cold sea (biome 1 at 270 K, floor 80); a warm sea
/// (biome 2 at 320 K, floor 80); land below the sea level (biome 0, ground 90).
struct PlanetSections : ::testing::Test {
    PlanetSections() {
        items.Load(R"(<item Name="Rock" ID="7" Type="block"><blockType>solid</blockType><blockID>7</blockID></item>
                      <item Name="Ice" ID="8" Type="block"><blockType>solid</blockType><blockID>8</blockID></item>
                      <item Name="Water" ID="2" Type="block"><blockType>liquid</blockType><blockID>2</blockID>
                        <freezing ItemID="8" Temperature="280"/></item>)");
        planet.biomes[0].DefaultMaterials = {{kRock, 1.0}};
        planet.biomes[0].CoverMaterials = {{kGrass, 1.0}};
        planet.biomes[0].TemperatureCentre = 300;
        planet.biomes[1].DefaultMaterials = {{kSand, 1.0}};
        planet.biomes[1].LiquidBlock = kWaterBiome;
        planet.biomes[1].TemperatureCentre = 270;
        planet.biomes[2].DefaultMaterials = {{kSand, 1.0}};
        planet.biomes[2].LiquidBlock = kWaterBiome;
        planet.biomes[2].TemperatureCentre = 320;
        planet.definition.Generation.GroundHeight = kSea;
        bigChunk = std::make_unique<HandMadeBigChunk>(planet.Terrain(), Height, Biome);
        chunk.content = SharedPointer<Terrain::ChunkContainerBase_t>(content);
        buffer.bigChunk = &bigChunk->container;
        buffer.terrain = planet.terrain.get();
    }
    static uint16_t Height(int64_t x, int64_t) { return x < 32 ? 140 : x < 96 ? 80 : 90; }
    static uint16_t Biome(int64_t x, int64_t) { return x < 32 ? 0 : x < 64 ? 1 : x < 96 ? 2 : 0; }

    /// The column data of the chunk (mode bit 0), as the chunk pipeline builds them.
    void BuildColumns(const Terrain::ChunkKey_t& key = {0, 0}) {
        Terrain::BigChunkContainer_t* around[] = {&bigChunk->container};
        planet.terrain->BuildChunkContainer(chunk, around, GetQueueThreadMemory(), workspace, key, 1);
    }
    bool Generate(int64_t section, uint64_t copy = 0, bool plants = false) {
        buffer.origin = {0, 64 * section, 0};
        return planet.terrain->GenerateFullChunk(GetQueueThreadMemory(), workspace, buffer, buffer.origin, chunk, copy,
                                                 plants);
    }
    uint32_t At(int x, int y, int z) const {
        return buffer.cells[Terrain::FullChunk_t::IndexOf({uint8_t(x), uint8_t(y), uint8_t(z)})];
    }
    /// A tunnel segment crossing the chunk's section `section`, centred at the cell (x, y, z) of
    /// that section with radius r cells, with the flag bits `flags` (30 flooded, 31 deferred).
    static ChunkCave_t Tunnel(uint8_t section, int x, int y, int z, int r, uint32_t flags = 0) {
        auto quarter = [](int cell) { return uint32_t((cell * 0.5 + 64.0) * 4.0) & 0x3FF; };
        ChunkCave_t cave;
        cave.section = section;
        cave.kind = 2;
        cave.packed = quarter(x) << 20 | quarter(y) << 10 | quarter(z) | flags;
        cave.radiusX = cave.radiusY = cave.radiusZ = uint8_t(2 * r);
        return cave;
    }

    ItemDataFixture items;
    SectionContentPlanet planet;
    std::unique_ptr<HandMadeBigChunk> bigChunk;
    SharedMutex stripe;
    Terrain::ChunkContainer_t chunk{stripe, stripe};
    ChunkContainerPlanet_t* content = new ChunkContainerPlanet_t;
    Terrain::GenerationWorkspace_t workspace;
    Terrain::FullChunk_t buffer;
    CubeObjects objects;
    ScopedHost<PlanetChunkObjectsHost> installed{objects};
};

}  // namespace

// The column data: layer randomness from the column number (column 0 starts like column 1),
// temperature offsets from the biome's centre, cover from the biome's cover list; a chunk beyond
// the pole takes the biome of its first column everywhere.
TEST_F(PlanetSections, ColumnDataPerColumn) {
    planet.biomes[0].Layers.emplace_back(std::vector<BiomeBase_t::WeightedMaterial_t>{{kSand, 1.0}}, 4, 0, 4, 0, 9,
                                         -1000, 1000, 0, 100, 0, 100, false, 0);
    BuildColumns();
    const PlanetColumnScratch_t& scratch = PlanetColumnScratch_t::Of(workspace);
    XOrShift_RNG_64 first(1);
    first.Discard(5);
    const uint32_t want = planet.biomes[0].Layers[0].GetThickness(first, 40, 0, 0);
    EXPECT_EQ(scratch.layers[0].thickness, (std::vector<uint16_t>{uint16_t(want)}));
    EXPECT_EQ(scratch.layers[1].thickness, scratch.layers[0].thickness) << "column 0 seeds like column 1";
    EXPECT_EQ(scratch.layers[0].Total, want);
    std::set<uint16_t> seen;
    for (size_t column = 0; column < 128; ++column)
        seen.insert(scratch.layers[column].thickness.at(0));
    EXPECT_GT(seen.size(), 1u) << "each column draws its own variation";
    EXPECT_TRUE(scratch.layers[40 * 128].thickness.empty()) << "the sea biome has no layers";

    struct Case {
        int x;
        double offset;
        uint32_t cover;
    };
    for (const Case& c : {Case{0, 0.0, kGrass}, Case{40, -30.0, 0}, Case{70, 20.0, 0}, Case{100, 0.0, kGrass}}) {
        EXPECT_EQ(content->temperatureOffsets[size_t(c.x * 128 + 5)], c.offset) << c.x;
        EXPECT_EQ(content->coverBlocks[size_t(c.x * 128 + 5)], c.cover) << c.x;
    }
    EXPECT_EQ(content->spawnListLink, &bigChunk->record.chunkSpawnLists[0]);

    // Beyond the pole (z < 0) every column takes the biome of column (0, 0); the big chunk's
    // arrays are the same hand-made ones.
    chunk.content = SharedPointer<Terrain::ChunkContainerBase_t>(content = new ChunkContainerPlanet_t);
    planet.biomes[0].TemperatureCentre = 250;
    const Terrain::ChunkKey_t beyond{0, -512};
    bigChunk->container.key = planet.terrain->GetBigChunkKey(beyond);
    BuildColumns(beyond);
    EXPECT_EQ(content->temperatureOffsets[size_t(70 * 128)], -50.0);
}

// Filling a section from the ground up: ground from the biome's materials, cover on the first cell
// above dry ground, the sea over its floor with its top cell frozen only where the column is cold
// enough, nothing over the sea's surface, air and cover below the sea level of a biome without a
// liquid, and the row-0 mark on every cell of the world's first row.
TEST_F(PlanetSections, GroundSeaIceCoverAndTheFirstRow) {
    BuildColumns();
    ASSERT_TRUE(Generate(0));
    struct Case {
        const char* what;
        int x, y;
        uint32_t want;
    };
    for (const Case& c : std::initializer_list<Case>{{"row 0 of the land", 5, 0, kRock | kRowZeroBit},
                                                     {"land", 5, 120, kRock},
                                                     {"sea floor", 40, 80, kSand},
                                                     {"cold water", 40, 81, kWaterFull},
                                                     {"cold water below the top", 40, 99, kWaterFull},
                                                     {"cold surface freezes", 40, 100, kIce},
                                                     {"no cover over the sea", 40, 101, 0},
                                                     {"warm surface stays liquid", 70, 100, kWaterTop},
                                                     {"warm water", 70, 90, kWaterFull},
                                                     {"dry ground below the sea level", 100, 90, kRock},
                                                     {"its cover", 100, 91, kGrass},
                                                     {"air below the sea level", 100, 95, 0},
                                                     {"air at the sea level", 100, 100, 0}})
        EXPECT_EQ(At(c.x, c.y, 7), c.want) << c.what;
    for (int x : {0, 40, 127})
        EXPECT_TRUE(At(x, 0, 127) & kRowZeroBit) << x;
    ASSERT_TRUE(Generate(1));
    EXPECT_EQ(At(5, 0, 7), kRock) << "row 128 carries no mark";
    EXPECT_EQ(At(5, 140 - 128, 7), kRock);
    EXPECT_EQ(At(5, 141 - 128, 7), kGrass) << "cover on the land";
    EXPECT_EQ(At(5, 142 - 128, 7), 0u) << "air above the cover";
}

// A section more than two cells above the sea and every column's ground is air without per-cell
// work, yet still gets its tunnels and objects: its result follows what its slice holds.
TEST_F(PlanetSections, EmptySectionsStillGetTunnelsAndObjects) {
    BuildColumns();
    EXPECT_FALSE(Generate(2)) << "nothing in slice 2";
    EXPECT_EQ(std::count(buffer.cells.begin(), buffer.cells.end(), 0u), ptrdiff_t(buffer.cells.size()));

    content->tunnelGroups[2][2].push_back(Tunnel(2, 64, 64, 64, 3));
    EXPECT_TRUE(Generate(2)) << "a tunnel group makes the section count, even carving only air";
    content->tunnelGroups[2].clear();

    TerrainObjectGenerateInfo record;
    record.objectId = 77;
    record.position = {10, 2 * 128 + 5, 12};
    content->variantObjects[0][2].push_back({record, -1, {}});
    TerrainObjectGenerateInfo provider = record;
    provider.objectId = 78;
    provider.flags = 1u << 24;
    content->variantObjects[0][2].push_back({provider, -1, {}});
    EXPECT_FALSE(Generate(2, 1)) << "another phase copy lists nothing";
    EXPECT_TRUE(objects.calls.empty());
    ASSERT_TRUE(Generate(2, 0));
    ASSERT_EQ(objects.calls.size(), 1u) << "a landscape provider is not built";
    EXPECT_EQ(objects.calls[0].id, 77u);
    EXPECT_EQ(objects.calls[0].relative, (VECTOR3<int64_t>{10, 5, 12}));
    EXPECT_EQ(objects.calls[0].baseRow, 256);
    EXPECT_EQ(At(10, 5, 12), kRock);
}

namespace {

constexpr uint32_t kStandsOn = 1u << 3;
constexpr uint32_t kProvides = 1u << 4;
constexpr uint32_t kNeeded = 1u << 24;

}  // namespace

// Completing a chunk lets each needed landscape provider of slice 0 prepare its map once per
// landscape key, across every variant, over the chunk's ground from row 0 and at its position
// from the chunk's first cell (the short way across the planet's seam); a provider the thread
// has no object of, or one no object needs, leaves no map. The objects standing on a landscape
// then read it in their section; a map made once is kept when the chunk is completed again.
TEST_F(PlanetSections, LandscapeProvidersPrepareTheMapsObjectsStandOn) {
    constexpr int64_t kSeamCells = 2 * SectionContentPlanet::kSize;
    content->variantObjects[0][0] = {
        {PlacedObject(10, {100, 130, 20}, {40, 10, 40}, kProvides | kNeeded | OwnLandscape(5)), -1, {}},
        {PlacedObject(11, {0, 0, 0}, {8, 8, 8}, kProvides | OwnLandscape(7)), -1, {}}}; // nobody stands on it
    content->variantObjects[1][0] = {
        {PlacedObject(12, {100, 130, 20}, {40, 10, 40}, kProvides | kNeeded | OwnLandscape(5)), -1, {}}, // key 5 again
        {PlacedObject(CubeObjects::kUnknownTemplate, {0, 0, 0}, {8, 8, 8}, kProvides | kNeeded | OwnLandscape(6)), -1, {}},
        {PlacedObject(13, {kSeamCells - 10, 0, 4}, {20, 50, 8}, kProvides | kNeeded | OwnLandscape(8)), -1, {}}};
    BuildColumns();

    using Key = ChunkContainerPlanet_t::LandscapeKey_t;
    std::vector<std::pair<uint64_t, VECTOR3<int64_t>>> asked;
    for (const CubeObjects::Call_t& call : objects.prepared) {
        asked.emplace_back(call.id, call.relative);
        EXPECT_EQ(call.baseRow, 0) << call.id;
    }
    EXPECT_EQ(asked, (std::vector<std::pair<uint64_t, VECTOR3<int64_t>>>{
                         {10, {100, 130, 20}}, {CubeObjects::kUnknownTemplate, {0, 0, 0}}, {13, {-10, 0, 4}}}));
    ASSERT_EQ(content->landscapeMaps.size(), 2u);
    const ChunkPreparation_t& five = content->landscapeMaps.at(Key{0, 0, 5});
    EXPECT_EQ(five.heights[100 * 128 + 20], 140);
    EXPECT_EQ(five.heights[99 * 128 + 20], ChunkPreparation_t::kNoOverride);
    const ChunkPreparation_t& eight = content->landscapeMaps.at(Key{0, 0, 8});
    EXPECT_EQ(eight.heights[9 * 128 + 4], 50) << "the part of the provider east of the seam";
    EXPECT_EQ(eight.heights[10 * 128 + 4], ChunkPreparation_t::kNoOverride);

    objects.prepared.clear();
    BuildColumns();
    ASSERT_EQ(objects.prepared.size(), 1u) << "only the landscape without a map is asked again";
    EXPECT_EQ(objects.prepared[0].id, CubeObjects::kUnknownTemplate);
    EXPECT_EQ(&content->landscapeMaps.at(Key{0, 0, 5}), &five) << "the map made first is kept";

    content->variantObjects[0][1] = {{PlacedObject(20, {110, 150, 30}, {2, 2, 2}, kStandsOn | OwnLandscape(5)), -1, {}},
                                     {PlacedObject(21, {5, 150, 5}, {2, 2, 2}, kStandsOn | OwnLandscape(9)), -1, {}},
                                     {PlacedObject(22, {5, 150, 9}, {2, 2, 2}, OwnLandscape(5)), -1, {}}};
    ASSERT_TRUE(Generate(1));
    ASSERT_EQ(objects.calls.size(), 3u);
    EXPECT_EQ(objects.calls[0].landscape, &five);
    EXPECT_EQ(objects.calls[1].landscape, nullptr) << "a landscape without a map: the plain ground";
    EXPECT_EQ(objects.calls[2].landscape, nullptr) << "an object that does not stand on a landscape";
    EXPECT_EQ(At(110, 140 - 128, 30), kRock) << "built on the landscape's height, in the air over the sea";
}

// Tunnels carve air out of the ground, or water up to the sea level when flooded; deferred ones
// are carved after the objects, the others before.
TEST_F(PlanetSections, TunnelsAroundTheObjects) {
    BuildColumns();
    TerrainObjectGenerateInfo record;
    record.objectId = 5;
    record.position = {10, 40, 10};
    content->variantObjects[0][0].push_back({record, -1, {}});
    // Radii wide enough that the cave noise, whatever another test left in it, cannot spare the
    // cells looked at.
    content->tunnelGroups[0][2] = {Tunnel(0, 10, 40, 10, 6), Tunnel(0, 20, 60, 20, 6, 1u << 30),
                                   Tunnel(0, 10, 40, 60, 2, 1u << 31)};
    record.position = {10, 40, 60};
    content->variantObjects[0][0].push_back({record, -1, {}});
    ASSERT_TRUE(Generate(0));
    EXPECT_EQ(At(10, 40, 10), kRock) << "the object, built after the tunnel";
    EXPECT_EQ(At(12, 40, 10), 0u) << "the tunnel beside it";
    EXPECT_EQ(At(20, 60, 20), kWaterFull) << "a flooded tunnel under the sea level";
    EXPECT_EQ(At(10, 40, 60), 0u) << "the deferred tunnel, carved after the object";
    EXPECT_EQ(At(11, 41, 61), kRock) << "the object outside the deferred tunnel";
}

// The same chunk, column data and copy give the same cells, ores, plants and objects on a
// landscape included, also when the chunk is completed again in between.
TEST_F(PlanetSections, GeneratedTwiceIsTheSame) {
    planet.biomes[0].Ores = {{.OreId = 4, .Probability = 1.0}};
    content->variantObjects[0][0] = {
        {PlacedObject(30, {60, 20, 60}, {2, 2, 2}, kStandsOn | OwnLandscape(1)), -1, {}},
        {PlacedObject(31, {50, 10, 50}, {30, 90, 30}, kProvides | kNeeded | OwnLandscape(1)), -1, {}}};
    BuildColumns();
    content->tunnelGroups[0][2] = {Tunnel(0, 64, 60, 64, 5)};
    ASSERT_TRUE(Generate(0));
    EXPECT_EQ(At(60, 100, 60), kRock) << "the object on its landscape";
    const std::vector<uint32_t> first = buffer.cells;
    std::fill(buffer.cells.begin(), buffer.cells.end(), 0xFFu);
    BuildColumns();
    ASSERT_TRUE(Generate(0));
    EXPECT_EQ(buffer.cells, first);
}
