#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "terrain/ItemModelFiles.h"
#include "terrain/TerrainEffect.h"
#include "terrain/TerrainGeneration.h"
#include "terrain/TerrainModel.h"
#include "terrain/VoxelModel.h"
#include "terrain/NpcSpawnRecord.h"
#include "terrain/NpcSpawning.h"
#include "terrain/objects/TerrainEffectTypeHost.h"
#include "terrain/objects/TerrainObjectGenerator.h"
#include "terrain/objects/TerrainObjectStructure.h"
#include "terrain/planet/BiomeTable.h"
#include "terrain/planet/TerrainObjectGenerateInfo.h"
#include "tests/support/FlatChunkHeights.h"
#include "tests/world/npcs/definitions/DefinitionTestSupport.h"
#include "world/npcs/definitions/ObjectDefinitionLookups.h"
#include "world/npcs/definitions/SpeciesCreatures.h"

namespace {

// The sample loot tables, biomes, planet types, species and AIs, over the items loaded already;
// the biomes and planet types stay the caller's, for as long as the species read them.
struct SampleCreatures_t {
    BiomeTable biomes;
    PlanetTypeTables planets;
    std::vector<std::function<void()>> deferred;
};
void LoadSampleCreatures(const std::string& data, SampleCreatures_t& loaded) {
    auto& [biomes, planets, deferred] = loaded;
    ASSERT_TRUE(LootTable::Initialize(data));
    ASSERT_TRUE(LoadBiomeFile(data + "biomes.xml", biomes, &ItemManager::GetItem));
    AddSamplePlanetTypes(planets);
    ASSERT_TRUE(Species::Initialize(deferred, data, biomes, planets));
    ASSERT_TRUE(AI_Base::Initialize(data));
}

// The sample files under data/ load with every reference resolved: no WARNING or ERROR line.
TEST(SampleDefinitions, LoadWithoutWarnings) {
    DefinitionData_f clean;
    const std::string data = std::string(TESSAROTH_SOURCE_DIR) + "/data/";
    ASSERT_TRUE(Buff::Initialize(data));
    ASSERT_TRUE(AbilityLoader::Initialize(data));
    ItemManager::Reset();
    ItemManager::Initialize1(data);
    EXPECT_EQ(WarnOfUnloadableItemModels(), std::vector<std::string>{}) << "every model file a sample item names loads";
    // The lines of the definition loaders, after those the item loader writes.
    LogWatch initialization(LOGFILE_INITIALIZATION);
    LogWatch startup(LOGFILE_STARTUP);
    SampleCreatures_t loaded;
    ASSERT_NO_FATAL_FAILURE(LoadSampleCreatures(data, loaded));
    const auto& [biomes, planets, deferred] = loaded;
    ASSERT_TRUE(LoadFactions(data));
    EXPECT_TRUE(deferred.empty()) << "every sample habitat is a biome of the sample biome file";
    EXPECT_EQ(initialization.Lines(), "");
    EXPECT_EQ(startup.Lines(), "");

    const auto& settlers = Species::GetPlayableByFaction().at(1);
    ASSERT_EQ(settlers.size(), 1u);
    const auto& settler = static_cast<const PlayableSpecies&>(*settlers[0]);
    EXPECT_EQ(settler.abilities.size(), 6u);
    EXPECT_EQ(settler.planetTypes.size(), 2u);
    EXPECT_FALSE(settler.spaceships.empty());
    EXPECT_FALSE(settler.vehicles.empty());
    for (uint64_t id : {1, 10, 11, 20}) {
        SharedPointer<const Species> species = Species::GetSpecies(id);
        ASSERT_TRUE(species && species->IsNpcSpecies()) << id;
        EXPECT_NE(AI_Base::GetAI(species->aiID), AI_Base::GetAI(0)) << "species " << id << " names a sample AI";
    }
    EXPECT_FALSE(static_cast<const NpcSpecies&>(*Species::GetSpecies(11)).loot.empty());
    EXPECT_FALSE(biomes.biomes.at("Grassland").versions.at(0).SurfaceHerdSpecies.empty());
    EXPECT_FALSE(biomes.biomes.at("Mountains").versions.at(0).UndergroundHerdSpecies.empty());
    const AI_Base& merchant = *AI_Base::GetAI(1);
    EXPECT_EQ(merchant.soldItems.size(), 3u);
    for (const SoldItem_t& sold : merchant.soldItems)
        EXPECT_TRUE(sold.stack.item) << sold.stack.id;
    EXPECT_TRUE(dynamic_cast<AI_Movement_StandStill*>(merchant.movement.get()));
    EXPECT_EQ(AI_Base::GetRoles().at("Skirmisher").second, 2u);
    EXPECT_EQ(AI_Base::GetAI(2)->npcAbilities.size(), 2u);
    EXPECT_EQ(AI_Base::GetAI(11)->npcAbilities.size(), 2u);
    EXPECT_TRUE(GetFaction(1) && GetFaction(2));
    // What a big chunk's creature spawns read of a species: its spawn modes and model size.
    const SpeciesCreatures creatures;
    const std::optional<BigChunkCreatureHost::Creature_t> hopper = creatures.FindCreature(10);
    ASSERT_TRUE(hopper) << "the sample hopper and its model";
    EXPECT_EQ(hopper->spawnFlags, 0x10u);
    EXPECT_EQ(hopper->aiId, 10u) << "the hopper's AI reaches the creatures spawned in the wild";
    EXPECT_EQ(hopper->attitude, 1u) << "neutral, so players can fight it";
    EXPECT_GT(hopper->quarterSize.x, 0);
    EXPECT_GT(hopper->quarterSize.y, 0);
    EXPECT_FALSE(creatures.FindCreature(999)) << "no such species";
    ItemManager::FinishInitialization();
}

/// No terrain effect type: a structure's effects are left out.
struct NoEffectTypes final : TerrainEffectTypeHost {
    bool HasType(uint64_t) override { return false; }
    SharedPointer<TerrainEffect> MakeTerrainEffect(uint64_t, const Placement_t&) override { return {}; }
};

/// The spawn summary of one section of ground up to `ground` with `structure` generated into it
/// at `placed` (its blocks and foundations as the generator writes them, and the cells its
/// models take), as the chunk's finish makes it for the spawn search.
std::vector<uint8_t> SummaryWithStructure(const TerrainObjectStructure& structure, const TerrainObjectGenerateInfo& placed,
                                          int64_t ground) {
    constexpr uint32_t kGround = 0x20000001;
    TerrainRecords::FullChunk_t chunk;
    chunk.cells.assign(TerrainRecords::FullChunk_t::kCellCount, 0);
    chunk.rolledContent = std::make_unique<TerrainRecords::RolledContent_t>();
    for (uint8_t x = 0; x < 128; ++x)
        for (uint8_t z = 0; z < 128; ++z)
            for (uint8_t y = 0; y <= ground; ++y)
                chunk.cells[TerrainRecords::FullChunk_t::IndexOf({x, y, z})] = kGround;
    structure.Generate(chunk, FlatChunkHeights(ground), placed.position, placed.size, placed.instanceWord, 0, nullptr,
                       "");
    // Without a terrain the generator places no model: the cells the structure's models take
    // are marked as a placed model's are.
    std::vector<uint8_t> marks(TerrainRecords::FullChunk_t::kCellCount, 0);
    const VECTOR3<int64_t> base{placed.position.x, placed.position.y + StructureFoundationDepth(placed.instanceWord),
                                placed.position.z};
    if (const auto models = structure.models.find(""); models != structure.models.end())
        for (const auto& [at, model] : models->second) {
            EXPECT_TRUE(model.model) << "the model of item " << model.itemId << " loads";
            if (!model.model)
                continue;
            const TerrainObject::Box_t box =
                structure.PlacedBox(base, StructureRotation(placed.instanceWord), {at.x, at.y, at.z},
                                    TerrainRecords::GetModelCellBox(model.model->Extents, (model.flags & 1) != 0));
            for (int64_t x = box.corner.x; x < box.corner.x + box.size.x; ++x)
                for (int64_t y = box.corner.y; y < box.corner.y + box.size.y; ++y)
                    for (int64_t z = box.corner.z; z < box.corner.z + box.size.z; ++z)
                        marks[TerrainRecords::FullChunk_t::IndexOf({uint8_t(x), uint8_t(y), uint8_t(z)})] = 1;
        }
    std::vector<uint8_t> summary(NpcSpawning::kSummaryBytes, 0);
    NpcSpawning::FillSection(summary, chunk, 0, marks);
    return summary;
}

// A quest NPC at a hub's spawn point is searched for inside the point's box with the room its
// species' model takes, and the search keeps that footprint as it is while the point turns with
// the structure. Each quest point of the sample waystone must hold every sample species its
// quests stand there, in each of the waystone's turns, on level ground and where the ground
// under the point stands a cell higher, or those quests never show their NPC (the confront
// quest's boss at a camp among them).
TEST(SampleDefinitions, TheWaystonesQuestPointsHoldTheNpcsThatStandThere) {
    DefinitionData_f clean;
    const std::string root = std::string(TESSAROTH_SOURCE_DIR) + "/";
    const std::string data = root + "data/";
    ASSERT_TRUE(Buff::Initialize(data));
    ASSERT_TRUE(AbilityLoader::Initialize(data));
    ItemManager::Reset();
    ItemManager::Initialize1(data);
    SampleCreatures_t loaded;
    ASSERT_NO_FATAL_FAILURE(LoadSampleCreatures(data, loaded));
    ObjectDefinitionLookups lookups;
    ScopedHost<TerrainObjectDefinitionHost> installed(lookups);
    NoEffectTypes effectTypes;
    ScopedHost<TerrainEffectTypeHost> effects(effectTypes);
    TerrainObjectGenerator generator;
    generator.LoadFromFile(data + "terrainobjects.xml", data + "terrainobjects/", {2, root});
    const auto* waystone = dynamic_cast<const TerrainObjectStructure*>(generator.Find(130));
    ASSERT_NE(waystone, nullptr);

    struct Point_t {
        const char* type;
        std::vector<uint64_t> species;
        size_t count;
    };
    // Camps: the ridge stalkers of quests 105 and 106, the meadow hoppers of 116 and 117. The
    // quest giver point: the guard species it names itself (the talk quest's NPC). The lair:
    // the stalker of the scenario 115.
    const std::vector<Point_t> points{{"Camp", {10, 11}, 3}, {"Quest giver", {1}, 1}, {"Lair", {11}, 1}};
    const SpeciesCreatures creatures;
    for (uint32_t rotation = 0; rotation < 4; ++rotation)
        for (int64_t raised = 0; raised <= 1; ++raised) {
            SCOPED_TRACE("rotation " + std::to_string(rotation) + ", ground raised by " + std::to_string(raised));
            TerrainObjectGenerateInfo placed;
            placed.objectId = 130;
            placed.position = {40, 40, 40};
            placed.instanceWord = rotation;
            const std::vector<uint8_t> summary = SummaryWithStructure(*waystone, placed, placed.position.y + raised);
            const std::vector<TerrainObject::SpawnDefinition_t> definitions = waystone->GetAllSpawnDefinitions(placed);
            for (const Point_t& point : points) {
                size_t found = 0;
                for (const TerrainObject::SpawnDefinition_t& d : definitions) {
                    if (d.spawnName != point.type)
                        continue;
                    ++found;
                    for (const uint64_t species : point.species) {
                        const std::optional<BigChunkCreatureHost::Creature_t> creature = creatures.FindCreature(species);
                        ASSERT_TRUE(creature) << "species " << species;
                        // The group the chunk's quest content makes of a quest record at the point.
                        TerrainRecords::NpcSpawnGroup_t group;
                        group.x0 = uint16_t(d.position.x), group.y0 = uint16_t(d.position.y), group.z0 = uint16_t(d.position.z);
                        group.sizeX = uint16_t(d.size.x), group.sizeY = uint16_t(d.size.y), group.sizeZ = uint16_t(d.size.z);
                        group.type = TerrainRecords::NpcSpawnGroup_t::kOnGround;
                        group.elements.emplace_back().footprint = creature->quarterSize;
                        std::mt19937_64 engine(1);
                        std::vector<TerrainRecords::SpawnCandidate_t> spots;
                        NpcSpawning::FindCandidates(summary, group, nullptr, engine, spots);
                        EXPECT_FALSE(spots.empty())
                            << "species " << species << " of " << creature->quarterSize.x << " x " << creature->quarterSize.y
                            << " x " << creature->quarterSize.z << " cells at a " << point.type << " point of " << d.size.x
                            << " x " << d.size.y << " x " << d.size.z << " at " << d.position.x << ", " << d.position.y
                            << ", " << d.position.z;
                    }
                }
                EXPECT_EQ(found, point.count) << point.type;
            }
        }
    ItemManager::FinishInitialization();
}

} // namespace
