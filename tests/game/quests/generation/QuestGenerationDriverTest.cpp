#include "game/quests/generation/QuestGenerationDriver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>

#include <pugixml.hpp>

#include "core/Log.h"
#include "game/quests/ItemObjectives.h"
#include "game/quests/ModelObjectives.h"
#include "game/quests/NpcObjectives.h"
#include "game/quests/PlanetQuestAccess.h"
#include "game/quests/Quest.h"
#include "game/quests/QuestEnds.h"
#include "game/quests/QuestParts.h"
#include "game/quests/QuestPhasing.h"
#include "game/quests/QuestRegistry.h"
#include "game/quests/QuestStarts.h"
#include "game/quests/generation/GeneratedPartRegistry.h"
#include "game/quests/generation/QuestEntityLookup.h"
#include "game/quests/generation/QuestPartGenerators.h"
#include "game/quests/generation/QuestPlacementChecks.h"
#include "game/quests/generation/StructureSpawns.h"
#include "game/quests/ScenarioObjective.h"
#include "items/ItemDefinitions.h"
#include "rules/Ability.h"
#include "rules/Buff.h"
#include "terrain/planet/BiomeTable.h"
#include "terrain/planet/PlacementGrid.h"
#include "terrain/planet/PlanetType.h"
#include "core/Host.h"
#include "terrain/objects/TerrainObjectGenerator.h"
#include "terrain/objects/TerrainObjectRegistries.h"
#include "terrain/objects/TerrainObjectKinds.h"
#include "terrain/objects/TerrainObjectScriptHost.h"
#include "terrain/objects/TerrainObjectStructure.h"
#include "world/npcs/definitions/DefinitionHosts.h"
#include "world/npcs/definitions/ObjectDefinitionLookups.h"
#include "world/npcs/definitions/LootTable.h"
#include "world/npcs/definitions/Species.h"
#include "world/npcs/definitions/SpeciesCreatures.h"
#include "tests/game/quests/generation/FakeStructure.h"
#include "tests/game/quests/generation/QuestPartFixture.h"
#include "tests/game/quests/generation/SyntheticBigChunk.h"
#include "tests/support/TestLogs.h"

using namespace QuestGenerationTest;

namespace {

constexpr uint64_t kSpecies = 900;
constexpr uint64_t kModelItem = 925;
constexpr uint64_t kTower = 300;

/// Species 900 (a 4 x 8 x 4 box), model item 925 and nothing else.
class FakeLookup final : public QuestEntityLookup_t {
public:
    QuestEntityModel_t Species(uint64_t id) const override {
        QuestEntityModel_t m;
        if (id == kSpecies) {
            m.found = EQuestEntityFound::Found;
            m.box = {4, 8, 4};
        }
        return m;
    }
    QuestEntityModel_t ModelItem(uint64_t id) const override {
        QuestEntityModel_t m;
        if (id == kModelItem) {
            m.found = EQuestEntityFound::Found;
            m.box = {2, 2, 2};
        }
        return m;
    }
    bool ItemExists(uint64_t) const override { return false; }
    std::array<uint64_t, 2> RandomVariation(uint64_t, XOrShift_RNG_64& rng) const override { return {rng.Next(), 0}; }
};

/// An objective of any type code with no generation data of its own.
class TypedObjective : public QuestObjective {
public:
    explicit TypedObjective(uint32_t type) : type_(type) {}
    uint32_t GetType() const override { return type_; }
    uint64_t GetProgressSize(const Network::CBuffer_t*) const override { return 0; }
    QuestObjectiveProgress_t GetProgress(const Player_t&, const QuestID_t&, const Network::CBuffer_t&,
                                         const std::vector<QuestObjectiveProgress_t>&,
                                         QuestItemReservations_t&) const override {
        return {0, 1};
    }
    void InitializeProgress(Network::Buffer_t&) const override {}

private:
    uint32_t type_;
};

/// An NPC objective of the hub "square" whose pick at a hub throws.
class ThrowingObjective final : public TypedObjective {
public:
    ThrowingObjective() : TypedObjective(QUESTOBJECTIVE_KILL_NPCS) {}
    bool HasNamedEntity(const std::string& name) const override { return name == "square"; }
    QuestHubPick_t PickNamedEntity(const QuestHubSpawnPoints_t&, const std::string&, std::mt19937_64&) const override {
        throw std::runtime_error("no square here");
    }
};

/// An NPC objective of the hub "square" that takes the species at the hub's "camp" points.
class HubObjective final : public TypedObjective {
public:
    explicit HubObjective(uint64_t needed) : TypedObjective(QUESTOBJECTIVE_KILL_NPCS), needed_(needed) {}
    bool HasNamedEntity(const std::string& name) const override { return name == "square"; }
    QuestHubPick_t PickNamedEntity(const QuestHubSpawnPoints_t& points, const std::string&, std::mt19937_64&) const override {
        QuestHubPick_t pick;
        if (const auto camp = points.find("camp"); camp != points.end())
            for (const QuestHubSpawnPoint_t& point : camp->second) {
                QuestHubSpawnCandidate_t& c = pick.candidates.emplace_back();
                c.point = point;
                c.entityId = kSpecies;
            }
        pick.needed = needed_;
        pick.maximum = needed_ + 1;
        return pick;
    }

private:
    uint64_t needed_;
};

/// The synthetic big chunk with a placement grid, a tower whose spawn points are named "guard"
/// and a quest whose start NPC (species 900) stands at one spawn point of the flat area; the test
/// fills in the rest.
// The sample terrain objects as the server loads them from `data/`, with the definition lookups
// they register into installed while this lives (a script host, where one is needed, is
// installed before `Load`).
struct SampleTerrainObjects {
    ObjectDefinitionLookups lookups;
    ScopedHost<TerrainObjectDefinitionHost> installed{lookups};
    TerrainObjectGenerator objects;

    const TerrainObjectGenerator& Load() {
        const std::string root = std::string(TESSAROTH_SOURCE_DIR) + "/";
        objects.LoadFromFile(root + "data/terrainobjects.xml", root + "data/terrainobjects/", {2, root});
        return objects;
    }
};

struct DriverFixture : Fixture {
    PlacementGrid_t grid = PlacementGrid_t::Fresh(terrain, {1024, 1024});
    FakeStructure tower{kTower, {Object(kTower, {0, 0, 0}, {16, 16, 16})}};
    FakeLookup lookup;
    SharedPointer<Quest> quest{new Quest};
    QuestStartNPC npcStart;
    QuestStartCommunicator communicator;
    QuestGenerationAttempt_t attempt{state};

    explicit DriverFixture(uint64_t seed = 17) {
        state.grid = &grid;
        state.engine.seed(seed);
        state.instanceIds = {state.generatedId};
        state.terrainObjects[kTower] = &tower;
        for (int i = 0; i < 3; ++i) {
            TerrainObject::SpawnDefinition_t s;
            s.position = {1100 + 12 * i, 40, 1300};
            s.size = {4, 8, 4};
            s.spawnName = "guard";
            tower.spawns.push_back(s);
        }
        quest->id = state.questId;
        attempt.quest = quest;
        attempt.lookup = &lookup;
        attempt.hubSeed = 5;
        attempt.start.start = &npcStart;
        attempt.start.referencedId = kSpecies;
        QuestSpawnPoint_t at;
        at.x = 60, at.y = 40, at.z = 60, at.sizeX = 4, at.sizeY = 8, at.sizeZ = 4;
        attempt.start.spawns = {at};
        attempt.start.usableSpawns = 1;
    }
    template <class T>
    T& AddObjective(std::unique_ptr<T> objective) {
        T& added = *objective;
        added.index = quest->objectives.size();
        added.questId = quest->id;
        added.decisionBranches = {0};
        quest->objectives.push_back(objective.get());
        quest->parseOrder.push_back(std::move(objective));
        return added;
    }
    template <class T>
    T& AddEnd(std::unique_ptr<T> end) {
        T& added = *end;
        end->questId = quest->id;
        quest->ends.push_back(std::move(end));
        return added;
    }
    QuestEndNpcTerrainObject& AddTowerEnd() {
        auto end = std::make_unique<QuestEndNpcTerrainObject>();
        end->terrainObjects[1][kTower] = {5};
        QuestEndCandidate_t guard;
        guard.speciesId = kSpecies;
        guard.entityNames = {"guard"};
        end->spawnTable[kTower][5] = {guard};
        return AddEnd(std::move(end));
    }
    QuestEndNpc& AddNpcEnd() {
        auto end = std::make_unique<QuestEndNpc>();
        QuestEndCandidate_t giver;
        giver.speciesId = kSpecies;
        end->npcs[1] = giver;
        return AddEnd(std::move(end));
    }
    const GeneratedQuestPart_t* Part(EQuestPartKind kind, uint16_t index) const {
        return FindReferencedPart(state, uint8_t(kind), index, state.questId);
    }
    bool Run() { return GenerateQuestInBigChunk(attempt); }
};

/// The lines of the error log written while the watch lives, DEBUG lines included.
class ErrorLogWatch {
public:
    ErrorLogWatch() : start_(TestErrorLogText().size()) { SetDebugLogging(true); }
    ~ErrorLogWatch() { SetDebugLogging(false); }
    std::string Lines() const { return TestErrorLogText().substr(start_); }

private:
    size_t start_;
};

} // namespace

