#include <gtest/gtest.h>

#include "terrain/TerrainGeneration.h"
#include "terrain/objects/TerrainObjectPoIs.h"
#include "terrain/planet/BigPlanetChunk.h"
#include "terrain/planet/BiomeIdentifiers.h"
#include "tests/terrain/objects/CombinedFixture.h"

namespace {

using V = VECTOR3<int64_t>;
using Objects = std::vector<TerrainObjectGenerateInfo>;

/// A 4 x 4 x 4 box that stands only on ground (a column of the height map that is not empty),
/// with a gate on its +x face.
class RimPart final : public TerrainObject {
public:
    explicit RimPart(uint64_t id) : TerrainObject(id) {}
    bool TryGenerate(const TryGenerateArgs_t& args, std::vector<TerrainObjectGenerateInfo>& result) const override {
        const V& p = args.position;
        for (int64_t x = p.x; x < p.x + 4; ++x)
            for (int64_t z = p.z; z < p.z + 4; ++z)
                if (!args.heights->ContainsCell(x, z) || args.heights->IsEmptyAt(x, z))
                    return false;
        TerrainObjectGenerateInfo record;
        record.objectId = ID;
        record.position = p;
        record.size = {4, 4, 4};
        record.instanceWord = args.mode;
        result.push_back(record);
        return true;
    }
    void Generate(TerrainRecords::FullChunk_t&, const ChunkHeightMap&, const V&, const V&, uint64_t, uint32_t,
                  const CoverMaterialBlock_t*, const std::string&) const override {}
    GenerationInfo_t GetGenerationInfo() const override { return {4, false}; }
    uint32_t GetTypeID() const override { return 0; }
    std::vector<ConnectionPoint_t> GetConnections(Terrain*, const TerrainObjectGenerateInfo& placed, const HeightMap*,
                                                  const BiomeMap*) const override {
        const V at{placed.position.x + 4, placed.position.y, placed.position.z + 1};
        return {{"gate", {1, 2, 2}, at, at.y, DirPosX}};
    }
};

/// Islands of side 120 over flat ground at height 10 with rooms 1-3 of a dungeon (200) and a
/// rim part (60) that leads the dungeon's access road (road 120) through its gate.
class FloatingIsland : public CombinedFixture {
protected:
    FloatingIsland() {
        Part(1, {4, 4, 4}, {{"e", DirPosX}});
        Part(2, {4, 4, 4}, {{"e", DirPosX}}, {"w"});
        Part(3, {4, 4, 4}, {}, {"w"});
        generator.AddStructureTask(60, [] { return SharedPointer<const TerrainObject>(new RimPart(60)); });
        LoadTypes(R"(<o ID="120" Type="road"><properties Width="2" DefaultMaterial="1"/></o>
            <o ID="200" Type="dungeon" Name="Test">
            <object ID="1" Position="Entrance"><connection Name="e" Category="start"/></object>
            <object ID="2"><connection Name="w" Category="hall"/><connection Name="e" Category="onward"/></object>
            <object ID="3"><connection Name="w" Category="hall"/></object>
            <objectConnection><from Category="start"/><to Category="hall"/></objectConnection>
            <objectConnection><from Category="onward"/><to Category="hall"/></objectConnection>
            <stage Name="Start"><limit Type="Path" Min="1" Max="1"><object ID="2"/></limit></stage></o>
            <o ID="400" Type="floatingIsland"><biome><defaultMaterial ID="1"/></biome><diameter Min="60" Max="60"/>
              <poi ID="200"/><object ID="60"><connection Name="gate" Category="top"/><pathConnection From="gate" ID="120"/></object></o>
            <o ID="401" Type="floatingIsland"><biome><defaultMaterial ID="1"/></biome><diameter Min="30" Max="60"/>
              <poi ID="401"/><poi ID="200"/><object ID="60"><connection Name="gate" Category="top"/></object></o>)");
    }
    const TerrainObjectFloatingIsland& Island(uint64_t id = 400) { return *Get<TerrainObjectFloatingIsland>(id); }
    PoILayoutArgs_t LayoutArgs(uint64_t seed, const HeightMap& heights) {
        PoILayoutArgs_t args;
        args.terrain = terrain.get();
        args.objects = &generator;
        args.heights = &heights;
        args.biomes = &biomes;
        args.anchor = {100, 10, 100};
        args.seed = seed;
        args.islandCounter = &counter;
        args.grid = &grid;
        args.placed = &placed;
        args.nested = &nested;
        args.excluded = &excluded;
        return args;
    }

