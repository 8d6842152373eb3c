#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "items/Item.h"
#include "terrain/TerrainRecords.h"
#include "terrain/objects/CombinedDefinition.h"
#include "terrain/objects/TerrainObjectPoIs.h"
#include "terrain/objects/TerrainObjectStructure.h"
#include "terrain/objects/TerrainObjectTree.h"
#include "terrain/planet/BigPlanetChunk.h"
#include "tests/terrain/objects/CombinedFixture.h"

namespace {

/// The kinds of the sample items the file names (data/items.xml).
struct SampleItems final : TerrainObjectDefinitionHost {
    SharedPointer<const Item> GetItem(uint64_t id) override {
        if (id == 300) return SharedPointer<const Item>(static_cast<const Item*>(new ItemModel));
        if (id < 1 || id > 7 || id == 3) return {};
        auto* block = new ItemBlockSolid;
        block->blockId = uint16_t(id);
        block->blockKind = id == 5 || id == 6 ? ItemBlock::kKindTransparent
                           : id == 7          ? ItemBlock::kKindCover
                                              : ItemBlock::kKindSolid;
        return SharedPointer<const Item>(static_cast<const Item*>(block));
    }
    /// The sample station guard (species 1, friendly), which the waystone's spawns name.
    std::optional<int32_t> FindSpawnableSpecies(uint64_t id) override {
        return id == 1 ? std::optional<int32_t>(0) : std::nullopt;
    }
    bool IsLoadableModelItem(uint64_t) override { return false; }
    std::shared_ptr<const LootList_t> ParseLootList(const pugi::xml_node&) override { return nullptr; }
};

// The sample file over (the kinds of) the sample items: every kind is defined and nothing is reported.
TEST(SampleTerrainObjects, EveryKindLoadsFromTheSampleData) {
    (void)TestLogFolder();
    const std::string root = std::string(TESSAROTH_SOURCE_DIR) + "/";
    SampleItems items;
    ScopedHost<TerrainObjectDefinitionHost> host(items);
    LogWatch startup(LOGFILE_STARTUP), init(LOGFILE_INITIALIZATION);
    TerrainObjectGenerator generator;
    generator.LoadFromFile(root + "data/terrainobjects.xml", root + "data/terrainobjects/", {2, root});
    EXPECT_EQ(startup.Lines() + init.Lines(), "");
    std::set<std::string> kinds;
    for (const auto& [id, object] : generator.Objects()) {
        const TerrainObject& o = *object;
        kinds.insert(typeid(o).name());
    }
    EXPECT_EQ(kinds.size(), 15u);
    ASSERT_NE(dynamic_cast<const TerrainObjectStructure*>(generator.Find(130)), nullptr);
    const auto& waystone = dynamic_cast<const TerrainObjectStructure&>(*generator.Find(130));
    EXPECT_TRUE(waystone.fileOpened);
    // The compressed sample: an element of every kind, blocks on both sides of a bucket edge, a
    // model with extra data, foundations.
    std::set<uint8_t> elementKinds;
    for (const auto& [kind, names] : waystone.elements.at("")) elementKinds.insert(kind);
    EXPECT_EQ(elementKinds, (std::set<uint8_t>{0, 1, 2, 5, 6, 7}));
    EXPECT_EQ(waystone.size, (VECTOR3<int64_t>{18, 6, 9}));
    EXPECT_EQ(waystone.blocks.at("").count({0, 0}) + waystone.blocks.at("").count({16, 0}), 2u);
    EXPECT_TRUE(waystone.hasFoundations);
    ASSERT_EQ(waystone.models.at("").size(), 1u);
    EXPECT_FALSE(waystone.models.at("").begin()->second.data.empty());
    EXPECT_EQ(waystone.columnProfiles.size(), size_t(4 * 20 * 11));
    // The spawn points a quest hub at a waystone collects: the sample hub types, at their markers
    // of the file, turned with the placement; none of them is an ordinary NPC spawn.
    TerrainObjectGenerateInfo placed;
    placed.objectId = 130;
    placed.position = {100, 40, 200};
    std::map<std::string, std::vector<VECTOR3<int64_t>>> hubPoints;
    std::map<std::string, std::set<uint64_t>> hubSpecies;
    for (const TerrainObject::SpawnDefinition_t& d : waystone.GetAllSpawnDefinitions(placed)) {
        hubPoints[d.spawnName].push_back(d.position);
        hubSpecies[d.spawnName].insert(d.itemId);
    }
    ASSERT_EQ(hubPoints["Camp"].size(), 3u);
    EXPECT_EQ(hubSpecies["Camp"], (std::set<uint64_t>{0})) << "a camp takes the species its quest names";
    EXPECT_EQ(hubPoints["Quest giver"].size(), 1u);
    EXPECT_EQ(hubSpecies["Quest giver"], (std::set<uint64_t>{1})) << "a quest giver that names none has its own";
    ASSERT_EQ(hubPoints["Lair"].size(), 1u);
    const VECTOR3<int64_t> lair = hubPoints["Lair"].front();
    EXPECT_EQ(lair.y, 41) << "one above the waystone's base";
    EXPECT_TRUE(lair.x >= 100 && lair.x < 118 && lair.z >= 200 && lair.z < 218) << "inside the waystone";
    for (const TerrainObject::SpawnDefinition_t& d : waystone.FindSpawnDefinitions(placed, "", "", false))
        EXPECT_NE(d.itemId, 0u) << d.spawnName << " is no ordinary spawn";
    // The square's guard is of the weak rank, both strength bits, beside its own attitude
    // (friendly, 0).
    ASSERT_EQ(waystone.settings.npcSpawns.at("").at("Guard").size(), 1u);
    EXPECT_EQ(waystone.settings.npcSpawns.at("").at("Guard")[0].spawnFlags, NpcSpawn_t::kWeak);
    const auto& milestone = dynamic_cast<const TerrainObjectStructure&>(*generator.Find(131));
    EXPECT_EQ(milestone.size, (VECTOR3<int64_t>{3, 4, 3})) << "the uncompressed sample";
    EXPECT_EQ(milestone.columnTops.at("").at({1, 1}), 3);
    const auto* road = dynamic_cast<const TerrainObjectRoad*>(generator.Find(120));
    ASSERT_NE(road, nullptr);
    EXPECT_EQ(road->materialsByBiome.size(), 1u) << "the landscape's biome further on in the file";
}

// The sample combined object joins a lookout tower to its base tower through the walkway, and the sample
// dungeon puts its hall behind the corridor; one seed always gives the same records.
TEST(SampleTerrainObjects, CombinedObjectAndDungeonLayOut) {
    (void)TestLogFolder();
    const std::string root = std::string(TESSAROTH_SOURCE_DIR) + "/";
    SampleItems items;
    ScopedHost<TerrainObjectDefinitionHost> host(items);
    TerrainObjectGenerator generator;
    generator.LoadFromFile(root + "data/terrainobjects.xml", root + "data/terrainobjects/", {2, root});
    SharedPointer<Terrain> terrain = MakeFlatTerrain(false);
    FlatGround ground(0, 2048, 40);
    FakeBiomes biomes;

    std::vector<TerrainObjectGenerateInfo> first, second;
    for (auto* out : {&first, &second}) {
        PlacementGrid_t grid(*terrain, {});
        TerrainObject::TryGenerateArgs_t args;
        args.terrain = terrain.get();
        args.types = &generator;
        args.heights = &ground;
        args.biomes = &biomes;
        args.position = {500, 40, 500};
        args.seed = 17;
        args.grid = &grid;
        args.checkPlacement = true;
        ASSERT_TRUE(generator.Find(140)->TryGenerate(args, *out));
    }
    EXPECT_EQ(PlacedIds(first), (std::vector<uint64_t>{132, 124, 132}));
    EXPECT_EQ(first, second);

    const auto& dungeon = dynamic_cast<const TerrainObjectDungeon&>(*generator.Find(144));
    first.clear();
    second.clear();
    for (auto* out : {&first, &second}) {
        PlacementGrid_t grid(*terrain, {});
        PoILayoutArgs_t args;
        args.terrain = terrain.get();
        args.objects = &generator;
        args.heights = &ground;
        args.biomes = &biomes;
        args.anchor = {700, 40, 700};
        args.seed = 23;
        args.grid = &grid;
        args.placed = out;
        ASSERT_TRUE(dungeon.GenerateLayoutInJob(args));
    }
    EXPECT_EQ(PlacedIds(first), (std::vector<uint64_t>{150, 151, 152}));
    EXPECT_EQ(first, second);
    for (const TerrainObjectGenerateInfo& p : first) EXPECT_EQ(p.flags, 1u);

    // The sample island stands over the ground; the sample dungeon it may carry lays out beside a
    // road from one of its rim towers when its entry fits there.
    for (uint64_t seed = 1; seed <= 3; ++seed) {
        PlacementGrid_t grid(*terrain, {});
        std::vector<TerrainObjectGenerateInfo> placed;
        std::vector<NestedPoI_t> nested;
        int32_t islands = 0;
        PoILayoutArgs_t args;
        args.terrain = terrain.get();
        args.objects = &generator;
        args.heights = &ground;
        args.biomes = &biomes;
        args.anchor = {700, 40, 700};
        args.seed = seed;
        args.islandCounter = &islands;
        args.grid = &grid;
        args.placed = &placed;
        args.nested = &nested;
        ASSERT_TRUE(dynamic_cast<const TerrainObjectPoI&>(*generator.Find(143)).GenerateLayoutInJob(args));
        ASSERT_EQ(PlacedIds(placed), (std::vector<uint64_t>{143}));
        EXPECT_EQ(placed[0].position.y, 140) << "100 cells above the ground";
        EXPECT_EQ(islands, 1);
        for (const NestedPoI_t& poi : nested) EXPECT_EQ(poi.templateId, 144u);
    }

    std::vector<std::vector<PathPoint_t>> roads(1);
    for (int64_t x : {900, 960, 1020}) {
        PathPoint_t point;
        point.position = {x, 40, 900};
        point.roadId = 120;
        roads[0].push_back(point);
    }
    PlacementGrid_t grid(*terrain, {});
    std::vector<TerrainObjectGenerateInfo> houses;
    PoILayoutArgs_t args;
    args.terrain = terrain.get();
    args.objects = &generator;
    args.heights = &ground;
    args.biomes = &biomes;
    args.paths = roads;
    args.anchor = {900, 40, 900};
    args.seed = 5;
    args.grid = &grid;
    args.placed = &houses;
    ASSERT_TRUE(dynamic_cast<const TerrainObjectPoI&>(*generator.Find(141)).GenerateLayoutInJob(args));
    ASSERT_FALSE(houses.empty());
    EXPECT_EQ(houses[0].objectId, 130u);
    EXPECT_LE(std::abs(houses[0].position.z - 900), 20) << "beside the road";

    // Some of the villages have a hamlet of their own beside them: a nested village round its
    // watchtower.
    int hamlets = 0;
    for (uint64_t seed = 1; seed <= 12; ++seed) {
        PlacementGrid_t seedGrid(*terrain, {});
        std::vector<TerrainObjectGenerateInfo> placed;
        std::vector<NestedPoI_t> nested;
        args.seed = seed;
        args.grid = &seedGrid;
        args.placed = &placed;
        args.nested = &nested;
        ASSERT_TRUE(dynamic_cast<const TerrainObjectPoI&>(*generator.Find(141)).GenerateLayoutInJob(args)) << seed;
        for (const NestedPoI_t& poi : nested) {
            EXPECT_EQ(poi.templateId, 145u) << seed;
            EXPECT_EQ(PlacedIds(poi.parts), (std::vector<uint64_t>{132})) << seed;
            ++hamlets;
        }
    }
    EXPECT_GT(hamlets, 0);
}

} // namespace
