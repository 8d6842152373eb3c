// The final step of a big chunk with the real quest generator behind its seam: the quest
// definitions are filed in the quest registry, the generator places them around the hubs the
// step finds.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <set>

#include "core/Random.h"
#include "game/quests/ItemObjectives.h"
#include "game/quests/LocationObjectives.h"
#include "game/quests/ModelObjectives.h"
#include "game/quests/ObjectiveNpcDescriptions.h"
#include "game/quests/Quest.h"
#include "game/quests/QuestEnds.h"
#include "game/quests/QuestParts.h"
#include "game/quests/QuestPhasing.h"
#include "game/quests/QuestRegistry.h"
#include "game/quests/QuestStarts.h"
#include "game/quests/ScenarioObjective.h"
#include "game/quests/PlanetQuestAccess.h"
#include "game/quests/generation/HubQuestGenerator.h"
#include "game/quests/generation/QuestEntityLookup.h"
#include "items/Item.h"
#include "quests/ScenarioInfo.h"
#include "terrain/VoxelModel.h"
#include "terrain/objects/BigChunkObjects.h"
#include "terrain/objects/TerrainObjectGenerator.h"
#include "terrain/objects/TerrainObjectHosts.h"
#include "terrain/objects/TerrainObjectKinds.h"
#include "terrain/objects/TerrainObjectPoIs.h"
#include "terrain/objects/TerrainObjectStructure.h"
#include "terrain/planet/BigChunkBlockMaps.h"
#include "terrain/planet/BigChunkCreatureSpawns.h"
#include "terrain/planet/BigChunkFinalStep.h"
#include "terrain/planet/BigChunkSideFiles.h"
#include "terrain/planet/PlacementGrid.h"
#include "tests/game/quests/generation/FakeStructure.h"
#include "tests/support/TempFolder.h"
#include "tests/terrain/TestItem.h"
#include "tests/terrain/objects/StructureFileBuilder.h"
#include "tests/terrain/planet/FinalStepPlanet.h"

namespace big_chunk_final_step_generator_test {
namespace {

using namespace final_step_planet;

constexpr uint64_t kGiver = 4100;

/// The giver species (a 2 x 6 x 2 box) and nothing else.
class GiverLookup final : public QuestEntityLookup_t {
public:
    QuestEntityModel_t Species(uint64_t id) const override {
        QuestEntityModel_t m;
        if (id == kGiver) {
            m.found = EQuestEntityFound::Found;
            m.box = {2, 6, 2};
        }
        return m;
    }
    QuestEntityModel_t ModelItem(uint64_t id) const override {
        QuestEntityModel_t m;
        if (models.contains(id)) {
            m.found = EQuestEntityFound::Found;
            m.box = {1, 1, 1};
        }
        return m;
    }
    bool ItemExists(uint64_t) const override { return false; }
    std::array<uint64_t, 2> RandomVariation(uint64_t, XOrShift_RNG_64&) const override { return {0, 0}; }
    std::set<uint64_t> models; ///< the model items that exist
};

/// The fixture with the hub generator installed and quest `kFirst` filed: an NPC of the giver
/// species starts it in every biome, and it ends where it started.
struct GeneratorFixture : FinalStepFixture {
    GiverLookup lookup;
    HubQuestGenerator generator{&lookup};
    ScopedQuestGenerator installed{generator};

