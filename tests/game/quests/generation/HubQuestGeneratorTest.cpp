// What the hub generator hands the final step of a quest it generated: the record entities of
// its parts (and the records the step makes of them), the parts of the quests around that later
// quests continue, and what it keeps of a quest for the rest of its chain.
#include <gtest/gtest.h>

#include <array>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "game/quests/generation/HubQuestGenerator.h"
#include "game/quests/generation/QuestGenerationDriver.h"
#include "terrain/planet/BigChunkFinalStep.h"
#include "terrain/planet/GenerationHelpers.h"

namespace hub_quest_generator_test {
namespace {

constexpr uint64_t kSpecies = 4100, kItem = 905;

/// A part of one spawn at `at` of the species (or, `model`, the model item), with a look.
GeneratedQuestPart_t PartAt(VECTOR3<int64_t> at, bool model, uint64_t serial, uint16_t number) {
    GeneratedQuestPart_t part;
    part.entity.objective = number;
    part.entity.flags = 0x10001;
    part.data.serialId = serial;
    QuestSpawnRecord_t& spawn = part.data.spawns.emplace_back();
    spawn.description = model ? InitQuestEntity(kItem) : InitQuestEntity(QuestSpawnDescription_t::kNpcKind, kSpecies);
    if (model)
        spawn.description.itemId = kItem;
    spawn.description.variationBits[0] = 0x12;
    spawn.description.variationBits[9] = 0x34;
    spawn.description.variationMask[1] = 0xFF;
    spawn.position = at;
    spawn.size = {2, 6, 2};
    return part;
}

TEST(HubQuestGenerator, EachPartBecomesAnEntityOfItsKindAtItsHubObjectAndTheStepRecordsItSo) {
    // Two hub objects; parts in the open, at object A (twice) and a model at object B.
    const std::vector<QuestHubObject_t> objects{{{100, 0, 100}, {116, 64, 116}, 11}, {{200, 0, 200}, {208, 64, 208}, 22}};
    struct Case {
        const char* name;
        VECTOR3<int64_t> at;
        bool model;
        uint16_t kind;         ///< the entity's
        uint64_t object;       ///< its object reference and the placement's linked object
        bool bound;            ///< flag bit 17: an earlier entity describes the object
        uint8_t recordKind;    ///< of the step's quest record: 0 quest NPC, 1 quest model
        uint64_t content;
    };
    const Case cases[] = {
        {"an NPC in the open", {10, 40, 10}, false, kQuestNpcEntity, 0, false, 0, kSpecies},
        {"the first NPC at object A", {104, 40, 104}, false, kQuestNpcEntity, 11, false, 0, kSpecies},
        {"a second NPC at object A", {110, 40, 110}, false, kQuestNpcEntity, 11, true, 0, kSpecies},
        {"a model at object B", {201, 40, 207}, true, kQuestModelEntity, 22, false, 1, kItem},
        {"an NPC just past object B's far edge", {208, 40, 200}, false, kQuestNpcEntity, 0, false, 0, kSpecies},
    };
    QuestGenerationRecord_t record;
    std::set<uint64_t> described;
    uint64_t serial = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QuestGenerationEntity_t entity =
            EntityOfQuestPart(PartAt(c.at, c.model, serial, uint16_t(serial)), objects, described);
        ++serial;
        EXPECT_EQ(entity.kind, c.kind);
        EXPECT_EQ(entity.objectReference, c.object);
        EXPECT_EQ((entity.flagWord & kBoundToHubObject) != 0, c.bound);
        ASSERT_EQ(entity.placements.size(), 1u);
        const QuestEntityPlacement_t& placement = entity.placements.front();
        EXPECT_EQ(placement.linkedObject, c.object);
        EXPECT_NE(placement.reference, 0u) << "the quest places it itself";
        EXPECT_EQ(placement.contentId, c.content);
        EXPECT_EQ(placement.values, (std::array<uint64_t, 4>{0x12, 0x3400, 0xFF00, 0}));
        record.entities.push_back(entity);
    }
    // The step's records: each stands as a quest NPC or a quest model; the second NPC at A
    // carries A's describer (the first NPC at A, index 1 of the kept entities) in its high word.
    QuestStepResults_t results;
    record.generatedQuestId = 7;
    const std::vector<uint64_t> words = QuestHubFlagWords(record, 7);
    MakeQuestRecords(record, {}, results);
    ASSERT_EQ(results.records.size(), std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(results.records[i].kind, cases[i].recordKind) << cases[i].name;
    EXPECT_EQ(words[1] >> 32, (uint64_t(7) << 12 | 0x400 | 1));
    EXPECT_EQ(words[2] >> 32, words[1] >> 32) << "bound to the object its describer stands at";
    EXPECT_EQ(words[4] >> 32, (uint64_t(7) << 12 | 0x400 | 4)) << "an entity of its own";
}

TEST(HubQuestGenerator, TheElementsOfTheQuestsAroundArePartsOfTheirDefinitions) {
    // Generated quest 5000 is of definition 117; 5001 is not known any more.
    NearbyQuestElements_t nearby;
    GeneratedQuest::QuestObjective_t start;
    start.position = {300, 40, 310};
    start.size = {2, 6, 2};
    start.flags = 0x10001;
    nearby[MakeQuestElementKey(5000, 0, QuestElementKey_t::kStart)] = start;
    GeneratedQuest::QuestObjective_t end = start;
    end.position = {-1, -1, -1}; // no place: a communicator's
    nearby[MakeQuestElementKey(5000, 2, QuestElementKey_t::kEnd)] = end;
    nearby[MakeQuestElementKey(5001, 0, QuestElementKey_t::kStart)] = start;
    std::map<QuestPartKey_t, PartRegistryEntry_t> registry;
    AddNearbyQuestParts(
        nearby, [](uint64_t id) { return id == 5000 ? std::optional<uint64_t>(117) : std::nullopt; }, registry);
    ASSERT_EQ(registry.size(), 2u);
    const auto found = registry.find({uint8_t(EQuestPartKind::Start), 0, 117});
    ASSERT_NE(found, registry.end());
    const PlanetTerrainQuestSpawnDesc_t& data = found->second.part.data;
    EXPECT_TRUE(data.isStart);
    EXPECT_EQ(data.sourceType, 0u) << "a part of its own, which a later start may take over";
    ASSERT_EQ(data.spawns.size(), 1u);
    EXPECT_EQ(data.spawns.front().position, start.position);
    EXPECT_EQ(data.spawns.front().size, start.size);
    EXPECT_EQ(data.needed, 1u);
    EXPECT_EQ(found->second.source.ids, (std::set<uint64_t>{5000}));
    const auto ending = registry.find({uint8_t(EQuestPartKind::End), 2, 117});
    ASSERT_NE(ending, registry.end());
    EXPECT_TRUE(ending->second.part.data.isEnd);
    EXPECT_TRUE(ending->second.part.data.spawns.empty());
    EXPECT_EQ(ending->second.part.data.needed, 0u);
}

TEST(HubQuestGenerator, AQuestKeepsItsPartsAndItsStructuresWithTheirBigChunksForTheChain) {
    QuestGenerationState_t state;
    state.questId = 117;
    QuestGenerationAttempt_t attempt(state);
    state.parts.push_back(PartAt({10, 40, 10}, false, 0, 0));
    state.ownPartIndex[{uint8_t(EQuestPartKind::Start), 0}] = {QuestPartSource_t{}, 0};
    state.ownPartIndex[{uint8_t(EQuestPartKind::Objective), 3}] = {QuestPartSource_t{}, 5}; // no such part
    const VECTOR2<int64_t> corner{2048, 4096};
    // A structure in the middle big chunk of the block, one in the last, one with no elements.
    TerrainObjectGenerateInfo middle, last;
    middle.objectId = 640;
    middle.position = {corner.x + 1500, 50, corner.y + 1100};
    last.objectId = 641;
    last.position = {corner.x + 3000, 50, corner.y + 2100};
    attempt.structures[117][{3, QuestStructureObjective}] = {{1, 640, 0, {middle}, 1}, {2, 641, 1, {last}, 1}};
    attempt.structures[117][{4, QuestStructureObjective}] = {{1, 642, 2, {}, 1}};
    const QuestGeneratedParts_t kept = GeneratedPartsOf(state, attempt, corner);
    ASSERT_EQ(kept.parts.size(), 1u);
    EXPECT_TRUE(kept.parts.contains({uint8_t(EQuestPartKind::Start), 0, 117}));
    ASSERT_EQ(kept.structures.size(), 1u);
    const std::vector<QuestPlacedStructure_t>& placed = kept.structures.at(117);
    ASSERT_EQ(placed.size(), 2u);
    EXPECT_EQ(placed[0].record.objectId, 640u);
    EXPECT_EQ(placed[0].origin, (VECTOR2<int64_t>{corner.x + 1024, corner.y + 1024}));
    EXPECT_EQ(placed[1].origin, (VECTOR2<int64_t>{corner.x + 2048, corner.y + 2048}));
    EXPECT_EQ(placed[1].object.objectId, 641u);
    // The area each stands in: a later objective asks its spawn requests for that area.
    EXPECT_EQ(placed[0].areaId, 1u);
    EXPECT_EQ(placed[1].areaId, 2u);
}

} // namespace
} // namespace hub_quest_generator_test
