// The model objective kinds read through the quest parser: models in the open world and at quest
// hubs, models inside generated terrain objects, their interaction settings and every check.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "game/quests/ModelObjectives.h"
#include "tests/game/quests/ObjectiveReaderFixture.h"

namespace {

using objective_reader_fixture::Marsh;
using objective_reader_fixture::ObjectiveReaderTest;

using ModelObjectiveReaders = ObjectiveReaderTest;

// The rejection table below also writes this id as the literal ID='300', so the two have to change
// together.
constexpr uint64_t kCampStool = 300; // a model item of the sample items
// An item that exists but is not a model. It shows that a terrain object model is checked by the
// kind of its item and not just by whether the id is known.
constexpr uint64_t kBlade = 100;     // a weapon

TEST_F(ModelObjectiveReaders, WorldAndHubModels) {
    // The body packs many settings into one objective, so an assertion below may depend on a
    // sibling element. Its ids only need to be nonzero to be accepted as world and hub models,
    // unlike the model ids inside terrain objects.
    const auto* o = Built<QuestObjectiveInteractModel>(R"(<objective Type='InteractModel' Count='1' ConsumeItemFromObjective='0'>
        <biome Name='KindReaderTest.Marsh'><m ItemID='40' GenerateOnLiquidSurfaceWithOffset='2'/><m ItemID='41' MinHeight='3' MaxHeight='9'/></biome>
        <hub><startHub/><model ItemID='45'><spawn Type='Shelf' All='1'>
            <modifyAtObjectiveCompletion Index='0'/><modifyAtObjectiveCompletion Index='2' Index='65538'/>
            <modifyAtQuestCompletion DecisionBranchID='4'/></spawn><spawn/></model></hub>
        <interaction Type='StandOn' Lua='stepped'/><interaction Type='Activate'/>
        <ability>No such thing</ability></objective>)");
    ASSERT_NE(o, nullptr);
    EXPECT_EQ(o->GetType(), QUESTOBJECTIVE_INTERACT_MODEL);
    EXPECT_EQ(o->itemId, 0u) << "the interact kind takes no item";
    EXPECT_EQ(o->count, 1u);
    EXPECT_EQ(o->interactionType, QuestModelInteractionStandOn);
    // Activate sets a flag of its own and leaves the interaction type alone, so StandOn from the
    // earlier element survives the second interaction element.
    EXPECT_TRUE(o->activate);
    EXPECT_EQ(o->script, "stepped");
    EXPECT_FALSE(o->ability);
    // ConsumeItemFromObjective='0' names objective 0, a valid index. An absent attribute must
    // therefore read differently, as 0xFFFF, which the collect objective below checks.
    EXPECT_EQ(o->itemObjective, 0u);
    EXPECT_TRUE(o->consumeItem);
    const auto& world = o->biomeModels.at(Marsh());
    ASSERT_EQ(world.size(), 2u);
    EXPECT_EQ(world[0].liquidSurfaceOffset, 2);
    // An entry with a liquid surface offset and no MaxHeight ends with -1 here. The second entry
    // has no offset and holds INT32_MAX in that field, so 0 and negative offsets stay usable as
    // real values.
    EXPECT_EQ(world[0].maxHeight, -1);
    EXPECT_EQ(world[1].minHeight, 3);
    EXPECT_EQ(world[1].maxHeight, 9);
    EXPECT_EQ(world[1].liquidSurfaceOffset, INT32_MAX);
    // The startHub element files the group under the empty name. The map holds a pointer to the
    // list, hence the dereference.
    const auto& hub = *o->hubModels.at("");
    ASSERT_EQ(hub.size(), 1u);
    EXPECT_EQ(hub[0].itemId, 45u);
    // The bare spawn element counts as an entry too, so an empty element is kept and not dropped.
    ASSERT_EQ(hub[0].spawns.size(), 2u);
    EXPECT_EQ(hub[0].spawns[0].type, "Shelf");
    EXPECT_TRUE(hub[0].spawns[0].all);
    // Indexes are kept in 16 bits: 65538 - 65536 = 2, which meets the 2 already given. The set
    // folds the duplicate, leaving 0 and 2.
    EXPECT_EQ(hub[0].spawns[0].modifyAtObjectiveCompletion, (std::set<uint16_t>{0, 2}));
    EXPECT_EQ(hub[0].spawns[0].modifyAtQuestCompletion, (std::set<uint16_t>{4}));

    // "Regular" clears stand-on only; a known ability replaces an unknown one's nothing.
    const auto* collect = Built<QuestObjectiveCollectItemModel>(
        "<objective Type='CollectItemFromModel' Count='3'><item ID='77'/><hub><model ItemID='45'/></hub>"
        "<interaction Type='StandOn'/><interaction Type='Activate'/><interaction Type='Regular'/>"
        "<ability>Strike</ability><ability>Nothing</ability></objective>");
    ASSERT_NE(collect, nullptr);
    EXPECT_EQ(collect->GetType(), QUESTOBJECTIVE_COLLECT_ITEM_MODEL);
    EXPECT_EQ(collect->itemId, 77u);
    // Three interaction elements are applied in order: StandOn sets the type, Activate sets the
    // flag, and Regular puts the type back without touching the flag.
    EXPECT_EQ(collect->interactionType, QuestModelInteractionRegular);
    EXPECT_TRUE(collect->activate);
    ASSERT_TRUE(collect->ability);
    // The unknown name after Strike does not clear the ability, so the last known name stays in
    // force.
    EXPECT_EQ(collect->ability->id, AbilityLoader::GetAbilityByName("Strike")->id);
    EXPECT_EQ(collect->itemObjective, 0xFFFFu);
}

TEST_F(ModelObjectiveReaders, TerrainObjectModels) {
    const std::string stool = std::to_string(kCampStool);
    // The stool id is spliced in because models inside terrain objects are looked up among the
    // sample items, and an unknown id would reject the quest.
    const auto* o = Built<QuestObjectiveCollectItemModelTerrainObject>(
        "<objective Type='CollectItemFromModelTerrainObject' Count='2'><item ID='12'/>"
        "<biome Name='KindReaderTest.Marsh'><o ID='5'><m ID='" + stool + "'><spawn Type='A'/><spawn Type='B' Type='C'/></m>"
        "<m ID='" + stool + "'/></o><o><m ID='1'/></o></biome><interaction Lua='s'/></objective>");
    ASSERT_NE(o, nullptr);
    EXPECT_EQ(o->itemId, 12u);
    EXPECT_EQ(o->script, "s");
    const auto& models = o->terrainModels.at(Marsh()).at(5);
    // The second model has no spawn element and is still listed, and the same item may appear
    // twice under one object.
    ASSERT_EQ(models.size(), 2u);
    EXPECT_EQ(models[0].itemId, kCampStool);
    // Types gather across elements and across repeated attributes of one element: A from the first
    // spawn, then B and C from the second.
    EXPECT_EQ(models[0].spawnTypes, (std::vector<std::string>{"A", "B", "C"})) << "every Type of every spawn";
    // Only objects placed through a biome appear in this body, so nothing refers to an object of
    // another quest.
    EXPECT_TRUE(o->terrainObjectReferences.empty());
    EXPECT_EQ(o->terrainModels.at(Marsh()).size(), 1u) << "an object without an id is skipped";

    // The entity form takes the entity counter.
    const auto* entity = Built<QuestObjectiveInteractModelTerrainObject>(
        "<objective Type='InteractModel' Count='1'><hub><model ItemID='4'/></hub></objective>"
        "<entity Type='Model' Count='1'><hub><model ItemID='4'/></hub></entity>"
        "<entity Type='ModelTerrainObject' Count='1'><biome Name='KindReaderTest.Marsh'><o ID='2'><m ID='" + stool +
            "'/></o></biome></entity>",
        1, true);
    ASSERT_NE(entity, nullptr);
    // Entities are numbered apart from objectives. The leading objective does not count, the Model
    // entity takes 0 and this one takes 1. With a shared counter it would be 2.
    EXPECT_EQ(entity->index, 1u);
    EXPECT_EQ(entity->GetType(), QUESTOBJECTIVE_INTERACT_MODEL_TERRAIN_OBJECT);
}

TEST_F(ModelObjectiveReaders, RejectionsAndTheirLines) {
    const std::string q = " Quest ID: 150\n";
    const std::string blade = std::to_string(kBlade);
    // The body goes into the quest as it stands, and the line is the whole log text expected from
    // it, including the final newline held in q.
    struct Case {
        std::string body;
        std::string line;
    };
    // Some cases break two rules to fix the order of the checks. A terrain objective with no count
    // and an unknown biome reports the count, so that check comes first. An unknown biome rejects
    // the quest although it is logged as a warning. In the case with an object lacking an id, the
    // hub model does not make up for the skipped object, because hubs are no source for terrain
    // kinds.
    for (const Case& c : std::vector<Case>{
             {"<objective Type='InteractModel'><biome Name='KindReaderTest.Marsh'><m ItemID='40'/></biome></objective>",
              "[ERROR]: Invalid quest objective \"InteractModel\" - invalid Item ID or count." + q},
             {"<entity Type='Model'><hub><model ItemID='40'/></hub></entity>",
              "[ERROR]: Invalid quest objective \"InteractModel\" - invalid Item ID or count." + q},
             {"<objective Type='CollectItemFromModel' Count='1'><hub><model ItemID='40'/></hub></objective>",
              "[ERROR]: Invalid quest objective \"CollectItemModel\" - invalid Item ID or count." + q},
             {"<objective Type='InteractModel' Count='1'><biome Name='KindReaderTest.Marsh'><m/></biome></objective>",
              "[ERROR]: Invalid quest objective \"InteractModel\" - invalid model item ID." + q},
             {"<objective Type='CollectItemFromModel' Count='1'><item ID='2'/><hub><model ItemID='0'/></hub></objective>",
              "[ERROR]: Invalid quest objective \"CollectItemModel\" - invalid model item ID." + q},
             {"<objective Type='InteractModel' Count='1'><biome Name='Atlantis'/></objective>",
              "[WARNING]: Unknown biome \"Atlantis\" in quest objective." + q},
             {"<objective Type='InteractModel' Count='1'><interaction Type='StandOn'/></objective>",
              "[ERROR]: Invalid quest objective \"InteractModel\" - no models specified." + q},
             {"<objective Type='InteractModelTerrainObject'><biome Name='Atlantis'/></objective>",
              "[ERROR]: Invalid quest objective \"CollectItemFromModelTerrainObject\" - invalid Item ID or count." + q},
             {"<objective Type='CollectItemFromModelTerrainObject' Count='1'><biome Name='KindReaderTest.Marsh'/></objective>",
              "[ERROR]: Invalid quest objective \"CollectItemFromModelTerrainObject\" - invalid Item ID or count." + q},
             {"<objective Type='InteractModelTerrainObject' Count='1'><biome Name='KindReaderTest.Marsh'><o ID='3'><m ID='" +
                  blade + "'/></o></biome></objective>",
              "[ERROR]: Invalid quest objective \"CollectItemFromModelTerrainObject\" - invalid model item ID." + q},
             {"<objective Type='InteractModelTerrainObject' Count='1'><biome Name='KindReaderTest.Marsh'><o ID='3'><m ID='999999'/>"
              "</o></biome></objective>",
              "[ERROR]: Invalid quest objective \"CollectItemFromModelTerrainObject\" - invalid model item ID." + q},
             {"<objective Type='InteractModelTerrainObject' Count='1'><biome Name='KindReaderTest.Marsh'><o><m ID='300'/></o>"
              "</biome><hub><model ItemID='4'/></hub></objective>",
              "[ERROR]: Invalid quest objective \"InteractModelTerrainObject\" - no terrain objects specified." + q},
             {"<objective Type='InteractModelTerrainObject' Count='1'><biome Name='Atlantis'/></objective>",
              "[WARNING]: Unknown biome \"Atlantis\" in quest objective." + q},
         }) {
        // The comparison covers the full output, so an extra line fails a case just as a missing
        // one does. The body is printed to tell the cases apart.
        EXPECT_EQ(Rejected(c.body), c.line) << c.body;
    }
}

} // namespace