    GeneratorFixture() {
        QuestRegistry::ResetForTests();
        SharedPointer<Quest> quest(new Quest);
        quest->id = kFirst;
        auto start = std::make_unique<QuestStartNPC>();
        start->speciesId = kGiver;
        quest->startsByBiome[nullptr].push_back(std::move(start));
        quest->ends.push_back(std::make_unique<QuestEndSameAsStart>());
        QuestRegistry::FileDefinition(quest);
        tables.Offer(kFirst);
    }
    ~GeneratorFixture() { QuestRegistry::ResetForTests(); }
};

TEST(BigChunkFinalStepGenerator, TheInstalledGeneratorPlacesTheQuestNpcNearTheVillage) {
    GeneratorFixture f;
    f.Run();
    ASSERT_EQ(f.tables.chains, (std::vector<std::vector<uint64_t>>{{kFirst}}));
    const BigPlanetChunk_t& centre = f.Centre();
    ASSERT_FALSE(centre.questRecords.empty());
    // The start NPC is a record of the giver species within the quest area around the village.
    const BigChunkQuestRecord* giver = nullptr;
    for (const BigChunkQuestRecord& record : centre.questRecords)
        if (record.kind == 0 && record.valueE[0] == kGiver)
            giver = &record;
    ASSERT_NE(giver, nullptr) << centre.questRecords.size() << " records, the first of kind "
                              << int(centre.questRecords.front().kind) << " for " << centre.questRecords.front().valueE[0];
    const VECTOR3<int64_t> village{f.centre.x * 2 + 512, 80, f.centre.y * 2 + 512};
    EXPECT_LE(std::abs(giver->position.x - village.x), 512);
    EXPECT_LE(std::abs(giver->position.z - village.z), 512);
    EXPECT_EQ(giver->extent, (std::array<uint32_t, 3>{2, 6, 2}));
    // It reaches the chunk lists and ".quests" like any registered quest's NPC.
    bool listed = false;
    for (const auto& [chunk, species] : f.Species(f.centre))
        for (const uint64_t id : species)
            listed = listed || id == kGiver;
    EXPECT_TRUE(listed);
    EXPECT_TRUE(BigChunkSideFiles::ReadQuests(f.QuestsPath()).complete);
    EXPECT_EQ(f.Centre().stage.load(), uint32_t(kStageQuestsMade));
}

TEST(BigChunkFinalStepGenerator, AQuestNpcOnOpenGroundStandsOnTheCoverBlockItsGroundCarries) {
    // Every column carries a cover block one cell above its ground. The generator's NPC must
    // stand above the cover, where the chunk's spawn search finds room, not inside it: a giver
    // placed one cell too low never appears and its quest cannot be taken.
    GeneratorFixture f;
    for (Biome_t* biome : {&f.planet.warm, &f.planet.cold, &f.planet.ice})
        biome->CoverMaterials = {{0x20000007, 1.0}};
    f.Run();
    ASSERT_EQ(f.tables.chains, (std::vector<std::vector<uint64_t>>{{kFirst}}));
    const auto maps = std::make_unique<BigChunkBlockMaps>(f.planet.Block(f.centre));
    int givers = 0;
    for (const BigChunkQuestRecord& record : f.Centre().questRecords) {
        if (record.kind != 0 || record.valueE[0] != kGiver)
            continue;
        ++givers;
        int64_t highest = 0;
        for (int64_t x = record.position.x; x < record.position.x + int64_t(record.extent[0]); ++x)
            for (int64_t z = record.position.z; z < record.position.z + int64_t(record.extent[2]); ++z)
                highest = std::max<int64_t>(highest, maps->heights.GetHeight(x, z));
        EXPECT_EQ(record.position.y, highest + 2) << "the giver at " << record.position.x << " " << record.position.z;
    }
    EXPECT_GE(givers, 1);
}

/// Passes every call on to the hub generator and checks that a refused call left the trial
/// grid and the record as they were handed over.
class CheckingGenerator final : public QuestGenerator {
public:
    explicit CheckingGenerator(QuestGenerator& inner) : inner_(inner) {}
    bool GenerateQuestForHub(QuestGenerationCall_t& call) override {
        const PlacementGrid_t::Entries_t grid = call.trial.grid->GetEntries();
        const size_t entities = call.record->entities.size();
        const bool generated = inner_.GenerateQuestForHub(call);
        ++calls;
        if (!generated) {
            unchanged = unchanged && call.trial.grid->GetEntries() == grid && call.record->entities.size() == entities;
            retries.push_back(*call.retry);
        }
        return generated;
    }
    int calls = 0;
    bool unchanged = true;
    std::vector<uint8_t> retries;

private:
    QuestGenerator& inner_;
};

TEST(BigChunkFinalStepGenerator, AQuestTheGeneratorCannotPlaceLeavesTheStepEmpty) {
    GeneratorFixture f;
    CheckingGenerator checking(f.generator);
    ScopedQuestGenerator installed(checking);
    // An ending at another quest's objective that no quest generated.
    SharedPointer<Quest> quest = Quest::GetQuest(kFirst);
    auto end = std::make_unique<QuestEndFromQuestObjective>();
    end->otherQuestId = 7777;
    quest->ends.push_back(std::move(end));
    f.Run();
    EXPECT_TRUE(f.tables.chains.empty());
    EXPECT_TRUE(f.Centre().questRecords.empty());
    EXPECT_FALSE(f.HasRegionTagged(kFirst));
    EXPECT_EQ(f.Centre().stage.load(), uint32_t(kStageQuestsMade));
    // The start stood, so the ending's failure gave the quest up at the first spot.
    EXPECT_GE(checking.calls, 1);
    EXPECT_TRUE(checking.unchanged);
    EXPECT_EQ(checking.retries, std::vector<uint8_t>(size_t(checking.calls), 0));
}

TEST(BigChunkFinalStepGenerator, AFollowUpThatStartsWhereItsPreQuestStartedTakesOverThatNpc) {
    // kSecond follows kFirst in one chain and starts at kFirst's start: the generator finds the
    // part the chain's first quest placed, and the one NPC there offers both quests.
    GeneratorFixture f;
    f.tables.quests[kFirst].followUps = {kSecond};
    f.tables.Define(kSecond);
    for (const uint64_t key : f.tables.keys)
        f.tables.quests[kSecond].starts[key] = {{uint8_t(QUESTSTART_FROM_PRE_QUEST_START), 0, false, {1, 1, 1}, {}, 0, kFirst, 0}};
    SharedPointer<Quest> second(new Quest);
    second->id = kSecond;
    second->startsByBiome[nullptr].push_back(std::make_unique<QuestStartFromPreQuestStart>(kFirst, 0));
    second->ends.push_back(std::make_unique<QuestEndSameAsStart>());
    QuestRegistry::FileDefinition(second);
    f.Run();
    ASSERT_EQ(f.tables.chains, (std::vector<std::vector<uint64_t>>{{kFirst, kSecond}}));
    std::vector<const BigChunkQuestRecord*> givers;
    for (const BigChunkQuestRecord& record : f.Centre().questRecords)
        if (record.kind == 0 && record.valueE[0] == kGiver)
            givers.push_back(&record);
    // Each quest's start and the ending that takes it over.
    ASSERT_EQ(givers.size(), 4u);
    std::set<uint64_t> quests;
    for (const BigChunkQuestRecord* giver : givers) {
        EXPECT_EQ(giver->position, givers[0]->position) << "the follow-up's start is the pre-quest's NPC";
        quests.insert(giver->questId);
    }
    ASSERT_EQ(quests.size(), 2u);
    std::set<uint64_t> offered;
    size_t npcs = 0;
    for (const auto& list : f.Centre().chunkSpawnLists)
        for (const auto& spawn : list)
            for (const auto& group : spawn.groups)
                for (const auto& element : group.elements)
                    if (element.speciesId == kGiver) {
                        ++npcs;
                        for (const auto& [quest, objectives] : element.quests)
                            offered.insert(quest);
                    }
    EXPECT_EQ(npcs, 1u);
    EXPECT_EQ(offered, quests);
}

/// Passes every call on to the hub generator and notes which quest it was asked for, with the
/// source the hub gave the start.
class AskedGenerator final : public QuestGenerator {
public:
    explicit AskedGenerator(QuestGenerator& inner) : inner_(inner) {}
    bool GenerateQuestForHub(QuestGenerationCall_t& call) override {
        asked.emplace_back(call.record->questId, call.candidate->value);
        return inner_.GenerateQuestForHub(call);
    }
    std::vector<std::pair<uint64_t, uint64_t>> asked;

private:
    QuestGenerator& inner_;
};

TEST(BigChunkFinalStepGenerator, AFollowUpStartsOnlyAtAnElementItsPreQuestPlaced) {
    // kSecond follows kFirst in one chain. A start at kFirst's start is offered that spot, its
    // source kFirst; one at an objective or an end kFirst never placed is offered no spot, so
    // the generator is never asked for kSecond and the chain is not made.
    struct Case {
        const char* what;
        std::function<std::unique_ptr<QuestStart>()> make;
        uint8_t kind;
        uint16_t index;
        bool made;
    };
    const Case cases[] = {
        {"at the pre-quest's start", [] { return std::make_unique<QuestStartFromPreQuestStart>(kFirst, 0); }, 6, 0, true},
        {"at its objective 3, which it has not",
         [] { return std::make_unique<QuestStartFromPreQuestObjective>(kFirst, 3); }, 7, 3, false},
        {"at its entity 2, which it has not", [] { return std::make_unique<QuestStartFromPreQuestEntity>(kFirst, 2); }, 9,
         2, false},
        {"at its end of branch 4, which it has not", [] { return std::make_unique<QuestStartFromPreQuestEnd>(kFirst, 4); },
         8, 4, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        GeneratorFixture f;
        AskedGenerator asking(f.generator);
        ScopedQuestGenerator installed(asking);
        f.tables.quests[kFirst].followUps = {kSecond};
        f.tables.Define(kSecond);
        for (const uint64_t key : f.tables.keys)
            f.tables.quests[kSecond].starts[key] = {{c.kind, 0, false, {1, 1, 1}, {}, 0, kFirst, c.index}};
        SharedPointer<Quest> second(new Quest);
        second->id = kSecond;
        second->startsByBiome[nullptr].push_back(c.make());
        second->ends.push_back(std::make_unique<QuestEndSameAsStart>());
        QuestRegistry::FileDefinition(second);
        f.Run();
        std::vector<uint64_t> sources;
        for (const auto& [quest, source] : asking.asked)
            if (quest == kSecond)
                sources.push_back(source);
        if (c.made) {
            EXPECT_EQ(f.tables.chains, (std::vector<std::vector<uint64_t>>{{kFirst, kSecond}}));
            ASSERT_FALSE(sources.empty());
            EXPECT_EQ(sources.front(), kFirst);
        } else {
            EXPECT_TRUE(f.tables.chains.empty());
            EXPECT_TRUE(sources.empty()) << sources.size() << " spots offered";
        }
    }
}

/// No creature of the land and no NPC of an object: the village's spawn points are the quests'.
struct NoCreatures final : BigChunkCreatureHost {
    std::optional<Creature_t> FindCreature(uint64_t) const override { return std::nullopt; }
    ModelVariationValue GetRandomModelVariation(uint64_t, XOrShift_RNG_64&) const override { return {}; }
    bool FindObjectSpawns(QueueThreadMemory_t&, const TerrainObjectGenerateInfo&, const std::string&, const std::string&,
                          std::vector<TerrainObjectSpawnDefinition_t>&) const override {
        return false;
    }
};

struct NoDefinitions final : TerrainObjectDefinitionHost {
    SharedPointer<const Item> GetItem(uint64_t) override { return {}; }
    std::optional<int32_t> FindSpawnableSpecies(uint64_t) override { return std::nullopt; }
    bool IsLoadableModelItem(uint64_t) override { return false; }
    std::shared_ptr<const LootList_t> ParseLootList(const pugi::xml_node&) override { return nullptr; }
};

/// Further objects of the village: each placed object and its terrain object.
using VillageObjects_t = std::vector<std::pair<TerrainObjectGenerateInfo, SharedPointer<const TerrainObject>>>;

/// The hall that is a village's first object.
constexpr uint64_t kHall = 4200;

/// The generator fixture whose village (a village of the worker's, of no parts) holds one object
/// of the centre's object list, its hall (and the `more` objects after it): a terrain object of
/// the worker's with spawn points named "camp" beside it.
struct VillageFixture : GeneratorFixture {
    SharedPointer<QuestGenerationTest::FakeStructure> village{new QuestGenerationTest::FakeStructure(kHall, {})};
    TerrainObjectGenerator objects;
    ForeignSlot<TerrainObjectGenerator> saved{nullptr, nullptr};
    NoCreatures creatures;
    ScopedHost<BigChunkCreatureHost> creaturesHost{creatures};
    VECTOR3<int64_t> at;

    /// `more` is made from the village's anchor.
    explicit VillageFixture(const std::function<VillageObjects_t(const VECTOR3<int64_t>&)>& more = {}) {
        at = Centre().pois.front().position;
        TerrainObjectGenerateInfo record;
        record.objectId = kHall;
        record.position = at;
        record.size = {16, 16, 16};
        std::vector<TerrainObjectGenerateInfo> records{record};
        for (const auto& [placed, object] : more ? more(at) : VillageObjects_t{}) {
            records.push_back(placed);
            objects.AddStructureTask(placed.objectId, [object] { return object; });
        }
        planet.planet->GetBigChunkData().bigChunkObjects[Centre().origin] = records;
        Centre().pois.front().objectCount = records.size();
        for (int i = 0; i < 2; ++i) {
            TerrainObjectSpawnDefinition_t camp;
            camp.position = {at.x + 40 + 8 * i, 200, at.z + 40};
            camp.size = {2, 6, 2};
            camp.spawnName = "camp";
            village->spawns.push_back(camp);
        }
        const SharedPointer<const TerrainObject> object = village;
        objects.AddStructureTask(kHall, [object] { return object; });
        objects.AddStructureTask(kVillage, [] {
            return SharedPointer<const TerrainObject>(new TerrainObjectVillage(kVillage, {}, {}));
        });
        {
            // Reading a file of no definitions builds the structures reserved.
            NoDefinitions definitions;
            ScopedHost<TerrainObjectDefinitionHost> host{definitions};
            TempFolder folder;
            folder.Put("objects.xml", "<objects/>");
            objects.LoadFromFile(folder.Path("objects.xml"), folder.Path(""), {1, "./"});
        }
        QueueThreadMemory_t& memory = GetQueueThreadMemory();
        saved = std::move(memory.terrainObjects);
        memory.terrainObjects = ForeignSlot<TerrainObjectGenerator>(&objects, [](TerrainObjectGenerator*) {});
    }
    ~VillageFixture() { GetQueueThreadMemory().terrainObjects = std::move(saved); }
};

TEST(BigChunkFinalStepGenerator, AStartNpcThatMovesOnStandsAtTheVillagesSpawnPoints) {
    // From the quest's one objective on, the giver stands at one of the village's camp points:
    // the change reaches the points through the object the village's hub stands on.
    VillageFixture f;
    SharedPointer<Quest> quest = Quest::GetQuest(kFirst);
    auto objective = std::make_unique<QuestObjectiveCollectItem>();
    objective->questId = kFirst;
    objective->decisionBranches = {0};
    objective->flags |= ObjectivePhaseTransition;
    quest->objectives.push_back(objective.get());
    quest->parseOrder.push_back(std::move(objective));
    QuestNpcPhasingChange_t change;
    change.decisionBranches = {0};
    QuestPhasingNpcDesc_t camp;
    camp.spawnTypes = {"camp"};
    change.hubNpcs[""] = SharedPointer<std::vector<QuestPhasingNpcDesc_t>>(new std::vector<QuestPhasingNpcDesc_t>{camp});
    quest->npcPhasingChanges.push_back(change);
    f.Run();
    ASSERT_EQ(f.tables.chains, (std::vector<std::vector<uint64_t>>{{kFirst}}));
    int atCamp = 0, elsewhere = 0;
    for (const BigChunkQuestRecord& record : f.Centre().questRecords) {
        if (record.valueE[0] != kGiver)
            continue;
        const bool camp = record.position.y == 200 && record.position.z == f.at.z + 40;
        (camp ? atCamp : elsewhere) += 1;
    }
    EXPECT_EQ(atCamp, 1);
    EXPECT_GE(elsewhere, 1) << "the giver before the change (and the ending that takes it over)";
}

TEST(BigChunkFinalStepGenerator, AnObjectiveAtTheStartHubStandsAtTheVillagesSpawnPoints) {
    // The NPC that drops the quest item stands at a camp point of the village, not in the open
    // world, where the objective lists no NPC.
    VillageFixture f;
    SharedPointer<Quest> quest = Quest::GetQuest(kFirst);
    auto objective = std::make_unique<QuestObjectiveCollectItemDrop>();
    objective->questId = kFirst;
    objective->decisionBranches = {0};
    objective->count = 1;
    objective->itemId = 963;
    QuestObjective::HubNpcDesc_t dropper;
    dropper.speciesId = kGiver;
    dropper.spawnTypes = {{"camp", false}};
    dropper.drops = {{1, 1.0}};
    objective->placement.hubNpcs[""] = SharedPointer<std::vector<QuestObjective::HubNpcDesc_t>>(
        new std::vector<QuestObjective::HubNpcDesc_t>{dropper});
    quest->objectives.push_back(objective.get());
    quest->parseOrder.push_back(std::move(objective));
    f.Run();
    ASSERT_EQ(f.tables.chains, (std::vector<std::vector<uint64_t>>{{kFirst}}));
    int atCamp = 0;
    for (const BigChunkQuestRecord& record : f.Centre().questRecords)
        if (record.valueE[0] == kGiver && record.position.y == 200 && record.position.z == f.at.z + 40)
            ++atCamp;
    EXPECT_GE(atCamp, 1);
}

TEST(BigChunkFinalStepGenerator, AnObjectiveAtTheHubStandsAtAPlacedElementOrALocationOfTheVillagesObjects) {
    // Beside the village stand a hut with a chest spot, which is also a lookout, and a field of
    // crops: the hub offers the hut's model spot and location and the field's plants, and an
    // objective that uses a model of the hub's "chest" or "Field.Crop" places, or reaches its
    // "lookout", stands at one of them.
    constexpr uint64_t kHut = 4201, kField = 4202, kChest = 4, kCrop = 900;
    VECTOR3<int64_t> hut, field;
    const VECTOR3<int64_t> fieldSize{10, 5, 9};
    const auto objects = [&](const VECTOR3<int64_t>& village) {
        NoDefinitions definitions;
        ScopedHost<TerrainObjectDefinitionHost> host{definitions};
        StructureFileBuilder b;
        b.size = {4, 3, 4};
        b.elements = {{{1, 0, 1}, {2, 1, 2}, 0, 6, "spot"}};
        StructureSettings_t settings;
        settings.ID = kHut;
        settings.fileName = "hut.strucexp";
        settings.modelSpawns[""]["spot"] = {{"chest", kChest, false}};
        settings.locations[""]["spot"] = {"lookout"};
        const std::vector<uint8_t> bytes = b.Bytes();
        TerrainObjectField::FieldPlant_t crop;
        crop.item = kCrop;
        crop.definition = TestItem(kCrop, Item::TypeModel);
        crop.model = SharedPointer<VoxelModel_t>(new VoxelModel_t);
        crop.model->Extents = {0.25, 0.5, 0.25};
        crop.RowWidth = 2;
        crop.PathRowWidth = 1;
        crop.SpawnName = "Field.Crop";
        hut = {village.x + 60, 200, village.z + 60};
        field = {village.x - 60, 200, village.z - 60};
        TerrainObjectGenerateInfo hutRecord, fieldRecord;
        hutRecord.objectId = kHut;
        hutRecord.position = hut;
        hutRecord.size = {4, 3, 4};
        fieldRecord.objectId = kField;
        fieldRecord.instanceWord = 42;
        fieldRecord.position = field;
        fieldRecord.size = fieldSize;
        return VillageObjects_t{
            {hutRecord, SharedPointer<const TerrainObject>(new TerrainObjectStructure(settings, std::span(bytes)))},
            {fieldRecord, SharedPointer<const TerrainObject>(new TerrainObjectField(kField, 8, 20, 8, 16, 2, {crop}))}};
    };
    constexpr uint64_t kLocation = 0;
    for (const auto& [type, item] :
         {std::pair<std::string, uint64_t>{"chest", kChest}, {"Field.Crop", kCrop}, {"lookout", kLocation}}) {
        VillageFixture f(objects);
        f.lookup.models = {kChest, kCrop};
        SharedPointer<Quest> quest = Quest::GetQuest(kFirst);
        std::unique_ptr<QuestObjective> objective;
        if (item == kLocation) {
            auto reach = std::make_unique<QuestObjectiveReachLocation>();
            QuestObjectiveLocationBase::HubLocation_t location;
            location.locationTypes = {type};
            reach->hubLocations[""] = SharedPointer<std::vector<QuestObjectiveLocationBase::HubLocation_t>>(
                new std::vector<QuestObjectiveLocationBase::HubLocation_t>{location});
            objective = std::move(reach);
        } else {
            auto use = std::make_unique<QuestObjectiveInteractModel>();
            use->count = 1;
            QuestObjectiveItemModelBase::HubModelDesc_t model;
            model.itemId = item;
            model.spawns = {{{}, {}, false, type}};
            use->hubModels[""] = SharedPointer<std::vector<QuestObjectiveItemModelBase::HubModelDesc_t>>(
                new std::vector<QuestObjectiveItemModelBase::HubModelDesc_t>{model});
            objective = std::move(use);
        }
        objective->questId = kFirst;
        objective->decisionBranches = {0};
        quest->objectives.push_back(objective.get());
        quest->parseOrder.push_back(std::move(objective));
        f.Run();
        ASSERT_EQ(f.tables.chains, (std::vector<std::vector<uint64_t>>{{kFirst}})) << type;
        // The objective's own record: the model's item, or for the location the one record that
        // is neither the giver nor a model.
        std::vector<const BigChunkQuestRecord*> placed;
        for (const BigChunkQuestRecord& record : f.Centre().questRecords)
            if (item == kLocation ? record.valueE[0] != kGiver && record.kind != 5 && record.kind != 7
                                  : record.valueE[0] == item)
                placed.push_back(&record);
        ASSERT_EQ(placed.size(), 1u) << type;
        const VECTOR3<int64_t> p = placed.front()->position;
        if (item == kChest || item == kLocation) {
            EXPECT_EQ(p, (VECTOR3<int64_t>{hut.x + 1, hut.y, hut.z + 1})) << "the spot of the hut: " << type;
            EXPECT_EQ(placed.front()->extent, (std::array<uint32_t, 3>{2, 1, 2}));
        } else {
            // A plant of the field, with the crop's footprint.
            EXPECT_TRUE(p.x >= field.x && p.x < field.x + fieldSize.x && p.z >= field.z && p.z < field.z + fieldSize.z)
                << p.x << "," << p.z;
            EXPECT_EQ(placed.front()->extent, (std::array<uint32_t, 3>{1, 2, 1}));
        }
    }
}

TEST(BigChunkFinalStepGenerator, AScenariosGuardsAreFiledUnderTheRegisteredQuestsScenarioKey) {
    // The scenario takes its guard from the village's camp points; once the quest is registered
    // the point is found under the generated quest's key, where the scenario's runs look.
    VillageFixture f;
    SharedPointer<Quest> quest = Quest::GetQuest(kFirst);
    auto scenario = std::make_unique<QuestObjectiveScenario>();
    scenario->questId = kFirst;
    scenario->decisionBranches = {0};
    scenario->hubNames = {""};
    ScenarioNpcSpawnDef_t guards;
    guards.name = "guard";
    ScenarioNpcDesc_t guard;
    guard.speciesId = kGiver;
    guard.spawnTypes = {{"camp", false}};
    guards.entries = {guard};
    scenario->npcSpawns = {guards};
    quest->objectives.push_back(scenario.get());
    quest->parseOrder.push_back(std::move(scenario));
    f.Run();
    ASSERT_EQ(f.tables.chains, (std::vector<std::vector<uint64_t>>{{kFirst}}));
    ASSERT_FALSE(f.Centre().questRecords.empty());
    const uint64_t generated = f.Centre().questRecords.front().questId;
    const std::string key = "Scenario." + std::to_string(generated) + ".0";
    const std::optional<ScenarioSpawnpoint_t> point =
        ScenarioInfoRegistry::FindSpawnpoint(key, {"guard", 0, kScenarioSpawnByName}, 0);
    ASSERT_TRUE(point) << key;
    EXPECT_EQ(point->z, f.at.z + 40);
    EXPECT_EQ(point->y, 200);
    EXPECT_EQ(point->location, f.planet.planet->ownerLocation);
    EXPECT_FALSE(ScenarioInfoRegistry::FindSpawnpoint(key, {"guard", 0, kScenarioSpawnByName}, 1))
        << "one guard wanted, and a count of one allows no second";
    // ".quests" keeps the point, so that the big chunk's later runs file it again.
    const BigChunkSideFiles::QuestsRead_t read = BigChunkSideFiles::ReadQuests(f.QuestsPath());
    ASSERT_TRUE(read.complete);
    int places = 0;
    for (const BigChunkQuestRecord& record : read.records)
        if (record.kind == kScenarioPlaceRecord) {
            ++places;
            EXPECT_EQ(record.questId, generated);
            EXPECT_EQ(read.hubs.at(record.hubId).entries.at({generated, 0}).name, "guard");
        }
    EXPECT_EQ(places, 1);
}

TEST(BigChunkFinalStepGenerator, AStartInTheVillagesStructureStandsAtOneOfItsCamps) {
    VillageFixture f;
    BigChunkObjects objectsHost; // the village's places come from its terrain object
    ScopedHost<BigChunkObjectsHost> host{objectsHost};
    SharedPointer<Quest> quest = Quest::GetQuest(kFirst);
    auto start = std::make_unique<QuestStartNPCTerrainObject>();
    start->speciesId = kGiver;
    start->entityNames = {"camp"};
    quest->startsByBiome[nullptr].clear();
    quest->startsByBiome[nullptr].push_back(std::move(start));
    for (auto& [key, starts] : f.tables.quests[kFirst].starts)
        starts = {{10, 0, false, {1, 1, 1}, {"camp"}, 0}};
    f.Run();
    ASSERT_EQ(f.tables.chains, (std::vector<std::vector<uint64_t>>{{kFirst}}));
    std::set<int64_t> campsTaken;
    for (const BigChunkQuestRecord& record : f.Centre().questRecords)
        if (record.kind == 0 && record.valueE[0] == kGiver) {
            EXPECT_EQ(record.position.y, 200);
            EXPECT_EQ(record.position.z, f.at.z + 40);
            campsTaken.insert(record.position.x - f.at.x);
        }
    ASSERT_FALSE(campsTaken.empty());
    for (const int64_t dx : campsTaken)
        EXPECT_TRUE(dx == 40 || dx == 48) << dx;
}

TEST(BigChunkFinalStepGenerator, TheVillageAdmitsTheQuestsWhoseStartsCanStandAtItsPlaces) {
    // Admitted by the quest runtime's own tables: a start in a structure at the village's camps,
    // not one at a lair it lacks, nor an NPC of the open world.
    VillageFixture f;
    BigChunkObjects objectsHost;
    ScopedHost<BigChunkObjectsHost> host{objectsHost};
    PlanetQuestAccess access;
    f.tables.admission = &access;
    const auto file = [&](uint64_t id, std::function<std::unique_ptr<QuestStart>()> make, uint8_t kind,
                          std::vector<std::string> names) {
        SharedPointer<Quest> quest = Quest::GetQuest(id);
        if (!quest) {
            quest = SharedPointer<Quest>(new Quest);
            quest->id = id;
            quest->ends.push_back(std::make_unique<QuestEndSameAsStart>());
            QuestRegistry::FileDefinition(quest);
        }
        quest->startsByBiome.clear();
        for (const BiomeIdentifierWithVersions& biome : f.biomeKeys.ids)
            quest->startsByBiome[&biome].push_back(make());
        f.tables.Offer(id);
        for (auto& [key, starts] : f.tables.quests[id].starts)
            starts = {{kind, 0, kind == 0, {1, 1, 1}, names, 0}};
    };
    const auto inStructure = [](std::vector<std::string> names) {
        return [names] {
            auto start = std::make_unique<QuestStartNPCTerrainObject>();
            start->speciesId = kGiver;
            start->entityNames = names;
            return std::unique_ptr<QuestStart>(std::move(start));
        };
    };
    file(kFirst, inStructure({"camp"}), 10, {"camp"});
    file(kSecond, inStructure({"lair"}), 10, {"lair"});
    file(kThird, [] {
        auto start = std::make_unique<QuestStartNPC>();
        start->speciesId = kGiver;
        return std::unique_ptr<QuestStart>(std::move(start));
    }, 0, {});
    f.Run();
    EXPECT_EQ(f.tables.chains, (std::vector<std::vector<uint64_t>>{{kFirst}}));
    std::set<uint64_t> asked;
    for (const auto& [id, hub] : f.tables.askedHubs)
        asked.insert(id);
    EXPECT_EQ(asked, (std::set<uint64_t>{kFirst, kSecond, kThird}));
}

} // namespace
} // namespace big_chunk_final_step_generator_test
