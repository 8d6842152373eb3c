// What a registered chain hands the quest tables (levels, phase keys, pre-quests and links), the
// records it leaves for the hub objects its entities point at, the marks it leaves at the other
// hubs it used, and the spawn groups its quest NPCs make when their hub counts by area.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <vector>

#include "terrain/planet/BigChunkFinalStep.h"
#include "terrain/planet/NoiseCaches.h"
#include "terrain/planet/QuestGenerationSeam.h"
#include "terrain/planet/QuestHubs.h"
#include "tests/terrain/planet/FinalStepPlanet.h"

namespace big_chunk_final_step_registration_test {
namespace {

using namespace final_step_planet;

constexpr uint64_t kBase = uint64_t(5000) << 10;

TEST(BigChunkFinalStepRegistration, EachQuestIsFiledWithItsLevelPhasesPrerequisitesAndLinks) {
    FinalStepFixture f;
    PlanetQuestDefinition_t& first = f.tables.Offer(kFirst);
    first.followUps = {kSecond};
    first.requiresGeneration = true;
    first.lastPhase = 2;
    // Generated on its own before: the quest follows it.
    first.generatedPrerequisites = {77};
    f.tables.existingGenerated = {77};
    // A reference outside the chain to a generated quest, and one to a quest not generated yet.
    first.links = {{kThird, 1, 3, 66}, {kThird + 1, 2, 1, GeneratedQuest::kNoQuest}};
    PlanetQuestDefinition_t& second = f.tables.Define(kSecond);
    second.dungeonEncounter = true;
    second.lastPhase = 1;
    // A reference to the chain's first quest, with its own kind and part.
    second.links = {{kFirst, 2, 4, GeneratedQuest::kNoQuest}};
    f.Run();

    ASSERT_EQ(f.tables.chains, (std::vector<std::vector<uint64_t>>{{kFirst, kSecond}}));
    const GeneratedQuest& filedFirst = f.tables.registered.at(5000);
    const GeneratedQuest& filedSecond = f.tables.registered.at(5001);
    EXPECT_EQ(filedFirst.level, uint64_t(f.planet.planet->GetLevelRange().second & 0xFF));
    EXPECT_EQ(filedSecond.level, 0u) << "a quest with a dungeon encounter has no level of its own";
    // One key per phase; the follow-up goes on in the phase its pre-quest ends in.
    EXPECT_EQ(f.tables.objectKeys.at(5000), (std::set<uint64_t>{kBase, kBase + 1, kBase + 2}));
    EXPECT_EQ(f.tables.objectKeys.at(5001), (std::set<uint64_t>{kBase + 2, kBase + 3}));
    EXPECT_EQ(filedFirst.preQuests, std::vector<uint64_t>{77});
    EXPECT_EQ(filedFirst.links, (std::vector<GeneratedQuestLink>{{1, 3, 66}}));
    EXPECT_TRUE(filedSecond.links.empty());
    EXPECT_EQ(f.tables.chainEdges.at(0).at(1).second, (std::vector<PlanetQuestChainLink_t>{{0, 2, 4}}));
}

TEST(BigChunkFinalStepRegistration, AQuestWhosePrerequisiteIsNotGeneratedYetIsNotGenerated) {
    FinalStepFixture f;
    f.tables.Offer(kFirst).generatedPrerequisites = {GeneratedQuest::kNoQuest};
    f.Run();
    EXPECT_TRUE(f.tables.chains.empty());
    EXPECT_TRUE(f.Centre().questRecords.empty());
}

TEST(BigChunkFinalStepRegistration, AnEntityAtAHubObjectKeepsAReferenceRecordPerTarget) {
    constexpr uint64_t kGenerated = 4242;
    // A new world's counter: the first hub it gives is a hub like any other.
    NoiseCaches::TakeOverGeneratedQuestCounter(0);
    QuestStepResults_t results;
    QuestGenerationRecord_t record;
    record.generatedQuestId = kGenerated;
    QuestGenerationEntity_t giver;
    giver.kind = 0;
    giver.number = 1;
    giver.flagWord = 0x1;
    giver.objectReference = 12;
    QuestEntityPlacement_t& at = giver.placements.emplace_back();
    at.position = {10, 20, 30};
    at.reference = 1;
    QuestGenerationEntity_t atObject;
    atObject.kind = 1;
    atObject.number = 2;
    atObject.flagWord = 0x2;
    atObject.objectReference = 12;
    atObject.idMap = {{7, 0}};
    atObject.targets = {{30, 0}, {31, 0}};
    record.entities = {giver, atObject};
    MakeQuestRecords(record, {{7, 70}, {30, 300}}, results);

    std::vector<BigChunkQuestRecord> references;
    for (const BigChunkQuestRecord& out : results.records)
        if (out.kind == 7)
            references.push_back(out);
    ASSERT_EQ(references.size(), 2u);
    const uint64_t hub = record.entities[1].hubId;
    EXPECT_NE(hub, 0u) << "0 names no hub";
    EXPECT_EQ(hub, record.entities[0].hubId) << "the entity stands at the hub made for its object";
    for (const BigChunkQuestRecord& reference : references) {
        EXPECT_EQ(reference.position, (VECTOR3<int64_t>{-1, -1, -1}));
        EXPECT_EQ(reference.questId, kGenerated);
        EXPECT_EQ(reference.hubId, hub);
        EXPECT_EQ(reference.valueC, 70u) << "the owner of the entity's main record";
    }
    // The keys go through the step's id map; a key it does not know stays as it is.
    EXPECT_EQ(references[0].valueB, 300u);
    EXPECT_EQ(references[1].valueB, 31u);
    // They come before the placements of the quest.
    EXPECT_EQ(results.records.front().kind, 7);
    EXPECT_EQ(results.records.back().kind, 0);
}

/// The fixed generator, and at every hub it also uses the other point-of-interest hub.
class TwoHubGenerator final : public QuestGenerator {
public:
    FixedPartsGenerator inner;
    bool GenerateQuestForHub(QuestGenerationCall_t& call) override {
        if (!inner.GenerateQuestForHub(call))
            return false;
        call.trial.touchedHubs->insert(1 - call.hubIndex);
        return true;
    }
};

TEST(BigChunkFinalStepRegistration, AHubTheChainAlsoUsedOffersItsQuestsNoMore) {
    for (const bool touches : {false, true}) {
        SCOPED_TRACE(touches ? "the generator uses the second village too" : "one village each");
        FinalStepFixture f;
        BigChunkPoI second = f.Centre().pois.at(0);
        second.position.x += 256;
        f.Centre().pois.push_back(second);
        TwoHubGenerator generator;
        std::optional<ScopedQuestGenerator> installed;
        if (touches)
            installed.emplace(generator);
        f.tables.Offer(kFirst);
        f.Run();
        EXPECT_EQ(f.tables.chains.size(), touches ? 1u : 2u);
    }
}

/// The fixed generator's NPC with the look it chose, at a hub that counts 3 to 6 NPCs per 512
/// cells of ground, over a box that spans two chunks (24 x 16 cells, 8 x 16 of them in the next).
class AreaCountGenerator final : public QuestGenerator {
public:
    FixedPartsGenerator inner;
    bool GenerateQuestForHub(QuestGenerationCall_t& call) override {
        inner.offset = {-16, 0, 4};
        inner.extent = {24, 3, 16};
        if (!inner.GenerateQuestForHub(call))
            return false;
        QuestGenerationEntity_t& npc = call.record->entities.back();
        npc.hubValues = {3, 6, 512};
        QuestEntityPlacement_t& placement = npc.placements.back();
        placement.values = {0x11, 0x22, 0x33, 0x44};
        placement.lowId = 5;
        placement.weight = 2.5;
        placement.extra = 9;
        return true;
    }
};

TEST(BigChunkFinalStepRegistration, AHubThatCountsByAreaGivesEachChunkItsShareAndTheNpcItsLook) {
    FinalStepFixture f;
    AreaCountGenerator generator;
    ScopedQuestGenerator installed(generator);
    f.tables.Offer(kFirst);
    f.Run();
    ASSERT_EQ(f.tables.chains.size(), 1u);
    // The village stands at cell 512 of the centre: the box runs from 496 (chunk 3) to 520.
    const auto& west = f.Centre().chunkSpawnLists[3 * 8 + 4];
    const auto& east = f.Centre().chunkSpawnLists[4 * 8 + 4];
    ASSERT_EQ(west.size(), 1u);
    ASSERT_EQ(east.size(), 1u);
    // 16 x 16 cells: 3 x 256 / 512 = 1.5 rounds to 2, 6 x 256 / 512 = 3; 8 x 16: 0.75 and 1.5.
    EXPECT_EQ(std::pair(west[0].minCount, west[0].maxCount), std::pair(uint64_t(2), uint64_t(3)));
    EXPECT_EQ(std::pair(east[0].minCount, east[0].maxCount), std::pair(uint64_t(1), uint64_t(2)));
    EXPECT_DOUBLE_EQ(west[0].density, 1.0 / 1536);
    const TerrainRecords::NpcSpawnElement_t& npc = west[0].groups.at(0).elements.at(0);
    EXPECT_EQ(npc.variation, (ModelVariationValue{0x11, 0x22}));
    EXPECT_EQ(npc.variationMask, (ModelVariationValue{0x33, 0x44}));
    EXPECT_EQ(npc.questValue, 5u);
    EXPECT_DOUBLE_EQ(npc.questWeight, 2.5);
    EXPECT_EQ(npc.questByte, 9);
    EXPECT_FALSE(npc.countedUnscaled);
}

} // namespace
} // namespace big_chunk_final_step_registration_test