TEST(QuestGenerationDriver, TheQuestsOfTheTableGenerateTheirParts) {
    struct Case {
        const char* name;
        void (*build)(DriverFixture&);
        void (*check)(const DriverFixture&);
    };
    const Case cases[] = {
        {"an ending at the start takes over the start part",
         [](DriverFixture& f) { f.AddEnd(std::make_unique<QuestEndSameAsStart>()); },
         [](const DriverFixture& f) {
             const GeneratedQuestPart_t* start = f.Part(EQuestPartKind::Start, 0);
             const GeneratedQuestPart_t* end = f.Part(EQuestPartKind::End, 0);
             ASSERT_TRUE(start && end);
             EXPECT_EQ(start->entity.flags & 0x7FFFF, 0x10001u); // 0x80000: the NPC's drawn look
             EXPECT_EQ(end->entity.flags & 0x7FFFF, 0x10002u);
             EXPECT_EQ(end->data.sourceType, 1u);
             EXPECT_EQ(end->data.source.kind, uint8_t(EQuestPartKind::Start));
         }},
        {"two endings at the start both take it over",
         [](DriverFixture& f) {
             f.AddEnd(std::make_unique<QuestEndSameAsStart>());
             f.AddEnd(std::make_unique<QuestEndSameAsStart>());
         },
         [](const DriverFixture& f) {
             EXPECT_TRUE(f.Part(EQuestPartKind::End, 0) && f.Part(EQuestPartKind::End, 1));
             EXPECT_EQ(f.attempt.generatedEndings, (std::set<uint16_t>{0, 1}));
         }},
        {"a communicator start has no place and the quest still ends at an NPC",
         [](DriverFixture& f) {
             f.attempt.start = {};
             f.attempt.start.start = &f.communicator;
             f.AddNpcEnd();
         },
         [](const DriverFixture& f) { EXPECT_TRUE(f.Part(EQuestPartKind::End, 0)); }},
        {"an objective with nothing to place and no endings",
         [](DriverFixture& f) { f.AddObjective(std::make_unique<TypedObjective>(QUESTOBJECTIVE_COLLECT_ITEM)); },
         [](const DriverFixture& f) {
             EXPECT_EQ(f.state.parts.size(), 1u); // the start alone
             EXPECT_EQ(f.Part(EQuestPartKind::Objective, 0), nullptr);
         }},
        {"an ending at an NPC stands on a free cell of the area",
         [](DriverFixture& f) { f.AddNpcEnd(); },
         [](const DriverFixture& f) {
             const GeneratedQuestPart_t* end = f.Part(EQuestPartKind::End, 0);
             ASSERT_TRUE(end);
             ASSERT_FALSE(end->data.spawns.empty());
             const QuestSpawnRecord_t& npc = end->data.spawns.front();
             EXPECT_EQ(npc.description.faction, kSpecies);
             EXPECT_EQ(npc.description.flags, 0x40024u | 0x20u);
             EXPECT_EQ(npc.size, (VECTOR3<uint32_t>{4, 8, 4}));
             EXPECT_EQ(npc.position.y, 41); // on the flat area's ground (40)
             EXPECT_EQ(end->entity.value, kSpecies);
             // Its box is taken in the attempt's grid.
             EXPECT_TRUE(f.grid.Intersects(npc.position, {4, 8, 4}, 1040, {}));
         }},
        {"an ending at the hub's elder stands with the look its record took",
         [](DriverFixture& f) {
             QuestEndNpc& end = f.AddNpcEnd();
             QuestEndCandidate_t elder;
             elder.speciesId = kSpecies;
             elder.entityNames = {"Elder"};
             end.namedEntities["elder"] = {elder};
             f.attempt.hubAssignments[0]["elder"] = {}; // the village, at (1200, 40, 1200)
             f.state.hubs.at(0).objects.npcNames[{"", ""}][{7, false}] = {"Elder"};
         },
         [](const DriverFixture& f) {
             const GeneratedQuestPart_t* end = f.Part(EQuestPartKind::End, 0);
             ASSERT_TRUE(end);
             ASSERT_EQ(end->data.spawns.size(), 1u);
             EXPECT_EQ(end->data.spawns.front().position, (VECTOR3<int64_t>{1200, 40, 1200}));
             const std::array<uint64_t, 2> look = end->entity.extension;
             EXPECT_NE(look[0], 0u) << "a drawn look";
             EXPECT_EQ(QuestGenerationTest::RecordedLook(*end, 0),
                       (std::array<uint64_t, 4>{look[0], look[1], ~uint64_t(0), ~uint64_t(0)}));
         }},
        {"an ending in a structure of its own places the structure's guard",
         [](DriverFixture& f) { f.AddTowerEnd(); },
         [](const DriverFixture& f) {
             const GeneratedQuestPart_t* end = f.Part(EQuestPartKind::End, 0);
             ASSERT_TRUE(end);
             ASSERT_EQ(end->data.spawns.size(), 1u);
             EXPECT_EQ(end->data.spawns.front().position.z, 1300);
             EXPECT_EQ(end->entity.flags & 0x10002, 0x10002u);
             const auto structures = f.attempt.structures.find(f.state.questId);
             ASSERT_NE(structures, f.attempt.structures.end());
             ASSERT_TRUE(structures->second.contains({0, QuestStructureEnd}));
             EXPECT_EQ(structures->second.at({0, QuestStructureEnd}).front().terrainObjectId, kTower);
             EXPECT_FALSE(f.state.bigChunks[0].objects.empty()); // the tower stands in the big chunk
         }},
        {"an ending at an objective of the quest takes the objective's part",
         [](DriverFixture& f) {
             f.AddNpcEnd();
             auto& end = f.AddEnd(std::make_unique<QuestEndFromQuestEnd>());
             end.decisionBranch = 0;
         },
         [](const DriverFixture& f) {
             const GeneratedQuestPart_t* first = f.Part(EQuestPartKind::End, 0);
             const GeneratedQuestPart_t* second = f.Part(EQuestPartKind::End, 1);
             ASSERT_TRUE(first && second);
             EXPECT_EQ(second->data.spawns.size(), first->data.spawns.size());
             EXPECT_EQ(second->data.source.kind, uint8_t(EQuestPartKind::End));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DriverFixture f;
        f.state.debug = true;
        c.build(f);
        const ErrorLogWatch watch;
        ASSERT_TRUE(f.Run()) << watch.Lines();
        EXPECT_EQ(f.attempt.retry, 0);
        c.check(f);
    }
}

TEST(QuestGenerationDriver, StructureObjectiveStandsWithItsSpawnsTextsAndStructure) {
    DriverFixture f;
    auto& objective = f.AddObjective(std::make_unique<QuestObjectiveKillNpcsTerrainObject>());
    QuestObjectiveStageContext_t stage{f.attempt, objective, {}, {}};
    stage.idsA = f.state.instanceIds;
    QuestSpawnRequest_t request;
    request.needed = 2;
    request.maximum = 3;
    request.terrainObjectId = kTower;
    request.namesA = {"", "ruin"}; // the tower's spawn points carry no modifier name
    request.namesB = {"gate", "wall"};
    request.groups = {{1.0, {"guard"}, kSpecies, false, {}, 1.0, {}}};
    QuestStructureObjective_t generator(
        stage, [&](uint64_t area) { return area == 1 ? std::vector<QuestSpawnRequest_t>{request} : std::vector<QuestSpawnRequest_t>{}; },
        false, QUESTOBJECTIVE_KILL_NPCS_TERRAIN_OBJECT, 0, 0);
    ASSERT_TRUE(SearchQuestPlacement(
        f.state, [](uint64_t area) { return area == 1; }, [](uint64_t, uint64_t) { return uint16_t(0); }, {},
        [&](uint64_t seed, uint32_t cell, bool& stop, QuestPlacementClaim_t claim, QuestAreaGrid_t& area) {
            return generator(seed, cell, stop, claim, area);
        },
        stage.idsA, {}, false));
    const GeneratedQuestPart_t* part = f.Part(EQuestPartKind::Objective, 0);
    ASSERT_TRUE(part);
    EXPECT_GE(part->data.spawns.size(), 2u);
    EXPECT_LE(part->data.spawns.size(), 3u);
    EXPECT_EQ(part->data.needed, part->data.spawns.size());
    EXPECT_EQ(part->entity.flags & 0x10004, 0x10004u);
    EXPECT_EQ(part->entity.value, kSpecies);
    for (const QuestSpawnRecord_t& spawn : part->data.spawns)
        EXPECT_EQ(spawn.description.flags & 0x20, 0x20u);
    const QuestPartStructure_t& structure = f.attempt.structures.at(f.state.questId).at({0, QuestStructureObjective}).front();
    EXPECT_EQ(structure.terrainObjectId, kTower);
    // The elements carry the first pair for the quest's id and the second pair for the
    // objective's value (the quest's id too: no branch names another).
    std::array<uint8_t, 16> key{};
    for (int b = 0; b < 8; ++b)
        key[size_t(b)] = uint8_t(f.state.questId >> (8 * b));
    const QuestElementTextResult_t texts = GetElementTextsForId(f.state, structure.firstElement, key, f.state.generatedId);
    ASSERT_TRUE(texts.found);
    EXPECT_EQ(texts.text1, "gate");
    EXPECT_EQ(texts.text2, "wall");
}

TEST(QuestGenerationDriver, AStructureObjectiveTakesTheStructureOfAnEarlierQuestItNames) {
    // Quest 42 placed a tower earlier in the chain: three guard points and three crate spots.
    // The objectives name it, with their NPCs or models filed under no biome, and have no
    // structure of their own: without the earlier tower they could not stand anywhere.
    constexpr uint64_t kEarlier = 42;
    QuestTerrainObjectReference_t tower;
    tower.questId = kEarlier;
    tower.terrainObjectId = kTower;
    QuestTerrainObjectNpcDesc_t guard;
    guard.speciesId = kSpecies;
    guard.spawnTypes = {"guard"};
    guard.variation = {0x0102030405060708, 0x1112131415161718, ~uint64_t(0), ~uint64_t(0)}; // a look fixed whole
    QuestTerrainObjectNpcDesc_t talker = guard; // the talk kind keeps its types with "All"
    talker.spawnTypes.clear();
    talker.talkSpawns = {{"guard", true}};
    const QuestObjectiveItemModelTerrainObjectBase::ObjectModelDesc_t crate{kModelItem, {"crate"}};
    const BiomeIdentifier* none = nullptr;
    struct Case {
        const char* name;
        std::function<void(DriverFixture&)> build;
        const char* line; ///< null: the objective stands in the earlier tower
        uint64_t spawns = 0, loot = 0;
    };
    const std::vector<Case> cases = {
        {"an item drop (6)",
         [&](DriverFixture& f) {
             auto& o = f.AddObjective(std::make_unique<QuestObjectiveCollectItemDropTerrainObject>());
             o.itemId = 963, o.count = 1, o.terrainObjectNpcs[none][kTower] = {guard}, o.terrainObjectReferences = {tower};
         },
         nullptr, 1, 963},
        {"a collect from models (8)",
         [&](DriverFixture& f) {
             auto& o = f.AddObjective(std::make_unique<QuestObjectiveCollectItemModelTerrainObject>());
             o.itemId = 964, o.count = 2, o.terrainModels[none][kTower] = {crate}, o.terrainObjectReferences = {tower};
         },
         nullptr, 3, 964},
        {"a kill (10)",
         [&](DriverFixture& f) {
             auto& o = f.AddObjective(std::make_unique<QuestObjectiveKillNpcsTerrainObject>());
             o.neededCount = 2, o.terrainObjectNpcs[none][kTower] = {guard}, o.terrainObjectReferences = {tower};
         },
         nullptr, 3, 0},
        {"an interaction (14)",
         [&](DriverFixture& f) {
             auto& o = f.AddObjective(std::make_unique<QuestObjectiveInteractNpcsTerrainObject>());
             o.interaction.neededCount = 2, o.terrainObjectNpcs[none][kTower] = {guard};
             o.terrainObjectReferences = {tower};
         },
         nullptr, 3, 0},
        {"a model interaction (16)",
         [&](DriverFixture& f) {
             auto& o = f.AddObjective(std::make_unique<QuestObjectiveInteractModelTerrainObject>());
             o.count = 2, o.terrainModels[none][kTower] = {crate}, o.terrainObjectReferences = {tower};
         },
         nullptr, 3, 0},
        {"a talk (18)",
         [&](DriverFixture& f) {
             auto& o = f.AddObjective(std::make_unique<QuestObjectiveTalkToNpcsTerrainObject>());
             o.neededCount = 2, o.terrainObjectNpcs[none][kTower] = {talker}, o.terrainObjectReferences = {tower};
         },
         nullptr, 3, 0},
        {"a reference to a quest that placed no structure goes on to the open world",
         [&](DriverFixture& f) {
             auto& o = f.AddObjective(std::make_unique<QuestObjectiveKillNpcsTerrainObject>());
             QuestTerrainObjectReference_t other = tower;
             other.questId = kEarlier + 1;
             o.neededCount = 2, o.terrainObjectNpcs[none][kTower] = {guard}, o.terrainObjectReferences = {other};
         },
         "Failed to generate quest 500: Cannot generate quest objective 0: Cannot generate structure."},
        {"a named tower without enough guard points fails the quest",
         [&](DriverFixture& f) {
             auto& o = f.AddObjective(std::make_unique<QuestObjectiveKillNpcsTerrainObject>());
             o.neededCount = 4, o.terrainObjectNpcs[none][kTower] = {guard}, o.terrainObjectReferences = {tower};
         },
         "Failed to generate quest 500: Cannot generate quest objective 0: Structure from previous quest (objective) "
         "was found but could not be used."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DriverFixture f;
        f.state.debug = true;
        for (int i = 0; i < 3; ++i) {
            TerrainObject::SpawnDefinition_t spot;
            spot.position = {1100 + 12 * i, 40, 1310};
            spot.size = {2, 2, 2};
            spot.spawnName = "crate";
            f.tower.modelSpots.push_back(spot);
        }
        QuestPlacedStructure_t placed;
        placed.record = Object(kTower, {1096, 40, 1296}, {40, 16, 20});
        placed.areaId = 1;
        placed.origin = {1024, 1024};
        f.attempt.generatedStructures[kEarlier] = {placed};
        c.build(f);
        f.AddEnd(std::make_unique<QuestEndSameAsStart>());
        const ErrorLogWatch watch;
        const bool generated = f.Run();
        if (c.line) {
            EXPECT_FALSE(generated);
            EXPECT_NE(watch.Lines().find(c.line), std::string::npos) << watch.Lines();
            EXPECT_EQ(f.Part(EQuestPartKind::Objective, 0), nullptr);
            continue;
        }
        ASSERT_TRUE(generated) << watch.Lines();
        const GeneratedQuestPart_t* part = f.Part(EQuestPartKind::Objective, 0);
        ASSERT_TRUE(part);
        ASSERT_EQ(part->data.spawns.size(), c.spawns);
        const bool models = f.quest->objectives[0]->GetType() == 8 || f.quest->objectives[0]->GetType() == 16;
        for (size_t i = 0; i < part->data.spawns.size() && !models; ++i)
            EXPECT_EQ(QuestGenerationTest::RecordedLook(*part, i),
                      (std::array<uint64_t, 4>{guard.variation[0], guard.variation[1], ~uint64_t(0), ~uint64_t(0)}))
                << "the guard stands with its look";
        for (const QuestSpawnRecord_t& spawn : part->data.spawns) {
            EXPECT_EQ(spawn.description.entityId, models ? kModelItem : kSpecies);
            EXPECT_EQ(spawn.description.IsModel(), models);
            EXPECT_EQ(spawn.position.z, models ? 1310 : 1300); // at the tower's points
            EXPECT_EQ(spawn.description.flags & 0x20, 0x20u);
            using Loot_t = std::vector<std::pair<uint64_t, double>>;
            EXPECT_EQ(spawn.description.loot, (c.loot ? Loot_t{{c.loot, 1.0}} : Loot_t{}));
            // The spawn's room is taken in the attempt's grid.
            EXPECT_TRUE(f.grid.Intersects(spawn.position, {1, 1, 1}, models ? 8 : 1040, {}));
        }
        EXPECT_EQ(part->entity.flags & 0x10004, 0x10004u);
        EXPECT_EQ(part->data.sourceType, models ? 2u : 0u);
        // No tower of its own was placed.
        EXPECT_FALSE(f.attempt.structures.contains(f.state.questId) &&
                     f.attempt.structures.at(f.state.questId).contains({0, QuestStructureObjective}));
    }
}

TEST(QuestGenerationDriver, EveryFailureLogsItsLineOnlyForDebugQuests) {
    struct Case {
        const char* name;
        void (*build)(DriverFixture&);
        const char* line;
    };
    const Case cases[] = {
        {"an ending whose part never comes",
         [](DriverFixture& f) {
             auto& end = f.AddEnd(std::make_unique<QuestEndFromQuestObjective>());
             end.index = 3;
         },
         "Failed to generate quest 500: Cannot generate all endings."},
        {"an objective of a code nothing generates",
         [](DriverFixture& f) { f.AddObjective(std::make_unique<TypedObjective>(27)); },
         "Failed to generate quest 500: Cannot generate quest objective 0: Invalid objective type."},
        {"a location objective without a hub",
         [](DriverFixture& f) { f.AddObjective(std::make_unique<TypedObjective>(QUESTOBJECTIVE_REACH_LOCATION)); },
         "Generating quest 500: Cannot generate quest objective 0 in quest hub."},
        {"a location objective without a hub fails as invalid",
         [](DriverFixture& f) { f.AddObjective(std::make_unique<TypedObjective>(QUESTOBJECTIVE_REACH_LOCATION)); },
         "Failed to generate quest 500: Cannot generate quest objective 0: Invalid objective type."},
        {"an NPC objective that lists no NPCs",
         [](DriverFixture& f) { f.AddObjective(std::make_unique<TypedObjective>(QUESTOBJECTIVE_KILL_NPCS)); },
         "Failed to generate quest 500: Cannot generate quest objective 0: No valid area found."},
        {"a structure objective without structures",
         [](DriverFixture& f) { f.AddObjective(std::make_unique<QuestObjectiveKillNpcsTerrainObject>()); },
         "Failed to generate quest 500: Cannot generate quest objective 0: Cannot generate structure."},
        {"a scenario whose hubs no hub answers",
         [](DriverFixture& f) {
             auto& scenario = f.AddObjective(std::make_unique<QuestObjectiveScenario>());
             scenario.hubNames = {"harbour"};
         },
         "Failed to generate quest 500: Cannot generate quest objective 0: No valid quest hubs found."},
        {"a phasing change whose part never comes",
         [](DriverFixture& f) {
             auto& objective = f.AddObjective(std::make_unique<TypedObjective>(QUESTOBJECTIVE_COLLECT_ITEM));
             objective.flags |= ObjectivePhaseTransition;
             QuestNpcPhasingChange_t change;
             change.questId = 77; // a quest the registry does not hold
             change.decisionBranches = {0};
             f.quest->npcPhasingChanges.push_back(change);
         },
         "Failed to generate quest 500: Cannot generate phasing changes."},
        {"an ending at an NPC with no copy anywhere",
         [](DriverFixture& f) { f.AddEnd(std::make_unique<QuestEndNpc>()); },
         "Failed to generate quest 500: Cannot generate all endings."},
        {"a quest that succeeds", [](DriverFixture& f) { f.AddEnd(std::make_unique<QuestEndSameAsStart>()); },
         "Quest 500 successfully generated."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const bool debug : {true, false}) {
            DriverFixture f;
            f.state.debug = debug;
            c.build(f);
            const ErrorLogWatch watch;
            f.Run();
            const std::string lines = watch.Lines();
            if (debug)
                EXPECT_NE(lines.find(c.line), std::string::npos) << lines;
            else
                EXPECT_EQ(lines.find("quest 500"), std::string::npos) << lines;
        }
    }
}

TEST(QuestGenerationDriver, TheRetryFlagStaysSetUntilTheStartIsPlaced) {
    // A failing start: another start candidate may do.
    DriverFixture before;
    before.attempt.start.spawns.clear(); // searched for in area 99, which no cell belongs to
    before.attempt.start.requiredArea = 99;
    EXPECT_FALSE(before.Run());
    EXPECT_EQ(before.attempt.retry, 1);
    // A failure after the start: the quest is given up for this set of candidates.
    DriverFixture after;
    after.AddObjective(std::make_unique<TypedObjective>(27));
    EXPECT_FALSE(after.Run());
    EXPECT_EQ(after.attempt.retry, 0);
    // No area at all fails before anything.
    DriverFixture empty;
    empty.state.areas.clear();
    EXPECT_FALSE(empty.Run());
    EXPECT_EQ(empty.attempt.retry, 1);
}

TEST(QuestGenerationDriver, WhatAStageThrowsFailsTheAttemptWithAnErrorLine) {
    DriverFixture f;
    f.AddObjective(std::make_unique<ThrowingObjective>());
    f.attempt.hubAssignments[0]["square"] = {};
    const ErrorLogWatch watch;
    EXPECT_FALSE(f.Run());
    EXPECT_NE(watch.Lines().find("[ERROR]: Failed to generate quest 500: no square here"), std::string::npos)
        << watch.Lines();
}

TEST(QuestGenerationDriver, OneSeedGivesTheSameRecordsTwice) {
    const auto generate = [](uint64_t seed) {
        DriverFixture f(seed);
        f.AddNpcEnd();
        f.AddTowerEnd();
        EXPECT_TRUE(f.Run());
        std::vector<std::pair<GeneratedQuest::QuestObjective_t, std::vector<VECTOR3<int64_t>>>> records;
        for (const GeneratedQuestPart_t& part : f.state.parts) {
            std::vector<VECTOR3<int64_t>> spawns;
            for (const QuestSpawnRecord_t& s : part.data.spawns)
                spawns.push_back(s.position);
            records.push_back({part.entity, spawns});
        }
        return records;
    };
    for (uint64_t seed = 1; seed <= 6; ++seed)
        EXPECT_EQ(generate(seed), generate(seed)) << seed;
}

TEST(QuestGenerationPhasing, AModifierChangeRenamesTheStructuresOfAnEarlierQuest) {
    DriverFixture f;
    f.AddEnd(std::make_unique<QuestEndSameAsStart>());
    // Element 40 of quest 77's tower carries names for the quest's id.
    std::array<uint8_t, 16> key{};
    for (int b = 0; b < 8; ++b)
        key[size_t(b)] = uint8_t(f.state.questId >> (8 * b));
    SetElementTexts(f.state, 40, 1, key, "dark", "sleeper", f.state.generatedId);
    f.attempt.structures[77][{2, QuestStructureObjective}].push_back({1, kTower, 40, {Object(kTower, {1100, 40, 1100}, {8, 8, 8})}, 1});
    QuestModifierPhasingChange_t change;
    change.decisionBranches = {0};
    QuestTerrainObjectReplacement_t reference;
    reference.reference.questId = 77;
    NpcObjectReplacement_t other, first, second;
    other.FromObject = "lit";
    other.HasToObject = true;
    other.AnyFromObject = false;
    other.ToObject = "never";
    first.HasToObject = true;
    first.ToObject = "lit";
    second.HasToNPC = true;
    second.ToNPC = "waker";
    reference.replacements = {other, first, second};
    change.terrainObjects.push_back(reference);
    f.quest->modifierPhasingChanges.push_back(change);
    ASSERT_TRUE(f.Run());
    EXPECT_TRUE(AllChangesDone(f.attempt));
    const QuestElementTextResult_t texts = GetElementTextsForId(f.state, 40, key, f.state.generatedId);
    ASSERT_TRUE(texts.found);
    // The first rule that matches wins; "ToObject" alone keeps the NPC name.
    EXPECT_EQ(texts.text1, "lit");
    EXPECT_EQ(texts.text2, "sleeper");
}

TEST(QuestGenerationPhasing, AChangeWaitsUntilItsIdsAreInstancesAndChangesNothingMeanwhile) {
    DriverFixture f;
    QuestModifierPhasingChange_t change;
    change.decisionBranches = {0};
    f.quest->modifierPhasingChanges.push_back(change);
    f.attempt.branchIds[0][0] = 4242; // not an instance id
    EXPECT_FALSE(MakeModifierChange(f.attempt, 0));
    MakePendingChanges(f.attempt);
    EXPECT_FALSE(AllChangesDone(f.attempt));
    f.state.instanceIds.insert(4242);
    MakePendingChanges(f.attempt);
    EXPECT_TRUE(AllChangesDone(f.attempt));
}

TEST(QuestGenerationParts, PartReferencesResolveTheStartAndFollowATakenOverPartOnce) {
    DriverFixture f;
    f.AddEnd(std::make_unique<QuestEndSameAsStart>());
    ASSERT_TRUE(f.Run());
    const GeneratedQuestPart_t* start = f.Part(EQuestPartKind::Start, 0);
    // A start reference with any index is the start.
    EXPECT_EQ(ResolveQuestPartReference(f.attempt, 0, 7, ~uint64_t(0)), start);
    // The end takes over the start: following it once gives the start.
    EXPECT_EQ(ResolveQuestPartReference(f.attempt, 2, 0, ~uint64_t(0)), start);
    EXPECT_EQ(ResolveQuestPartReference(f.attempt, 1, 0, ~uint64_t(0)), nullptr);
    EXPECT_EQ(ResolveQuestPartReference(f.attempt, 0, 0, 12345), nullptr);
}

TEST(QuestGenerationParts, NpcCopiesAreDrawnWithoutRemovalAndNoneGivesTheZeroCopy) {
    std::map<uint64_t, std::vector<QuestNpcCopyRecord_t>> copies;
    copies[1] = {{11, {1, 2}, {3, 4}, {5, 6}, 7}, {12, {}, {}, {}, 0}};
    std::mt19937_64 engine(3);
    std::set<uint64_t> seen;
    for (int i = 0; i < 32; ++i) {
        const QuestNpcCopyChoice_t choice = PickNpcCopy(copies, 1, engine);
        seen.insert(choice.speciesId);
        EXPECT_EQ(choice.flags, 0x40024u);
    }
    EXPECT_EQ(seen, (std::set<uint64_t>{11, 12}));
    EXPECT_EQ(copies[1].size(), 2u);
    EXPECT_EQ(PickNpcCopy(copies, 2, engine).speciesId, 0u);
}

TEST(QuestGenerationParts, HubStructuresFileTheSpawnPointsInsideThePlanetsLevelsByName) {
    FakeStructure hall{kTower, {}};
    const auto point = [](int64_t y, int64_t height, const char* name) {
        TerrainObject::SpawnDefinition_t s;
        s.position = {1200, y, 1200};
        s.size = {4, height, 4};
        s.spawnName = name;
        return s;
    };
    hall.spawns = {point(4092, 4, "roof"), point(4093, 4, "roof"), point(-1, 4, "cellar"), point(40, 0, "flat"),
                   point(40, 8, "door")};
    hall.spawns.back().questEntities = {2};
    hall.spawns.back().questCompanions = {4, 6};
    QuestHubSpawnPoints_t points;
    QuestHubStructureCollector_t collect([&](uint64_t id) { return id == kTower ? &hall : nullptr; }, points, nullptr,
                                         {1024, 512});
    collect(Object(kTower, {1200, 40, 1200}, {16, 8, 16}), 3, 1);
    collect(Object(999, {1300, 40, 1300}, {16, 8, 16}), 1, 0); // a terrain object nobody knows
    ASSERT_EQ(points.size(), 2u);
    ASSERT_EQ(points["roof"].size(), 1u); // 4092 + 4 = 4096 is inside, 4093 + 4 is not
    EXPECT_EQ(points["roof"].front().position.y, 4092);
    EXPECT_EQ(points["door"].front().size, (VECTOR3<int64_t>{4, 8, 4}));
    EXPECT_EQ(points["door"].front().entities, (std::vector<uint16_t>{2}));
    EXPECT_EQ(points["door"].front().companions, (std::vector<uint16_t>{4, 6}));
    EXPECT_EQ(points["door"].front().locating, (std::array<uint64_t, 4>{1024, 512, 3, 1})) << "its hub's key, its object";
}

TEST(QuestGenerationDriver, AnObjectiveStandsAtTheSpawnPointsOfItsHub) {
    for (const uint64_t needed : {2u, 4u}) {
        DriverFixture f;
        f.state.debug = true;
        f.AddObjective(std::make_unique<HubObjective>(needed));
        f.attempt.hubAssignments[0]["square"] = {};
        for (int i = 0; i < 3; ++i)
            f.attempt.hubSpawnPoints[0]["camp"].push_back({{1200 + 8 * i, 41, 1180}, {4, 8, 4}, 0});
        const ErrorLogWatch watch;
        const bool generated = f.Run();
        if (needed == 4) {
            // Three points for four NPCs.
            EXPECT_FALSE(generated);
            EXPECT_NE(watch.Lines().find("Cannot generate quest objective 0: Too few spawnpoints."), std::string::npos);
            continue;
        }
        ASSERT_TRUE(generated) << watch.Lines();
        const GeneratedQuestPart_t* part = f.Part(EQuestPartKind::Objective, 0);
        ASSERT_TRUE(part);
        EXPECT_EQ(part->data.spawns.size(), 3u); // up to the maximum of three
        for (const QuestSpawnRecord_t& spawn : part->data.spawns) {
            EXPECT_EQ(spawn.position.z, 1180);
            EXPECT_EQ(spawn.description.entityId, kSpecies);
            EXPECT_TRUE(f.grid.Intersects(spawn.position, {4, 8, 4}, 1040, {}));
        }
        EXPECT_EQ(part->entity.flags & 0x10004, 0x10004u);
        EXPECT_EQ(part->entity.position, (VECTOR3<int64_t>{1200, 41, 1180}));
        EXPECT_EQ(part->entity.size, (VECTOR3<uint32_t>{20, 8, 4}));
        EXPECT_EQ(watch.Lines().find("in quest hub."), std::string::npos);
    }
}

// A part that a hub's spawn points carry is linked for its phases as one of the open world: under
// the objective's key, for the ids it stands for, marked exactly when the objective is there in
// the phases before it.
TEST(QuestGenerationDriver, AnObjectiveAtAHubIsLinkedForItsPhases) {
    for (const uint64_t past : {uint64_t(0), uint64_t(ObjectiveExistsInPastPhases)}) {
        SCOPED_TRACE(past);
        DriverFixture f;
        f.AddObjective(std::make_unique<HubObjective>(1)).flags |= past;
        f.attempt.hubAssignments[0]["square"] = {};
        f.attempt.hubSpawnPoints[0]["camp"].push_back({{1200, 41, 1180}, {4, 8, 4}, 0});
        const ErrorLogWatch watch;
        ASSERT_TRUE(f.Run()) << watch.Lines();
        const GeneratedQuestPart_t* part = f.Part(EQuestPartKind::Objective, 0);
        ASSERT_TRUE(part);
        const auto links = f.state.links.find({uint8_t(EQuestPartKind::Objective), 0, f.state.questId});
        ASSERT_NE(links, f.state.links.end()) << "the objective's part is linked";
        for (const uint64_t id : part->data.ids) {
            const auto link = links->second.find(id);
            ASSERT_NE(link, links->second.end()) << id;
            EXPECT_EQ(link->second.mark, past != 0) << id;
        }
    }
}

// The quest entities a hub's spawn points name come along with the NPCs placed there: each
// becomes an entity part over the points that name it, a companion's marked, and a companion
// also stands in the objective's own spawns outside its count.
TEST(QuestGenerationDriver, TheEntitiesAndCompanionsOfAHubPointBecomeEntityPartsOfTheQuest) {
    DriverFixture f;
    f.state.debug = true;
    f.AddObjective(std::make_unique<HubObjective>(3));
    f.attempt.hubAssignments[0]["square"] = {};
    std::vector<QuestHubSpawnPoint_t>& camp = f.attempt.hubSpawnPoints[0]["camp"];
    camp.push_back({{1200, 41, 1180}, {4, 8, 4}, 0, 0, {3}, {5}});
    camp.push_back({{1208, 41, 1180}, {4, 8, 4}, 0, 0, {3}, {}});
    camp.push_back({{1216, 41, 1180}, {4, 8, 4}, 0});
    const ErrorLogWatch watch;
    ASSERT_TRUE(f.Run()) << watch.Lines();
    const GeneratedQuestPart_t* objective = f.Part(EQuestPartKind::Objective, 0);
    ASSERT_TRUE(objective);
    ASSERT_EQ(objective->data.spawns.size(), 4u) << "three NPCs and one companion";
    EXPECT_EQ(std::count_if(objective->data.spawns.begin(), objective->data.spawns.end(),
                            [](const QuestSpawnRecord_t& s) { return s.description.flags == 0; }),
              1);
    struct Case {
        uint16_t index;
        uint64_t flags;
        VECTOR3<int64_t> position;
        VECTOR3<uint32_t> size;
        size_t spawns;
    };
    for (const Case& c : {Case{3, 0x10080, {1200, 41, 1180}, {12, 8, 4}, 2}, Case{5, 0x10200, {1200, 41, 1180}, {4, 8, 4}, 1}}) {
        SCOPED_TRACE(c.index);
        const GeneratedQuestPart_t* entity = f.Part(EQuestPartKind::Entity, c.index);
        ASSERT_TRUE(entity);
        EXPECT_EQ(entity->entity.flags & 0x7FFFF, c.flags);
        EXPECT_EQ(entity->entity.position, c.position);
        EXPECT_EQ(entity->entity.size, c.size);
        EXPECT_EQ(entity->data.sourceType, 0u);
        ASSERT_EQ(entity->data.spawns.size(), c.spawns);
        EXPECT_TRUE(std::any_of(entity->data.spawns.begin(), entity->data.spawns.end(), [](const QuestSpawnRecord_t& s) {
            return s.position == VECTOR3<int64_t>{1200, 41, 1180};
        }));
    }
    EXPECT_FALSE(f.Part(EQuestPartKind::Entity, 0)) << "a point that names no entity adds none";
}

TEST(QuestGenerationDriver, AnItemDropObjectiveGetsATowerOfItsOwnWithTheGuardsThatDropTheItem) {
    DriverFixture f;
    auto& objective = f.AddObjective(std::make_unique<QuestObjectiveCollectItemDropTerrainObject>());
    objective.count = 2;
    objective.itemId = 963;
    QuestTerrainObjectNpcDesc_t guard;
    guard.speciesId = kSpecies;
    guard.spawnTypes = {"guard"};
    objective.terrainObjectNpcs[reinterpret_cast<const BiomeIdentifier*>(uintptr_t(1))][kTower] = {guard};
    f.AddEnd(std::make_unique<QuestEndSameAsStart>());
    f.state.debug = true;
    // Each guard drops the item at half the weight of a sure drop: four of them make the two.
    for (int i = 3; i < 5; ++i) {
        TerrainObject::SpawnDefinition_t more = f.tower.spawns.front();
        more.position.x = 1100 + 12 * i;
        f.tower.spawns.push_back(more);
    }
    const ErrorLogWatch watch;
    ASSERT_TRUE(f.Run()) << watch.Lines();
    const GeneratedQuestPart_t* part = f.Part(EQuestPartKind::Objective, 0);
    ASSERT_TRUE(part);
    ASSERT_GE(part->data.spawns.size(), 4u);
    for (const QuestSpawnRecord_t& spawn : part->data.spawns) {
        EXPECT_EQ(spawn.description.entityId, kSpecies);
        EXPECT_EQ(spawn.description.loot, (std::vector<std::pair<uint64_t, double>>{{963, 1.0}}));
    }
    EXPECT_TRUE(f.attempt.structures.at(f.state.questId).contains({0, QuestStructureObjective}));
}

TEST(QuestGenerationPhasing, TheStartNpcMovesToTheSpawnPointsOfAHubTheChangeNames) {
    // The change moves the start NPC to the hub's "camp" points: at the quest's own hub under the
    // empty name, at an assigned hub under that hub's name; an entry whose types the hub lacks is
    // passed over for one it has, and with no point at all the change (and the quest) fails.
    struct Case {
        const char* name;
        std::string hubName;
        size_t hub;
        int campPoints;
    };
    const Case cases[] = {{"the quest's own hub", "", 0, 2}, {"an assigned hub", "square", 3, 1}, {"no camp", "", 0, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DriverFixture f;
        f.state.debug = true;
        f.AddEnd(std::make_unique<QuestEndSameAsStart>());
        f.AddObjective(std::make_unique<TypedObjective>(QUESTOBJECTIVE_COLLECT_ITEM)).flags |= ObjectivePhaseTransition;
        f.attempt.currentHub = 0;
        if (!c.hubName.empty())
            f.attempt.hubAssignments[c.hub][c.hubName] = {};
        f.attempt.hubSpawnPoints[c.hub]["tent"] = {};
        for (int i = 0; i < c.campPoints; ++i)
            f.attempt.hubSpawnPoints[c.hub]["camp"].push_back({{1200 + 8 * i, 41, 1180}, {4, 8, 4}, 0});
        QuestNpcPhasingChange_t change;
        change.sourceKind = uint8_t(EQuestPartKind::Start);
        change.decisionBranches = {0};
        QuestPhasingNpcDesc_t roof, camp;
        roof.spawnTypes = {"roof"};
        camp.spawnTypes = {"camp", "tent"};
        change.hubNpcs[c.hubName] = SharedPointer<std::vector<QuestPhasingNpcDesc_t>>(
            new std::vector<QuestPhasingNpcDesc_t>{roof, camp});
        f.quest->npcPhasingChanges.push_back(change);
        const ErrorLogWatch watch;
        const bool generated = f.Run();
        if (c.campPoints == 0) {
            EXPECT_FALSE(generated);
            EXPECT_NE(watch.Lines().find("Failed to generate quest 500: NPC could not be changed."), std::string::npos)
                << watch.Lines();
            continue;
        }
        ASSERT_TRUE(generated) << watch.Lines();
        const GeneratedQuestPart_t* moved = nullptr;
        for (const GeneratedQuestPart_t& part : f.state.parts)
            if (part.data.isPhasing)
                moved = &part;
        ASSERT_TRUE(moved);
        ASSERT_EQ(moved->data.spawns.size(), 1u); // the start's one NPC
        const QuestSpawnRecord_t& spawn = moved->data.spawns.front();
        EXPECT_EQ(spawn.position.z, 1180);
        EXPECT_EQ(spawn.description.entityId, kSpecies);
        EXPECT_EQ(moved->data.needed, 1u);
        EXPECT_EQ(moved->entity.flags & 0x20000, 0x20000u);
        EXPECT_TRUE(f.grid.Intersects(spawn.position, {4, 8, 4}, 1040, {}));
        EXPECT_TRUE(f.attempt.hubRegistry.contains({uint64_t(c.hub), 0}));
        EXPECT_EQ(watch.Lines().find("could not be changed"), std::string::npos);
    }
}

TEST(QuestGenerationDriver, AnObjectiveThatEndsAPhaseFilesTheQuestsIdsInItsHub) {
    // Only an objective with a phase transition files the ids the quest stands for before it,
    // and only when the quest has a hub of its own.
    struct Case {
        uint64_t flags;
        std::optional<size_t> hub;
        bool filed;
    };
    const Case cases[] = {{ObjectivePhaseTransition | (uint64_t(3) << kObjectivePhaseTransitionDelayShift), 2, true},
                          {ObjectiveOptional, 2, false},
                          {ObjectivePhaseTransition, std::nullopt, false}};
    for (const Case& c : cases) {
        DriverFixture f;
        f.AddEnd(std::make_unique<QuestEndSameAsStart>());
        auto& objective = f.AddObjective(std::make_unique<TypedObjective>(QUESTOBJECTIVE_COLLECT_ITEM));
        objective.flags = c.flags;
        EXPECT_EQ(DecodeFlagWord(objective), std::make_pair(c.flags == ObjectiveOptional ? false : true,
                                                            uint16_t(c.filed ? 3 : 0)));
        f.attempt.currentHub = c.hub;
        ASSERT_TRUE(f.Run());
        const auto filed = f.attempt.hubRegistry.find({2, 0});
        EXPECT_EQ(filed != f.attempt.hubRegistry.end() && filed->second.contains(f.state.generatedId), c.filed)
            << c.flags;
    }
}

TEST(QuestGenerationDriver, AQuestOfSeveralInstancesNumbersThemOnFromItsIdAndLinksThemAsItsDefinitionSays) {
    using Link = Quest::InstanceLink_t;
    using Graph = std::map<uint64_t, std::set<uint64_t>>;
    struct Case {
        const char* name;
        bool phases;
        uint32_t count;
        std::vector<Link> links;
        size_t instances;
        Graph a, b; ///< from the attempt's id g = 100
    };
    const Case cases[] = {
        {"one instance", true, 1, {{0, 1, false}}, 1, {}, {}},
        {"three, linked in both maps", true, 3, {{0, 1, false}, {1, 2, true}, {2, 0, false}}, 3,
         {{100, {101}}, {102, {100}}}, {{101, {102}}}},
        {"links to instances that are not made, or to themselves, are left", true, 2, {{0, 5, false}, {1, 1, true}}, 2, {}, {}},
        {"a count past the cap", true, 100000, {}, kMaxQuestInstances, {}, {}},
        {"a quest without phases keeps one", false, 3, {{0, 1, false}}, 1, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DriverFixture f;
        f.state.generatedId = 100;
        f.state.instanceIds = {100};
        f.AddEnd(std::make_unique<QuestEndSameAsStart>());
        auto& objective = f.AddObjective(std::make_unique<TypedObjective>(QUESTOBJECTIVE_COLLECT_ITEM));
        if (c.phases)
            objective.flags |= ObjectivePhaseTransition;
        f.quest->instanceCount = c.count;
        f.quest->instanceLinks = c.links;
        ASSERT_TRUE(f.Run());
        std::set<uint64_t> expected;
        for (uint64_t i = 0; i < c.instances; ++i)
            expected.insert(100 + i);
        EXPECT_EQ(f.state.instanceIds, expected);
        EXPECT_EQ(f.state.linkGraphA, c.a);
        EXPECT_EQ(f.state.linkGraphB, c.b);
    }
}

/// A scenario at the quest's own hub that wants two "guards" of `kSpecies` at the hub's "camp"
/// points, with an end where the quest starts; the attempt stands at hub 0.
static QuestObjectiveScenario& GuardedScenarioAtHub0(DriverFixture& f) {
    f.state.debug = true;
    f.AddEnd(std::make_unique<QuestEndSameAsStart>());
    auto& scenario = f.AddObjective(std::make_unique<QuestObjectiveScenario>());
    scenario.hubNames = {""};
    ScenarioNpcSpawnDef_t guards;
    guards.name = "guards";
    guards.count = 2;
    ScenarioNpcDesc_t guard;
    guard.speciesId = kSpecies;
    guard.spawnTypes = {{"camp", false}};
    guards.entries = {guard};
    scenario.npcSpawns = {guards};
    return scenario;
}

TEST(QuestGenerationDriver, AScenarioTakesItsGuardsFromTheSpawnPointsOfItsHub) {
    // Two guards wanted at the hub's "camp" points: three points give two or three guards under
    // the scenario's spawn name, one point cannot serve the scenario, three taken points leave
    // the draw short.
    struct Case {
        const char* name;
        int points;
        bool occupied;
        const char* line;
    };
    const Case cases[] = {{"three free points", 3, false, nullptr},
                          {"one point", 1, false,
                           "Cannot generate quest objective 0: Cannot get NPC spawnpoints in quest hub."},
                          {"three taken points", 3, true, "Cannot generate quest objective 0: Too few spawnpoints."}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DriverFixture f;
        GuardedScenarioAtHub0(f);
        f.attempt.currentHub = 0;
        f.state.hubs.emplace_back().position = {1150, 40, 1150};
        for (int i = 0; i < c.points; ++i) {
            const VECTOR3<int64_t> at{1200 + 8 * i, 41, 1180};
            f.attempt.hubSpawnPoints[0]["camp"].push_back({at, {4, 8, 4}, 0});
            if (c.occupied)
                f.grid.Add(at, {4, 8, 4}, 1040, {999});
        }
        const ErrorLogWatch watch;
        const bool generated = f.Run();
        if (c.line) {
            EXPECT_FALSE(generated);
            EXPECT_NE(watch.Lines().find(c.line), std::string::npos) << watch.Lines();
            continue;
        }
        ASSERT_TRUE(generated) << watch.Lines();
        ASSERT_TRUE(f.attempt.scenarios.contains(0));
        const auto& spawnpoints = f.attempt.scenarios.at(0).spawnpoints;
        const auto found = spawnpoints.find({"guards", 0, kScenarioSpawnByName});
        ASSERT_NE(found, spawnpoints.end());
        ASSERT_GE(found->second.size(), 2u);
        for (size_t i = 0; i < found->second.size(); ++i) {
            const ScenarioSpawnpoint_t& point = found->second[i];
            EXPECT_EQ(point.index, i);
            EXPECT_EQ(point.z, 1180); // back at the camp, from its place relative to the hub
            EXPECT_EQ(point.y, 41);
            EXPECT_TRUE(f.grid.Intersects({point.x, point.y, point.z}, {4, 8, 4}, 1040, {}));
        }
    }
}

TEST(QuestGenerationDriver, AGeneratedScenarioIsValidOnlyWhenEveryActionCanRunWithWhatWasDrawn) {
    // Two or three guards are drawn at the hub's camp. An attack on two of them runs; a second
    // attack on two more does not; the captain can be talked to only once an action spawned him.
    using Scenario = QuestObjectiveScenario;
    using Ids = std::set<uint64_t>;
    using Texts = std::vector<DialogueLine_t>;
    struct Case {
        const char* name;
        void (*build)(ScenarioPhase_t&);
        bool valid;
    };
    const Case cases[] = {
        {"one attack on the guards",
         [](ScenarioPhase_t& phase) {
             phase[1] = std::make_unique<Scenario::PlayerActionAttack>(1, Ids{}, Texts{}, "guards", 0.0, 2);
         },
         true},
        {"two attacks on the guards",
         [](ScenarioPhase_t& phase) {
             phase[1] = std::make_unique<Scenario::PlayerActionAttack>(1, Ids{}, Texts{}, "guards", 0.0, 2);
             phase[2] = std::make_unique<Scenario::PlayerActionAttack>(2, Ids{}, Texts{}, "guards", 0.0, 2);
         },
         false},
        {"the captain after his spawn",
         [](ScenarioPhase_t& phase) {
             phase[1] = std::make_unique<Scenario::PlayerActionInteractNpc>(
                 1, Ids{2}, Texts{}, "captain", 1, 0, 1.0, std::map<uint64_t, QuestNpcChange_t>{}, 0);
             phase[2] = std::make_unique<Scenario::ActionSpawnNpc>(2, Ids{}, Texts{}, Scenario::SpawnPlace_t{},
                                                                   "captain", 0, kSpecies, 0);
         },
         true},
        {"the captain never spawned",
         [](ScenarioPhase_t& phase) {
             phase[1] = std::make_unique<Scenario::PlayerActionInteractNpc>(
                 1, Ids{}, Texts{}, "captain", 1, 0, 1.0, std::map<uint64_t, QuestNpcChange_t>{}, 0);
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DriverFixture f;
        QuestObjectiveScenario& scenario = GuardedScenarioAtHub0(f);
        c.build(scenario.phases.emplace_back());
        f.attempt.currentHub = 0;
        f.state.hubs.emplace_back().position = {1150, 40, 1150};
        for (int i = 0; i < 3; ++i)
            f.attempt.hubSpawnPoints[0]["camp"].push_back({{1200 + 8 * i, 41, 1180}, {4, 8, 4}, 0});
        const ErrorLogWatch watch;
        EXPECT_EQ(f.Run(), c.valid) << watch.Lines();
        EXPECT_EQ(watch.Lines().find("Generated scenario is invalid.") == std::string::npos, c.valid)
            << watch.Lines();
    }
}

namespace {

/// The sample species 1 (Station guard) and 11 (Ridge stalker) as 4 x 8 x 4 boxes.
class SampleSpeciesLookup final : public QuestEntityLookup_t {
public:
    QuestEntityModel_t Species(uint64_t id) const override {
        QuestEntityModel_t m;
        if (id == 1 || id == 11) {
            m.found = EQuestEntityFound::Found;
            m.box = {4, 8, 4};
        }
        return m;
    }
    QuestEntityModel_t ModelItem(uint64_t) const override { return {}; }
    bool ItemExists(uint64_t) const override { return false; }
    std::array<uint64_t, 2> RandomVariation(uint64_t, XOrShift_RNG_64& rng) const override { return {rng.Next(), 0}; }
};

/// Quests of data/quests.xml (106, 107 and 114 unless told), read over the sample buffs,
/// abilities, items, biomes and species.
class SampleQuests {
public:
    explicit SampleQuests(std::set<uint64_t> ids = {106, 107, 114}) {
        const std::string data = TESSAROTH_SOURCE_DIR "/data/";
        EXPECT_TRUE(Buff::Initialize(data));
        EXPECT_TRUE(AbilityLoader::Initialize(data));
        ItemManager::Reset();
        ItemManager::Initialize1(data);
        if (BiomeTable::Get().biomes.empty()) {
            EXPECT_TRUE(LoadBiomeFile(data + "biomes.xml", BiomeTable::Get(), &ItemManager::GetItem));
        }
        EXPECT_TRUE(LootTable::Initialize(data));
        // The sample planet types: the settlers' two planet kinds.
        PlanetTypeTables planets;
        planets.PlanetTypeTable[{0, 0}][0];
        planets.PlanetTypeTable[{0, 0}][1];
        planets.PlanetTypeWeights[{0, 0, 0}] = {{0, 2.0 / 3}, {1, 1.0 / 3}};
        std::vector<std::function<void()>> deferred;
        Species::ClearAll();
        const LogWatch init(LOGFILE_INITIALIZATION), startup(LOGFILE_STARTUP);
        EXPECT_TRUE(Species::Initialize(deferred, data, BiomeTable::Get(), planets)) << init.Lines() << startup.Lines();
        QuestRegistry::ResetForTests();
        pugi::xml_document doc;
        EXPECT_TRUE(doc.load_file((data + "quests.xml").c_str()));
        for (const pugi::xml_node element : doc.first_child().children("quest")) {
            const uint64_t id = element.attribute("ID").as_ullong();
            if (ids.contains(id)) {
                EXPECT_TRUE(Quest::ParseQuest(element)) << id;
            }
        }
    }
    ~SampleQuests() {
        QuestRegistry::ResetForTests();
        Species::ClearAll();
        ItemManager::Reset();
        AbilityLoader::ClearAll();
        Buff::ClearAll();
    }

private:
    LootListReader lootLists_;
    ScopedHost<LootListHost> lootHost_{lootLists_};
};

} // namespace

// The sample confront quest (106) stands its boss at a camp point of its own hub and the sample
// talk quest (107) its open-species NPC at the quest-giver point, as the species that point
// names, each with a look of its own.
TEST(QuestGenerationDriver, TheSampleConfrontAndTalkQuestsStandTheirNpcsAtTheirHub) {
    const SampleQuests sample;
    struct Case {
        uint64_t questId;
        const char* pointType;
        uint64_t pointSpecies; // the species the hub's own spawn definition names
        uint64_t wantSpecies, wantFlags, wantFaction;
    };
    for (const Case& c : {Case{106, "Camp", 0, 11, 0x8 | 0x1000 | 2 | 0x20, 0}, Case{107, "Quest giver", 1, 1, 0x20, 1}}) {
        SCOPED_TRACE(c.questId);
        const SharedPointer<Quest> quest = Quest::GetQuest(c.questId);
        ASSERT_TRUE(quest);
        ASSERT_FALSE(quest->objectives.empty());
        const QuestObjective& objective = *quest->objectives.front();
        DriverFixture f;
        SampleSpeciesLookup lookup;
        f.attempt.lookup = &lookup;
        f.attempt.currentHub = 0;
        f.state.debug = true;
        f.attempt.hubSpawnPoints[0]["Lair"].push_back({{1180, 41, 1180}, {4, 8, 4}, 0, 11});
        f.attempt.hubSpawnPoints[0][c.pointType].push_back({{1200, 41, 1180}, {4, 8, 4}, 0, c.pointSpecies});
        const ErrorLogWatch watch;
        ASSERT_TRUE(GenerateObjective(f.attempt, objective)) << watch.Lines();
        EXPECT_EQ(watch.Lines().find("in quest hub."), std::string::npos) << watch.Lines();
        const GeneratedQuestPart_t* part = f.Part(EQuestPartKind::Objective, 0);
        ASSERT_TRUE(part);
        ASSERT_EQ(part->data.spawns.size(), 1u);
        const QuestSpawnRecord_t& npc = part->data.spawns.front();
        EXPECT_EQ(npc.position, (VECTOR3<int64_t>{1200, 41, 1180}));
        EXPECT_EQ(npc.description.entityId, c.wantSpecies);
        EXPECT_EQ(npc.description.flags, c.wantFlags);
        EXPECT_EQ(npc.description.faction, c.wantFaction);
        EXPECT_NE(SpawnVariationOf(npc.description).first[0], 0u) << "a drawn look";
        EXPECT_TRUE(f.grid.Intersects(npc.position, {4, 8, 4}, 1040, {}));
    }
}

// The sample confront (106) and talk (107) quests send the player to a hub of their biome: the
// final step's lists offer them to the hubs there, and a hub takes each only when it carries the
// spawn points its first objective stands at.
TEST(QuestGenerationDriver, TheSampleConfrontAndTalkQuestsStartAtAHubWithTheirSpawnPoints) {
    const SampleQuests sample;
    PlanetQuestAccess access;
    const std::shared_ptr<const BiomeIdentifier> grassland = FindBiomeByName("Grassland");
    ASSERT_TRUE(grassland);
    const uint64_t key = uint64_t(reinterpret_cast<uintptr_t>(grassland.get()));
    const std::vector<uint64_t> offered = access.GetQuestsForHub(key);
    for (const auto& [questId, point] : {std::pair<uint64_t, std::string>{106, "Camp"}, {107, "Quest giver"}}) {
        SCOPED_TRACE(questId);
        EXPECT_NE(std::find(offered.begin(), offered.end(), questId), offered.end()) << "offered to the biome's hubs";
        PlanetQuestHubObjects_t hub;
        hub.objects[{0, 0}] = 130;
        hub.npcNames[{"", ""}][{0, 0}] = {"Guard"};
        EXPECT_FALSE(access.AcceptsHub(questId, key, hub)) << "a hub without the points";
        hub.npcNames[{"", ""}][{0, 0}].insert(point);
        EXPECT_TRUE(access.AcceptsHub(questId, key, hub));
    }
}

// Collects the sample waystone (object 130), turned `rotation` quarter turns, as hub 0 of the
// attempt of `f`, whose NPCs take their species from `species`.
static void CollectWaystoneHub(DriverFixture& f, const TerrainObjectGenerator& objects, SampleSpeciesLookup& species,
                               uint32_t rotation) {
    TerrainObjectGenerateInfo waystone;
    waystone.objectId = 130;
    waystone.position = {1190, 40, 1170};
    waystone.instanceWord = rotation;
    f.attempt.lookup = &species;
    f.attempt.currentHub = 0;
    f.state.debug = true;
    QuestHubStructureCollector_t collect([&](uint64_t id) { return objects.Find(id); }, f.attempt.hubSpawnPoints[0]);
    collect(waystone, 0, 0);
}

// The sample talk quest (107) asks for an NPC of faction 1 at the quest-giver point of its start
// hub and takes the species from the point: the sample waystone's quest-giver point, read from
// the sample terrain objects as a hub collects it, names one, so the quest stands there.
TEST(QuestGenerationDriver, TheSampleTalkQuestStandsAtTheSampleWaystonesQuestGiverPoint) {
    const SampleQuests sample;
    SampleTerrainObjects sampleObjects;
    const TerrainObjectGenerator& objects = sampleObjects.Load();
    ASSERT_TRUE(objects.Find(130)) << "the waystone";
    DriverFixture f;
    SampleSpeciesLookup species;
    CollectWaystoneHub(f, objects, species, 0);
    ASSERT_EQ(f.attempt.hubSpawnPoints[0]["Quest giver"].size(), 1u);
    const SharedPointer<Quest> quest = Quest::GetQuest(107);
    ASSERT_TRUE(quest);
    const ErrorLogWatch watch;
    ASSERT_TRUE(GenerateObjective(f.attempt, *quest->objectives.front())) << watch.Lines();
    EXPECT_EQ(watch.Lines().find("in quest hub."), std::string::npos) << watch.Lines();
    const GeneratedQuestPart_t* part = f.Part(EQuestPartKind::Objective, 0);
    ASSERT_TRUE(part);
    ASSERT_EQ(part->data.spawns.size(), 1u);
    EXPECT_EQ(part->data.spawns.front().position, f.attempt.hubSpawnPoints[0]["Quest giver"].front().position);
    EXPECT_EQ(part->data.spawns.front().description.entityId, 1u);
    EXPECT_EQ(part->data.spawns.front().description.faction, 1u);
}

// The sample confront quest (106) stands its boss at one of the sample waystone's camp points,
// read from the sample terrain objects as a hub collects them, in each of the waystone's turns.
// The chunk's spawn search looks for the boss's footprint inside the box the boss is given and
// does not turn it with the waystone: the box holds the species' model in either orientation.
TEST(QuestGenerationDriver, TheSampleConfrontQuestStandsItsBossAtAWaystoneCampThatHoldsIt) {
    const SampleQuests sample;
    SampleTerrainObjects sampleObjects;
    const TerrainObjectGenerator& objects = sampleObjects.Load();
    ASSERT_TRUE(objects.Find(130)) << "the waystone";
    const SharedPointer<Quest> quest = Quest::GetQuest(106);
    ASSERT_TRUE(quest);
    const std::optional<BigChunkCreatureHost::Creature_t> stalker = SpeciesCreatures().FindCreature(11);
    ASSERT_TRUE(stalker) << "the ridge stalker and its model";
    const int64_t wide = std::max(stalker->quarterSize.x, stalker->quarterSize.z);
    for (uint32_t rotation = 0; rotation < 4; ++rotation) {
        SCOPED_TRACE("rotation " + std::to_string(rotation));
        DriverFixture f;
        SampleSpeciesLookup species;
        CollectWaystoneHub(f, objects, species, rotation);
        const std::vector<QuestHubSpawnPoint_t>& camps = f.attempt.hubSpawnPoints[0]["Camp"];
        ASSERT_EQ(camps.size(), 3u);
        const ErrorLogWatch watch;
        ASSERT_TRUE(GenerateObjective(f.attempt, *quest->objectives.front())) << watch.Lines();
        const GeneratedQuestPart_t* part = f.Part(EQuestPartKind::Objective, 0);
        ASSERT_TRUE(part);
        ASSERT_EQ(part->data.spawns.size(), 1u);
        const QuestSpawnRecord_t& boss = part->data.spawns.front();
        EXPECT_EQ(boss.description.entityId, 11u);
        EXPECT_TRUE(std::any_of(camps.begin(), camps.end(),
                                [&](const QuestHubSpawnPoint_t& camp) { return camp.position == boss.position; }))
            << "at a camp point";
        EXPECT_GE(int64_t(boss.size.x), wide) << "the box is " << boss.size.x << " x " << boss.size.y << " x " << boss.size.z;
        EXPECT_GE(int64_t(boss.size.z), wide) << "the box is " << boss.size.x << " x " << boss.size.y << " x " << boss.size.z;
        EXPECT_GE(int64_t(boss.size.y), stalker->quarterSize.y);
    }
}

// The sample talk quest (107) starts by the communicator, which leaves no start part to come back
// to: it ends at the NPC its player talks to, so a whole attempt at its hub generates it, the end
// standing where the talk objective's NPC stands. Its entity, a guard of the meadow, is placed
// with it: on the meadow around the hub.
TEST(QuestGenerationDriver, TheSampleTalkQuestIsGeneratedAtItsHubAndEndsAtTheNpcItsPlayerTalksTo) {
    const SampleQuests sample;
    const SharedPointer<Quest> quest = Quest::GetQuest(107);
    ASSERT_TRUE(quest);
    DriverFixture f;
    SampleSpeciesLookup lookup;
    f.attempt.lookup = &lookup;
    f.attempt.quest = quest;
    f.state.questId = quest->id;
    f.state.debug = true;
    const QuestStart* communicator = nullptr;
    quest->ForEachStart([&](const QuestStart& start) {
        if (!communicator && start.GetType() == 5)
            communicator = &start;
    });
    ASSERT_TRUE(communicator);
    f.attempt.start.start = communicator;
    f.attempt.start.referencedId = 0;
    f.attempt.start.spawns.clear();
    f.attempt.start.usableSpawns = 0;
    f.attempt.currentHub = 0;
    f.attempt.hubSpawnPoints[0]["Quest giver"].push_back({{1200, 41, 1180}, {4, 8, 4}, 0, 1});
    const std::shared_ptr<const BiomeIdentifier> grassland = FindBiomeByName("Grassland");
    ASSERT_TRUE(grassland);
    for (QuestAreaCell_t& cell : f.flat.cells)
        cell.areaId = QuestAreaIdOf(grassland.get());
    const ErrorLogWatch watch;
    ASSERT_TRUE(f.Run()) << watch.Lines();
    EXPECT_NE(watch.Lines().find("Quest 107 successfully generated."), std::string::npos) << watch.Lines();
    const GeneratedQuestPart_t* guard = f.Part(EQuestPartKind::Entity, 0);
    ASSERT_TRUE(guard) << "the entity is placed";
    ASSERT_EQ(guard->data.spawns.size(), 1u);
    EXPECT_EQ(guard->data.spawns.front().description.entityId, 1u);
    EXPECT_TRUE(guard->data.isEntity);
    EXPECT_EQ(guard->entity.flags & 0x2000, 0x2000u) << "a secondary objective's part";
    const GeneratedQuestPart_t* talk = f.Part(EQuestPartKind::Objective, 0);
    const GeneratedQuestPart_t* end = f.Part(EQuestPartKind::End, 0);
    ASSERT_TRUE(talk && end);
    ASSERT_EQ(talk->data.spawns.size(), 1u);
    ASSERT_EQ(end->data.spawns.size(), 1u);
    EXPECT_EQ(end->data.spawns.front().position, (VECTOR3<int64_t>{1200, 41, 1180}));
    EXPECT_EQ(end->data.spawns.front().description.entityId, 1u);
    EXPECT_EQ(end->entity.flags & 0xFFFF, 0x2u);
}

namespace {

/// Script-driven sample objects without their interpreter: each puts up a 13 x 5 x 13 box where
/// it is asked and answers nothing else, as the standing stones' script does on level ground.
class BoxScripts final : public TerrainObjectScriptHost {
    class Box final : public TerrainObjectScript {
    public:
        explicit Box(uint64_t id) : id_(id) {}
        bool TryGenerate(const TerrainObject::TryGenerateArgs_t& args,
                         std::vector<TerrainObjectGenerateInfo>& result) override {
            TerrainObjectGenerateInfo& placed = result.emplace_back();
            placed.instanceWord = args.seed;
            placed.objectId = id_;
            placed.position = args.position;
            placed.size = {13, 5, 13};
            return true;
        }
        void Generate(TerrainRecords::FullChunk_t&, const VECTOR3<int64_t>&, const VECTOR3<int64_t>&, uint64_t,
                      uint32_t) override {}
        std::vector<TerrainObject::AABB_t> GetAABBs(const VECTOR3<int64_t>&, const VECTOR3<int64_t>&, uint64_t) override {
            return {};
        }
        std::vector<TerrainObject::AABB_t> GetNoSpawnAABBs(const TerrainObjectGenerateInfo&, bool) override { return {}; }
        std::vector<ConnectionPoint_t> GetConnections(Terrain*, const TerrainObjectGenerateInfo&, const HeightMap*) override {
            return {};
        }

    private:
        uint64_t id_;
    };

public:
    std::unique_ptr<TerrainObjectScript> Open(const TerrainObjectLua& object) override {
        return std::make_unique<Box>(object.ID);
    }
};

} // namespace

// The sample model quest (114) asks for a camp stool on the meadow and places an emberbloom in the
// forest and one at a terrain object of the meadow: the objectives' stage over the sample
// terrain objects places all three, the second emberbloom at a model spot of the object the quest
// names, inside the structure that object put up for the quest. A scripted object offers no model
// spots, so an entity at one is never placed and takes the whole quest with it.
TEST(QuestGenerationDriver, TheSampleModelQuestPlacesItsObjectiveAndBothItsEmberblooms) {
    const SampleQuests sample;
    const SharedPointer<Quest> quest = Quest::GetQuest(114);
    ASSERT_TRUE(quest);
    SampleTerrainObjects sampleObjects;
    BoxScripts scripts;
    ScopedHost<TerrainObjectScriptHost> scriptHost(scripts);
    const TerrainObjectGenerator& objects = sampleObjects.Load();
    DriverFixture f;
    TableLookup lookup;
    lookup.items[300] = {EQuestEntityFound::Found, {2, 2, 2}, false};
    lookup.items[925] = {EQuestEntityFound::Found, {1, 2, 1}, false};
    f.attempt.lookup = &lookup;
    f.attempt.quest = quest;
    f.state.questId = quest->id;
    f.state.debug = true;
    quest->ForEachStart([&](const QuestStart& start) {
        if (start.GetType() == 5)
            f.attempt.start.start = &start;
    });
    f.attempt.start.referencedId = 0;
    f.attempt.start.spawns.clear();
    f.attempt.start.usableSpawns = 0;
    // Every terrain object a model part of the quest names.
    std::vector<const QuestObjective*> parts(quest->objectives.begin(), quest->objectives.end());
    parts.insert(parts.end(), quest->entities.begin(), quest->entities.end());
    for (const QuestObjective* objective : parts)
        if (const auto* model = dynamic_cast<const QuestObjectiveItemModelTerrainObjectBase*>(objective))
            for (const auto& [biome, perObject] : model->terrainModels)
                for (const auto& [id, models] : perObject) {
                    f.state.terrainObjects[id] = objects.Find(id);
                    ASSERT_TRUE(f.state.terrainObjects[id]) << "object " << id;
                }
    const std::shared_ptr<const BiomeIdentifier> grassland = FindBiomeByName("Grassland");
    const std::shared_ptr<const BiomeIdentifier> forest = FindBiomeByName("Forest");
    ASSERT_TRUE(grassland && forest);
    // The flat area: a strip of forest along its low x side, the meadow beyond.
    for (size_t i = 0; i < f.flat.cells.size(); ++i)
        f.flat.cells[i].areaId = QuestAreaIdOf(i / 32 < 8 ? forest.get() : grassland.get());
    const ErrorLogWatch watch;
    ASSERT_TRUE(GenerateObjectives(f.attempt)) << watch.Lines();
    const GeneratedQuestPart_t* stool = f.Part(EQuestPartKind::Objective, 0);
    ASSERT_TRUE(stool);
    ASSERT_EQ(stool->data.spawns.size(), 1u);
    EXPECT_EQ(stool->data.spawns.front().description.itemId, 300u);
    for (uint16_t entity : {0, 1}) {
        SCOPED_TRACE("entity " + std::to_string(entity));
        const GeneratedQuestPart_t* bloom = f.Part(EQuestPartKind::Entity, entity);
        ASSERT_TRUE(bloom) << "the entity is placed";
        ASSERT_EQ(bloom->data.spawns.size(), 1u);
        EXPECT_EQ(bloom->data.spawns.front().description.itemId, 925u);
        EXPECT_TRUE(bloom->data.isEntity);
    }
    // The terrain object's emberbloom stands inside the structure put up for it.
    const auto& structures = f.attempt.structures.at(f.state.questId);
    const auto placed = structures.find({1, QuestStructureEntity});
    ASSERT_NE(placed, structures.end()) << "a structure for the second entity";
    ASSERT_EQ(placed->second.size(), 1u);
    const QuestPartStructure_t& structure = placed->second.front();
    EXPECT_EQ(structure.terrainObjectId, 131u) << "the milestone";
    ASSERT_FALSE(structure.elements.empty());
    const GeneratedQuestPart_t* bloom = f.Part(EQuestPartKind::Entity, 1);
    const VECTOR3<int64_t> at = bloom->data.spawns.front().position;
    bool inside = false;
    for (const TerrainObjectGenerateInfo& element : structure.elements) {
        inside = inside || (at.x >= element.position.x && at.x < element.position.x + element.size.x &&
                            at.y >= element.position.y && at.y < element.position.y + element.size.y &&
                            at.z >= element.position.z && at.z < element.position.z + element.size.z);
    }
    EXPECT_TRUE(inside) << "at " << at.x << ", " << at.y << ", " << at.z;
}

namespace {

/// An attempt at sample quest `quest` started by its communicator, over the sample terrain objects
/// (their scripts as boxes) on the flat area: a strip of forest along its low x side, the meadow
/// beyond, and hub 0 with the camp points the quest's hub parts stand at.
struct SampleCommunicatorAttempt {
    SampleTerrainObjects sampleObjects;
    BoxScripts scripts;
    ScopedHost<TerrainObjectScriptHost> scriptHost{scripts};
    const TerrainObjectGenerator& objects = sampleObjects.Load();
    TableLookup lookup;
    DriverFixture f;
    std::shared_ptr<const BiomeIdentifier> grassland = FindBiomeByName("Grassland");

    explicit SampleCommunicatorAttempt(const SharedPointer<Quest>& quest) {
        // The guard, the meadow hopper and the ridge stalker, in cells.
        lookup.species[1] = {EQuestEntityFound::Found, {2, 4, 2}, true};
        lookup.species[10] = {EQuestEntityFound::Found, {1, 2, 2}, true};
        lookup.species[11] = {EQuestEntityFound::Found, {2, 3, 4}, true};
        lookup.items[300] = {EQuestEntityFound::Found, {2, 2, 2}, false};
        lookup.items[925] = {EQuestEntityFound::Found, {1, 2, 1}, false};
        f.attempt.lookup = &lookup;
        f.attempt.quest = quest;
        f.state.questId = quest->id;
        f.state.debug = true;
        f.attempt.start.start = nullptr;
        quest->ForEachStart([&](const QuestStart& start) {
            if (start.GetType() == QUESTSTART_COMMUNICATOR)
                f.attempt.start.start = &start;
        });
        EXPECT_TRUE(f.attempt.start.start) << "a communicator start";
        f.attempt.start.referencedId = 0;
        f.attempt.start.spawns.clear();
        f.attempt.start.usableSpawns = 0;
        const std::shared_ptr<const BiomeIdentifier> forest = FindBiomeByName("Forest");
        EXPECT_TRUE(grassland && forest);
        if (grassland && forest)
            for (size_t i = 0; i < f.flat.cells.size(); ++i)
                f.flat.cells[i].areaId = QuestAreaIdOf(i / 32 < 8 ? forest.get() : grassland.get());
        // Every terrain object a terrain-object part of the quest names.
        std::vector<const QuestObjective*> parts(quest->objectives.begin(), quest->objectives.end());
        parts.insert(parts.end(), quest->entities.begin(), quest->entities.end());
        for (const QuestObjective* part : parts)
            if (const auto* inObject = dynamic_cast<const QuestObjectiveGenerateTerrainObject*>(part); inObject && grassland)
                for (const QuestSpawnRequest_t& request : inObject->GetSpawnRequests(QuestAreaIdOf(grassland.get()))) {
                    f.state.terrainObjects[request.terrainObjectId] = objects.Find(request.terrainObjectId);
                    EXPECT_TRUE(f.state.terrainObjects[request.terrainObjectId]) << "object " << request.terrainObjectId;
                }
        f.attempt.currentHub = 0;
        for (int i = 0; i < 3; ++i)
            f.attempt.hubSpawnPoints[0]["Camp"].push_back({{1200 + 8 * i, 41, 1180}, {4, 4, 4}, 0});
    }
};

} // namespace

// The sample quests that the communicator gives and that are handed in where they started: the
// start has no place, so it is never filed among the parts others look up, yet it is one of the
// quest's own parts and the end takes it over. A whole attempt at each, over the sample data,
// generates it, and its end stands for the communicator start.
//
// Quests 109 and 110 stand their NPCs and their model at points of the structures they name: in
// each turn of those sample structures, the check a quest structure's placement ends with finds
// points of the types each terrain-object objective asks for, with the NPC or model it places.
TEST(QuestGenerationDriver, TheSampleCommunicatorQuestsAreGeneratedAndHandedInWhereTheyStarted) {
    const SampleQuests sample({108, 109, 110, 111, 112, 114});
    for (const uint64_t questId : {108, 111, 112, 114}) {
        SCOPED_TRACE("quest " + std::to_string(questId));
        const SharedPointer<Quest> quest = Quest::GetQuest(questId);
        ASSERT_TRUE(quest);
        SampleCommunicatorAttempt a(quest);
        const ErrorLogWatch watch;
        ASSERT_TRUE(a.f.Run()) << watch.Lines();
        EXPECT_NE(watch.Lines().find("Quest " + std::to_string(questId) + " successfully generated."), std::string::npos)
            << watch.Lines();
        const GeneratedQuestPart_t* end = a.f.Part(EQuestPartKind::End, 0);
        ASSERT_TRUE(end);
        EXPECT_TRUE(end->data.isEnd);
        EXPECT_EQ(end->entity.flags & 0xFFFF, 0x2u);
        EXPECT_EQ(end->data.sourceType, 1u) << "taken over";
        EXPECT_EQ(end->data.source.kind, uint8_t(EQuestPartKind::Start));
        EXPECT_EQ(end->data.source.questId, questId);
        EXPECT_EQ(end->data.source.sourceType, 5u) << "the communicator's";
        EXPECT_TRUE(end->data.spawns.empty()) << "nothing to stand at";
    }

    struct InStructure_t {
        uint32_t objectiveType; // the kind the quest keeps
        uint64_t terrainObjectId;
        uint64_t entity; // the species, or the model's item
    };
    const std::vector<std::pair<uint64_t, std::vector<InStructure_t>>> inStructures{
        // The waystone's camps hold the hopper that drops the item and the stalker.
        {109, {{QUESTOBJECTIVE_COLLECT_ITEM_DROP_TERRAIN_OBJECT, 130, 10}, {QUESTOBJECTIVE_KILL_NPCS_TERRAIN_OBJECT, 130, 11}}},
        // A camp the hopper, the quest giver point the guard, the milestone's sign spot the stool.
        {110,
         {{QUESTOBJECTIVE_INTERACT_NPCS_TERRAIN_OBJECT, 130, 10},
          {QUESTOBJECTIVE_TALK_TO_NPCS_TERRAIN_OBJECT, 130, 1},
          {QUESTOBJECTIVE_INTERACT_MODEL_TERRAIN_OBJECT, 131, 300}}},
    };
    for (const auto& [questId, objectives] : inStructures) {
        const SharedPointer<Quest> quest = Quest::GetQuest(questId);
        ASSERT_TRUE(quest);
        ASSERT_EQ(quest->objectives.size(), objectives.size());
        SampleCommunicatorAttempt a(quest);
        ASSERT_TRUE(a.grassland);
        for (size_t n = 0; n < objectives.size(); ++n) {
            SCOPED_TRACE("quest " + std::to_string(questId) + ", objective " + std::to_string(n));
            const InStructure_t& want = objectives[n];
            ASSERT_EQ(quest->objectives[n]->GetType(), want.objectiveType);
            const auto& objective = dynamic_cast<const QuestObjectiveGenerateTerrainObject&>(*quest->objectives[n]);
            const std::vector<QuestSpawnRequest_t> requests = objective.GetSpawnRequests(QuestAreaIdOf(a.grassland.get()));
            ASSERT_EQ(requests.size(), 1u);
            const QuestSpawnRequest_t& request = requests.front();
            ASSERT_EQ(request.terrainObjectId, want.terrainObjectId);
            const auto* structure = dynamic_cast<const TerrainObjectStructure*>(a.f.state.terrainObjects[want.terrainObjectId]);
            ASSERT_TRUE(structure) << "a structure with points of its own";
            const bool model = want.objectiveType == QUESTOBJECTIVE_INTERACT_MODEL_TERRAIN_OBJECT;
            for (uint32_t rotation = 0; rotation < 4; ++rotation) {
                SCOPED_TRACE("rotation " + std::to_string(rotation));
                TerrainObjectGenerateInfo placed;
                placed.objectId = want.terrainObjectId;
                placed.position = {1200, 41, 1200};
                placed.instanceWord = rotation;
                placed.size = rotation % 2 == 0 ? structure->size
                                                : VECTOR3<int64_t>{structure->size.z, structure->size.y, structure->size.x};
                QuestStructureSpawnPart_t part;
                part.index = uint16_t(n);
                part.objectiveType = want.objectiveType;
                SpawnCandidateList_t candidates;
                QuestStructureSpawnCheck_t check =
                    TestObjectiveStructureSpawns(a.f.state, a.f.flat.origin, request, model, false, part, candidates, a.f.grid,
                                                 a.f.state.engine, {a.f.state.generatedId}, {}, [] { return true; });
                const ErrorLogWatch watch;
                EXPECT_TRUE(check({placed}, 0)) << watch.Lines();
                EXPECT_GE(candidates.candidates.size(), request.needed);
                for (const SpawnCandidate_t& candidate : candidates.candidates)
                    EXPECT_EQ(candidate.entityId, want.entity);
            }
        }
    }
}

// The sample location quest (113), given by the communicator, has its player reach the start
// hub's quest-giver location and use an item at its campfire, the locations the sample waystone
// offers (the open world has no locations to generate): a whole attempt over the sample data
// generates it, each objective at its location of the hub, and ends it where it started.
TEST(QuestGenerationDriver, TheSampleLocationQuestIsGeneratedAtTheLocationsOfItsHub) {
    const SampleQuests sample({113});
    const SharedPointer<Quest> quest = Quest::GetQuest(113);
    ASSERT_TRUE(quest);
    SampleCommunicatorAttempt a(quest);
    const QuestHubSpawnPoint_t entrance{{1216, 42, 1176}, {1, 2, 1}, 0}, fire{{1220, 42, 1178}, {1, 1, 1}, 0};
    a.f.attempt.hubSpawnPoints[0]["QuestGiver"].push_back(entrance);
    a.f.attempt.hubSpawnPoints[0]["Campfire"].push_back(fire);
    const ErrorLogWatch watch;
    ASSERT_TRUE(a.f.Run()) << watch.Lines();
    // A location is no part that later parts look up: it is found among the quest's parts.
    for (const auto& [index, at] : {std::pair<uint64_t, QuestHubSpawnPoint_t>{0, entrance}, {1, fire}}) {
        SCOPED_TRACE("objective " + std::to_string(index));
        const auto location = std::find_if(a.f.state.parts.begin(), a.f.state.parts.end(), [&](const GeneratedQuestPart_t& p) {
            return p.data.isObjective && p.data.sourceType == 4 && p.entity.objective == index;
        });
        ASSERT_NE(location, a.f.state.parts.end());
        ASSERT_EQ(location->data.spawns.size(), 1u);
        EXPECT_EQ(location->data.spawns.front().position, at.position);
    }
    const GeneratedQuestPart_t* end = a.f.Part(EQuestPartKind::End, 0);
    ASSERT_TRUE(end);
    EXPECT_EQ(end->data.source.sourceType, 5u) << "the communicator's";
}

// The sample quest of the structure starts (117) is handed in at the guard of a waystone put up
// for its ending: in each turn of the sample waystone, the check a quest structure's placement
// ends with finds the quest-giver point the ending asks for, with the guard. (The scripted
// standing stones it named before offer no points, so the quest could end nowhere.)
TEST(QuestGenerationDriver, TheSampleStructureStartQuestEndsAtTheGuardOfAWaystonePutUpForIt) {
    const SampleQuests sample({109, 117});
    const SharedPointer<Quest> quest = Quest::GetQuest(117);
    ASSERT_TRUE(quest);
    ASSERT_EQ(quest->ends.size(), 1u);
    const auto* end = dynamic_cast<const QuestEndNpcTerrainObject*>(quest->ends.front().get());
    ASSERT_TRUE(end) << "an ending at an NPC of a terrain object";
    SampleTerrainObjects sampleObjects;
    BoxScripts scripts;
    ScopedHost<TerrainObjectScriptHost> scriptHost(scripts);
    const TerrainObjectGenerator& objects = sampleObjects.Load();
    DriverFixture f;
    TableLookup lookup;
    lookup.species[1] = {EQuestEntityFound::Found, {2, 4, 2}, true};
    f.attempt.lookup = &lookup;
    f.state.questId = quest->id;
    const std::vector<QuestEndSpawnRequest_t> requests = end->GetSpawnRequests(130);
    ASSERT_EQ(requests.size(), 1u) << "the waystone";
    f.state.terrainObjects[130] = objects.Find(130);
    const auto* structure = dynamic_cast<const TerrainObjectStructure*>(f.state.terrainObjects[130]);
    ASSERT_TRUE(structure) << "a structure with points of its own";
    // The request as the ending's stage makes it: one NPC of the group.
    QuestSpawnRequest_t request;
    request.needed = 1;
    request.maximum = 1;
    request.terrainObjectId = 130;
    for (const auto& [candidate, weight] : requests.front().entries)
        request.groups.push_back({weight, candidate.entityNames, candidate.speciesId, false, {}, 1.0, {}});
    for (uint32_t rotation = 0; rotation < 4; ++rotation) {
        SCOPED_TRACE("rotation " + std::to_string(rotation));
        TerrainObjectGenerateInfo placed;
        placed.objectId = 130;
        placed.position = {1200, 41, 1200};
        placed.instanceWord = rotation;
        placed.size = rotation % 2 == 0 ? structure->size : VECTOR3<int64_t>{structure->size.z, structure->size.y, structure->size.x};
        SpawnCandidateList_t candidates;
        QuestStructureSpawnCheck_t check =
            TestEndingSpawns(f.state, f.flat.origin, request, false, false, 0, {}, candidates, f.grid, f.state.engine);
        const ErrorLogWatch watch;
        EXPECT_TRUE(check({placed}, 0)) << watch.Lines();
        ASSERT_EQ(candidates.candidates.size(), 1u) << "the quest-giver point";
        EXPECT_EQ(candidates.candidates.front().entityId, 1u) << "the guard";
    }
}
