#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "core/Host.h"
#include "core/JobManager.h"
#include "terrain/TerrainQuestSpawnInfo.h"
#include "terrain/planet/BigChunkBlockMaps.h"
#include "terrain/planet/BigChunkCreatureSpawns.h"
#include "terrain/planet/BigChunkFinalStep.h"
#include "terrain/planet/QuestSiteSurvey.h"
#include "terrain/planet/BigChunkSideFiles.h"
#include "terrain/planet/BiomeTable.h"
#include "terrain/planet/PlacementGrid.h"
#include "terrain/planet/PlanetQuestTables.h"
#include "terrain/planet/QuestGenerationSeam.h"
#include "terrain/planet/QuestHubs.h"
#include "quests/ScenarioInfo.h"
#include "tests/support/TestLogs.h"
#include "tests/terrain/planet/FinalStepPlanet.h"

namespace big_chunk_final_step_test {
namespace {

using namespace final_step_planet;

/// One objective's quest data of a quest NPC: quest, objective index, role flags, key and text.
using NpcQuestEntry_t = std::tuple<uint64_t, uint16_t, uint16_t, uint16_t, std::string>;

/// The quest data of every quest NPC in the spawn lists of `big`, by species.
std::map<uint64_t, std::vector<NpcQuestEntry_t>> QuestInfoOf(const BigPlanetChunk_t& big) {
    std::map<uint64_t, std::vector<NpcQuestEntry_t>> out;
    for (const auto& list : big.chunkSpawnLists)
        for (const auto& spawn : list)
            for (const auto& group : spawn.groups)
                for (const auto& element : group.elements)
                    for (const auto& [quest, objectives] : element.quests)
                        for (const auto& [index, info] : objectives)
                            out[element.speciesId].emplace_back(quest, index, info.value, info.key, info.text);
    return out;
}

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(BigChunkFinalStep, FirstRunRegistersTheChainKeepsItsRecordsAndPlacesItsNpc) {
    FinalStepFixture f;
    f.tables.Offer(kFirst).followUps = {kSecond};
    f.tables.Define(kSecond);
    f.Run();

    ASSERT_EQ(f.tables.chains, (std::vector<std::vector<uint64_t>>{{kFirst, kSecond}}));
    BigPlanetChunk_t& centre = f.Centre();
    ASSERT_EQ(centre.questRecords.size(), 2u);
    EXPECT_EQ(centre.questRecords[0].questId, 5000u);
    EXPECT_EQ(centre.questRecords[1].questId, 5001u);
    EXPECT_EQ(centre.questRecords[0].valueE[0], 900 + kFirst);
    EXPECT_EQ(centre.questHubs.size(), 2u);
    EXPECT_TRUE(f.HasRegionTagged(100 + kFirst) && f.HasRegionTagged(100 + kSecond));
    EXPECT_EQ(centre.stage.load(), uint32_t(kStageQuestsMade));
    EXPECT_EQ(f.tables.saves, 1);
    EXPECT_EQ(f.tables.uniqueGenerations, 0);

    // ".quests" holds what the big chunk keeps; ".objects" was rewritten for every big chunk.
    const BigChunkSideFiles::QuestsRead_t read = BigChunkSideFiles::ReadQuests(f.QuestsPath());
    ASSERT_TRUE(read.complete);
    EXPECT_EQ(read.records, centre.questRecords);
    EXPECT_EQ(read.hubs, centre.questHubs);
    EXPECT_FALSE(read.placements.empty());
    for (const Terrain::BigChunkContainer_t* container : f.planet.Block(f.centre))
        EXPECT_TRUE(BigChunkSideFiles::Exists(
            f.planet.planet->GetBigChunkData().GetSideFilePath(container->key, BigChunkSideFiles::kObjectsSuffix), 20));

    // The NPCs stand in the chunk of the village: cell (512 + 4) of the centre is chunk (4, 4).
    const auto species = f.Species(f.centre);
    ASSERT_EQ(species.size(), 1u);
    EXPECT_EQ(species.begin()->first, 4u * 8 + 4);
    EXPECT_EQ(species.begin()->second, (std::vector<uint64_t>{900 + kFirst, 900 + kSecond}));
    // Their groups spawn in the open world's base phase copy.
    for (const auto& list : centre.chunkSpawnLists)
        for (const auto& spawn : list)
            for (const auto& group : spawn.groups)
                EXPECT_EQ(group.phases, (TerrainRecords::PhaseSet_t{~uint64_t(0)}));
    // The registered quests' entities stand on this planet, at the NPCs' places.
    ASSERT_EQ(f.tables.registered.size(), 2u);
    for (const GeneratedQuest& quest : f.tables.registered) {
        ASSERT_EQ(quest.entities.size(), 1u);
        EXPECT_EQ(quest.entities[0].sector, f.planet.planet->ownerLocation.x);
        EXPECT_EQ(quest.entities[0].spaceObject, f.planet.planet->ownerLocation.y);
        EXPECT_EQ(quest.entities[0].flags, 0x1u);
    }
    // Each NPC carries what it is to its own quest: the generator's entity 1 with its role flags
    // (it starts the quest) and its name, under the generated quest's id.
    EXPECT_EQ(QuestInfoOf(centre), (std::map<uint64_t, std::vector<NpcQuestEntry_t>>{
                                       {900 + kFirst, {{5000, 1, 0x1, 1, "giver"}}},
                                       {900 + kSecond, {{5001, 1, 0x1, 1, "giver"}}}}));

    // The marks: index k sets element 8 - k of its own record.
    const auto block = f.planet.Block(f.centre);
    for (size_t k = 0; k < 9; ++k)
        EXPECT_EQ(PlanetBigChunks::Get(block[k])->neighbourQuestsDone[8 - k], 1) << k;
    EXPECT_EQ(PlanetBigChunks::Get(block[0])->neighbourQuestsDone[0], 0);
}

/// The fixed generator's quest NPC, and a second part of the quest on the same spot: the
/// ending that takes the start's NPC over (entity 0, role 0x2).
class StartAndEndingGenerator final : public QuestGenerator {
public:
    FixedPartsGenerator inner;
    bool GenerateQuestForHub(QuestGenerationCall_t& call) override {
        if (!inner.GenerateQuestForHub(call))
            return false;
        QuestGenerationEntity_t& start = call.record->entities.back();
        start.number = 0;
        QuestGenerationEntity_t end = start;
        end.flagWord = 0x2;
        end.name = "";
        call.record->entities.push_back(std::move(end));
        return true;
    }
};

TEST(BigChunkFinalStep, AStartAndTheEndingThatTakesItOverAreOneNpcWithBothRoles) {
    FinalStepFixture f;
    StartAndEndingGenerator generator;
    ScopedQuestGenerator installed(generator);
    f.tables.Offer(kFirst);
    f.Run();
    ASSERT_EQ(f.tables.chains.size(), 1u);
    EXPECT_EQ(f.Species(f.centre), (std::map<size_t, std::vector<uint64_t>>{{4 * 8 + 4, {900 + kFirst}}}));
    EXPECT_EQ(QuestInfoOf(f.Centre()), (std::map<uint64_t, std::vector<NpcQuestEntry_t>>{
                                           {900 + kFirst, {{5000, 0, 0x3, 0, "giver"}}}}));
}

TEST(BigChunkFinalStep, AChainThatFailsLeavesNothingAndTheStepStillCompletes) {
    struct Case {
        const char* name;
        void (*setUp)(FinalStepFixture&);
    };
    const Case cases[] = {
        {"the second quest fails", [](FinalStepFixture& f) { f.generator.failing = {kSecond}; }},
        {"the generator throws", [](FinalStepFixture& f) { f.generator.throwing = {kSecond}; }},
        {"a Unique quest is taken while the chain is generated",
         [](FinalStepFixture& f) {
             f.tables.quests[kSecond].unique = true;
             f.generator.offset = {4, 0, 4};
             // The transaction finds it taken: nothing of the chain is registered.
             f.tables.generatedUnique.insert(kSecond);
         }},
        {"the offered quest is Unique and generated already",
         [](FinalStepFixture& f) {
             f.tables.quests[kFirst].unique = true;
             f.tables.generatedUnique.insert(kFirst);
         }},
        {"the follow-up's generated prerequisite is gone",
         [](FinalStepFixture& f) { f.tables.quests[kSecond].generatedPrerequisites = {77}; }},
        {"hard edges form a cycle", [](FinalStepFixture& f) { f.tables.quests[kSecond].followUps = {kFirst}; }},
        {"the follow-up does not fit the planet's levels",
         [](FinalStepFixture& f) { f.tables.quests[kSecond].minPlanetLevel = 200; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FinalStepFixture f;
        f.tables.Offer(kFirst).followUps = {kSecond};
        f.tables.Define(kSecond);
        c.setUp(f);
        f.Run();

        EXPECT_TRUE(f.tables.chains.empty());
        EXPECT_TRUE(f.Centre().questRecords.empty());
        EXPECT_TRUE(f.Centre().questHubs.empty());
        EXPECT_TRUE(f.Species(f.centre).empty());
        EXPECT_FALSE(f.HasRegionTagged(100 + kFirst));
        // Whatever the generator had filed for the chain was undone.
        EXPECT_EQ(f.generator.undone, f.generator.calls - int(f.generator.failing.size() + f.generator.throwing.size()));
        EXPECT_EQ(f.Centre().stage.load(), uint32_t(kStageQuestsMade));
        EXPECT_EQ(f.planet.Container(f.centre).generationProgress.load(), 1.0f);
        const BigChunkSideFiles::QuestsRead_t read = BigChunkSideFiles::ReadQuests(f.QuestsPath());
        EXPECT_TRUE(read.complete);
        EXPECT_TRUE(read.records.empty() && read.hubs.empty() && read.placements.empty());
        EXPECT_EQ(f.tables.saves, 1);
    }
}

TEST(BigChunkFinalStep, AReRunRebuildsTheSameListsAndGeneratesNothing) {
    FinalStepFixture f;
    f.tables.Offer(kFirst);
    f.Run();
    ASSERT_EQ(f.tables.chains.size(), 1u);
    const auto before = f.Species(f.centre);
    ASSERT_FALSE(before.empty());
    const auto infoBefore = QuestInfoOf(f.Centre());
    ASSERT_FALSE(infoBefore.empty());
    const std::vector<BigChunkQuestRecord> records = f.Centre().questRecords;
    const std::string file = ReadAll(f.QuestsPath());

    // As after a reload: the records read back, the lists and marks empty, stage 6.
    BigPlanetChunk_t& centre = f.Centre();
    for (auto& list : centre.chunkSpawnLists)
        list.clear();
    centre.neighbourQuestsDone = {};
    centre.stage.store(kStageQuestsRead);
    const int calls = f.generator.calls;
    f.Run();

    EXPECT_EQ(f.Species(f.centre), before);
    EXPECT_EQ(QuestInfoOf(f.Centre()), infoBefore) << "the NPC's quest data come back from the records read";
    EXPECT_EQ(f.generator.calls, calls);
    EXPECT_EQ(f.tables.chains.size(), 1u);
    EXPECT_EQ(f.tables.saves, 1);
    EXPECT_EQ(centre.questRecords, records);
    EXPECT_EQ(ReadAll(f.QuestsPath()), file);
    EXPECT_EQ(centre.neighbourQuestsDone, (std::array<uint8_t, 9>{}));
    EXPECT_EQ(centre.stage.load(), uint32_t(kStageQuestsMade));

    // At stage 7 nothing changes.
    for (auto& list : centre.chunkSpawnLists)
        list.clear();
    f.Run();
    EXPECT_TRUE(f.Species(f.centre).empty());
}

TEST(BigChunkFinalStep, AQuestNpcReachingAcrossTheSeamLandsInBothBigChunks) {
    // The centre is the first big chunk of the planet; its west neighbour lies across x = 0.
    FinalStepFixture f({0, 1024}, {0, 80, 2048 + 512});
    f.generator.offset = {-2, 0, 0};
    f.generator.extent = {4, 3, 2};
    f.tables.Offer(kFirst);
    f.Run();
    ASSERT_EQ(f.tables.chains.size(), 1u);

    const auto centre = f.Species(f.centre);
    ASSERT_EQ(centre.size(), 1u);
    EXPECT_EQ(centre.begin()->first, 0u * 8 + 4);
    const Key west = f.planet.planet->WrapBigChunkKey({-512, 1024});
    const auto across = f.Species(west);
    ASSERT_EQ(across.size(), 1u);
    EXPECT_EQ(across.begin()->first, 7u * 8 + 4);
    EXPECT_EQ(across.begin()->second, (std::vector<uint64_t>{900 + kFirst}));
}

TEST(BigChunkFinalStep, AVillageReachingABigChunkWhoseQuestsAreMadeGetsNoHub) {
    // The village sits near the centre's east edge, so its surroundings reach the east neighbour.
    FinalStepFixture f({1024, 1024}, {2048 + 1000, 80, 2048 + 512});
    f.planet.Big({1536, 1024}).RaiseStep(kStageQuestsRead);
    f.tables.Offer(kFirst);
    f.Run();
    EXPECT_TRUE(f.tables.chains.empty());
    EXPECT_EQ(f.generator.calls, 0);
    // Its ".objects" stays as it was: none was written for it.
    EXPECT_FALSE(BigChunkSideFiles::Exists(
        f.planet.planet->GetBigChunkData().GetSideFilePath({1536, 1024}, BigChunkSideFiles::kObjectsSuffix), 20));
}

TEST(BigChunkFinalStep, OpenGroundTakesAHubOnLevelFreeGroundOnlyForAStartWithoutNpcList) {
    FinalStepFixture f({1024, 1024}, {}, false);
    f.tables.OfferOnOpenGround(kFirst);
    for (auto& [key, starts] : f.tables.OfferOnOpenGround(kSecond).starts)
        starts[0].npcListEmpty = false;
    f.Run();
    // Only the first has a start that can stand on open ground; being neither Unique nor used up,
    // it is generated at every open-world hub, of which a block gets at most 50.
    ASSERT_FALSE(f.tables.chains.empty());
    EXPECT_LE(f.tables.chains.size(), 50u);
    for (const std::vector<uint64_t>& chain : f.tables.chains)
        EXPECT_EQ(chain, (std::vector<uint64_t>{kFirst}));
    const BigChunkQuestRecord& record = f.Centre().questRecords.at(0);
    // The hub stands on the ground: its box starts one cell above the highest cell below it.
    const auto maps = std::make_unique<BigChunkBlockMaps>(f.planet.Block(f.centre));
    const VECTOR3<int64_t> hub = record.position - VECTOR3<int64_t>{4, 0, 4};
    EXPECT_GT(hub.y, int64_t(maps->heights.GetHeight(hub.x, hub.z)) - 3);

    // The same seed places the same hub again.
    FinalStepFixture again({1024, 1024}, {}, false);
    again.tables.OfferOnOpenGround(kFirst);
    for (auto& [key, starts] : again.tables.OfferOnOpenGround(kSecond).starts)
        starts[0].npcListEmpty = false;
    again.Run();
    EXPECT_EQ(again.Centre().questRecords.at(0).position, record.position);
}

TEST(BigChunkFinalStep, WithoutAGeneratorTheStepIsEmptyButComplete) {
    FinalStepFixture f;
    const QuestGenerator* previous = QuestGenerationSeam::Install(nullptr);
    f.tables.Offer(kFirst);
    f.Run();
    EXPECT_TRUE(f.tables.chains.empty());
    EXPECT_TRUE(BigChunkSideFiles::ReadQuests(f.QuestsPath()).complete);
    EXPECT_EQ(f.Centre().stage.load(), uint32_t(kStageQuestsMade));
    QuestGenerationSeam::Install(const_cast<QuestGenerator*>(previous));
}

TEST(QuestSiteSurvey, ACoverBlockCountsAsGroundAndATileKeepsItsBiome) {
    // Every biome covers its surface with one block: each tile's top lies one above its highest
    // cell, and the tile names the dominant biome's definition beside its key.
    StepPlanet planet;
    const std::vector<uint64_t> keys{11, 12, 13};
    const std::vector<const BiomeBase_t*> biomes{&planet.warm, &planet.cold, &planet.ice};
    for (Biome_t* biome : {&planet.warm, &planet.cold, &planet.ice})
        biome->CoverMaterials = {{0x20000002, 1.0}};
    const Key centre{1024, 1024};
    const BigChunkBlockMaps maps(planet.Block(centre));
    QuestLevelTable_t bare, covered;
    QuestTileGrid_t without = BuildSurfaceQuestGrid(maps, centre, 16384, keys, bare);
    QuestTileGrid_t with = BuildSurfaceQuestGrid(maps, centre, 16384, keys, covered, biomes);
    for (const auto& [tx, tz] : {std::pair<int64_t, int64_t>{0, 0}, {200, 17}, {383, 383}}) {
        const QuestTile_t& plain = *without.Tile(tx, tz);
        const QuestTile_t& tile = *with.Tile(tx, tz);
        EXPECT_EQ(tile.minHeight, plain.minHeight);
        EXPECT_EQ(tile.maxHeight, plain.maxHeight + 1);
        EXPECT_EQ(plain.biome, nullptr);
        const size_t index = size_t(std::find(keys.begin(), keys.end(), tile.biomeKey) - keys.begin());
        ASSERT_LT(index, biomes.size());
        EXPECT_EQ(tile.biome, biomes[index]);
    }
}

TEST(QuestSiteSurvey, TilesTakeTheirGroundAndDominantBiomeAndPlacementsAndCavesClaimLevels) {
    StepPlanet planet;
    const std::vector<uint64_t> keys{11, 12, 13};
    const Key centre{1024, 1024};
    const auto block = planet.Block(centre);
    const BigChunkBlockMaps maps(block);
    QuestLevelTable_t levels;
    QuestTileGrid_t grid = BuildSurfaceQuestGrid(maps, centre, 16384, keys, levels);
    // A tile's heights bound its 64 cells, and its key is the biome most of them have.
    for (const auto& [tx, tz] : {std::pair<int64_t, int64_t>{0, 0}, {200, 17}, {383, 383}}) {
        const QuestTile_t& tile = *grid.Tile(tx, tz);
        std::map<uint16_t, int> counts;
        uint16_t low = 0xFFFF, high = 0;
        for (int64_t x = tx * 8; x < tx * 8 + 8; ++x)
            for (int64_t z = tz * 8; z < tz * 8 + 8; ++z) {
                const uint16_t h = maps.heights.GetHeight(maps.originX + x, maps.originZ + z);
                low = std::min(low, h);
                high = std::max(high, h);
                ++counts[maps.biomes.GetBiome(maps.originX + x, maps.originZ + z)];
            }
        EXPECT_EQ(tile.minHeight, low);
        EXPECT_EQ(tile.maxHeight, high);
        const auto dominant = std::max_element(counts.begin(), counts.end(),
                                               [](const auto& a, const auto& b) { return a.second < b.second; });
        EXPECT_EQ(tile.biomeKey, keys.at(dominant->first));
    }
    // A block past the pole has no ground for quests.
    QuestLevelTable_t poleLevels;
    StepPlanet polePlanet;
    const Key pole{1024, 16384 / 2 - 512};
    const BigChunkBlockMaps poleMaps(polePlanet.Block(pole));
    QuestTileGrid_t poleGrid = BuildSurfaceQuestGrid(poleMaps, pole, 16384, keys, poleLevels);
    EXPECT_EQ(poleGrid.Tile(10, 300)->biomeKey, 0u);
    EXPECT_NE(poleGrid.Tile(10, 10)->biomeKey, 0u);

    // A placement box inside one tile claims that tile alone, for each of its keys.
    BigChunkHubPlacement placement;
    placement.keyedLists = {{41, {}}, {42, {}}};
    placement.boxes = {{maps.originX + 81, 90, maps.originZ + 17, 3, 5, 2}};
    MarkHubPlacementLevels(levels, *planet.planet, {maps.originX, maps.originZ}, std::span(&placement, 1));
    ASSERT_EQ(levels.At(10, 2).Find(90, 94).size(), 1u);
    EXPECT_EQ(levels.At(10, 2).Find(90, 94)[0]->keys, (std::map<uint64_t, uint16_t>{{41, 0xFF}, {42, 0xFF}}));
    EXPECT_TRUE(levels.At(11, 2).ranges.empty());
    EXPECT_TRUE(levels.At(10, 3).ranges.empty());

    // A cave deep under the ground blocks nothing; one that reaches the ground blocks its tile.
    auto ground = [&](int64_t x, int64_t z) { return maps.heights.GetHeight(maps.originX + x, maps.originZ + z); };
    CaveSegment deep, shallow;
    deep.x = maps.originX / 2 + 500;
    deep.z = maps.originZ / 2 + 500;
    deep.yBlock = 0;
    deep.fraction = (256u << 20) | (256u << 10) | 256u;
    deep.radiusX = deep.radiusY = deep.radiusZ = 4;
    shallow = deep;
    shallow.x += 100;
    shallow.yBlock = uint8_t(ground(1200, 1000) / 128 + 1);
    shallow.radiusY = 255;
    MarkCaveLevels(levels, grid, *planet.planet, {maps.originX, maps.originZ}, std::vector<CaveSegment>{deep, shallow},
                   ground);
    EXPECT_TRUE(levels.At(1000 / 8, 1000 / 8).ranges.empty());
    ASSERT_FALSE(levels.At(1200 / 8, 1000 / 8).ranges.empty());
    EXPECT_EQ(levels.At(1200 / 8, 1000 / 8).ranges.front().blocked, 1);
}

TEST(QuestChain, IsCollectedOnceInOrderAndRefusedOnACycle) {
    FakeQuestTables tables;
    tables.Define(1).followUps = {2, 404}; // 404 names no definition: left out
    tables.Define(2).prerequisites = {3};  // 3 before 2
    tables.Define(3).otherLinks = {1};     // already in the chain: expanded once
    const QuestChain_t chain = CollectQuestChain(tables, 1, {1, 255});
    EXPECT_FALSE(chain.failed);
    EXPECT_EQ(chain.order, (std::vector<uint64_t>{1, 3, 2}));

    tables.quests[3].prerequisites = {2}; // 2 before 3 and 3 before 2
    const std::string logBefore = TestErrorLogText();
    const QuestChain_t cycle = CollectQuestChain(tables, 1, {1, 255});
    EXPECT_TRUE(cycle.failed);
    EXPECT_EQ(cycle.cycle, (std::vector<uint64_t>{2, 3}));
    EXPECT_NE(TestErrorLogText().substr(logBefore.size()).find("the quests 2, 3 must each be generated before"),
              std::string::npos);
}

TEST(QuestGenerationContext, RollbackUndoesLastFirstAndMergeKeepsTheTrial) {
    std::vector<int> log;
    QuestGenerationContext step, trial;
    step.Record([&] { log.push_back(1); });
    trial.Record([&] { log.push_back(2); });
    trial.Record([&] { log.push_back(3); });
    step.Merge(std::move(trial));
    EXPECT_EQ(trial.Size(), 0u);
    step.Rollback();
    EXPECT_EQ(log, (std::vector<int>{3, 2, 1}));
    step.Rollback();
    EXPECT_EQ(log.size(), 3u);
}

TEST(BigChunkQuestHub, AnEntityNumberAboveTheSignedRangeKeepsItsTwoBytes) {
    BigChunkQuestHub hub;
    hub.id = 3;
    hub.entries[{9, 40000}] = {5, "guard"};
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(BigChunkSideFiles::EncodeQuests({}, {{3, hub}}, {}, bytes));
    const BigChunkSideFiles::QuestsRead_t read = BigChunkSideFiles::DecodeQuests(bytes);
    ASSERT_TRUE(read.complete);
    EXPECT_EQ(read.hubs.at(3).entries.begin()->first, (std::pair<uint64_t, uint16_t>{9, 40000}));
}

/// One ground walker (species 31, 2 x 4 x 2 cells) and no object NPC.
struct WalkerHost final : BigChunkCreatureHost {
    std::optional<Creature_t> FindCreature(uint64_t id) const override {
        return id == 31 ? std::optional<Creature_t>(Creature_t{{2, 4, 2}, 0x10}) : std::nullopt;
    }
    ModelVariationValue GetRandomModelVariation(uint64_t, XOrShift_RNG_64&) const override { return {}; }
    bool FindObjectSpawns(QueueThreadMemory_t&, const TerrainObjectGenerateInfo&, const std::string&, const std::string&,
                          std::vector<TerrainObjectSpawnDefinition_t>&) const override {
        return false;
    }
};

TEST(BigChunkFinalStep, TheLandsCreaturesJoinTheCentreAndTheNeighbourChunksTheQuestNpcsReached) {
    // The step's own survey carries the creatures: the walkers of the land fill the centre's
    // chunks, and of the west neighbour only the chunk the quest NPC reaches across the seam.
    FinalStepFixture f({0, 1024}, {0, 80, 2048 + 512});
    WalkerHost walkers;
    ScopedHost<BigChunkCreatureHost> host{walkers};
    BiomeBase_t::SpeciesSpawn_t walker;
    walker.speciesId = 31;
    for (Biome_t* biome : {&f.planet.warm, &f.planet.cold, &f.planet.ice})
        biome->SurfaceSpecies = {walker};
    f.generator.offset = {-2, 0, 0};
    f.generator.extent = {4, 3, 2};
    f.tables.Offer(kFirst);
    f.Run();
    ASSERT_EQ(f.tables.chains.size(), 1u);
    const auto walkersIn = [](const std::map<size_t, std::vector<uint64_t>>& lists) {
        std::set<size_t> chunks;
        for (const auto& [chunk, species] : lists)
            if (std::find(species.begin(), species.end(), 31u) != species.end())
                chunks.insert(chunk);
        return chunks;
    };
    EXPECT_GT(walkersIn(f.Species(f.centre)).size(), 32u);
    EXPECT_EQ(walkersIn(f.Species(f.planet.planet->WrapBigChunkKey({-512, 1024}))), (std::set<size_t>{7 * 8 + 4}));
}

TEST(BigChunkFinalStep, ScenarioPlacesAreFiledByQuestAndObjectiveInTheirIndexOrder) {
    // Records as ".quests" gives them back: two points of one key out of order, one of another
    // objective, and one whose hub is gone.
    FinalStepFixture f;
    constexpr uint64_t kQuest = 770011;
    std::unordered_map<uint64_t, BigChunkQuestHub> hubs;
    hubs[1].entries[{kQuest, 2}] = {0, "guard"};
    hubs[2].entries[{kQuest, 3}] = {0, "chest"};
    const auto place = [](uint64_t hub, uint16_t objective, uint64_t index, int64_t x) {
        BigChunkQuestRecord record;
        record.kind = kScenarioPlaceRecord;
        record.questId = kQuest;
        record.hubId = hub;
        record.valueA = objective;
        record.valueC = index;
        record.valueE[1] = uint32_t(kScenarioSpawnByName);
        record.position = {x, 40, 60};
        record.extent = {2, 4, 2};
        return record;
    };
    const std::vector<BigChunkQuestRecord> records{place(1, 2, 1, 20), place(1, 2, 0, 10), place(2, 3, 0, 30),
                                                   place(9, 2, 2, 40)};
    FileScenarioPlaces(records, hubs, *f.planet.planet);
    const std::string guards = "Scenario." + std::to_string(kQuest) + ".2";
    const ScenarioSpawnKey_t guard{"guard", 0, kScenarioSpawnByName};
    ASSERT_TRUE(ScenarioInfoRegistry::FindSpawnpoint(guards, guard, 0));
    EXPECT_EQ(ScenarioInfoRegistry::FindSpawnpoint(guards, guard, 0)->x, 10);
    EXPECT_EQ(ScenarioInfoRegistry::FindSpawnpoint(guards, guard, 1)->x, 20);
    EXPECT_FALSE(ScenarioInfoRegistry::FindSpawnpoint(guards, guard, 2)) << "its hub is gone";
    const auto chest = ScenarioInfoRegistry::FindSpawnpoint("Scenario." + std::to_string(kQuest) + ".3",
                                                            {"chest", 0, kScenarioSpawnByName}, 0);
    ASSERT_TRUE(chest);
    EXPECT_EQ(chest->location, f.planet.planet->ownerLocation);
    EXPECT_EQ(chest->sizeY, 4u);
}

} // namespace
} // namespace big_chunk_final_step_test
