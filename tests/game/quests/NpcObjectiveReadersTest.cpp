// The objective kinds whose NPCs quest generation places, read through the quest parser: the NPC
// descriptions by biome, by hub and by reuse with their changes, the drop, kill, confront,
// interact and talk kinds, and their forms inside generated terrain objects, each with the line
// and the rejection of every check.
#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "game/quests/ItemObjectives.h"
#include "game/quests/NpcObjectives.h"
#include "game/quests/ObjectiveNpcDescriptions.h"
#include "tests/game/quests/ObjectiveReaderFixture.h"

namespace {

using objective_reader_fixture::Marsh;
using objective_reader_fixture::ObjectiveReaderTest;

using NpcObjectiveReaders = ObjectiveReaderTest;

/// An objective of `type` with `attributes` and one world NPC `npc` in the marsh.
std::string WorldNpc(const std::string& type, const std::string& attributes, const std::string& npc,
                     const std::string& more = "") {
    // Item 12 is in every body so that the drop kind passes its item check. The extra children
    // come after it, so an item element among them is read later and wins over 12.
    return "<objective Type='" + type + "' " + attributes + "><item ID='12'/><biome Name='KindReaderTest.Marsh'>" + npc +
           "</biome>" + more + "</objective>";
}

// The word is read here as separate groups of bits: the lowest two hold the attitude (0 friendly,
// 1 neutral, 2 hostile), the next two the strength, and higher bits hold single settings.
TEST_F(NpcObjectiveReaders, TheNpcFlagWordByKindStrengthAndCount) {
    struct Case {
        const char* type;
        const char* count;
        const char* npc;
        uint64_t flags;
    };
    // Kill rows start from hostile, 0x2, and interact rows from 0x0; unknown attitude or strength
    // names leave that start unchanged. The last strength read wins, so Weak then Elite gives 0x4.
    // Elite with a count of 1 also sets 0x1000, and a Weak after it does not take that bit away:
    // 0x1000 + 0xC + 0x2 = 0x100E. Attackable='false' adds 0x40000 for interact NPCs, while the
    // kill row ignores it and keeps just 0x1 for neutral.
    for (const Case& c : std::initializer_list<Case>{
             {"InteractNpcs", "2", "<n ID='63' Strength='Weak' Strength='Elite'/>", 0x4},
             {"InteractNpcs", "1", "<n ID='63' Strength='Elite'/>", 0x1004},
             {"InteractNpcs", "2", "<n ID='63' Strength='Boss'/>", 0x8},
             {"KillNpcs", "2", "<n ID='63' Strength='Weak' Strength='Elite'/>", 0x6},
             {"KillNpcs", "1", "<n ID='63' Strength='Elite'/>", 0x1006},
             {"KillNpcs", "2", "<n ID='63' Strength='Boss'/>", 0xA},
             {"KillNpcs", "1", "<n ID='63' Strength='Elite' Strength='Weak'/>", 0x100E},
             {"KillNpcs", "1", "<n ID='63' Attitude='Grumpy' Strength='Mighty'/>", 0x2},
             {"InteractNpcs", "1", "<n ID='63' Attitude='Grumpy'/>", 0x0},
             {"KillNpcs", "1", "<n ID='63' Attitude='Neutral' Attackable='false' AllowNpcAttack='1'/>", 0x1},
             {"InteractNpcs", "1", "<n ID='63' Attackable='false' AllowNpcAttack='1' AttackableByPlayer='no'/>",
              0x9040000},
             {"TalkToNpcs", "1", "<n ID='63' Attitude='Hostile' Attackable='true'/>", 0x2},
             {"CollectItemDrop", "3", "<n ID='63' Attitude='Friendly'/>", 0x0},
         }) {
        const std::string body = WorldNpc(c.type, std::string("Count='") + c.count + "'", c.npc);
        // Asking for the base class lets one loop cover every kind in the table. The concrete kind
        // is found by the casts below.
        const QuestObjective* o = Built<QuestObjective>(body);
        ASSERT_NE(o, nullptr) << body;
        const QuestObjectiveNpcPlacement_t* placement = nullptr;
        // The placement is reached through each concrete kind, so a new kind in the table needs a
        // branch here. Without one the pointer stays null and the assertion after the chain stops
        // the test.
        if (auto* kill = dynamic_cast<const QuestObjectiveKillNpcsBase*>(o))
            placement = &kill->placement;
        else if (auto* interact = dynamic_cast<const QuestObjectiveInteractNpcs*>(o))
            placement = &interact->placement;
        else if (auto* talk = dynamic_cast<const QuestObjectiveTalkToNpcs*>(o))
            placement = &talk->placement;
        else if (auto* drop = dynamic_cast<const QuestObjectiveCollectItemDrop*>(o))
            placement = &drop->placement;
        ASSERT_NE(placement, nullptr) << body;
        ASSERT_EQ(placement->biomeNpcs.at(Marsh()).size(), 1u) << body;
        EXPECT_EQ(placement->biomeNpcs.at(Marsh())[0].npcFlags, c.flags) << std::hex << body;
    }
}

TEST_F(NpcObjectiveReaders, WorldNpcHeightsDropsAndDefaults) {
    // Attributes are applied in the order they are written. The first two NPCs carry the same
    // liquid surface offset and MaxHeight in opposite order to show that the result differs.
    const auto* o = Built<QuestObjectiveCollectItemDrop>(WorldNpc("CollectItemDrop", "Count='5'", R"(
        <n ID='63' GenerateOnLiquidSurfaceWithOffset='3' MaxHeight='20' LevelOffset='300' Faction='4'/>
        <n ID='63' MaxHeight='20' GenerateOnLiquidSurfaceWithOffset='3' DropChance='0'/>
        <n ID='64' AI='9' MinHeight='-5'><drop Count='2' Chance='0.5'/><drop Count='4' Chance='0'/><drop Chance='1'/>
          <variation Name='Hair' Value='5'/></n>
        <n ID='63'><variation Name='Coat' Value='7'/><variation Name='Hair' Value='9'/></n>)"));
    ASSERT_NE(o, nullptr);
    EXPECT_EQ(o->itemId, 12u);
    EXPECT_EQ(o->count, 5u);
    const auto& npcs = o->placement.biomeNpcs.at(Marsh());
    ASSERT_EQ(npcs.size(), 4u);
    EXPECT_EQ(npcs[0].liquidSurfaceOffset, 3);
    // The liquid surface offset sets the maximum height to -1, and the MaxHeight that follows it
    // then writes 20.
    EXPECT_EQ(npcs[0].maxHeight, 20) << "a later MaxHeight wins";
    EXPECT_EQ(npcs[0].minHeight, INT32_MIN);
    // 300 does not fit in 8 bits, and 300 - 256 = 44 remains.
    EXPECT_EQ(npcs[0].levelOffset, 44) << "kept in 8 bits";
    EXPECT_EQ(npcs[0].factionId, 4u);
    EXPECT_EQ(npcs[0].aiId, 77u) << "the species' default AI";
    // An NPC without drop elements or a DropChance gets one drop with chance 1, so the expected
    // number of drops is 1.
    EXPECT_EQ(npcs[0].drops, (std::vector<QuestNpcDrop_t>{{1, 1.0}}));
    EXPECT_EQ(npcs[0].expectedDrops, 1.0);
    EXPECT_EQ(npcs[1].maxHeight, -1) << "the liquid surface after MaxHeight";
    // DropChance='0' keeps its entry with chance 0, while a drop element with chance 0 is left
    // out, as the third NPC shows.
    EXPECT_EQ(npcs[1].drops, (std::vector<QuestNpcDrop_t>{{1, 0.0}}));
    EXPECT_EQ(npcs[1].expectedDrops, 0.0);
    EXPECT_EQ(npcs[2].drops, (std::vector<QuestNpcDrop_t>{{2, 0.5}})) << "drops with no chance or count are left out";
    // The expected number is count times chance: 2 * 0.5 = 1. The drop of 4 with chance 0 and the
    // one without a count add nothing.
    EXPECT_EQ(npcs[2].expectedDrops, 1.0);
    EXPECT_EQ(npcs[2].aiId, 9u);
    EXPECT_EQ(npcs[2].minHeight, -5);
    EXPECT_EQ(npcs[2].liquidSurfaceOffset, INT32_MAX);
    EXPECT_EQ(npcs[2].variation, (std::array<uint64_t, 4>{})) << "species 64 has no slots";
    // The first two words hold the values and the last two the mask of the bits that were set.
    // Hair has the low three bits, so 9 is cut to 1, and Coat sits above it: 7 * 8 + 1 = 57, or
    // 0b00111001. The mask covers both slots, three bits and five, which makes 255.
    EXPECT_EQ(npcs[3].variation, (std::array<uint64_t, 4>{0, 0b00111001, 0, 0b11111111}));
}

TEST_F(NpcObjectiveReaders, BiomesHubsReuseAndChanges) {
    // Two biome elements naming one biome make one list; hub groups share their list under
    // every name no earlier group took.
    const auto* kill = Built<QuestObjectiveKillNpcs>(R"(<objective Type='KillNpcs' Count='2'>
        <biome Name='KindReaderTest.Marsh'><n ID='63'/></biome>
        <hub><startHub/><hub Name='Port'/><npc ID='64' UseHubAI='1' LevelOffset='-2'><spawn Type='A' Type='B' All='y'/><spawn/></npc></hub>
        <hub><hub Name='Port'/><hub Name='Mill'/><npc ID='63' AI='5'/></hub>
        <biome Name='KindReaderTest.Marsh'><n ID='64'/></biome>
        <change Species='7'><text>one</text></change><change><text>two</text></change><change Species='7'/>
        <onInteract Species='7'/>
        <reuse Type='FromQuestObjective' QuestID='3' Objective='1'/>
        </objective>)");
    ASSERT_NE(kill, nullptr);
    const QuestObjectiveNpcPlacement_t& p = kill->placement;
    // The hub elements between the two biome elements do not split the list, and its order is that
    // of the document: species 63, then 64.
    ASSERT_EQ(p.biomeNpcs.at(Marsh()).size(), 2u);
    EXPECT_EQ(p.biomeNpcs.at(Marsh())[1].speciesId, 64u);
    // Three names for two groups: the empty name and Port from the first, Mill from the second.
    ASSERT_EQ(p.hubNpcs.size(), 3u);
    EXPECT_EQ(p.hubNpcs.at("").get(), p.hubNpcs.at("Port").get()) << "one list shared by the group's names";
    // Both groups name Port. Species 64 shows that the first group keeps it, so the second group's
    // NPC is reachable through Mill alone.
    const auto& first = p.hubNpcs.at("Port")->at(0);
    EXPECT_EQ(first.speciesId, 64u);
    EXPECT_TRUE(first.useHubAI);
    EXPECT_EQ(first.levelOffset, -2);
    EXPECT_FALSE(first.withoutSpecies);
    EXPECT_EQ(first.npcFlags, 0x2u);
    // Here a spawn element keeps one type, the last one given, so A is lost to B. That differs
    // from models in terrain objects, which gather every type. The empty spawn stays as an entry
    // with no name.
    EXPECT_EQ(first.spawnTypes, (std::vector<std::pair<std::string, bool>>{{"B", true}, {"", false}}));
    EXPECT_EQ(p.hubNpcs.at("Mill")->at(0).aiId, 5u);
    ASSERT_EQ(p.reuse.size(), 1u);
    EXPECT_EQ(p.reuse[0].Type, EQuestReuseType::FromQuestObjective);
    EXPECT_EQ(p.reuse[0].QuestID, 3u);
    EXPECT_EQ(p.reuse[0].Index, 1u);
    ASSERT_EQ(kill->npcChanges.size(), 2u);
    // The two are the change with a text and the empty change for species 7. Reading onInteract
    // would have made three.
    EXPECT_EQ(kill->npcChanges.at(7).size(), 2u) << "the kill kind reads no onInteract";
    EXPECT_EQ(kill->npcChanges.at(7)[0].texts, (std::vector<std::string>{"one"}));
    // A change without a Species attribute is filed under species 0.
    EXPECT_EQ(kill->npcChanges.at(0)[0].texts, (std::vector<std::string>{"two"}));

    // The only source may be a reuse entry, or a hub group without NPCs.
    const auto* drop = Built<QuestObjectiveCollectItemDrop>(
        "<objective Type='CollectItemDrop' Count='1'><item ID='4'/><reuse QuestID='9'/><change Species='1'/></objective>");
    ASSERT_NE(drop, nullptr);
    ASSERT_EQ(drop->placement.reuse.size(), 1u);
    // The reuse element gives no Type, and this is the default it falls back to.
    EXPECT_EQ(drop->placement.reuse[0].Type, EQuestReuseType::FromQuestStart);
    const auto* talk = Built<QuestObjectiveTalkToNpcs>("<objective Type='TalkToNpcs' Count='1'><hub><startHub/></hub></objective>");
    ASSERT_NE(talk, nullptr);
    // A hub group without NPCs still makes an entry with an empty list. Code that walks hub lists
    // must therefore expect empty ones.
    EXPECT_TRUE(talk->placement.hubNpcs.at("")->empty());
}

TEST_F(NpcObjectiveReaders, ATalkHubNpcMayLeaveItsSpeciesOpen) {
    const auto* talk = Built<QuestObjectiveTalkToNpcs>(R"(<objective Type='TalkToNpcs' Count='0'>
        <hub><npc Faction='3'><variation Name='Hair' Value='2'/></npc><npc ID='63'/></hub>
        <interaction Lua='greet' Lua='talk'/><onInteract Species='63'/></objective>)");
    ASSERT_NE(talk, nullptr);
    // The talk kind also accepts a missing count, as the rejection cases show by reaching their
    // species line without one. The drop kind requires a count.
    EXPECT_EQ(talk->neededCount, 0u) << "a count of 0 is accepted";
    // Both Lua attributes sit on one element, and the last one wins.
    EXPECT_EQ(talk->luaFunction, "talk");
    EXPECT_EQ(talk->npcChanges.count(63), 1u);
    const auto& npcs = *talk->placement.hubNpcs.at("");
    ASSERT_EQ(npcs.size(), 2u);
    // Leaving out the ID is what opens the species. An ID that is given but unknown is still
    // refused, and so is a biome NPC of the talk kind without one.
    EXPECT_TRUE(npcs[0].withoutSpecies);
    EXPECT_EQ(npcs[0].aiId, 0u);
    // Variation slots belong to a species, so without one the values cannot be packed into bits
    // yet. They are kept by name instead, and the AI stays 0 because there is no species to take a
    // default from.
    EXPECT_EQ(npcs[0].variationNames, (std::map<std::string, uint64_t>{{"Hair", 2}}));
    EXPECT_FALSE(npcs[1].withoutSpecies);
    EXPECT_EQ(npcs[1].aiId, 77u);
    // This NPC has a known species, so it gets that species' default AI and nothing is kept by
    // name.
    EXPECT_TRUE(npcs[1].variationNames.empty());
}

TEST_F(NpcObjectiveReaders, RejectionsAndTheirLines) {
    struct Case {
        std::string body;
        std::string line;
    };
    const std::string q = " Quest ID: 150\n";
    // Item and count are checked before the sources: a drop objective without an item reports that
    // and never reaches its unknown biome. The drop case with empty attributes fails on the count,
    // since WorldNpc supplies the item. Kill, confront, interact and talk bodies carry no count
    // where another check is meant to fail, because a missing count does not reject them. An
    // unknown biome is fatal even when it holds a valid NPC.
    for (const Case& c : std::vector<Case>{
             {WorldNpc("KillNpcs", "Count='1'", "<n ID='0'/>"), "[ERROR]: Invalid quest objective \"KillNpcs\" - invalid Species ID." + q},
             {WorldNpc("ConfrontNpcs", "Count='1'", "<n/>"), "[ERROR]: Invalid quest objective \"KillNpcs\" - invalid Species ID." + q},
             {WorldNpc("InteractNpcs", "Count='1'", "<n ID='99'/>"),
              "[ERROR]: Invalid quest objective \"InteractNpcs\" - invalid Species ID." + q},
             {WorldNpc("CollectItemDrop", "Count='1'", "<n ID='99'/>"),
              "[ERROR]: Invalid quest objective \"CollectItemDrop\" - invalid Species ID or drop chance." + q},
             {"<objective Type='TalkToNpcs'><hub><npc ID='99'/></hub></objective>",
              "[ERROR]: Invalid quest objective \"TalkToNpcs\" - invalid Species ID." + q},
             {"<objective Type='TalkToNpcs'><biome Name='KindReaderTest.Marsh'><n/></biome></objective>",
              "[ERROR]: Invalid quest objective \"TalkToNpcs\" - invalid Species ID." + q},
             {"<objective Type='KillNpcs'><biome Name='Atlantis'><n ID='63'/></biome></objective>",
              "[WARNING]: Unknown biome \"Atlantis\" in quest objective." + q},
             {"<objective Type='InteractNpcs'><biome><n ID='63'/></biome></objective>",
              "[WARNING]: Unknown biome \"\" in quest objective." + q},
             {"<objective Type='ConfrontNpcs'><confront/></objective>",
              "[ERROR]: Invalid quest objective \"ConfrontNpcs\" - no NPCs specified." + q},
             {"<objective Type='KillNpcs'/>", "[ERROR]: Invalid quest objective \"KillNpcs\" - no NPCs specified." + q},
             {"<objective Type='InteractNpcs'><change/></objective>",
              "[ERROR]: Invalid quest objective \"InteractNpcs\" - no NPCs specified." + q},
             {"<objective Type='TalkToNpcs'/>", "[ERROR]: Invalid quest objective \"TalkToNpcs\" - no NPCs specified." + q},
             {"<objective Type='CollectItemDrop' Count='1'><item ID='4'/></objective>",
              "[ERROR]: Invalid quest objective \"CollectItemDrop\" - no NPCs specified." + q},
             {WorldNpc("CollectItemDrop", "", "<n ID='63'/>"),
              "[ERROR]: Invalid quest objective \"CollectItemDrop\" - invalid Item ID or count." + q},
             {"<objective Type='CollectItemDrop' Count='2'><biome Name='Atlantis'/></objective>",
              "[ERROR]: Invalid quest objective \"CollectItemDrop\" - invalid Item ID or count." + q},
         }) {
        // The whole log text must match, so each of these bodies has to stop at its first problem
        // with exactly one line.
        EXPECT_EQ(Rejected(c.body), c.line) << c.body;
    }
}

TEST_F(NpcObjectiveReaders, ConfrontSettings) {
    // Without a confront element the objective runs on its defaults, which the following lines
    // fix: 5000 ms until despawn and half of the maximum health.
    const auto* plain = Built<QuestObjectiveConfrontNpcs>(WorldNpc("ConfrontNpcs", "Count='2'", "<n ID='63'/>"));
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(plain->neededCount, 2u);
    EXPECT_EQ(plain->despawnMs, 5000u);
    EXPECT_EQ(plain->maxHealthFraction, 0.5);
    EXPECT_FALSE(plain->buff);
    EXPECT_TRUE(plain->luaFunction.empty());
    EXPECT_TRUE(plain->confrontChanges.empty());

    // Several confront elements add up into one set of settings. An attribute that is absent from
    // a later element leaves the earlier value in place.
    const auto* two = Built<QuestObjectiveConfrontNpcs>(WorldNpc(
        "ConfrontNpcs", "", "<n ID='63'/>",
        "<confront DespawnMs='2000' Buff='Stunned' Lua='a'><text>Mercy!</text><text>I yield.</text></confront>"
        "<confront Health='0.25' Buff='Nothing such'/>"));
    ASSERT_NE(two, nullptr);
    EXPECT_EQ(two->neededCount, 0u) << "a count of 0 is accepted";
    // The second element has no DespawnMs, so 2000 from the first stays. Its Health replaces the
    // default.
    EXPECT_EQ(two->despawnMs, 2000u);
    EXPECT_EQ(two->maxHealthFraction, 0.25);
    // This differs from abilities, where an unknown name leaves the earlier one in force. Here
    // Stunned from the first element is lost.
    EXPECT_FALSE(two->buff) << "an unknown name clears the buff";
    EXPECT_EQ(two->luaFunction, "a");
    // Each confront element adds one entry, even without a text, so the list can hold entries with
    // nothing to say.
    ASSERT_EQ(two->confrontChanges.size(), 2u);
    EXPECT_EQ(two->confrontChanges[0].texts, (std::vector<std::string>{"Mercy!", "I yield."}));
    EXPECT_TRUE(two->confrontChanges[1].texts.empty());

    // With a single known name the buff stays set, which shows that the empty result above comes
    // from the second element and not from a missing buff.
    const auto* buffed = Built<QuestObjectiveConfrontNpcs>(
        WorldNpc("ConfrontNpcs", "Count='1'", "<n ID='63'/>", "<confront Buff='Stunned'/>"));
    ASSERT_NE(buffed, nullptr);
    ASSERT_TRUE(buffed->buff);
    EXPECT_EQ(buffed->buff.get(), Buff::GetBuffByName("Stunned").get());
    // The kill kind reads confront elements too, and builds no confront objective.
    EXPECT_NE(Built<QuestObjectiveKillNpcs>(WorldNpc("KillNpcs", "", "<n ID='63'/>", "<confront Health='0.1'/>")), nullptr);
}

TEST_F(NpcObjectiveReaders, InteractionSettings) {
    struct Case {
        const char* count;
        const char* children;
        double health;
        bool forceUnique, endCombat;
    };
    // Force unique defaults to true for a count of 1 and to false for a count of 2, and an
    // explicit attribute overrides it either way. A health fraction of 0, below 0 or above 1 falls
    // back to 1. EndCombat and TurnFriendly write the same setting, so the last one written
    // decides: false then true gives true, and true then false gives false.
    for (const Case& c : std::initializer_list<Case>{
             {"1", "", 1.0, true, true},
             {"2", "<npcInfo MaxHealthOnInteract='0.3'/>", 0.3, false, true},
             {"2", "<npcInfo MaxHealthOnInteract='0'/>", 1.0, false, true},
             {"2", "<npcInfo MaxHealthOnInteract='-2'/>", 1.0, false, true},
             {"2", "<npcInfo MaxHealthOnInteract='7'/>", 1.0, false, true},
             {"2", "<interaction ForceUnique='1'/>", 1.0, true, true},
             {"1", "<interaction ForceUnique='no'/>", 1.0, false, true},
             {"1", "<interaction EndCombat='false' TurnFriendly='true'/>", 1.0, true, true},
             {"1", "<interaction TurnFriendly='true' EndCombat='false'/>", 1.0, true, false},
         }) {
        const auto* o = Built<QuestObjectiveInteractNpcs>(
            WorldNpc("InteractNpcs", std::string("Count='") + c.count + "'", "<n ID='63'/>", c.children));
        ASSERT_NE(o, nullptr) << c.children;
        EXPECT_EQ(o->interaction.maxHealthFraction, c.health) << c.children;
        EXPECT_EQ(o->interaction.forceUnique, c.forceUnique) << c.count << c.children;
        // One field stands for both attributes, which is why the expected value named endCombat is
        // compared with turnFriendly.
        EXPECT_EQ(o->interaction.turnFriendly, c.endCombat) << c.children;
        // Not set is a state of its own here, distinct from a delay of 0, which is checked further
        // down.
        EXPECT_FALSE(o->interaction.despawnMs.has_value()) << c.children;
        EXPECT_FALSE(o->interaction.defeatMode) << c.children;
    }

    // This body gives the less common settings together, including an item and an ability, each of
    // which can appear more than once.
    const auto* o = Built<QuestObjectiveInteractNpcs>(WorldNpc(
        "InteractNpcs", "Count='3' RequireItemFromObjective='0'", "<n ID='63'/>",
        "<interaction DespawnMs='0' UseBuff='Stunned' Lua='hello'/><item ID='8'/><item ID='9'/>"
        "<ability>No such thing</ability><defeat/>"));
    ASSERT_NE(o, nullptr);
    EXPECT_EQ(o->interaction.neededCount, 3u);
    EXPECT_EQ(o->interaction.despawnMs, std::optional<uint32_t>(0)) << "0 is a delay, not an absent one";
    EXPECT_TRUE(o->interaction.buff);
    EXPECT_EQ(o->interaction.luaFunction, "hello");
    // Three item elements are read in order, 12 from WorldNpc, then 8 and 9, and the last one
    // wins.
    EXPECT_EQ(o->interaction.itemId, 9u);
    // Objective 0 is a valid reference. RequireItemFromObjective asks for the item without using
    // it up, hence the false on the next line.
    EXPECT_EQ(o->interaction.requiredItemObjective, 0u);
    EXPECT_FALSE(o->interaction.consumeRequiredItem);
    EXPECT_EQ(o->interaction.abilityId, 0u) << "an unknown ability changes nothing";
    EXPECT_TRUE(o->interaction.defeatMode) << "an empty defeat element";
    // The empty element turns defeat mode on by its presence alone. Species 0 and an unset AI then
    // mean that nothing more was given.
    EXPECT_EQ(o->interaction.defeatSpeciesId, 0u);
    EXPECT_FALSE(o->interaction.defeatAi.has_value());

    // A defeat species nobody has is kept as read; the variation needs a known one.
    const auto* defeat = Built<QuestObjectiveInteractNpcs>(WorldNpc(
        "InteractNpcs", "Count='1'", "<n ID='63'/>",
        "<defeat SpeciesID='555' AI='4'/><defeat SpeciesID='63'><variation Name='Hair' Value='5'/></defeat>"
        "<ability>Strike</ability><ability>Nothing</ability>"));
    ASSERT_NE(defeat, nullptr);
    EXPECT_EQ(defeat->interaction.defeatSpeciesId, 63u);
    EXPECT_EQ(defeat->interaction.defeatAi, std::optional<uint64_t>(4)) << "kept from the first defeat element";
    // Value and mask are separate arrays here. Hair takes the low three bits of the last word, so
    // the value is 5 and the mask is 7.
    EXPECT_EQ(defeat->interaction.defeatModelVariation, (std::array<uint64_t, 2>{0, 5}));
    EXPECT_EQ(defeat->interaction.defeatModelVariationMask, (std::array<uint64_t, 2>{0, 7}));
    EXPECT_EQ(defeat->interaction.abilityId, AbilityLoader::GetAbilityByName("Strike")->id);
    const auto* unknownDefeat =
        Built<QuestObjectiveInteractNpcs>(WorldNpc("InteractNpcs", "Count='1'", "<n ID='63'/>", "<defeat SpeciesID='555'/>"));
    ASSERT_NE(unknownDefeat, nullptr);
    EXPECT_EQ(unknownDefeat->interaction.defeatSpeciesId, 555u);
}

TEST_F(NpcObjectiveReaders, NpcEntitiesTakeTheEntityCounter) {
    // The objective and the two entities share one quest body, which is parsed once for each
    // entity that is looked up.
    const std::string body = WorldNpc("KillNpcs", "Count='1'", "<n ID='63'/>") +
                             "<entity Type='Npcs' Count='1'><biome Name='KindReaderTest.Marsh'><n ID='64'/></biome></entity>"
                             "<entity Type='NpcsTerrainObject' Count='1'><biome Name='KindReaderTest.Marsh'>"
                             "<o ID='5'><n ID='63'/></o></biome></entity>";
    const auto* npcs = Built<QuestObjectiveInteractNpcs>(body, 0, true);
    ASSERT_NE(npcs, nullptr);
    // The kill objective ahead of it also has index 0 among the objectives. The two do not clash
    // because entities count from 0 on their own.
    EXPECT_EQ(npcs->index, 0u);
    // The count of 1 makes an entity unique by default, by the same rule as for objectives.
    EXPECT_TRUE(npcs->interaction.forceUnique);
    const auto* inObject = Built<QuestObjectiveInteractNpcsTerrainObject>(body, 1, true);
    ASSERT_NE(inObject, nullptr);
    EXPECT_EQ(inObject->index, 1u);
    EXPECT_TRUE(inObject->interaction.forceUnique);
    EXPECT_EQ(inObject->terrainObjectNpcs.at(Marsh()).at(5).size(), 1u);
}

// --- inside generated terrain objects ----------------------------------------------------------

TEST_F(NpcObjectiveReaders, TerrainObjectKindsReadBothPaths) {
    // Objects without an id are skipped; a refused NPC is only logged; hub and reuse children
    // are not read by these kinds.
    std::string lines;
    // Parse is called directly because this quest is accepted and yet logs a line, and both facts
    // are checked.
    ASSERT_TRUE(Parse(R"(<objective Type='InteractNpcsTerrainObject' Count='2'>
        <biome Name='KindReaderTest.Marsh'><o><n ID='63'/></o><o ID='0'><n ID='63'/></o>
          <o ID='7'><n ID='99'/></o><o ID='8'><n ID='63' Attackable='false'/></o></biome>
        <hub><npc ID='99'/></hub><reuse QuestID='1'/>
        <terrainObjectFromQuest QuestID='3' ID='9' Biome='KindReaderTest.Marsh'><n ID='64'/></terrainObjectFromQuest>
        <onInteract Species='63'/><change/><npcInfo MaxHealthOnInteract='0.5'/><interaction Lua='x'/><item ID='6'/>
        </objective>)",
                      &lines));
    // One line means that only species 99 under object 7 was refused. The hub NPC has the same
    // unknown species and would have logged a second line if hubs were read.
    EXPECT_EQ(lines, "[ERROR]: Invalid quest objective \"InteractNpcsTerrainObject\" - invalid Species ID. Quest ID: 150\n");
    const auto* o = dynamic_cast<const QuestObjectiveInteractNpcsTerrainObject*>(Quest::GetQuest(kQuest)->objectives.at(0));
    ASSERT_NE(o, nullptr);
    const auto& table = o->terrainObjectNpcs.at(Marsh());
    // An ID of 0 is treated like a missing one, so its valid NPC does not enter the table.
    EXPECT_EQ(table.count(0), 0u);
    // 0x40000 is the bit for Attackable='false'. It shows that NPCs in terrain objects take the
    // same attributes as those placed by biome.
    EXPECT_EQ(table.at(8).at(0).npcFlags, 0x40000u);
    // A reference to another quest's object does two things: its NPCs join the same table under
    // the given biome and object id, and the reference is recorded in its own list.
    EXPECT_EQ(table.at(9).at(0).speciesId, 64u);
    ASSERT_EQ(o->terrainObjectReferences.size(), 1u);
    EXPECT_EQ(o->terrainObjectReferences[0].questId, 3u);
    // The interact kind reads onInteract as well. One entry is for species 63 and the other is for
    // species 0, from the change without a species.
    EXPECT_EQ(o->npcChanges.size(), 2u);
    EXPECT_EQ(o->interaction.maxHealthFraction, 0.5);
    EXPECT_EQ(o->interaction.luaFunction, "x");
    EXPECT_EQ(o->interaction.itemId, 6u);
    EXPECT_FALSE(o->interaction.forceUnique);

    // The confront type inside terrain objects builds the same class as the kill type, which is
    // why the kill class is asked for.
    const auto* confront = Built<QuestObjectiveKillNpcsTerrainObject>(
        "<objective Type='ConfrontNpcsTerrainObject' Count='4'><biome Name='KindReaderTest.Marsh'><o ID='2'><n ID='63'/></o>"
        "</biome><change Species='63'/><onInteract Species='64'/></objective>");
    ASSERT_NE(confront, nullptr);
    EXPECT_EQ(confront->neededCount, 4u);
    EXPECT_EQ(confront->npcChanges.size(), 1u) << "the kill kind reads no onInteract";
    // Masking with 3 keeps the attitude bits alone, so the check holds whatever the other flags
    // are. The value 2 is hostile, the default of the kill kinds.
    EXPECT_EQ(confront->terrainObjectNpcs.at(Marsh()).at(2).at(0).npcFlags & 3, 2u);

    const auto* drop = Built<QuestObjectiveCollectItemDropTerrainObject>(
        "<objective Type='CollectItemDropTerrainObject' Count='2'><item ID='3'/><item ID='12'/>"
        "<biome Name='KindReaderTest.Marsh'><o ID='2'><n ID='63' DropChance='0.5'/></o></biome></objective>");
    ASSERT_NE(drop, nullptr);
    // The last item element wins here too, 12 over 3.
    EXPECT_EQ(drop->itemId, 12u);
    EXPECT_EQ(drop->count, 2u);
    // In terrain objects the chance is a single value on the NPC, not a list of drops with an
    // expected number.
    EXPECT_EQ(drop->terrainObjectNpcs.at(Marsh()).at(2).at(0).dropChance, 0.5);

    const auto* talk = Built<QuestObjectiveTalkToNpcsTerrainObject>(
        "<objective Type='TalkToNpcsTerrainObject'><biome Name='KindReaderTest.Marsh'><o ID='2'><n ID='64'/></o></biome>"
        "<interaction Lua='hi'/><onInteract/></objective>");
    ASSERT_NE(talk, nullptr);
    EXPECT_EQ(talk->luaFunction, "hi");
    // The onInteract element has no species and no content and still makes an entry. No count is
    // given either, and the objective is accepted.
    EXPECT_EQ(talk->npcChanges.size(), 1u);
}

TEST_F(NpcObjectiveReaders, TerrainObjectKindRejections) {
    const std::string q = " Quest ID: 150\n";
    struct Case {
        std::string body;
        std::string lines;
    };
    // A refused NPC in a biome's object is logged and reading goes on, so when it was the only one
    // a second line follows because no object is left. In the previous test object 8 kept the
    // quest valid. Hub and reuse children do not count as sources. A valid object does not save an
    // objective whose reference lacks a quest id. A bad species under a reference rejects the
    // quest with its species line alone.
    for (const Case& c : std::vector<Case>{
             {"<objective Type='KillNpcsTerrainObject'><biome Name='KindReaderTest.Marsh'><o ID='0'><n ID='63'/></o></biome>"
              "</objective>",
              "[ERROR]: Invalid quest objective \"KillNpcsTerrainObject\" - no terrain objects specified." + q},
             {"<objective Type='CollectItemDropTerrainObject'><item ID='3'/><biome Name='Atlantis'/></objective>",
              "[ERROR]: Invalid quest objective \"CollectItemDropTerrainObject\" - invalid Item ID or count." + q},
             {"<objective Type='CollectItemDropTerrainObject' Count='1'><item ID='3'/><hub/><reuse QuestID='1'/></objective>",
              "[ERROR]: Invalid quest objective \"CollectItemDropTerrainObject\" - no terrain objects specified." + q},
             {"<objective Type='InteractNpcsTerrainObject'><biome Name='KindReaderTest.Marsh'><o ID='1'><n ID='99'/></o>"
              "</biome></objective>",
              "[ERROR]: Invalid quest objective \"InteractNpcsTerrainObject\" - invalid Species ID." + q +
                  "[ERROR]: Invalid quest objective \"InteractNpcsTerrainObject\" - no terrain objects specified." + q},
             {"<objective Type='TalkToNpcsTerrainObject'/>",
              "[ERROR]: Invalid quest objective \"TalkToNpcsTerrainObject\" - no terrain objects specified." + q},
             {"<objective Type='KillNpcsTerrainObject'><biome Name='Atlantis'/></objective>",
              "[WARNING]: Unknown biome \"Atlantis\" in quest objective." + q},
             // A reference without a quest id is refused silently, and so is the quest.
             {"<objective Type='KillNpcsTerrainObject'><biome Name='KindReaderTest.Marsh'><o ID='1'><n ID='63'/></o></biome>"
              "<terrainObjectFromQuest ID='4'/></objective>",
              ""},
             {"<objective Type='KillNpcsTerrainObject'><terrainObjectFromQuest QuestID='2' ID='4'><n ID='99'/>"
              "</terrainObjectFromQuest></objective>",
              "[ERROR]: Invalid quest objective \"KillNpcsTerrainObject\" - invalid Species ID." + q},
         }) {
        // An empty expected text is a real check: the quest has to be refused with nothing logged
        // at all.
        EXPECT_EQ(Rejected(c.body), c.lines) << c.body;
    }
}

} // namespace
