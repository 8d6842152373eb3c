#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "core/Host.h"
#include "core/JobManager.h"
#include "game/quests/Quest.h"
#include "game/quests/QuestEnds.h"
#include "game/quests/QuestRegistry.h"
#include "game/quests/QuestStarts.h"
#include "game/quests/generation/HubQuestGenerator.h"
#include "game/quests/generation/QuestEntityLookup.h"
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
#include "terrain/planet/BigChunkRegions.h"
#include "terrain/planet/QuestRecordApplier.h"
#include "terrain/planet/HeightMaps.h"
#include "terrain/planet/BiomeIdentifiers.h"
#include "tests/terrain/planet/RoadStepPlanet.h"
#include "tests/terrain/TestItem.h"
#include "terrain/TerrainHosts.h"
#include "quests/ScenarioInfo.h"
#include "tests/support/TestLogs.h"
#include "tests/terrain/planet/FinalStepPlanet.h"
#include "tests/terrain/planet/IslandLandscape.h"

namespace big_chunk_final_step_test {
namespace {

using namespace final_step_planet;
using namespace island_landscape;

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
    // Each generated quest counts once more on the planet, so the next big chunks prefer others.
    EXPECT_EQ(f.planet.planet->alreadyGeneratedQuests->quests, (std::map<uint64_t, uint64_t>{{kFirst, 1}, {kSecond, 1}}));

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
    // The generator named its NPC: each spawn belongs to the scenario of its quest's entity.
    const auto& spawns = centre.chunkSpawnLists[4 * 8 + 4];
    ASSERT_EQ(spawns.size(), 2u);
    EXPECT_TRUE(spawns[0].instances.contains("Scenario.5000.1"));
    EXPECT_EQ(spawns[0].groups.at(0).elements.at(0).quests.at(5000).at(1).text, "giver");
    // Their groups spawn in the open world's base phase copy.
    for (const auto& list : centre.chunkSpawnLists)
        for (const auto& spawn : list)
            for (const auto& group : spawn.groups)
                EXPECT_EQ(group.phases, (TerrainRecords::PhaseSet_t{~uint64_t(0)}));
    // The registered quests' entities stand on this planet, at the NPCs' places.
    ASSERT_EQ(f.tables.registered.size(), 2u);
    for (const auto& [id, quest] : f.tables.registered) {
        ASSERT_EQ(quest.entities.size(), 1u);
        EXPECT_EQ(quest.entities[0].sector, f.planet.planet->ownerLocation.x);
        EXPECT_EQ(quest.entities[0].spaceObject, f.planet.planet->ownerLocation.y);
        EXPECT_EQ(quest.entities[0].flags & 0xFFFF, 0x1u) << "the start role under the hub's flag word";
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

TEST(BigChunkFinalStep, AChainQuestFollowsTheQuestsBeforeItAndLinksToThoseItsDefinitionNames) {
    using Edges_t = std::vector<std::pair<std::vector<size_t>, std::vector<PlanetQuestChainLink_t>>>;
    struct Case {
        const char* name;
        void (*setUp)(FakeQuestTables&);
        std::vector<uint64_t> order;
        Edges_t edges;
    };
    const Case cases[] = {
        {"a follow-up follows its quest", [](FakeQuestTables& t) { t.quests[kFirst].followUps = {kSecond}; },
         {kFirst, kSecond}, {{{}, {}}, {{0}, {}}}},
        {"a prerequisite is generated first and followed",
         [](FakeQuestTables& t) { t.quests[kFirst].prerequisites = {kSecond}; }, {kSecond, kFirst}, {{{}, {}}, {{0}, {}}}},
        {"a quest generated with another links to it and follows nothing",
         [](FakeQuestTables& t) { t.quests[kFirst].orderedLinks = {kSecond}; }, {kFirst, kSecond}, {{{}, {{1, 0, 0}}}, {{}, {}}}},
        {"a dependent quest is linked the same way",
         [](FakeQuestTables& t) { t.quests[kFirst].otherLinks = {kSecond}; }, {kFirst, kSecond}, {{{}, {{1, 0, 0}}}, {{}, {}}}},
        {"a quest two steps on follows only the one before it",
         [](FakeQuestTables& t) {
             t.quests[kFirst].followUps = {kSecond};
             t.Define(kThird);
             t.quests[kSecond].followUps = {kThird};
         },
         {kFirst, kSecond, kThird}, {{{}, {}}, {{0}, {}}, {{1}, {}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FinalStepFixture f;
        f.tables.Offer(kFirst);
        f.tables.Define(kSecond);
        c.setUp(f.tables);
        f.Run();
        ASSERT_EQ(f.tables.chains, std::vector<std::vector<uint64_t>>{c.order});
        EXPECT_EQ(f.tables.chainEdges.at(0), c.edges);
    }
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
        EXPECT_TRUE(f.planet.planet->alreadyGeneratedQuests->quests.empty());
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

TEST(BigChunkFinalStep, AQuestNpcAcrossABigChunkBorderStandsInBothWhicheverFinalStepRunsFirstAndAfterAReload) {
    // The village stands on the centre's west edge and its quest NPC reaches across the seam into
    // the west neighbour. Whichever of the two big chunks a player reaches first makes the quest
    // and places the NPC in both; the other one's final step, run later, must keep its part.
    // After both are loaded again from their side files the re-runs place it again.
    const Key west{-512, 1024};
    for (const bool centreFirst : {true, false}) {
        SCOPED_TRACE(centreFirst ? "the centre's step first" : "the west neighbour's step first");
        FinalStepFixture f({0, 1024}, {0, 80, 2048 + 512});
        f.Ready(west);
        f.generator.offset = {-2, 0, 0};
        f.generator.extent = {4, 3, 2};
        f.tables.Offer(kFirst);
        const Key wrappedWest = f.planet.planet->WrapBigChunkKey(west);
        const std::vector<Key> order =
            centreFirst ? std::vector<Key>{f.centre, wrappedWest} : std::vector<Key>{wrappedWest, f.centre};
        for (const Key& at : order)
            f.Run(at);
        ASSERT_EQ(f.tables.chains.size(), 1u) << "one quest at the village, made by the first step";
        const std::map<size_t, std::vector<uint64_t>> inCentre{{0 * 8 + 4, {900 + kFirst}}};
        const std::map<size_t, std::vector<uint64_t>> inWest{{7 * 8 + 4, {900 + kFirst}}};
        EXPECT_EQ(f.Species(f.centre), inCentre);
        EXPECT_EQ(f.Species(wrappedWest), inWest);

        // As after a restart: both read back at stage 6 with empty lists and no marks.
        for (const Key& at : order) {
            BigPlanetChunk_t& big = f.planet.Big(at);
            for (auto& list : big.chunkSpawnLists)
                list.clear();
            big.neighbourQuestsDone = {};
            big.stage.store(kStageQuestsRead);
        }
        for (const Key& at : order)
            f.Run(at);
        EXPECT_EQ(f.Species(f.centre), inCentre) << "after a reload";
        EXPECT_EQ(f.Species(wrappedWest), inWest) << "after a reload";
    }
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

TEST(BigChunkFinalStep, AnOpenGroundHubStandsOnTheCoverBlockItsGroundCarries) {
    // Every column carries a cover block one cell above its ground: the hub's box must start
    // above the cover, where its NPC finds room, not inside it.
    FinalStepFixture f({1024, 1024}, {}, false);
    for (Biome_t* biome : {&f.planet.warm, &f.planet.cold, &f.planet.ice})
        biome->CoverMaterials = {{0x20000007, 1.0}};
    f.tables.OfferOnOpenGround(kFirst);
    f.Run();
    ASSERT_FALSE(f.Centre().questRecords.empty());
    const auto maps = std::make_unique<BigChunkBlockMaps>(f.planet.Block(f.centre));
    for (const BigChunkQuestRecord& record : f.Centre().questRecords) {
        // The generator's NPC stands 4 cells off the hub, which is the middle of the 2 x 3 x 2 box.
        const VECTOR3<int64_t> box = record.position - VECTOR3<int64_t>{4 + 1, 1, 4 + 1};
        int64_t highest = 0;
        for (int64_t x = box.x; x < box.x + 2; ++x)
            for (int64_t z = box.z; z < box.z + 2; ++z)
                highest = std::max<int64_t>(highest, maps->heights.GetHeight(x, z));
        EXPECT_EQ(box.y, highest + 2) << "the box at " << box.x << " " << box.z;
    }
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

TEST(BigChunkQuestHub, AnEntityNamedAgainMergesIntoItsHubAndANewHubsEntityIsItsMain) {
    // Hub 900 stands for a hub object that an earlier quest of the run already named entity 2 at.
    constexpr uint64_t kGenerated = 5550001;
    QuestStepResults_t results;
    results.hubs[900].id = 900;
    results.hubs[900].Add(kGenerated, 0x1, 2, "", true);
    QuestGenerationRecord_t record;
    record.generatedQuestId = kGenerated;
    const auto entity = [](uint16_t kind, uint16_t number, uint64_t flags, const char* name, uint64_t hub) {
        QuestGenerationEntity_t e;
        e.kind = kind;
        e.number = number;
        e.flagWord = flags;
        e.name = name;
        e.hubId = hub;
        return e;
    };
    record.entities = {entity(1, 2, 0x4, "guard", 900), entity(1, 2, 0x8, "other", 900),
                       entity(0, 3, 0x10, "giver", 0)};
    MakeQuestRecords(record, {}, results);
    ASSERT_EQ(results.hubs.size(), 2u);
    const BigChunkQuestHub& bound = results.hubs.at(900);
    ASSERT_EQ(bound.entries.size(), 1u);
    EXPECT_EQ(bound.entries.at({kGenerated, 2}), (BigChunkQuestHubEntry{0xD, "guard"})) << "flags add up, the first name stays";
    EXPECT_EQ(bound.main, (QuestHubEntryRegister::Main_t{kGenerated, 0x1, 2, ""})) << "a bound entity is no hub's main";
    const uint64_t made = record.entities[2].hubId;
    ASSERT_NE(made, 900u);
    EXPECT_EQ(results.hubs.at(made).main, (QuestHubEntryRegister::Main_t{kGenerated, 0x10, 3, "giver"}));
    // ".quests" keeps the merged entries as it kept single ones.
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(BigChunkSideFiles::EncodeQuests(results.records, results.hubs, {}, bytes));
    const BigChunkSideFiles::QuestsRead_t read = BigChunkSideFiles::DecodeQuests(bytes);
    ASSERT_TRUE(read.complete);
    EXPECT_EQ(read.hubs.at(900), bound);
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

/// Object NPCs: records every name pair an object is asked for; the pair ("Camp1", "Camp1")
/// gives one walker inside the centre big chunk (1024, 1024).
struct NamedSpawnHost final : BigChunkCreatureHost {
    mutable std::map<uint64_t, std::set<std::pair<std::string, std::string>>> asked;
    std::optional<Creature_t> FindCreature(uint64_t id) const override {
        return id == 31 ? std::optional<Creature_t>(Creature_t{{2, 4, 2}, 0x10}) : std::nullopt;
    }
    ModelVariationValue GetRandomModelVariation(uint64_t, XOrShift_RNG_64&) const override { return {}; }
    bool FindObjectSpawns(QueueThreadMemory_t&, const TerrainObjectGenerateInfo& record, const std::string& first,
                          const std::string& second, std::vector<TerrainObjectSpawnDefinition_t>& out) const override {
        asked[record.objectId].insert({first, second});
        if (first == "Camp1" && second == "Camp1") {
            TerrainObjectSpawnDefinition_t d;
            d.position = {2048 + 100, 90, 2048 + 200};
            d.size = {2, 4, 2};
            d.itemId = 31;
            out.push_back(d);
        }
        return true;
    }
};

TEST(BigChunkFinalStep, TheHubPlacementsOfTheBlockNameTheNpcGroupsTheirObjectsSpawn) {
    FinalStepFixture f({1024, 1024}, {0, 0, 0}, false);
    NamedSpawnHost spawns;
    ScopedHost<BigChunkCreatureHost> host{spawns};
    PlanetBigChunks& data = f.planet.planet->GetBigChunkData();
    const Key west{512, 1024};
    const auto object = [](uint64_t id, int64_t x) {
        TerrainObjectGenerateInfo info;
        info.objectId = id;
        info.position = {x, 80, 2048 + 64};
        info.size = {8, 8, 8};
        return info;
    };
    data.bigChunkObjects[f.centre] = {object(7201, 2048 + 64), object(7202, 2048 + 512)};
    data.bigChunkObjects[west] = {object(7203, 1024 + 64)};
    // A neighbour's placements as its ".quests" gave them back: ranges in the centre (dx + 1 = 2)
    // and in the neighbour itself (dx + 1 = 1), one of them far longer than its big chunk's list,
    // one starting behind it.
    const auto entry = [](uint8_t flags, uint8_t dx, uint64_t first, uint64_t count, std::string name) {
        return BigChunkHubPlacementEntry{uint8_t(flags | dx << 2 | 1), first, count, std::move(name)};
    };
    BigChunkHubPlacement placement;
    placement.keyedLists = {{42, {entry(0x10, 2, 0, 1, "Camp1")}},
                            {43, {entry(0x20, 2, 0, 2, "Giver"), entry(0x10, 2, 0, 1, "Lair")}},
                            {44, {entry(0x10, 1, 0, uint64_t(1) << 40, "Camp2")}},
                            {45, {entry(0x10, 2, 5, 1, "Camp3")}}};
    data.questHubPlacements[west] = {placement};
    f.Run();

    using Pairs_t = std::set<std::pair<std::string, std::string>>;
    EXPECT_EQ(spawns.asked, (std::map<uint64_t, Pairs_t>{
                                {7201, {{"Camp1", "Camp1"}, {"Lair", "Giver"}}}, // the first entry's name stays second
                                {7202, {{"", "Giver"}}},
                                {7203, {{"Camp2", "Camp2"}}}}));
    // The group's NPC stands under its placement's key.
    EXPECT_TRUE(f.HasRegionTagged(42));
    EXPECT_EQ(f.Species(f.centre).at(0 * 8 + 1), std::vector<uint64_t>{31});
}

TEST(BigChunkFinalStep, ScenarioPlacesAreFiledByQuestAndObjectiveInTheirIndexOrder) {
    // Records as ".quests" gives them back: two points of one key out of order, one of another
    // objective, and one whose hub is gone.
    FinalStepFixture f;
    constexpr uint64_t kQuest = 770011;
    std::unordered_map<uint64_t, BigChunkQuestHub> hubs;
    hubs[1].entries[{kQuest, 2}] = {0, "guard"};
    hubs[2].entries[{kQuest, 3}] = {0, "chest"};
    // A hub whose quest names the place in one text, leaves another unnamed, and whose other
    // quest's name is not this record's.
    hubs[3].entries[{kQuest, 4}] = {0, "bell"};
    hubs[3].entries[{kQuest, 5}] = {0, ""};
    hubs[3].entries[{kQuest + 1, 4}] = {0, "horn"};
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
                                                   place(9, 2, 2, 40), place(3, 5, 0, 50)};
    FileScenarioPlaces(records, hubs, *f.planet.planet);
    const auto bell = ScenarioInfoRegistry::FindSpawnpoint("Scenario." + std::to_string(kQuest) + ".4",
                                                           {"bell", 0, kScenarioSpawnByName}, 0);
    ASSERT_TRUE(bell);
    EXPECT_EQ(bell->x, 50);
    EXPECT_FALSE(ScenarioInfoRegistry::FindSpawnpoint("Scenario." + std::to_string(kQuest) + ".5",
                                                      {"", 0, kScenarioSpawnByName}, 0));
    EXPECT_FALSE(ScenarioInfoRegistry::FindSpawnpoint("Scenario." + std::to_string(kQuest + 1) + ".4",
                                                      {"horn", 0, kScenarioSpawnByName}, 0));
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

/// A record of the centre of `f` at cell offset (dx, dz) from the centre's corner.
BigChunkQuestRecord CentreRecord(FinalStepFixture& f, uint8_t kind, int64_t dx, int64_t dz) {
    BigChunkQuestRecord record;
    record.kind = kind;
    record.questId = 880;
    record.position = {f.centre.x * 2 + dx, 80, f.centre.y * 2 + dz};
    record.extent = {4, 3, 4};
    return record;
}

/// Puts the centre as a reload leaves it (records read, stage 6) and runs its step again.
void ReRunWith(FinalStepFixture& f, std::vector<BigChunkQuestRecord> records,
               std::unordered_map<uint64_t, BigChunkQuestHub> hubs) {
    BigPlanetChunk_t& centre = f.Centre();
    centre.questRecords = std::move(records);
    centre.questHubs = std::move(hubs);
    centre.stage.store(kStageQuestsRead);
    f.Run();
}

TEST(QuestRecordApplier, AReferenceRecordFilesItsOwnerTagInItsHubsGroup) {
    FinalStepFixture f;
    const auto block = f.planet.Block(f.centre);
    QuestRecordApplier applier(*f.planet.planet, block, {});
    std::vector<BigChunkQuestRecord> records;
    for (const auto& [kind, hub, owner] : std::initializer_list<std::tuple<uint8_t, uint64_t, uint64_t>>{
             {7, 9, 70}, {7, 9, 71}, {7, 10, 70}, {7, 9, 70}, {3, 11, 72}}) {
        BigChunkQuestRecord record = CentreRecord(f, kind, 40, 300);
        record.hubId = hub;
        record.valueB = owner;
        records.push_back(record);
    }
    applier.ApplyQuestRecords(records);
    EXPECT_EQ(applier.hubGroups, (std::map<uint64_t, std::set<uint64_t>>{{9, {70, 71}}, {10, {70}}}))
        << "an NPC record is no reference";
}

TEST(BigChunkFinalStep, AReRunClaimsTheRegionsOfItsRecordsByKind) {
    struct Case {
        const char* name;
        uint8_t kind, flags;
        uint16_t valueA;
        uint64_t present, absent;
    };
    const Case cases[] = {
        {"an NPC on a fixed spot", 0, 0x0B, 0, kQuestSpotRegion, kQuestModelRegion | kQuestNpcRegion},
        {"a fixed spot the scenario keeps unreserved", 0, 0x0B, kUnreservedFixedSpot, 0, ~uint64_t(0)},
        {"an NPC that walks its area", 0, 0x01, 0, 0, ~uint64_t(0)},
        {"a quest model", 1, 0, 0, kQuestModelRegion, kQuestSpotRegion | kQuestNpcRegion},
        {"a group of NPCs", 2, 0, 0, kQuestNpcRegion | kQuestGroupNpcRegion, kQuestModelRegion},
        {"a single NPC", 3, 0, 0, kQuestNpcRegion, kQuestGroupNpcRegion},
        {"a scenario model", 5, 0, 0, 0, ~uint64_t(0)},
    };
    FinalStepFixture f;
    std::vector<BigChunkQuestRecord> records;
    for (size_t i = 0; i < std::size(cases); ++i) {
        BigChunkQuestRecord record = CentreRecord(f, cases[i].kind, 40 + int64_t(i) * 64, 300);
        record.valueD = cases[i].flags;
        record.valueA = cases[i].valueA;
        record.valueB = 70 + i;
        records.push_back(record);
    }
    ReRunWith(f, records, {});
    const auto block = f.planet.Block(f.centre);
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].name);
        const PlacedCell_t size{4, 3, 4};
        for (uint64_t bit = 1; bit <= 0x80; bit <<= 1) {
            const bool found = IntersectsBigChunkRegions(*f.planet.planet, block, records[i].position, size, bit, {}, false);
            if (cases[i].present & bit) {
                EXPECT_TRUE(found) << std::hex << bit;
            } else if (cases[i].absent & bit) {
                EXPECT_FALSE(found) << std::hex << bit;
            }
        }
    }
}

TEST(BigChunkFinalStep, AQuestNpcCarriesTheTextsOfItsPlaceAndSpawnsWhereTheirNamesSay) {
    FinalStepFixture f;
    constexpr uint64_t kQuest = 880;
    std::unordered_map<uint64_t, BigChunkQuestHub> hubs;
    hubs[41].entries[{kQuest, 1}] = {0x1, ""};
    hubs[41].entries[{kQuest, 2}] = {0x4, "guard"};
    hubs[42].entries[{kQuest, 3}] = {0x8, "helper"};
    hubs[42].entries[{kQuest + 1, 3}] = {0x8, "other quest"};
    hubs[43].entries[{kQuest, 4}] = {0, "altar"};
    hubs[43].entries[{kQuest, 5}] = {0, ""};
    hubs[44].entries[{kQuest, 4}] = {0, "bell"};

    // The NPC, a group NPC sharing its box under the same owner tag, one more group NPC under
    // another owner, a model two scenario names refer to, and a spawn point of the same scenario.
    BigChunkQuestRecord npc = CentreRecord(f, 0, 200, 200);
    npc.hubId = 41;
    npc.valueB = 9;
    npc.valueE[0] = 901; // a species: a spawn without one is dropped
    npc.entries[1] = {BigChunkQuestEntry{7, {}}};
    BigChunkQuestRecord group = CentreRecord(f, 2, 200, 200);
    group.hubId = 42;
    group.valueB = 9;
    BigChunkQuestRecord stranger = group;
    stranger.valueB = 10;
    stranger.valueC = 1; // a group of its own at the same place
    stranger.hubId = 43;
    BigChunkQuestRecord model = CentreRecord(f, 5, 600, 600);
    model.hubId = 43;
    BigChunkQuestRecord place = CentreRecord(f, kScenarioPlaceRecord, 620, 600);
    place.hubId = 44;
    place.valueA = 4;
    place.valueE[1] = uint32_t(kScenarioSpawnByName);
    ReRunWith(f, {npc, group, stranger, model, place}, hubs);

    // Cell 200 of the centre is its chunk (1, 1).
    const auto& list = f.Centre().chunkSpawnLists[1 * 8 + 1];
    ASSERT_EQ(list.size(), 1u);
    const TerrainRecords::NpcSpawnRecord_t& spawn = list[0];
    std::set<std::string> where;
    for (const auto& [name, entry] : spawn.instances)
        where.insert(name);
    EXPECT_EQ(where, (std::set<std::string>{"", "Scenario.880.2", "Scenario.880.3"}));
    ASSERT_EQ(spawn.groups.size(), 1u);
    ASSERT_EQ(spawn.groups[0].elements.size(), 1u);
    const TerrainRecords::QuestInfo_t& quests = spawn.groups[0].elements[0].quests;
    ASSERT_EQ(quests.size(), 1u) << "only the texts of the record's own quest";
    const auto& texts = quests.at(kQuest);
    ASSERT_EQ(texts.size(), 3u);
    EXPECT_EQ(texts.at(1).value, 0x1);
    ASSERT_EQ(texts.at(1).items.size(), 1u);
    EXPECT_EQ(texts.at(1).items[0].first, 7u);
    EXPECT_EQ(texts.at(2).text, "guard");
    EXPECT_EQ(texts.at(2).value, 0x4);
    EXPECT_EQ(texts.at(3).text, "helper") << "the group NPC of the same owner shares its texts";

    // The model is linked under its named scenario text only, beside the scenario's spawn point.
    const auto models = ScenarioInfoRegistry::GetModels("Scenario.880.4");
    ASSERT_TRUE(models);
    ASSERT_EQ(models->size(), 1u);
    const std::vector<ScenarioModel_t>& altar = models->at("altar");
    ASSERT_EQ(altar.size(), 1u);
    EXPECT_EQ(altar[0].position, model.position);
    EXPECT_EQ(altar[0].sizes, (VECTOR3<int32_t>{4, 3, 4}));
    EXPECT_EQ(altar[0].location, f.planet.planet->ownerLocation);
    EXPECT_TRUE(ScenarioInfoRegistry::FindSpawnpoint("Scenario.880.4", {"bell", 0, kScenarioSpawnByName}, 0));
    EXPECT_FALSE(ScenarioInfoRegistry::Contains("Scenario.880.5"));

    // Another re-run files nothing twice.
    for (auto& chunkList : f.Centre().chunkSpawnLists)
        chunkList.clear();
    f.Centre().stage.store(kStageQuestsRead);
    f.Run();
    EXPECT_EQ(ScenarioInfoRegistry::GetModels("Scenario.880.4")->at("altar").size(), 1u);
    EXPECT_EQ(f.Centre().chunkSpawnLists[1 * 8 + 1].size(), 1u);
}

TEST(BigChunkFinalStep, TheWordsOfEntitiesAtHubObjectsCarryTheQuestAndTheObjectsDescriber) {
    constexpr uint64_t kId = 0x123;
    const auto entity = [](uint16_t kind, uint64_t word, uint64_t object, bool placed) {
        QuestGenerationEntity_t e;
        e.kind = kind;
        e.flagWord = word;
        e.objectReference = object;
        if (placed)
            e.placements.emplace_back();
        return e;
    };
    struct Case {
        const char* name;
        QuestGenerationEntity_t entity;
        uint64_t want;
    };
    const uint64_t high = kId << 12;
    const Case cases[] = {
        {"a kept NPC describes itself (kind 0, index 0)", entity(0, 0x1, 7, true), (high | 0x400) << 32 | 0x20001},
        {"an entity without kept bits is left alone", entity(0, 0x40000, 8, true), 0x40000},
        {"a kept area keeps its extra-id and variation bits (kind 4, index 1)", entity(4, 0xC0004, 9, false),
         (high | 0x200 | 1) << 32 | 0xE0004},
        {"a model at the NPC's object takes the NPC's describer", entity(1, 0x2, 7, false), (high | 0x400) << 32 | 0x20002},
        {"an entity at an object nobody placed keeps its word", entity(1, 0x2, 9, false), 0x2},
        {"an entity at an unknown object keeps its word", entity(0, 0x20008, 55, false), 0x20008},
        {"a kept kind-3 entity counts the five kept before it", entity(3, 0x10, 0, false), (high | 5) << 32 | 0x20010},
    };
    QuestGenerationRecord_t record;
    for (const Case& c : cases)
        record.entities.push_back(c.entity);
    const std::vector<uint64_t> words = QuestHubFlagWords(record, kId);
    ASSERT_EQ(words.size(), std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(words[i], cases[i].want) << cases[i].name << std::hex << " got " << words[i];
}

TEST(BigChunkFinalStep, ARegisteredQuestIsFiledWithItsWordsAndItsElementsReachTheNextChains) {
    // A neighbour keeps the record of a quest generated before; the village offers two quests
    // that are generated one after the other.
    FinalStepFixture f;
    f.tables.Offer(kFirst);
    f.tables.Offer(kSecond);
    GeneratedQuest before;
    before.generatedId = 4000;
    before.entities.emplace_back().flags = 0x1;
    f.tables.registered[4000] = before;
    BigChunkQuestRecord old;
    old.questId = 4000;
    old.kind = 3;
    old.position = {f.centre.x * 2 - 300, 80, f.centre.y * 2 + 100};
    f.planet.Big({f.centre.x - 512, f.centre.y}).questRecords = {old};
    f.Run();

    ASSERT_EQ(f.tables.chains.size(), 2u);
    ASSERT_EQ(f.generator.nearbyStarts.size(), 2u);
    EXPECT_EQ(f.generator.nearbyStarts[0], (std::set<uint64_t>{4000}));
    EXPECT_EQ(f.generator.nearbyStarts[1], (std::set<uint64_t>{4000, 5000})) << "the first chain's quest joined";
    // The kept NPC entity went into the registry with the quest's id in its word.
    const GeneratedQuest& filed = f.tables.registered.at(5000);
    ASSERT_EQ(filed.entities.size(), 1u);
    EXPECT_EQ(filed.entities[0].flags, ((uint64_t(5000) << 12 | 0x400) << 32) | 0x20001);
    // The records keep the low bits they always had.
    EXPECT_EQ(f.Centre().questRecords.at(0).valueA, 0x1);
}

TEST(BigChunkFinalStep, AStandaloneStructureWithQuestPlacesBecomesAHub) {
    struct Case {
        const char* name;
        uint64_t objectId;
        uint32_t flags;
        int64_t dx; // from the centre's corner, cells
        bool inVillage, westQuestsMade;
        bool hub;
    };
    const Case cases[] = {
        {"a structure in the middle of the centre", StepObjects::kQuestStructure, 0, 500, false, false, true},
        {"a box without places", StepObjects::kBoxObject, 0, 500, false, false, false},
        {"a sub-part of a combined object", StepObjects::kQuestStructure, 0x2, 500, false, false, false},
        // The village's site is its objects' box, so the village hosts the hub, not the structure.
        {"a structure of a village", StepObjects::kQuestStructure, 0, 500, true, false, true},
        {"near a neighbour whose quests are made", StepObjects::kQuestStructure, 0, 100, false, true, false},
        {"the same once the neighbour's quests are not made", StepObjects::kQuestStructure, 0, 100, false, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FinalStepFixture f({1024, 1024}, {0, 0, 0}, false);
        WalkerHost creatures; // the structure's own NPCs are asked for too
        ScopedHost<BigChunkCreatureHost> creatureHost{creatures};
        StepObjects objects;
        ScopedHost<BigChunkObjectsHost> objectsHost{objects};
        f.tables.Offer(kFirst);
        TerrainObjectGenerateInfo structure;
        structure.objectId = c.objectId;
        structure.flags = c.flags;
        structure.position = {f.centre.x * 2 + c.dx, 80, f.centre.y * 2 + 500};
        structure.size = {20, 12, 16};
        f.planet.planet->GetBigChunkData().bigChunkObjects[f.centre] = {structure};
        if (c.inVillage) {
            BigChunkPoI village;
            village.objectId = kVillage;
            // Far from its structure: a site around the village's own position would leave the block.
            village.position = {f.centre.x * 2 - 700, 80, f.centre.y * 2 + 500};
            village.objectCount = 1;
            f.Centre().pois.push_back(village);
        }
        if (c.westQuestsMade)
            f.planet.Big({f.centre.x - 512, f.centre.y}).stage.store(kStageQuestsRead);
        f.Run();
        EXPECT_EQ(f.tables.chains.size(), c.hub ? 1u : 0u);
        if (c.hub) {
            ASSERT_FALSE(f.Centre().questRecords.empty());
            const VECTOR3<int64_t> hub = c.inVillage ? f.Centre().pois[0].position : structure.position;
            EXPECT_EQ(f.Centre().questRecords[0].position, hub + f.generator.offset);
        }
    }
}

TEST(BigChunkFinalStep, TheStructuresOfARegisteredChainJoinTheObjectsOfTheBigChunksTheyStandIn) {
    struct Case {
        const char* name;
        bool chainFails;
    };
    for (const Case c : {Case{"a registered chain", false}, Case{"a chain whose second quest fails", true}}) {
        SCOPED_TRACE(c.name);
        FinalStepFixture f;
        WalkerHost creatures; // the objects' own NPCs are asked for too
        ScopedHost<BigChunkCreatureHost> creatureHost{creatures};
        StepObjects objects;
        ScopedHost<BigChunkObjectsHost> objectsHost{objects};
        const Key west{f.centre.x - 512, f.centre.y}, east{f.centre.x + 512, f.centre.y};
        // East's own quests are made: it keeps its objects whatever a quest placed there.
        f.planet.Big(east).stage.store(kStageQuestsRead);
        auto object = [](uint32_t flags, int64_t x, int64_t z) {
            TerrainObjectGenerateInfo record;
            record.objectId = StepObjects::kBoxObject;
            record.flags = flags;
            record.position = {x, 90, z};
            record.size = {6, 6, 6};
            return record;
        };
        const int64_t cx = f.centre.x * 2, cz = f.centre.y * 2;
        PlanetBigChunks& data = f.planet.planet->GetBigChunkData();
        const TerrainObjectGenerateInfo centreOld = object(0, cx + 900, cz + 900);
        const TerrainObjectGenerateInfo westOld = object(0, cx - 100, cz + 900);
        data.bigChunkObjects[f.centre] = {centreOld};
        data.bigChunkObjects[west] = {westOld};
        const TerrainObjectGenerateInfo inCentre = object(4, cx + 600, cz + 600);
        const TerrainObjectGenerateInfo inWest = object(4, cx - 300, cz + 600);
        const TerrainObjectGenerateInfo inEast = object(4, cx + 1100, cz + 600);
        const TerrainObjectGenerateInfo second = object(4, cx + 620, cz + 600);
        f.generator.structures[kFirst] = {inCentre, inWest, inEast};
        f.generator.structures[kSecond] = {second};
        if (c.chainFails)
            f.generator.failing = {kSecond};
        f.tables.Offer(kFirst).followUps = {kSecond};
        f.tables.Define(kSecond);
        f.Run();

        using List = std::vector<TerrainObjectGenerateInfo>;
        // Appended in the chain's order behind what each big chunk had, so every index into a list
        // stays valid; nothing of a chain that is not registered stands.
        const List centreWant = c.chainFails ? List{centreOld} : List{centreOld, inCentre, second};
        const List westWant = c.chainFails ? List{westOld} : List{westOld, inWest};
        EXPECT_EQ(data.bigChunkObjects[f.centre], centreWant);
        EXPECT_EQ(data.bigChunkObjects[west], westWant);
        EXPECT_TRUE(data.bigChunkObjects[east].empty());
        // The rewritten ".objects" hold them too, so they stand again after a restart.
        const auto read = [&](const Key& key) {
            return BigChunkSideFiles::ReadObjects(*f.planet.planet, key,
                                                  data.GetSideFilePath(key, BigChunkSideFiles::kObjectsSuffix))
                .objects;
        };
        EXPECT_EQ(read(f.centre), centreWant);
        EXPECT_EQ(read(west), westWant);
        EXPECT_FALSE(BigChunkSideFiles::Exists(data.GetSideFilePath(east, BigChunkSideFiles::kObjectsSuffix), 20));
    }
}

TEST(BigChunkFinalStep, TheRolesAStartGivesAHubsObjectsMakeTheirHubPlacement) {
    FinalStepFixture f({1024, 1024}, {0, 0, 0}, false);
    WalkerHost creatures;
    ScopedHost<BigChunkCreatureHost> creatureHost{creatures};
    StepObjects objects;
    ScopedHost<BigChunkObjectsHost> objectsHost{objects};
    // Two starts in every biome: the first refuses the hub, the second gives its object a group.
    PlanetQuestDefinition_t& quest = f.tables.Offer(kFirst);
    for (auto& [key, starts] : quest.starts)
        starts.push_back(starts.front());
    f.tables.hubRoles[{kFirst, 0}] = std::nullopt;
    f.tables.hubRoles[{kFirst, 1}] = std::pair<std::string, std::string>{"Camp guide", "Camp cook"};
    TerrainObjectGenerateInfo structure;
    structure.objectId = StepObjects::kQuestStructure;
    structure.position = {f.centre.x * 2 + 500, 80, f.centre.y * 2 + 500};
    structure.size = {20, 12, 16};
    PlanetBigChunks& data = f.planet.planet->GetBigChunkData();
    data.bigChunkObjects[f.centre] = {structure};
    BigChunkPoI village;
    village.objectId = kVillage;
    village.position = {f.centre.x * 2 - 700, 80, f.centre.y * 2 + 500};
    village.objectCount = 1;
    f.Centre().pois.push_back(village);
    f.Run();

    ASSERT_EQ(f.tables.chains.size(), 1u);
    // The refused start was never tried; the roles are filed under the quest's definition.
    EXPECT_EQ(f.tables.modifyCalls,
              (std::vector<std::tuple<uint64_t, size_t, uint64_t>>{{kFirst, 0, kFirst}, {kFirst, 1, kFirst}}));
    EXPECT_EQ(f.generator.calls, 1);
    // The village's object (index 0 of the centre, block index 4: row 1, column 1) stands for the
    // group its role names, under the generated quest; the refused role left nothing.
    const BigChunkHubPlacement want{
        {{5000, {{0x25, 0, 1, "Camp guide"}, {0x15, 0, 1, "Camp cook"}}}},
        {{structure.position.x, structure.position.y, structure.position.z, 20, 12, 16}}};
    const std::vector<BigChunkHubPlacement>& kept = data.questHubPlacements[f.centre];
    EXPECT_EQ(std::count(kept.begin(), kept.end(), want), 1) << kept.size();
    const BigChunkSideFiles::QuestsRead_t read = BigChunkSideFiles::ReadQuests(f.QuestsPath());
    EXPECT_EQ(read.placements, kept);
}

TEST(HubObjectPlacements, RunsOfObjectsWithTheSameUsesShareAPlacement) {
    const auto roles = [](std::map<uint64_t, std::pair<std::string, std::string>> phases) {
        PlanetQuestHubObjectRoles_t out;
        out.roles = std::move(phases);
        return out;
    };
    const PlanetQuestHubRoles_t state{
        {{0, 0}, roles({{117, {"Guide", ""}}})},
        {{1, 0}, roles({{117, {"Guide", ""}}})},
        {{2, 0}, roles({{117, {"Guide", "Cook"}}, {118, {"Guard", ""}}})},
        {{4, 0}, roles({{117, {"Guide", "Cook"}}, {118, {"Guard", ""}}})}, // not the next index
        {{5, 0}, PlanetQuestHubObjectRoles_t{}},                            // its own group only
        {{6, 0}, roles({{119, {"Other", ""}}})},                            // a quest of no chain here
    };
    HubObjectTexts_t texts;
    for (uint64_t position = 0; position < 8; ++position)
        RecordHubObjectTexts(texts, position, false, 1, state);
    EXPECT_EQ(texts.size(), 5u) << "no texts for an object of its own group, nor for one without roles";
    // An object recorded once keeps what it had.
    RecordHubObjectTexts(texts, 0, false, 1, {{{0, 0}, roles({{117, {"Changed", ""}}})}});
    EXPECT_EQ(texts.at({0, 0, 1}).at(117).first, "Guide");

    std::vector<std::vector<TerrainObjectGenerateInfo>> lists(9);
    for (int64_t i = 0; i < 7; ++i) {
        TerrainObjectGenerateInfo object;
        object.position = {10 * i, 5, 0};
        object.size = {4, 4, 4};
        lists[1].push_back(object);
    }
    std::vector<BigChunkHubPlacement> placements;
    AddHubObjectPlacements(texts, {{117, 5000}, {118, 5001}}, lists, placements);
    // Block index 1: row 0, column 1 (bits 2-3: 1, bits 0-1: 0).
    const std::vector<BigChunkHubPlacement> want{
        {{{5000, {{0x24, 0, 2, "Guide"}}}}, {{0, 5, 0, 4, 4, 4}, {10, 5, 0, 4, 4, 4}}},
        {{{5000, {{0x24, 2, 1, "Guide"}, {0x14, 2, 1, "Cook"}}}, {5001, {{0x24, 2, 1, "Guard"}}}}, {{20, 5, 0, 4, 4, 4}}},
        {{{5000, {{0x24, 4, 1, "Guide"}, {0x14, 4, 1, "Cook"}}}, {5001, {{0x24, 4, 1, "Guard"}}}}, {{40, 5, 0, 4, 4, 4}}},
    };
    EXPECT_EQ(placements, want);

    // A use that continues into another quest of the chain: the later keys of the chain's
    // placements are marked, their first key and the other placements are not.
    std::vector<BigChunkHubPlacement> marked = placements;
    marked.push_back({{{7000, {{0x24, 9, 1, "Else"}}}, {5000, {{0x24, 9, 1, "Else"}}}}, {}});
    MarkChainPlacements({5000}, marked);
    EXPECT_EQ(marked[0], want[0]);
    EXPECT_EQ(marked[1].keyedLists[0], want[1].keyedLists[0]);
    EXPECT_EQ(marked[1].keyedLists[1].second.at(0).kind, 0x64);
    EXPECT_EQ(marked[3].keyedLists[1].second.at(0).kind, 0x24);
}

TEST(BigChunkFinalStep, WideningASiteKeepsItOnThePlanet) {
    struct Case {
        VECTOR2<int64_t> lo, hi, wantLo, wantHi;
    };
    const Case cases[] = {
        {{100, 0}, {300, 1024}, {-312, 0}, {712, 1024}},
        {{0, 100}, {1024, 300}, {0, 0}, {1024, 712}},          // stays above z 0 (offset 0)
        {{0, 8000}, {1024, 8190}, {0, 7583}, {1024, 8192}},    // stays below the planet's end
        {{0, -50}, {1024, 50}, {0, -512}, {1024, 512}},        // began outside: not held
    };
    for (const Case& c : cases) {
        VECTOR2<int64_t> lo = c.lo, hi = c.hi;
        WidenToBigChunk(lo, hi, 8192, 0);
        EXPECT_EQ(lo, c.wantLo) << c.lo.x << "," << c.lo.y;
        EXPECT_EQ(hi, c.wantHi) << c.lo.x << "," << c.lo.y;
    }
}

TEST(QuestSiteSurvey, ALandscapeGridTakesTheWholeTilesOfItsGroundWhereTheSurfaceAllowsQuests) {
    FinalStepFixture f;
    BigChunkBlockMaps maps(f.planet.Block(f.centre));
    QuestLevelTable_t levels;
    QuestTileGrid_t surface =
        BuildSurfaceQuestGrid(maps, f.centre, f.planet.planet->GetPlanetSizeCells(), f.tables.keys, levels,
                              std::vector<const BiomeBase_t*>{&f.planet.warm, &f.planet.cold, &f.planet.ice});
    const VECTOR2<int64_t> o{maps.originX, maps.originZ};
    BiomeIdentifierWithVersions sand("sand"), rock("rock");
    const auto build = [&](IslandHeights heights, IslandBiomes biomes, std::vector<QuestTileGrid_t>& grids) {
        std::vector<LandscapeMapPair> pairs;
        biomes.biome = &f.planet.warm;
        const bool added = AddLandscapeQuestGrid(*f.planet.planet, o, f.centre, 5,
                                                 {std::make_shared<IslandHeights>(std::move(heights)),
                                                  std::make_shared<IslandBiomes>(std::move(biomes))},
                                                 surface, levels, grids, pairs);
        EXPECT_EQ(pairs.size(), added ? 1u : 0u);
        return added;
    };
    IslandBiomes sandOnly;
    sandOnly.first = &sand;

    // Bounds cut into tiles 100 and 104 on x: only the whole tiles 101 to 103 remain.
    std::vector<QuestTileGrid_t> grids;
    IslandHeights island(o.x + 804, o.y + 800, o.x + 836, o.y + 824);
    island.holes = {{o.x + 8 * 102 + 3, o.y + 8 * 101 + 5}};
    ASSERT_TRUE(build(island, sandOnly, grids));
    ASSERT_EQ(grids.size(), 1u);
    QuestTileGrid_t& grid = grids[0];
    EXPECT_EQ(grid.tileOrigin, (VECTOR2<int64_t>{101, 100}));
    EXPECT_EQ(grid.tileCount, (VECTOR2<int64_t>{3, 3}));
    EXPECT_EQ(grid.ownerId, 5);
    QuestTile_t* tile = grid.Tile(101, 100);
    ASSERT_TRUE(tile);
    EXPECT_EQ(tile->biomeKey, uint64_t(reinterpret_cast<uintptr_t>(static_cast<const BiomeIdentifier*>(&sand))));
    EXPECT_EQ(tile->minHeight, 300);
    EXPECT_EQ(tile->levels, &levels.At(101, 100)) << "the landscape shares the block's level ranges";
    EXPECT_EQ(grid.Tile(102, 101)->biomeKey, 0u) << "one cell without ground spoils its tile";
    EXPECT_EQ(grid.Tile(102, 101)->biome, nullptr);
    EXPECT_EQ(grid.Tile(100, 100), nullptr);

    // Where the surface allows no quest, the landscape does not either.
    surface.Tile(101, 101)->biomeKey = 0;
    ASSERT_TRUE(build(island, sandOnly, grids));
    EXPECT_EQ(grids[1].Tile(101, 101)->biomeKey, 0u);
    EXPECT_NE(grids[1].Tile(103, 101)->biomeKey, 0u);

    // Half rock, half sand: the tie goes to the key first in order.
    IslandBiomes halves = sandOnly;
    halves.second = &rock;
    halves.split = o.x + 8 * 103 + 4;
    ASSERT_TRUE(build(island, halves, grids));
    const auto* lower = std::min(static_cast<const BiomeIdentifier*>(&sand), static_cast<const BiomeIdentifier*>(&rock));
    EXPECT_EQ(grids[2].Tile(103, 100)->biomeKey, uint64_t(reinterpret_cast<uintptr_t>(lower)));

    // A landscape with one map only adds nothing.
    std::vector<LandscapeMapPair> pairs;
    EXPECT_FALSE(AddLandscapeQuestGrid(*f.planet.planet, o, f.centre, 5, {std::make_shared<IslandHeights>(island), nullptr},
                                       surface, levels, grids, pairs));
    EXPECT_EQ(grids.size(), 3u);
    EXPECT_TRUE(pairs.empty());
}

TEST(BigChunkFinalStep, AnIslandOfTheBlockIsAGridOfItsOwnThatHostsOpenWorldQuests) {
    FinalStepFixture f({1024, 1024}, {0, 0, 0}, false);
    // The surface's open ground counts among the candidates (and so for the budget) but takes
    // no hub: its only quest starts at a fixed NPC.
    PlanetQuestDefinition_t& fixed = f.tables.Define(kThird);
    for (const uint64_t key : f.tables.keys)
        f.tables.openWorld[key] = {kThird};
    fixed.priority = 1.0;
    BoxPlacementHost placements;
    ScopedHost<BigChunkPlacementHost> placementHost{placements};
    WalkerHost creatures;
    ScopedHost<BigChunkCreatureHost> creatureHost{creatures};
    BiomeIdentifierWithVersions sand("sand");
    const int64_t x0 = f.centre.x * 2 + 64, z0 = f.centre.y * 2 + 64; // tiles 136 on, from the block's corner
    f.planet.planet->GetBigChunkData().bigChunkObjects[f.centre] = {
        AddIsland(placements, 7400, &sand, &f.planet.warm, x0, z0, 80, 40)};
    // A quest that starts on the open ground of the island's sand only.
    const uint64_t sandKey = uint64_t(reinterpret_cast<uintptr_t>(static_cast<const BiomeIdentifier*>(&sand)));
    PlanetQuestDefinition_t& onSand = f.tables.Define(kSecond);
    onSand.priority = 1.0;
    onSand.starts[sandKey] = {{0, 0, true, {2, 3, 2}, {}, 0}};
    f.tables.openWorld[sandKey] = {kSecond};
    f.Run();
    ASSERT_FALSE(f.generator.landscapes.empty());
    EXPECT_EQ(f.generator.landscapes[0], (std::vector<std::array<int64_t, 4>>{{136, 136, 10, 5}}));
    // The island's ground hosts the open-world quest, on its own height.
    bool onIsland = false;
    for (const BigChunkQuestRecord& record : f.Centre().questRecords)
        onIsland = onIsland || (record.position.y >= 300 && record.position.x >= x0 && record.position.x < x0 + 80);
    EXPECT_TRUE(onIsland);
}

TEST(BigChunkFinalStep, AnIslandOwnedFartherThanABigChunkFromTheCentreIsNotSurveyed) {
    // The island lies in the east neighbour of the centre; its flags name its owner: that
    // neighbour itself (surveyed) or the big chunk east of it (two away: left out).
    struct Case {
        const char* what;
        uint32_t ownerBits; // bits 5-6: the owner's x offset + 1
        bool surveyed;
    };
    uint64_t id = 7410;
    for (const Case& c : {Case{"owned by its own big chunk", 1, true}, Case{"owned one big chunk farther east", 2, false}}) {
        SCOPED_TRACE(c.what);
        FinalStepFixture f({1024, 1024}, {0, 0, 0}, false);
        for (const uint64_t key : f.tables.keys)
            f.tables.openWorld[key] = {kThird};
        f.tables.Define(kThird).priority = 1.0;
        BoxPlacementHost placements;
        ScopedHost<BigChunkPlacementHost> placementHost{placements};
        WalkerHost creatures;
        ScopedHost<BigChunkCreatureHost> creatureHost{creatures};
        BiomeIdentifierWithVersions sand("sand");
        const int64_t x0 = f.centre.x * 2 + 1024 - 60, z0 = f.centre.y * 2 + 64; // reaches into the centre
        TerrainObjectGenerateInfo island = AddIsland(placements, ++id, &sand, &f.planet.warm, x0, z0, 80, 40);
        island.flags = (island.flags & ~uint32_t(0x60)) | (c.ownerBits << 5);
        f.planet.planet->GetBigChunkData().bigChunkObjects[{f.centre.x + 512, f.centre.y}] = {island};
        const uint64_t sandKey = uint64_t(reinterpret_cast<uintptr_t>(static_cast<const BiomeIdentifier*>(&sand)));
        PlanetQuestDefinition_t& onSand = f.tables.Define(kSecond);
        onSand.priority = 1.0;
        onSand.starts[sandKey] = {{0, 0, true, {2, 3, 2}, {}, 0}};
        f.tables.openWorld[sandKey] = {kSecond};
        f.Run();
        bool seen = false;
        for (const auto& grids : f.generator.landscapes)
            seen = seen || !grids.empty();
        EXPECT_EQ(seen, c.surveyed);
    }
}

/// Species 31 of a 2 x 4 x 2 box, for the hub generator.
class WalkerLookup final : public QuestEntityLookup_t {
public:
    QuestEntityModel_t Species(uint64_t id) const override {
        QuestEntityModel_t m;
        if (id == 31) {
            m.found = EQuestEntityFound::Found;
            m.box = {2, 4, 2};
        }
        return m;
    }
    QuestEntityModel_t ModelItem(uint64_t) const override { return {}; }
    bool ItemExists(uint64_t) const override { return false; }
    std::array<uint64_t, 2> RandomVariation(uint64_t, XOrShift_RNG_64&) const override { return {0, 0}; }
};

TEST(BigChunkFinalStep, TheHubGeneratorPlacesAnIslandsQuestOnTheIslandsOwnGround) {
    // The island's sand is the only ground of the quest's start biome: the hub generator reads
    // the island's grid, so the start NPC stands on the island (height 300), not on the surface.
    FinalStepFixture f({1024, 1024}, {0, 0, 0}, false);
    // The surface's open ground counts for the budget, as in the test above.
    f.tables.Define(kThird).priority = 1.0;
    for (const uint64_t key : f.tables.keys)
        f.tables.openWorld[key] = {kThird};
    WalkerLookup lookup;
    HubQuestGenerator generator(&lookup);
    ScopedQuestGenerator installed(generator);
    BoxPlacementHost placements;
    ScopedHost<BigChunkPlacementHost> placementHost{placements};
    WalkerHost creatures;
    ScopedHost<BigChunkCreatureHost> creatureHost{creatures};
    BiomeIdentifierWithVersions sand("sand");
    const int64_t x0 = f.centre.x * 2 + 64, z0 = f.centre.y * 2 + 64;
    // An island of its own: the landscape maps of an object id are kept process-wide.
    f.planet.planet->GetBigChunkData().bigChunkObjects[f.centre] = {
        AddIsland(placements, 7401, &sand, &f.planet.warm, x0, z0, 80, 40)};
    const uint64_t sandKey = uint64_t(reinterpret_cast<uintptr_t>(static_cast<const BiomeIdentifier*>(&sand)));
    PlanetQuestDefinition_t& onSand = f.tables.Define(kSecond);
    onSand.priority = 1.0;
    onSand.starts[sandKey] = {{0, 0, true, {2, 4, 2}}};
    f.tables.openWorld[sandKey] = {kSecond};
    QuestRegistry::ResetForTests();
    SharedPointer<Quest> quest(new Quest);
    quest->id = kSecond;
    auto start = std::make_unique<QuestStartNPC>();
    start->speciesId = 31;
    quest->startsByBiome[&sand].push_back(std::move(start));
    quest->ends.push_back(std::make_unique<QuestEndSameAsStart>());
    quest->debug = true;
    QuestRegistry::FileDefinition(quest);
    SetDebugLogging(true);
    LogWatch watch(LOGFILE_ERROR);
    f.Run();
    SetDebugLogging(false);
    QuestRegistry::ResetForTests();
    ASSERT_FALSE(f.tables.chains.empty()) << watch.Lines();
    for (const std::vector<uint64_t>& chain : f.tables.chains)
        EXPECT_EQ(chain, std::vector<uint64_t>{kSecond});
    size_t onIsland = 0, elsewhere = 0;
    for (const BigChunkQuestRecord& record : f.Centre().questRecords)
        if (record.kind == 0) {
            const bool inside = record.position.x >= x0 && record.position.x < x0 + 80 && record.position.z >= z0 &&
                                record.position.z < z0 + 40 && record.position.y >= 300;
            ++(inside ? onIsland : elsewhere);
            // Each quest's ending returns to its own start, not to that of an earlier quest of
            // the same definition (whose part would carry no species).
            EXPECT_EQ(record.valueE[0], 31u) << "quest " << record.questId;
        }
    EXPECT_GE(onIsland, 1u);
    EXPECT_EQ(elsewhere, 0u);
}

/// Model item 950 (a model of half-extents 1 x 1.5 x 1 units); 951 is an item of another type.
struct QuestModelItems final : ModelItemHost {
    ModelItem_t FindModelItem(uint64_t id) const override {
        if (id == 951)
            return {TestItem(id, 1), {}};
        if (id != 950)
            return {};
        SharedPointer<VoxelModel_t> model(new VoxelModel_t);
        model->Extents = {1, 1.5, 1};
        return {TestItem(id, Item::TypeModel), model};
    }
};

TEST(BigChunkFinalStep, QuestModelsAndNpcsStandInTheChunksTheirBoxesCoverWhenTheirContentExists) {
    FinalStepFixture f;
    QuestModelItems items;
    ScopedHost<ModelItemHost> itemHost{items};
    WalkerHost species; // knows species 31 only
    ScopedHost<BigChunkCreatureHost> speciesHost{species};
    std::unordered_map<uint64_t, BigChunkQuestHub> hubs;
    hubs[61].entries[{880, 1}] = {0x4, ""};
    hubs[62].entries[{880, 2}] = {0x4, "altar"};
    // A model across the line between chunks (1, 1) and (2, 1), a scenario's model in chunk
    // (3, 3), a model of an item that is no model, and two NPCs: one of a species nobody knows.
    BigChunkQuestRecord model = CentreRecord(f, 1, 254, 200);
    model.hubId = 61;
    model.valueE[0] = 950;
    BigChunkQuestRecord named = CentreRecord(f, 1, 400, 400);
    named.hubId = 62;
    named.valueE[0] = 950;
    BigChunkQuestRecord block = CentreRecord(f, 1, 600, 600);
    block.hubId = 61;
    block.valueE[0] = 951;
    BigChunkQuestRecord known = CentreRecord(f, 0, 700, 200);
    known.hubId = 61;
    known.valueE[0] = 31;
    BigChunkQuestRecord unknown = known;
    unknown.position.z += 300;
    unknown.valueE[0] = 32;
    ReRunWith(f, {model, named, block, known, unknown}, hubs);

    const auto& lists = f.Centre().chunkModelLists;
    std::map<size_t, size_t> counts;
    for (size_t c = 0; c < 64; ++c)
        if (!lists[c].empty())
            counts[c] = lists[c].size();
    EXPECT_EQ(counts, (std::map<size_t, size_t>{{1 * 8 + 1, 1}, {2 * 8 + 1, 1}, {3 * 8 + 3, 1}}));
    const TerrainRecords::BigChunkModelRecord_t& left = lists[1 * 8 + 1][0];
    ASSERT_EQ(left.placements.size(), 1u);
    EXPECT_EQ(left.placements[0].offset, (TerrainRecords::Cell_t{126, 80, 72})) << "from the chunk's first cell";
    EXPECT_TRUE(left.placements[0].unconditional);
    EXPECT_EQ(lists[2 * 8 + 1][0].placements[0].offset, (TerrainRecords::Cell_t{-2, 80, 72}));
    EXPECT_EQ(left.extents, (VECTOR3<double>{1, 1.5, 1}));
    EXPECT_EQ(left.questInfo.at(880).at(1).value, 0x4);
    const TerrainRecords::BigChunkModelRecord_t& altar = lists[3 * 8 + 3][0];
    EXPECT_FALSE(altar.placements.at(0).unconditional) << "it stands only in its scenario's instance";
    EXPECT_TRUE(altar.questInfo.at(880).at(2).text == "altar") << "the key its scenario's instance is found by";

    const auto npcs = f.Species(f.centre);
    EXPECT_EQ(npcs, (std::map<size_t, std::vector<uint64_t>>{{5 * 8 + 1, {31}}})) << "the unknown species stands nowhere";
    // Off a fixed spot the NPC takes its model's room.
    const auto& element = f.Centre().chunkSpawnLists[5 * 8 + 1].at(0).groups.at(0).elements.at(0);
    EXPECT_EQ(element.footprint, (VECTOR3<int64_t>{2, 4, 2}));
}

TEST(QuestSiteSurvey, TheTilesOfAChunkPlayersHaveSeenLoseTheirBiomeAndKeepTheirHeights) {
    struct Case {
        const char* name;
        Key centre;
        Key filed;                  ///< the key as the chunk index holds it (wrapped)
        int64_t firstTileX, firstTileZ; ///< -1: nothing is withdrawn
    };
    const Case cases[] = {
        {"a chunk of the centre", {1024, 1024}, {1024 + 3 * 64, 1024 + 5 * 64}, 128 + 3 * 16, 128 + 5 * 16},
        {"a chunk of a neighbour", {1024, 1024}, {512 + 7 * 64, 1536}, 7 * 16, 256},
        {"a chunk across the seam, filed wrapped", {0, 1024}, {16384 - 64, 1024 + 64}, 7 * 16, 128 + 16},
        {"a chunk outside the block", {1024, 1024}, {2048, 1024}, -1, -1},
    };
    const std::vector<uint64_t> keys{11, 12, 13};
    StepPlanet planet;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const BigChunkBlockMaps maps(planet.Block(c.centre));
        QuestLevelTable_t levels;
        const QuestTileGrid_t before = BuildSurfaceQuestGrid(maps, c.centre, 16384, keys, levels);
        QuestTileGrid_t grid = before;
        planet.planet->npcFileChunks = {c.filed};
        WithdrawSeenChunks(grid, *planet.planet, c.centre);
        size_t withdrawn = 0;
        for (int64_t tx = 0; tx < 384; ++tx)
            for (int64_t tz = 0; tz < 384; ++tz) {
                const QuestTile_t& was = before.tiles[size_t(tx * 384 + tz)];
                const QuestTile_t& tile = grid.tiles[size_t(tx * 384 + tz)];
                ASSERT_NE(was.biomeKey, 0u);
                EXPECT_EQ(tile.minHeight, was.minHeight);
                EXPECT_EQ(tile.maxHeight, was.maxHeight);
                const bool inChunk = c.firstTileX >= 0 && tx >= c.firstTileX && tx < c.firstTileX + 16 &&
                                     tz >= c.firstTileZ && tz < c.firstTileZ + 16;
                if (tile.biomeKey == 0)
                    ++withdrawn;
                EXPECT_EQ(tile.biomeKey == 0, inChunk) << tx << ", " << tz;
            }
        EXPECT_EQ(withdrawn, c.firstTileX >= 0 ? 256u : 0u);
    }
}

TEST(BigChunkFinalStep, AVillageInAChunkPlayersHaveSeenGetsNoHub) {
    // The village stands in the middle of the centre, in chunk (1280, 1280).
    struct Case {
        const char* name;
        std::set<Key> seen;
        size_t chains;
    };
    const Case cases[] = {
        {"nothing seen", {}, 1},
        {"another chunk seen", {{1024, 1024}, {1344, 1280}}, 1},
        {"the village's chunk seen", {{1280, 1280}}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FinalStepFixture f;
        f.tables.Offer(kFirst);
        f.planet.planet->npcFileChunks = c.seen;
        f.Run();
        EXPECT_EQ(f.tables.chains.size(), c.chains);
        EXPECT_EQ(f.Centre().stage.load(), uint32_t(kStageQuestsMade));
    }
}

/// A point of interest whose area is boxes around an origin, as a laid-out dungeon answers.
class AreaPoI final : public GeneratedPoI {
public:
    explicit AreaPoI(Area_t area) : area_(std::move(area)) {}
    Area_t GetArea() const override { return area_; }

private:
    Area_t area_;
};

TEST(BigChunkFinalStep, ThePointsOfInterestOfTheBlockKeepTheirAreasFromQuests) {
    using Box = std::pair<PlacedCell_t, PlacedCell_t>;
    // Centre (1024, 1024): cells 2048 to 3071; the block from cell 1024 to 4095.
    auto setUp = [](FinalStepFixture& f) {
        PlanetBigChunks& data = f.planet.planet->GetBigChunkData();
        auto add = [&](const Key& big, const VECTOR3<int64_t>& at, SharedPointer<GeneratedPoI> record, uint64_t count) {
            BigChunkPoI poi;
            poi.position = at;
            poi.objectId = kVillage;
            poi.objectCount = count;
            f.planet.Big(big).pois.push_back(poi);
            if (record)
                f.planet.Big(big).generatedPoIs.emplace(at, record);
        };
        // The west neighbour's record keeps one box of its own.
        GeneratedPoI* plain = new GeneratedPoI(kVillage, {1230, 80, 2250}, 1);
        plain->boxMin = {1200, 70, 2200};
        plain->boxMax = {1260, 100, 2290};
        add({512, 1024}, {1230, 80, 2250}, SharedPointer<GeneratedPoI>(plain), 0);
        // The centre's answers boxes around its origin.
        GeneratedPoI::Area_t area{{2500, 80, 2600}, {{{0, 0, 0}, {20, 10, 20}}, {{-30, -5, 40}, {-10, 5, 60}}}};
        add(f.centre, {2500, 80, 2600}, SharedPointer<GeneratedPoI>(new AreaPoI(area)), 0);
        // The east neighbour's has no record: its objects' bounds count, as far as its list goes.
        TerrainObjectGenerateInfo a, b;
        a.objectId = b.objectId = StepObjects::kBoxObject;
        a.position = {3300, 60, 2300};
        a.size = {10, 20, 10};
        b.position = {3350, 70, 2280};
        b.size = {30, 5, 8};
        data.bigChunkObjects[{1536, 1024}] = {a, b};
        add({1536, 1024}, {3320, 60, 2290}, {}, 5);
        // The south neighbour's has neither.
        add({1024, 1536}, {2500, 80, 3300}, {}, 0);
    };
    const Box expected[] = {
        {{1200, 70, 2200}, {60, 30, 90}},
        {{2500, 80, 2600}, {20, 10, 20}},
        {{2470, 75, 2640}, {20, 10, 20}},
        {{3300, 60, 2280}, {80, 20, 30}},
    };
    auto check = [&](FinalStepFixture& f) {
        const auto block = f.planet.Block(f.centre);
        const Terrain& terrain = *f.planet.planet;
        for (const auto& [position, size] : expected) {
            SCOPED_TRACE(testing::Message() << position.x << ", " << position.y << ", " << position.z);
            EXPECT_TRUE(IntersectsBigChunkRegions(terrain, block, position, size, kPoIAreaKind, {}, false));
            EXPECT_FALSE(IntersectsBigChunkRegions(terrain, block, position, size, ~kPoIAreaKind, {}, false));
            EXPECT_FALSE(IntersectsBigChunkRegions(terrain, block, position + size, {1, 1, 1}, kPoIAreaKind, {}, false));
            EXPECT_FALSE(IntersectsBigChunkRegions(terrain, block, position - PlacedCell_t{1, 1, 1}, {1, 1, 1},
                                                   kPoIAreaKind, {}, false));
        }
        EXPECT_FALSE(IntersectsBigChunkRegions(terrain, block, {2400, 0, 3200}, {200, 4096, 200}, kPoIAreaKind, {}, false))
            << "the point of interest with neither";
    };
    {
        SCOPED_TRACE("a first run");
        FinalStepFixture f({1024, 1024}, {}, false);
        setUp(f);
        f.Run();
        check(f);
    }
    {
        SCOPED_TRACE("a re-run");
        FinalStepFixture f({1024, 1024}, {}, false);
        setUp(f);
        f.Centre().RaiseStep(kStageQuestsRead);
        f.Run();
        check(f);
    }
    // Open ground inside the area of a point of interest takes no hub (without the area, 50
    // hubs stand there). The area spans the block from the bottom to well above the hills; it
    // is filed in every 32-cell bucket it covers, so a taller one would only cost time. The start's NPC is a tile wide: the step tries every spot of a tile
    // where it fits, each refused by the area, and a narrower one would have it try 49 a tile.
    FinalStepFixture f({1024, 1024}, {}, false);
    for (auto& [key, starts] : f.tables.OfferOnOpenGround(kFirst).starts)
        starts[0].footprint = {8, 3, 8};
    f.planet.Big(f.centre).generatedPoIs.emplace(
        VECTOR3<int64_t>{2500, 80, 2500},
        SharedPointer<GeneratedPoI>(new AreaPoI({{1024, 0, 1024}, {{{0, 0, 0}, {3072, 512, 3072}}}})));
    BigChunkPoI poi;
    poi.position = {2500, 80, 2500};
    poi.objectId = kVillage;
    f.Centre().pois.push_back(poi);
    f.Run();
    EXPECT_TRUE(f.tables.chains.empty());
    EXPECT_EQ(f.Centre().stage.load(), uint32_t(kStageQuestsMade));
}

} // namespace
} // namespace big_chunk_final_step_test
