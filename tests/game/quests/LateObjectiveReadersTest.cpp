// The objective kinds about encounters, phase steps, events, species, locations, item use and
// combined progress, read through the quest parser, with every check's line.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "game/quests/EncounterObjectives.h"
#include "game/quests/EventObjectives.h"
#include "game/quests/ItemObjectives.h"
#include "game/quests/LocationObjectives.h"
#include "game/quests/SpeciesObjectives.h"
#include "tests/game/quests/ObjectiveReaderFixture.h"

namespace {

using objective_reader_fixture::Marsh;
using objective_reader_fixture::ObjectiveReaderTest;

using LateObjectiveReaders = ObjectiveReaderTest;

TEST_F(LateObjectiveReaders, EncountersAndPhaseSteps) {
    // When the element is repeated the last name wins, so B replaces A.
    const auto* defeat = Built<QuestObjectiveDungeonEncounter>(
        "<objective Type='DefeatEncounter'><encounter Name='A'/><encounter Name='B'/></objective>");
    ASSERT_NE(defeat, nullptr);
    EXPECT_EQ(defeat->encounter, "B");
    EXPECT_TRUE(Quest::GetQuest(kQuest)->hasEncounterObjective);

    const auto* loot = Built<QuestObjectiveDungeonEncounterLoot>(
        "<objective Type='GetLootFromEncounter'><encounter Name='Vault' ItemID='0x20'/></objective>");
    ASSERT_NE(loot, nullptr);
    EXPECT_EQ(loot->encounter, "Vault");
    // Item IDs may be written in hex: 0x20 is 32.
    EXPECT_EQ(loot->itemId, 32u);
    EXPECT_TRUE(Quest::GetQuest(kQuest)->hasEncounterObjective);

    // The trailing 1 asks for the second objective, since the Dummy follows a CollectItem that
    // takes index 0.
    const auto* dummy = Built<QuestObjectivePhasingTransition>(
        "<objective Type='CollectItem' Count='1'><item ID='3'/></objective><objective Type='Dummy'><x/></objective>", 1);
    ASSERT_NE(dummy, nullptr);
    EXPECT_EQ(dummy->index, 1u);
    // A Dummy uses the phase transition class but does not carry the transition flag, so code that
    // must tell the two apart has to look at the flag and not at the type.
    EXPECT_EQ(dummy->flags & ObjectivePhaseTransition, 0u);
    // The quest is looked up again under the same ID and now reports false, so the flag set by the
    // two earlier quests does not carry over.
    EXPECT_FALSE(Quest::GetQuest(kQuest)->hasEncounterObjective);
}

TEST_F(LateObjectiveReaders, EventsSpeciesAndCombined) {
    // Several definitions may share one event name. Each gets its position among the event
    // elements as its id, so X has 0 and 2 and Y has 1.
    const auto* event = Built<QuestObjectiveEvent>(R"(<objective Type='Event' Count='4'>
        <event Name='X' MinValue='2'/><event Name='Y' StringValue='s'/><event Name='X' MaxValue='5'/></objective>)");
    ASSERT_NE(event, nullptr);
    EXPECT_EQ(event->count, 4u);
    ASSERT_EQ(event->definitions.size(), 3u);
    // The checks below rely on the two X entries coming back in the order they were inserted.
    auto x = event->definitions.equal_range("X");
    ASSERT_EQ(std::distance(x.first, x.second), 2);
    EXPECT_EQ(x.first->second.id, 0u);
    EXPECT_EQ(x.first->second.minValue, 2.0);
    // A bound that is not given becomes infinite on its own side, so it excludes no finite value.
    // The sign is tested too, because isinf accepts both infinities.
    EXPECT_TRUE(std::isinf(x.first->second.maxValue) && x.first->second.maxValue > 0);
    EXPECT_EQ(std::next(x.first)->second.id, 2u);
    EXPECT_EQ(std::next(x.first)->second.maxValue, 5.0);
    EXPECT_TRUE(std::isinf(std::next(x.first)->second.minValue) && std::next(x.first)->second.minValue < 0);
    EXPECT_EQ(event->definitions.find("Y")->second.id, 1u);
    EXPECT_EQ(event->definitions.find("Y")->second.stringValue, "s");

    const auto* kill = Built<QuestObjectiveKillSpecies>(
        "<objective Type='KillSpecies' Count='3'><species ID='63' ID='64'/><species ID='900'/><species ID='63'/></objective>");
    ASSERT_NE(kill, nullptr);
    EXPECT_EQ(kill->neededCount, 3u);
    // Both ID attributes of one element are read, and the repeated 63 collapses in the set. The
    // needed count stays 3 and does not depend on how many species are listed.
    EXPECT_EQ(kill->speciesIds, (std::unordered_set<uint64_t>{63, 64, 900})) << "species are not looked up";

    // "Combined" as the third objective: sources below its own index, first factor kept.
    const std::string two = "<objective Type='CollectItem' Count='1'><item ID='3'/></objective>"
                            "<objective Type='CollectItem' Count='1'><item ID='3'/></objective>";
    // The two leading objectives give this one index 2, so sources 0 and 1 are both allowed.
    const auto* combined = Built<QuestObjectiveCombined>(
        two + "<objective Type='Combined'><progress ObjectiveIndex='1'/><progress ObjectiveIndex='1' Factor='2'/>"
              "<progress ObjectiveIndex='0' Factor='0.5'/><progress Factor='9'/></objective>",
        2);
    ASSERT_NE(combined, nullptr);
    // The later Factor 2 does not replace the entry for index 1, and the element without an index
    // neither adds a third entry nor changes the 0.5 of index 0. Both numbers are exact in binary,
    // so comparing doubles for equality is sound here.
    EXPECT_EQ(combined->sources, (std::map<uint16_t, double>{{0, 0.5}, {1, 0.75}}));
    const auto* empty = Built<QuestObjectiveCombined>("<objective Type='Combined'/>");
    ASSERT_NE(empty, nullptr);
    // A Combined objective without any progress element is still built, unlike the kinds that
    // reject a missing species or location.
    EXPECT_TRUE(empty->sources.empty());
}

TEST_F(LateObjectiveReaders, InteractSpecies) {
    struct Case {
        const char* count;
        const char* children;
        // endCombat is the expected value of interaction.turnFriendly, which is what it is
        // compared with below.
        bool forceUnique, endCombat;
        double health;
    };
    // Unless ForceUnique is given, it is true for a count of 1 and false for 2. The row with 65537
    // expects false, although that number cut to 16 bits would be 1, so the default must come from
    // the uncut count. TurnFriendly='true' wins over EndCombat='false' in the same element. A
    // health limit of 0 becomes 1.0, while 0.4 is kept.
    for (const Case& c : std::initializer_list<Case>{
             {"1", "", true, true, 1.0},
             {"2", "", false, true, 1.0},
             {"65537", "", false, true, 1.0},
             {"2", "<interaction TurnFriendly='false'/>", false, false, 1.0},
             {"2", "<interaction EndCombat='false' TurnFriendly='true' ForceUnique='1'/>", true, true, 1.0},
             {"1", "<npcInfo MaxHealthOnInteract='0'/>", true, true, 1.0},
             {"1", "<npcInfo MaxHealthOnInteract='0.4'/>", true, true, 0.4},
         }) {
        const auto* o = Built<QuestObjectiveInteractSpecies>(std::string("<objective Type='InteractSpecies' Count='") + c.count +
                                                             "'><species ID='63'/>" + c.children + "</objective>");
        ASSERT_NE(o, nullptr) << c.children;
        EXPECT_EQ(o->interaction.forceUnique, c.forceUnique) << c.count << c.children;
        EXPECT_EQ(o->interaction.turnFriendly, c.endCombat) << c.children;
        EXPECT_EQ(o->interaction.maxHealthFraction, c.health) << c.children;
    }
    // Puts the optional children into one objective, so that none of the readers can disturb
    // another's result.
    const auto* o = Built<QuestObjectiveInteractSpecies>(R"(<objective Type='InteractSpecies' Count='2' InteractionItem='5'>
        <species ID='63'/><species ID='64'/><change Species='63'/><onInteract/><item ID='8'/>
        <interaction Lua='f' UseBuff='Stunned' DespawnMs='1500'/><defeat SpeciesID='63' AI='3'><variation Name='Coat' Value='1'/></defeat>
        <ability>Strike</ability></objective>)");
    ASSERT_NE(o, nullptr);
    EXPECT_EQ(o->speciesIds, (std::unordered_set<uint64_t>{63, 64}));
    EXPECT_EQ(o->npcChanges.size(), 2u);
    // The item child wins over the InteractionItem attribute, so 8 is kept and not 5.
    EXPECT_EQ(o->interaction.itemId, 8u);
    EXPECT_EQ(o->interaction.luaFunction, "f");
    EXPECT_TRUE(o->interaction.buff);
    // Comparing with a filled optional also proves that the value was set, which a plain number
    // could not show.
    EXPECT_EQ(o->interaction.despawnMs, std::optional<uint32_t>(1500));
    EXPECT_TRUE(o->interaction.defeatMode);
    EXPECT_EQ(o->interaction.defeatAi, std::optional<uint64_t>(3));
    // Coat with value 1 ends up as bit 3 of the second 64-bit word, and the first word stays 0.
    EXPECT_EQ(o->interaction.defeatModelVariation, (std::array<uint64_t, 2>{0, 1 << 3}));
    // The name Strike is looked up again and dereferenced here, so the fixture must have that
    // ability loaded.
    EXPECT_EQ(o->interaction.abilityId, AbilityLoader::GetAbilityByName("Strike")->id);
}

TEST_F(LateObjectiveReaders, LocationsAndItemUse) {
    const auto* reach = Built<QuestObjectiveReachLocation>(R"(<objective Type='ReachLocation'>
        <biome Name='KindReaderTest.Marsh'/><hub><startHub/><hub Name='Port'/><location Type='Dock' Type='Pier'/><location Type='Gate'/></hub>
        <hub><hub Name='Port'/><location Type='Other'/></hub><reuse QuestID='4'/><radius>25</radius></objective>)");
    ASSERT_NE(reach, nullptr);
    EXPECT_EQ(reach->radius, 25.0);
    EXPECT_EQ(reach->biomes, (std::unordered_set<const BiomeIdentifier*>{Marsh()}));
    // The two entries are the empty name, which startHub stands for, and Port. The second hub
    // element names Port again and so adds no new key.
    ASSERT_EQ(reach->hubLocations.size(), 2u);
    // Of two Type attributes on one location the last is kept, so Pier stays and Dock is lost,
    // while a further location element adds Gate. The hub element that accepts Other is not merged
    // into this first entry.
    EXPECT_EQ(reach->hubLocations.at("Port")->at(0).locationTypes, (std::set<std::string>{"Gate", "Pier"}));
    // Compares the pointers, not the contents: one list is shared under both names, so a change
    // made through one name is seen through the other.
    EXPECT_EQ(reach->hubLocations.at("").get(), reach->hubLocations.at("Port").get());
    EXPECT_EQ(reach->reuse.size(), 1u);

    const auto* plain = Built<QuestObjectiveReachLocation>("<objective Type='ReachLocation'><hub/></objective>");
    ASSERT_NE(plain, nullptr);
    // A bare hub is enough of a location to be accepted, and the radius defaults to 1 when no
    // radius element is present.
    EXPECT_EQ(plain->radius, 1.0);

    // An interaction item makes either type the use-at-location kind.
    for (const char* type : {"ReachLocation", "UseItemAtLocation"}) {
        const auto* use = Built<QuestObjectiveUseItemAtLocation>(
            std::string("<objective Type='") + type +
            "' InteractionItem='7'><biome Name='KindReaderTest.Marsh'/><consumeItem/><ability>Strike</ability>"
            "<radius>x</radius></objective>");
        ASSERT_NE(use, nullptr) << type;
        EXPECT_TRUE(use->consume);
        EXPECT_TRUE(use->ability);
        // A radius element that is present but unreadable gives 0, not the default of 1 used when
        // the element is missing.
        EXPECT_EQ(use->radius, 0.0) << "text that is no number";
    }

    const auto* item = Built<QuestObjectiveUseItem>(
        "<objective Type='UseItem' InteractionItem='7'><consumeItem Whatever='0'/><ability>Nothing</ability></objective>");
    ASSERT_NE(item, nullptr);
    // The presence of consumeItem is what counts; its attributes are ignored, even one set to 0.
    EXPECT_TRUE(item->consume);
    // An ability name that can't be found leaves the pointer empty but does not reject the
    // objective, so users of this field must expect null.
    EXPECT_FALSE(item->ability);
}

TEST_F(LateObjectiveReaders, RejectionsAndTheirLines) {
    // The common end of the expected lines, with the quest ID the fixture parses under and the
    // newline that closes the log line.
    const std::string q = " Quest ID: 150\n";
    // Puts two valid objectives in front, so that a Combined after them has index 2 and the limit
    // can be tested at exactly that number.
    const std::string two = "<objective Type='CollectItem' Count='1'><item ID='3'/></objective>"
                            "<objective Type='CollectItem' Count='1'><item ID='3'/></objective>";
    struct Case {
        std::string body;
        std::string line;
    };
    // Several rows fix the order of the checks. A missing encounter name is reported before the
    // item ID, and UseItemAtLocation complains about locations before the interaction item. An
    // empty last Name overrides the valid A and is rejected. Attribute names are case-sensitive,
    // so Id='3' names no species.
    for (const Case& c : std::vector<Case>{
             {"<objective Type='DefeatEncounter'/>",
              "[ERROR]: Invalid quest objective \"DefeatEncounter\" - invalid encounter name." + q},
             {"<objective Type='DefeatEncounter'><encounter Name='A'/><encounter Name=''/></objective>",
              "[ERROR]: Invalid quest objective \"DefeatEncounter\" - invalid encounter name." + q},
             {"<objective Type='GetLootFromEncounter'><encounter ItemID='4'/></objective>",
              "[ERROR]: Invalid quest objective \"GetLootFromEncounter\" - invalid encounter name." + q},
             {"<objective Type='GetLootFromEncounter'><encounter Name='Vault'/></objective>",
              "[ERROR]: Invalid quest objective \"GetLootFromEncounter\" - invalid item ID." + q},
             {"<objective Type='Event'><evnt Name='X'/></objective>",
              "[ERROR]: Invalid quest objective \"Event\" - no evens specified." + q},
             {"<objective Type='KillSpecies'><species/><species Id='3'/></objective>",
              "[ERROR]: Invalid quest objective \"KillSpecies\" - no species specified." + q},
             {"<objective Type='InteractSpecies' Count='1'><interaction Lua='x'/></objective>",
              "[ERROR]: Invalid quest objective \"InteractSpecies\" - no species specified." + q},
             {"<objective Type='ReachLocation'><radius>3</radius></objective>",
              "[ERROR]: Invalid quest objective \"ReachLocation\" - no locations specified." + q},
             {"<objective Type='UseItemAtLocation'/>",
              "[ERROR]: Invalid quest objective \"UseItemAtLocation\" - no locations specified." + q},
             {"<objective Type='UseItemAtLocation'><biome Name='KindReaderTest.Marsh'/></objective>",
              "[ERROR]: Invalid quest objective \"UseItemAtLocation\" - no interaction item specified." + q},
             {"<objective Type='ReachLocation'><biome Name='Atlantis'/></objective>",
              "[WARNING]: Unknown biome \"Atlantis\" in quest objective." + q},
             {"<objective Type='UseItem'><consumeItem/></objective>",
              "[ERROR]: Invalid quest objective \"UseItem\" - no interaction item specified." + q},
             {"<objective Type='ReachLocationTerrainObject'><biome Name='KindReaderTest.Marsh'/></objective>",
              "[ERROR]: Invalid quest objective type." + q},
             {"<objective Type='UseItemAtLocationTerrainObject' InteractionItem='3'/>", "[ERROR]: Invalid quest objective type." + q},
             {two + "<objective Type='Combined'><progress ObjectiveIndex='2'/></objective>",
              "[ERROR]: Invalid quest objective \"Combined\" - progress objective index must be smaller than own objective "
              "index." + q},
             {two + "<objective Type='Combined'><progress ObjectiveIndex='65535'/></objective>",
              "[ERROR]: Invalid quest objective \"Combined\" - progress objective index must be smaller than own objective "
              "index." + q},
             {"<objective Type='Combined'><progress ObjectiveIndex='0'/></objective>",
              "[ERROR]: Invalid quest objective \"Combined\" - progress objective index must be smaller than own objective "
              "index." + q},
         }) {
        // Compares the full text, so a changed word, another severity or an extra line fails the
        // row. For Combined a source index must be strictly below its own: 2 fails at index 2, and
        // at index 0 even source 0 is refused.
        EXPECT_EQ(Rejected(c.body), c.line) << c.body;
    }
}

} // namespace
