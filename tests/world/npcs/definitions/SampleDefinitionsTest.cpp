#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "terrain/ItemModelFiles.h"
#include "terrain/NpcSpawnRecord.h"
#include "terrain/NpcSpawning.h"
#include "terrain/objects/TerrainObjectGenerator.h"
#include "terrain/objects/TerrainObjectStructure.h"
#include "terrain/planet/BiomeTable.h"
#include "terrain/planet/TerrainObjectGenerateInfo.h"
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

// A quest NPC at a hub's spawn point is searched for inside the point's box, with the room its
// species' model takes: the sample waystone's quest giver point must hold the sample species
// that stands there, or the quests placed at it (the talk quest's NPC among them) never show
// their NPC.
TEST(SampleDefinitions, TheWaystonesQuestGiverPointHoldsTheNpcThatStandsThere) {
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
    TerrainObjectGenerator generator;
    generator.LoadFromFile(data + "terrainobjects.xml", data + "terrainobjects/", {2, root});
    const auto* waystone = dynamic_cast<const TerrainObjectStructure*>(generator.Find(130));
    ASSERT_NE(waystone, nullptr);

    // The waystone on flat ground in one chunk: its floor is the ground's top layer.
    TerrainObjectGenerateInfo placed;
    placed.objectId = 130;
    placed.position = {40, 40, 40};
    std::vector<uint8_t> summary(NpcSpawning::kSummaryBytes, 0);
    for (size_t column = 0; column < 128 * 128; ++column)
        for (size_t y = 0; y <= size_t(placed.position.y); ++y) {
            const size_t i = column * 4096 + y;
            summary[i >> 2] |= uint8_t(NpcSpawning::Ground << ((i & 3) * 2));
        }
    const SpeciesCreatures creatures;
    size_t points = 0;
    for (const TerrainObject::SpawnDefinition_t& d : waystone->GetAllSpawnDefinitions(placed)) {
        if (d.spawnName != "Quest giver")
            continue;
        ++points;
        const std::optional<BigChunkCreatureHost::Creature_t> creature = creatures.FindCreature(d.itemId);
        ASSERT_TRUE(creature) << "species " << d.itemId;
        // The group the chunk's quest content makes of a quest record at the point.
        TerrainRecords::NpcSpawnGroup_t group;
        group.x0 = uint16_t(d.position.x), group.y0 = uint16_t(d.position.y), group.z0 = uint16_t(d.position.z);
        group.sizeX = uint16_t(d.size.x), group.sizeY = uint16_t(d.size.y), group.sizeZ = uint16_t(d.size.z);
        group.type = TerrainRecords::NpcSpawnGroup_t::kOnGround;
        group.elements.emplace_back().footprint = creature->quarterSize;
        std::mt19937_64 engine(1);
        std::vector<TerrainRecords::SpawnCandidate_t> spots;
        NpcSpawning::FindCandidates(summary, group, nullptr, engine, spots);
        EXPECT_FALSE(spots.empty()) << "species " << d.itemId << " of " << creature->quarterSize.x << " x "
                                    << creature->quarterSize.y << " x " << creature->quarterSize.z
                                    << " cells at the point of " << d.size.x << " x " << d.size.y << " x " << d.size.z;
    }
    EXPECT_EQ(points, 1u);
    ItemManager::FinishInitialization();
}

} // namespace