    int32_t counter = 5;
    Objects placed;
    std::vector<NestedPoI_t> nested;
    std::set<uint64_t> excluded;
};

// The island stands 100 cells above the highest ground of its square with the size and mark
// of its record; its top is the same in its landscape maps and in a chunk's preparation.
TEST_F(FloatingIsland, RecordTopAndLandscapeMaps) {
    EXPECT_EQ(Island().GetSide(1), 120u) << "Min = Max = 60 gives a side of 120 cells for every seed";
    EXPECT_EQ(Island().GetSide(987654321), 120u);
    ground.lows[{95, 95}] = 30; // the highest ground of the square
    ASSERT_TRUE(Island().GenerateLayout(LayoutArgs(77, ground)));
    EXPECT_EQ(counter, 6) << "the island took number 5";
    ASSERT_FALSE(placed.empty());
    const TerrainObjectGenerateInfo island = placed[0];
    EXPECT_EQ(island.objectId, 400u);
    EXPECT_EQ(island.instanceWord, 77u);
    EXPECT_EQ(island.position, (V{40, 130, 40}));
    EXPECT_EQ(island.size, (V{120, 72, 120}));
    EXPECT_EQ(island.flags, (5u << 9) | 0xB0u);

    const auto [heights, biomeMap] = Island().GetLandscapeMaps(ground, island);
    ASSERT_TRUE(heights && biomeMap);
    EXPECT_TRUE(heights->IsEmptyAt(40, 40)) << "a corner of the square lies outside the round island";
    EXPECT_EQ(heights->GetHeight(39, 100), 10) << "the ground answers outside the square";
    EXPECT_FALSE(heights->IsEmptyAt(39, 100));
    EXPECT_EQ(heights->GetLayer(), 1);
    const PlanetTerrain* planet = nullptr;
    EXPECT_EQ(biomeMap->GetBiomeB(*planet, -5, 7000), Island().biome->GetBiome());
    EXPECT_EQ(biomeMap->GetBiomeA(*planet, 100, 100), Island().biome.get());

    // The chunk whose first cell is (64, 64) sees the same tops as the landscape map.
    ChunkPreparation_t map;
    const std::vector<const BiomeBase_t*> noBiomes;
    const ChunkHeightMap::Offset_t noOffset{};
    const ChunkHeightMap chunkGround(0, nullptr, nullptr, noOffset, noBiomes);
    Island().PrepareChunk(chunkGround, {40 - 64, 130, 40 - 64}, island.size, island.instanceWord, map);
    ASSERT_EQ(map.biomes, (std::vector<const BiomeBase_t*>{Island().biome->GetBiome()}));
    int inside = 0;
    for (int64_t x = 0; x < 128; ++x)
        for (int64_t z = 0; z < 128; ++z) {
            const uint16_t prepared = map.heights[size_t(x * 128 + z)];
            const bool empty = heights->IsEmptyAt(64 + x, 64 + z);
            if (64 + x >= 160 || 64 + z >= 160) {
                EXPECT_EQ(prepared, ChunkPreparation_t::kNoOverride) << x << "," << z;
                continue;
            }
            EXPECT_EQ(prepared == ChunkPreparation_t::kNoOverride, empty) << x << "," << z;
            if (!empty) {
                ++inside;
                EXPECT_EQ(prepared, heights->GetHeight(64 + x, 64 + z)) << x << "," << z;
                EXPECT_NEAR(double(prepared), 130 + 30 + 20, 25.0) << "the top lies a quarter side above the base";
            }
        }
    EXPECT_GT(inside, 1000);

    // A square that leaves the base map has no landscape.
    const FlatGround small(60, 100, 10);
    EXPECT_EQ(Island().GetLandscapeMaps(small, island).first, nullptr);
}

// A square over a column without ground is no place for an island: nothing appended, the
// counter untouched.
TEST_F(FloatingIsland, NotOverAHole) {
    FlatGround host(-500, 1000, 10, true);
    host.holes.insert({159, 159});
    EXPECT_FALSE(Island().GenerateLayout(LayoutArgs(77, host)));
    EXPECT_TRUE(placed.empty());
    EXPECT_EQ(counter, 5);
    host.holes = {{160, 160}}; // just outside the square
    EXPECT_TRUE(Island().GenerateLayout(LayoutArgs(77, host)));
}

// The rim parts stand on the island's rim; the dungeon on the island takes one of them as the
// start of its access road, and its rooms, roads and that rim part are marked as standing on the
// island.
TEST_F(FloatingIsland, RimPartsAndTheNestedDungeon) {
    bool sawDungeon = false;
    for (uint64_t seed : {3u, 4u, 5u, 6u}) {
        placed.clear();
        nested.clear();
        counter = 2;
        ASSERT_TRUE(Island().GenerateLayout(LayoutArgs(seed, ground)));
        ASSERT_EQ(placed.size(), 1u) << "the island's own record only";
        ASSERT_LE(nested.size(), 1u) << "at most one nested point of interest";
        if (nested.empty())
            continue;
        sawDungeon = true;
        EXPECT_EQ(nested[0].templateId, 200u);
        const auto [top, biomeMap] = Island().GetLandscapeMaps(ground, placed[0]);
        size_t rim = 0, roads = 0, rooms = 0;
        for (const TerrainObjectGenerateInfo& part : nested[0].parts) {
            EXPECT_EQ(part.flags & 0xF8, 0xA8u) << part.objectId;
            EXPECT_EQ(part.flags >> 9 & 0x7FFF, 2u) << "the island's number";
            if (part.objectId == 60) {
                ++rim;
                for (int64_t x = part.position.x; x < part.position.x + 4; ++x)
                    for (int64_t z = part.position.z; z < part.position.z + 4; ++z)
                        EXPECT_FALSE(top->IsEmptyAt(x, z)) << "rim parts stand on the island";
            }
            roads += part.objectId == 120;
            rooms += part.objectId <= 3;
        }
        EXPECT_EQ(rim, 1u) << "the chosen rim option";
        EXPECT_GT(roads, 0u);
        EXPECT_EQ(rooms, 3u);
    }
    EXPECT_TRUE(sawDungeon);

    // An island whose only candidates are itself or excluded stands without a nested one.
    excluded = {200};
    placed.clear();
    nested.clear();
    ASSERT_TRUE(Island(401).GenerateLayout(LayoutArgs(3, ground)));
    EXPECT_EQ(placed.size(), 1u);
    EXPECT_TRUE(nested.empty());
}

// Generating the island's chunk writes ground under its top and leaves the cells above free;
// the same chunk generated twice is the same.
TEST_F(FloatingIsland, ChunkBlocks) {
    ASSERT_TRUE(Island().GenerateLayout(LayoutArgs(77, ground)));
    const TerrainObjectGenerateInfo island = placed[0];
    const auto [heights, biomeMap] = Island().GetLandscapeMaps(ground, island);
    const auto generate = [&] {
        TerrainRecords::FullChunk_t chunk;
        chunk.origin = {32, 64, 32}; // first cell (64, 128, 64)
        const std::vector<const BiomeBase_t*> noBiomes;
        const ChunkHeightMap::Offset_t noOffset{};
        const ChunkHeightMap chunkGround(0, nullptr, nullptr, noOffset, noBiomes);
        Island().Generate(chunk, chunkGround, {40 - 64, island.position.y - 128, 40 - 64}, island.size, island.instanceWord, 0,
                          nullptr, "");
        return chunk.cells;
    };
    const std::vector<uint32_t> first = generate();
    EXPECT_EQ(generate(), first);
    int columns = 0;
    for (int64_t x = 0; x < 96; ++x)
        for (int64_t z = 0; z < 96; ++z) {
            if (heights->IsEmptyAt(64 + x, 64 + z))
                continue;
            const int64_t top = int64_t(heights->GetHeight(64 + x, 64 + z)) - 128;
            ASSERT_GE(top, 0);
            ASSERT_LT(top + 1, 128);
            EXPECT_NE(first[TerrainRecords::FullChunk_t::IndexOf({uint8_t(x), uint8_t(top), uint8_t(z)})], 0u)
                << x << "," << z;
            EXPECT_EQ(first[TerrainRecords::FullChunk_t::IndexOf({uint8_t(x), uint8_t(top + 1), uint8_t(z)})], 0u);
            ++columns;
        }
    EXPECT_GT(columns, 1000);
}

} // namespace
