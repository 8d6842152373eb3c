// Scenario objectives read through the quest parser: spawn groups, copies, models, player
// spawns and the spawn reference table, the played character, each action kind with its
// dialogue lines and requirements, the modifiers applied to an NPC and a model, and the
// rejections with their log lines.
#include <gtest/gtest.h>

#include <pugixml.hpp>

#include <initializer_list>
#include <set>
#include <string>
#include <vector>

#include "game/quests/Quest.h"
#include "game/quests/QuestParser.h"
#include "game/quests/ScenarioObjective.h"
#include "items/ItemHandle.h"
#include "items/ItemDefinitions.h"
#include "rules/Ability.h"
#include "terrain/planet/BiomeTable.h"
#include "terrain/planet/PlanetType.h"
#include "tests/game/quests/QuestTestSupport.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestLogs.h"
#include "world/npcs/Npc.h"
#include "world/npcs/definitions/AiDefinition.h"
#include "world/npcs/definitions/Species.h"

namespace scenario_reader_test {

// Has to stay equal to the ID='160' written out in ParseScenario and to the "Quest ID: 160" in the
// expected log lines, because Read looks the quest up by this constant.
constexpr uint64_t kQuestId = 160;
constexpr uint64_t kScout = 7;  // species with default AI 33
constexpr uint64_t kKnownAi = 33;
using Scenario = QuestObjectiveScenario;

// Wraps the body in a minimal quest with one scenario objective and returns the parser's verdict.
// The text in `before` lands ahead of that objective, so objectives given there push the
// scenario's index up. The registry is left as it is, so a caller that parses several quests with
// id 160 in one test resets it between them, as Read does.
bool ParseScenario(const std::string& body, const std::string& before = "") {
    pugi::xml_document doc;
    const std::string xml = "<quest ID='160'><start><comm/></start>" + before + "<objective Type='Scenario'>" + body +
                            "</objective><end Type='SameAsStart'/></quest>";
    // pugixml does not validate and keeps repeated attributes in document order, so bodies such as
    // ID='1' ID='2' load. This check catches plain typing mistakes in a test body, which would
    // otherwise look like a rejection by the quest parser.
    EXPECT_TRUE(doc.load_string(xml.c_str())) << xml;
    // The document dies when this returns, yet the tests go on reading names and texts from the
    // parsed quest, so the parser must have copied whatever it keeps.
    return Quest::ParseQuest(doc.first_child());
}

/// The scenario objective of quest 160, or null.
const Scenario* Read(const std::string& body) {
    // Every read registers the same quest id, so the registry is emptied first. The pointer
    // returned below is a raw one into the registered quest: finish using it before the next Read
    // or OnlyAction, which starts by resetting the registry.
    QuestRegistry::ResetForTests();
    if (!ParseScenario(body))
        return nullptr;
    const SharedPointer<Quest> quest = Quest::GetQuest(kQuestId);
    if (!quest || quest->objectives.size() != 1)
        return nullptr;
    // Gives null as well when the objective was built as another class, so the ASSERT_NE checks in
    // the tests cover a rejected quest, a wrong objective count and a wrong type alike.
    return dynamic_cast<const Scenario*>(quest->objectives[0]);
}

/// The only action of the only phase of a scenario with that phase body.
const Scenario::ActionBase* OnlyAction(const std::string& phase) {
    // Phases are maps from action id to action, so a dropped action or a second one with the same
    // id changes the size. Requiring exactly one entry turns a silently dropped action into null
    // here.
    const Scenario* s = Read("<phase>" + phase + "</phase>");
    if (!s || s->phases.size() != 1 || s->phases[0].size() != 1)
        return nullptr;
    return s->phases[0].begin()->second.get();
}

// Builds small definition files in a temporary folder and loads the species, ability and item
// registries from them. The tests lean on these ids: species 7 with AI 33, ability 41, and items 1
// to 5, of which 1 and 2 are one-handed, 3 is off-hand, 4 is a flashlight and 5 is a plain item.
class ScenarioReader : public QuestRegistryTest {
protected:
    void SetUp() override {
        QuestRegistryTest::SetUp();
        TestLogFolder();
        // Species 7 is the one species defined, which is why ID='8' is rejected. Its Attitude is
        // Hostile, yet a spawn group without an Attitude attribute reads flag word 0, so the
        // group's flags are not filled from the species.
        data.Put("characters.xml", R"(<characters>
            <npc ID="7" Name="Scout" FileName="scout.3dmodexp" AI="33" Attitude="Hostile"/></characters>)");
        data.Put("abilities.xml", R"(<abilities><ability ID="41" Name="Pull lever"/></abilities>)");
        // The Hand value decides the equipment slot in the character tests: two OneHanded swords
        // can fill slots 4 and 5, while the OffHand lantern has slot 5 alone.
        data.Put("weapontypes.xml", R"(<W><t Name="Sword" MainStat="Strength" Hand="OneHanded"/>
            <t Name="Lantern" MainStat="Intellect" Hand="OffHand"/></W>)");
        data.Put("items.xml", R"(<Items>
            <item Name="Blade" ID="1" Type="weapon"><weapon Type="Sword"/></item>
            <item Name="Knife" ID="2" Type="weapon"><weapon Type="Sword"/></item>
            <item Name="Lamp" ID="3" Type="weapon"><weapon Type="Lantern"/></item>
            <item Name="Torch" ID="4" Type="flashlight"/>
            <item Name="Pebble" ID="5" Type="item"/></Items>)");
        // The definition registries are static and outlive a test, so each is cleared before it is
        // loaded. The files above must already be written at this point, since the loaders read
        // them from the folder.
        Species::ClearAll();
        std::vector<std::function<void()>> deferred;
        ASSERT_TRUE(Species::Initialize(deferred, data.Dir().string() + "/", biomes, planets));
        AbilityLoader::ClearAll();
        ASSERT_TRUE(AbilityLoader::Initialize(data.Dir().string() + "/"));
        ItemManager::Reset();
        ItemManager::Initialize1(data.Dir().string() + "/");
    }
    // Empties the same registries that SetUp filled, so these few sample definitions do not leak
    // into other tests of the process. The base class goes last, the reverse of SetUp.
    void TearDown() override {
        Species::ClearAll();
        AbilityLoader::ClearAll();
        ItemManager::Reset();
        QuestRegistryTest::TearDown();
    }

    TempFolder data;
    // Both tables stay empty for the small species file. The sample data test fills `planets`
    // itself before it loads the full species list.
    BiomeTable biomes;
    PlanetTypeTables planets;
};

TEST_F(ScenarioReader, AnEmptyScenarioHasOnlyTheStartHubAndReportsNotCompleted) {
    const Scenario* s = Read("");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->GetType(), uint32_t(QUESTOBJECTIVE_SCENARIO));
    // The empty name stands for the start hub and is present even when the body names no hub;
    // named hubs are added beside it.
    EXPECT_EQ(s->hubNames, (std::set<std::string>{""}));
    EXPECT_EQ(s->start.Type, EQuestReuseType::FromQuestStart);
    EXPECT_EQ(s->start.QuestID, Quest::kNoId);
    EXPECT_TRUE(s->npcSpawns.empty() && s->npcCopies.empty() && s->modelSpawns.empty() && s->existingModels.empty());
    EXPECT_TRUE(s->spawnKeys.empty() && s->spawnKeyCounts.empty() && s->playerSpawns.empty() && s->phases.empty());
    EXPECT_TRUE(s->generationList.empty() && s->structureRequests.empty() && s->serverScript.empty());
    EXPECT_FALSE(s->playAsCharacter.has_value());
    EXPECT_FALSE(s->singlePlayer);

    // Filled with 0xFF so that the zero expected below has to be written by InitializeProgress; a
    // zero-filled buffer would pass even if nothing were written. The buffer object writes
    // straight into `bytes`, so its size must be right before the call.
    std::vector<uint8_t> bytes(size_t(s->GetProgressSize(nullptr)), 0xFF);
    ASSERT_EQ(bytes.size(), 1u);
    Network::Buffer_t out(bytes);
    s->InitializeProgress(out);
    EXPECT_EQ(bytes, std::vector<uint8_t>{0});
    const Quest& quest = *Quest::GetQuest(kQuestId);
    EXPECT_EQ(quest.InitialProgress(), std::vector<uint8_t>{0});
}

// The low two bits carry the attitude (Neutral 1, Hostile 2) and the bits 0xC the strength: Elite
// 4, Boss 8, Weak both. Elite and Boss also set 0x1000. Hostile with Weak is therefore 2 + 0xC =
// 0xE, and Neutral with Elite is 1 + 4 + 0x1000 = 0x1005.
TEST_F(ScenarioReader, NpcSpawnGroupsCarryAttitudeStrengthAndTheSpeciesDefaultAi) {
    struct Case {
        const char* attributes;
        uint64_t flags;
        uint64_t ai;
    };
    // Repeated attributes are applied in order. Weak then Boss goes from 0xC to 0x1008, so the new
    // strength replaces the old bits instead of being added to them. The unknown words Grumpy and
    // Mighty leave the word as it was. AI='0' is a real choice and is kept; only a missing AI
    // falls back to the species default of 33.
    for (const Case& c : std::initializer_list<Case>{
             {"ID='7'", 0, kKnownAi},
             {"ID='7' AI='0'", 0, 0},
             {"ID='7' AI='9' Strength='Weak' Attitude='Hostile'", 0xE, 9},
             {"ID='7' Strength='Elite' Attitude='Neutral'", 0x1005, kKnownAi},
             {"ID='7' Strength='Weak' Strength='Boss'", 0x1008, kKnownAi},
             {"ID='7' Strength='Boss' Strength='Elite'", 0x1004, kKnownAi}, // Elite clears Boss's 0x8
             {"ID='7' Attitude='Hostile' Attitude='Grumpy' Strength='Mighty'", 2, kKnownAi},
         }) {
        const Scenario* s = Read(std::string("<spawnNpc ") + c.attributes + "/>");
        ASSERT_NE(s, nullptr) << c.attributes;
        ASSERT_EQ(s->npcSpawns.size(), 1u);
        EXPECT_EQ(s->npcSpawns[0].npcFlags, c.flags) << std::hex << s->npcSpawns[0].npcFlags << " " << c.attributes;
        ASSERT_EQ(s->npcSpawns[0].entries.size(), 1u);
        EXPECT_EQ(s->npcSpawns[0].entries[0].aiId, c.ai) << c.attributes;
    }

    // The first group sets every optional attribute and the second none, which shows both the
    // reading and the defaults, and that the groups keep document order.
    const Scenario* s = Read("<spawnNpc Name='Guards' ID='7' Faction='4' LevelOffset='-2' UseHubAI='yes' "
                             "SpawnType='Gate' All='true'/><spawnNpc ID='7'/>");
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(s->npcSpawns.size(), 2u);
    const ScenarioNpcSpawnDef_t& g = s->npcSpawns[0];
    // Spawn groups carry kind 1 and copy groups kind 0, as the copy test below checks.
    EXPECT_EQ(g.kind, 1u);
    EXPECT_EQ(g.name, "Guards");
    const ScenarioNpcDesc_t& npc = g.entries[0];
    EXPECT_EQ(npc.speciesId, kScout);
    EXPECT_EQ(npc.factionId, 4u);
    EXPECT_EQ(npc.levelOffset, -2);
    EXPECT_TRUE(npc.useHubAI);
    ASSERT_EQ(npc.spawnTypes.size(), 1u);
    EXPECT_EQ(npc.spawnTypes[0].type, "Gate");
    EXPECT_TRUE(npc.spawnTypes[0].all);
    // A group without a SpawnType still gets one spawn type entry, with an empty name, so code
    // that walks the list finds an element.
    EXPECT_EQ(s->npcSpawns[1].entries[0].spawnTypes[0].type, "");
}

// Each body must make the whole quest fail, leave nothing registered under the id and write
// exactly the given text. An action that can never start is fatal to the quest, whether through a
// cycle, a wait for itself, an id of another phase or an id of an action that was dropped.
TEST_F(ScenarioReader, RejectionsLogTheirLine) {
    struct Case {
        const char* body;
        const char* log;
    };
    const char* kSpecies = "[ERROR]: Invalid quest objective \"Scenario\" - invalid Species ID. Quest ID: 160\n";
    const char* kUnfulfillable = "[WARNING]: Scenario action requirements are unfulfillable. Quest ID: 160 - Objective index: 0\n";
    for (const Case& c : std::initializer_list<Case>{
             {"<spawnNpc AI='3'/>", kSpecies},
             {"<spawnNpc ID='8'/>", kSpecies},
             {"<spawnNpc ID='0x7'/><spawnNpc ID='0'/>", kSpecies},
             // a cycle
             {"<phase><action Type='Wait' ID='1'><requires ID='2'/></action>"
              "<action Type='Wait' ID='2'><requires ID='1'/></action></phase>",
              kUnfulfillable},
             // an action that waits for itself
             {"<phase><action Type='Wait' ID='3'><requires ID='3'/></action></phase>", kUnfulfillable},
             // an id only another phase has
             {"<phase><action Type='Wait' ID='1'/></phase>"
              "<phase><action Type='Wait' ID='2'><requires ID='1'/></action></phase>",
              kUnfulfillable},
             // an id no action has: the action without "Type" was never built
             {"<phase><action ID='1'/><playerAction Type='Attack' ID='2'><requires ID='1'/></playerAction></phase>",
              kUnfulfillable},
             // a terrain object of another quest without a quest id rejects silently
             {"<terrainObjectFromQuest/>", ""},
         }) {
        // Reset and a fresh log watch for each case: Lines() is compared as a whole, so lines of
        // an earlier case would break the comparison, and a quest left registered would spoil the
        // lookup at the end.
        QuestRegistry::ResetForTests();
        const LogWatch log(LOGFILE_INITIALIZATION);
        EXPECT_FALSE(ParseScenario(c.body)) << c.body;
        EXPECT_EQ(log.Lines(), c.log) << c.body;
        EXPECT_FALSE(Quest::GetQuest(kQuestId)) << c.body;
    }
}

TEST_F(ScenarioReader, TheObjectiveIndexOfTheWarningIsTheCounterOfTheScenario) {
    const LogWatch log(LOGFILE_INITIALIZATION);
    // The two empty scenarios passed as `before` take indices 0 and 1, so the failing one reports
    // 2. With no objectives in front, the same body would report 0.
    EXPECT_FALSE(ParseScenario("<phase><action Type='Wait' ID='1'><requires ID='9'/></action></phase>",
                               "<objective Type='Scenario'/><objective Type='Scenario'/>"));
    EXPECT_EQ(log.Lines(),
              "[WARNING]: Scenario action requirements are unfulfillable. Quest ID: 160 - Objective index: 2\n");
}

TEST_F(ScenarioReader, RequirementsThatCanBeMetInOrderAreAccepted) {
    // 3 needs 1 and 2, 2 needs 1; ids out of document order; a long chain needs many passes.
    std::string chain;
    // Each action waits for the next higher id, 100 for 101 up to 399 for 400, and only 400 is
    // free. A sweep in ascending order can therefore settle just one action at a time, from the
    // far end backwards, so a check that stops after a few sweeps would wrongly reject this phase.
    for (int i = 100; i < 400; ++i)
        chain += "<action Type='Wait' ID='" + std::to_string(i) + "'><requires ID='" + std::to_string(i + 1) +
                 "'/></action>";
    chain += "<action Type='Wait' ID='400'/>";
    // One requires element may hold several ID attributes, and all of them count: action 3 needs
    // both 1 and 2. The doubled requirement of action 2 collapses to one, as the ids are kept in a
    // set.
    const Scenario* s = Read("<phase><action Type='Wait' ID='3'><requires ID='1' ID='2'/></action>"
                             "<playerAction Type='Attack' ID='2'><requires ID='1'/><requires ID='1'/></playerAction>"
                             "<action Type='Wait' ID='1'/></phase><phase>" +
                             chain + "</phase>");
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(s->phases.size(), 2u);
    EXPECT_EQ(s->phases[0].at(3)->required, (std::set<uint64_t>{1, 2}));
    EXPECT_EQ(s->phases[0].at(2)->required, (std::set<uint64_t>{1}));
    // 300 actions from the loop, ids 100 to 399, plus the closing 400.
    EXPECT_EQ(s->phases[1].size(), 301u);
}

TEST_F(ScenarioReader, PlayerSpawnsAndTheSpawnReferenceTable) {
    // The first two rows name the same spawn point with different indices. The two Bay rows differ
    // only in attribute order, which is enough to make them different points. The last three rows
    // vary the extra name of one effect spawn.
    const Scenario* s = Read(R"(
        <playerSpawn SpawnName="Dock" Index="3" PhaseID="1" ActionID="4" Complete="yes"/>
        <playerSpawn SpawnName="Dock" Object="0" Index="1"/>
        <playerSpawn Object="9" SpawnType="Bay"/>
        <playerSpawn SpawnType="Bay" Object="9"/>
        <terrainEffectSpawn SpawnName="Vent" Object="2" Index="5"/>
        <terrainEffectSpawn Name="Steam" SpawnName="Vent" Object="2" Index="5"/>
        <terrainEffectSpawn Name="Smoke" SpawnName="Vent" Object="2" Index="6"/>)");
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(s->playerSpawns.size(), 4u);
    const ScenarioPlayerSpawn_t& dock = s->playerSpawns[0];
    EXPECT_EQ(dock.kind, kSpawnByName);
    EXPECT_EQ(dock.name, "Dock");
    EXPECT_EQ(dock.index, 3u);
    // PhaseID counts from 1 in the XML and from 0 here, so PhaseID="1" becomes 0. It can then be
    // used as an index into `phases`.
    EXPECT_EQ(dock.phase, 0u);
    EXPECT_EQ(dock.actionId, 4u);
    EXPECT_TRUE(dock.complete);
    // All bits set means that no phase or action was given. Zero could not serve for that, since
    // it is a valid phase index and also the id of an action written without one.
    EXPECT_EQ(s->playerSpawns[1].phase, ~uint64_t(0));
    EXPECT_EQ(s->playerSpawns[1].actionId, ~uint64_t(0));
    EXPECT_FALSE(s->playerSpawns[1].complete);
    // The later of the two attributes decides: SpawnType switches to lookup by type, and Object
    // switches back to lookup by name.
    EXPECT_EQ(s->playerSpawns[2].kind, kSpawnByType) << "\"SpawnType\" after \"Object\"";
    EXPECT_EQ(s->playerSpawns[3].kind, kSpawnByName) << "\"Object\" after \"SpawnType\"";

    // Six references (the nameless terrain effect registers none), five distinct spawn points.
    EXPECT_EQ(s->spawnKeyCounts, std::vector<int64_t>(6, 1));
    ASSERT_EQ(s->spawnKeys.size(), 5u);
    // Both Dock rows share name, object and kind, so they merge into one entry whose range covers
    // both: indices 3 and 1 give 1 to 3. Each row keeps its own request with its own narrower
    // range and slot.
    const SpawnReference_t& d = s->spawnKeys[0];
    EXPECT_EQ(d.SpawnName, "Dock");
    EXPECT_EQ(d.Kind, kSpawnByName);
    EXPECT_EQ(d.MinIndex, 1u);
    EXPECT_EQ(d.MaxIndex, 3u);
    ASSERT_EQ(d.Requests.size(), 2u);
    EXPECT_EQ(d.Requests[0].RequestSlot, 0u);
    EXPECT_EQ(d.Requests[0].MinIndex, 3u);
    EXPECT_EQ(d.Requests[1].RequestSlot, 1u);
    EXPECT_EQ(d.Requests[1].MaxIndex, 1u);
    EXPECT_EQ(s->spawnKeys[1].Kind, kSpawnByType);
    EXPECT_EQ(s->spawnKeys[2].Kind, kSpawnByName);
    EXPECT_EQ(s->spawnKeys[2].Object, 9u);
    EXPECT_EQ(s->spawnKeys[3].Kind, kTerrainEffectSpawn);
    EXPECT_EQ(s->spawnKeys[3].ExtraName, "Steam");
    // The four player spawns took slots 0 to 3. The nameless effect in front takes no slot, so
    // Steam gets 4 rather than 5.
    EXPECT_EQ(s->spawnKeys[3].Requests[0].RequestSlot, 4u);
    EXPECT_EQ(s->spawnKeys[4].ExtraName, "Smoke") << "the extra name tells spawn points apart";
}

// Works on the table directly. Name, object, kind and extra name identify an entry; the index
// range does not, and is widened when a further reference arrives.
TEST(SpawnReferenceTable, KeysRangesAndRequestSlots) {
    SpawnReferenceTable table;
    // The function does not append to this list. It records the last slot present when it is
    // called, so the caller has to push the new count first: five counts give slot 4, and after
    // the push below the next call gives slot 5.
    std::vector<int64_t> requests(5, 1);
    AddSpawnReference(table, requests, "A", 0, 3, 3, kSpawnByName, "");
    requests.push_back(1);
    AddSpawnReference(table, requests, "A", 0, 1, 1, kSpawnByName, "");
    AddSpawnReference(table, requests, "A", 0, 1, 1, kSpawnByType, "");
    // Widens the first entry although an entry of another kind was added in between. The ranges 3
    // to 3, 1 to 1 and 7 to 9 give 1 to 9; the gap from 4 to 6 is not visible in the entry, only
    // in its separate requests.
    AddSpawnReference(table, requests, "A", 0, 7, 9, kSpawnByName, "");
    ASSERT_EQ(table.Entries.size(), 2u);
    EXPECT_EQ(table.Entries[0].MinIndex, 1u);
    EXPECT_EQ(table.Entries[0].MaxIndex, 9u);
    ASSERT_EQ(table.Entries[0].Requests.size(), 3u);
    EXPECT_EQ(table.Entries[0].Requests[0].RequestSlot, 4u);
    EXPECT_EQ(table.Entries[0].Requests[1].RequestSlot, 5u);
    EXPECT_EQ(table.Entries[0].Requests[2].MinIndex, 7u);
    EXPECT_EQ(table.Entries[0].Requests[2].MaxIndex, 9u);
    EXPECT_EQ(table.Entries[1].Kind, kSpawnByType);
    // The lookup holds one key for each distinct entry, not one for each call: four calls, two
    // keys.
    EXPECT_EQ(table.Lookup.size(), 2u);
}

// Covers the elements that are neither phases nor player spawns. Several appear twice, or with
// names the reader does not use, to show which one counts.
TEST_F(ScenarioReader, CopiesModelsExistingModelsAndTheScenarioSettings) {
    const Scenario* s = Read(R"(
        <copyNpcs Name="Crowd" ExcludeListed="1">
          <reuse Type="FromQuestObjective" QuestID="5" Index="2"/>
          <spawn Type="Idle" Type="Walker"/>
          <note/>
        </copyNpcs>
        <spawnModel Name="Crate" ID="77" SpawnType="Shelf" All="yes"/>
        <existingModel Name="Door" SpawnName="Hall" Index="4" Object="12"/>
        <existingModel SpawnName="Yard"/>
        <existingModel Name="Door" SpawnName="Cellar"/>
        <lua Server="caves::Tick" Server="caves::Run"/>
        <start Type="FromQuestEnd" QuestID="5" Index="1"/>
        <hub><hub Name="North"/><other Name="X"/></hub>
        <hub Name="South"/>
        <startHub/>
        <singlePlayer Enabled="no"/>)");
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(s->npcCopies.size(), 1u);
    const ScenarioCopyDef_t& copy = s->npcCopies[0];
    EXPECT_EQ(copy.kind, 0u);
    EXPECT_EQ(copy.name, "Crowd");
    EXPECT_TRUE(copy.excludeListed);
    // Each child of copyNpcs becomes a source, even the unknown note, which ends up with both
    // lists empty. The position of a source therefore matches the position of the child.
    ASSERT_EQ(copy.sources.size(), 3u);
    ASSERT_EQ(copy.sources[0].reuses.size(), 1u);
    EXPECT_EQ(copy.sources[0].reuses[0].Type, EQuestReuseType::FromQuestObjective);
    EXPECT_EQ(copy.sources[0].reuses[0].QuestID, 5u);
    // A repeated Type is collected here instead of replacing the earlier one, unlike most repeated
    // attributes in these tests.
    EXPECT_EQ(copy.sources[1].spawnTypes, (std::vector<std::string>{"Idle", "Walker"}));
    EXPECT_TRUE(copy.sources[2].reuses.empty() && copy.sources[2].spawnTypes.empty());

    ASSERT_EQ(s->modelSpawns.size(), 1u);
    EXPECT_EQ(s->modelSpawns[0].name, "Crate");
    EXPECT_EQ(s->modelSpawns[0].entries[0].modelId, 77u);
    EXPECT_EQ(s->modelSpawns[0].entries[0].spawnTypes[0].type, "Shelf");
    EXPECT_TRUE(s->modelSpawns[0].entries[0].spawnTypes[0].all);

    ASSERT_EQ(s->existingModels.size(), 2u);
    // Existing models are grouped by name, and equal names add up in document order even when
    // another name stands between them. A model without a name goes under the empty key.
    const std::vector<ScenarioExistingModel_t>& door = s->existingModels.at("Door");
    ASSERT_EQ(door.size(), 2u);
    EXPECT_EQ(door[0].spawnName, "Hall");
    // A single Index gives a range of one, so minimum and maximum are both 4.
    EXPECT_EQ(door[0].minIndex, 4u);
    EXPECT_EQ(door[0].maxIndex, 4u);
    EXPECT_EQ(door[0].object, 12u);
    EXPECT_EQ(door[1].spawnName, "Cellar");
    EXPECT_EQ(s->existingModels.at("").at(0).spawnName, "Yard");

    // The last Server attribute wins.
    EXPECT_EQ(s->serverScript, "caves::Run");
    EXPECT_EQ(s->start.Type, EQuestReuseType::FromQuestEnd);
    EXPECT_EQ(s->start.QuestID, 5u);
    EXPECT_EQ(s->hubNames, (std::set<std::string>{"", "North"})) << "a \"hub\" child names hubs by its children only";
    // The element alone turns the mode on; its Enabled attribute has no influence on the result.
    EXPECT_TRUE(s->singlePlayer);
}

// The second playAsCharacter replaces the first as a whole: the name is Pilot and Old's item in
// bag slot 0 is gone. Within one element the rule is the reverse, as the first item in a place
// keeps it and ActionBar[1] stays with item 1.
TEST_F(ScenarioReader, PlayAsCharacterPlacesItsItems) {
    const Scenario* s = Read(R"(
        <playAsCharacter Name="Old" Species="1"><item ID="5" Position="Bags[0]"/></playAsCharacter>
        <playAsCharacter Name="Pilot" Species="7">
          <item ID="5" Count="3" Flags="0x1a" Position="Inventory[7][3]"/>
          <item ID="5" Flags="ff" Position="Inventory[2][3]"/>
          <item ID="1" Position="ActionBar[1]"/>
          <item ID="2" Position="ActionBar[1]"/>
          <item ID="5" Position="Bags[12x]"/>
          <item ID="5" Position="Inventory[1]"/>
          <item ID="5" Position="Pocket"/>
          <item ID="1" Position="Equipment"/>
          <item ID="2" Position="Equipment"/>
          <item ID="3" Position="Equipment"/>
          <item ID="4" Position="Equipment"/>
          <item ID="5" Position="Equipment"/>
          <item ID="999" Position="Equipment"/>
          <gear ID="5" Position="Bags[3]"/>
        </playAsCharacter>)");
    ASSERT_NE(s, nullptr);
    ASSERT_TRUE(s->playAsCharacter.has_value());
    const ScenarioPlayAsCharacter_t& c = *s->playAsCharacter;
    EXPECT_EQ(c.name, "Pilot");
    EXPECT_EQ(c.speciesId, 7u);
    // Reduced to the item ids so that one comparison also catches places that should not be there;
    // a check of single places would miss an extra item.
    std::map<ScenarioItemPlace_t, uint64_t> ids;
    for (const auto& [place, item] : c.items)
        ids[place] = item.itemId;
    // A place is a container and a slot. Inventory containers above 4 become 4, so Inventory[7][3]
    // is {4, 3}. Bags are container 5, equipment 6 and the action bar 7. Bags[12x] reads its
    // digits up to the x and gives 12. The first sword takes equipment slot 4, the second finds it
    // taken and goes to 5, and the flashlight goes to 12.
    const std::map<ScenarioItemPlace_t, uint64_t> want{
        {{4, 3}, 5}, {{2, 3}, 5}, {{7, 1}, 1}, {{5, 12}, 5}, {{6, 4}, 1}, {{6, 5}, 2}, {{6, 12}, 4}};
    EXPECT_EQ(ids, want) << "the off-hand lantern finds slot 5 taken; unknown forms and items are skipped";
    const ScenarioStartingItem_t& first = c.items.at({4, 3});
    EXPECT_EQ(first.count, 3u);
    // Flags are read as hexadecimal with or without the 0x prefix, so "ff" is 255. An item without
    // Flags keeps an empty optional, which differs from flags of zero.
    EXPECT_EQ(first.flags, std::optional<uint16_t>(0x1a));
    EXPECT_EQ(c.items.at({2, 3}).flags, std::optional<uint16_t>(0xff));
    EXPECT_EQ(c.items.at({2, 3}).count, 1u);
    EXPECT_FALSE(c.items.at({7, 1}).flags.has_value());
}

// The number is larger than 64 bits can hold and must still end in container 4 instead of wrapping
// round to a small one.
TEST_F(ScenarioReader, AnOverlongContainerNumberIsTheLastContainer) {
    const Scenario* s = Read("<playAsCharacter><item ID='5' Position='Inventory[99999999999999999999][3]'/>"
                             "<item ID='6' Position='Bags[70000]'/></playAsCharacter>");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->playAsCharacter->items.at({4, 3}).itemId, 5u);
    // 70000 is cut to 16 bits, 70000 - 65536 = 4464, so the item lies in slot 4464. Item 6 has no
    // definition and is kept all the same: a written-out place needs no lookup, whereas
    // "Equipment" needs the item's type to choose a slot.
    EXPECT_EQ(s->playAsCharacter->items.at({5, uint16_t(70000)}).itemId, 6u) << "kept in 16 bits";
}

// The lantern comes first here, so slot 5 is still free for it and the sword takes 4. In the
// longer list above, two swords had filled both slots before the lantern was reached, and it was
// dropped.
TEST_F(ScenarioReader, AnOffHandWeaponGoesToSlotFive) {
    const Scenario* s = Read("<playAsCharacter><item ID='3' Position='Equipment'/>"
                             "<item ID='1' Position='Equipment'/></playAsCharacter>");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->playAsCharacter->items.at({6, 5}).itemId, 3u);
    EXPECT_EQ(s->playAsCharacter->items.at({6, 4}).itemId, 1u);
}

// Calls the line parser on a bare element, without a quest. The text of a line is its first piece
// of character data, so "Halt<b>x</b>more" gives "Halt", and CDATA counts as text too.
TEST(ScenarioDialogueLines, RequirementsAndLinesInDocumentOrder) {
    pugi::xml_document doc;
    ASSERT_TRUE(doc.load_string(R"(<action>
        <requires ID="5" Other="9"/><requires ID="5" ID="0x10"/>
        <text Name="Guard" Index="2" Delay="1500" Type="Yell">Halt<b>x</b>more</text>
        <playerText Type="Yell">Run</playerText>
        <text Type="Shout"/>
        <modelText Type="Whisper" Type="Loud"><!-- note -->Creak</modelText>
        <text><![CDATA[a<b]]></text>
        <said>ignored</said>
      </action>)"));
    // Starts with an id already in it, to show that the parser adds to the caller's set and does
    // not replace it. From the XML come 5, once although it is written twice, and 0x10, read as
    // 16; the attribute Other is not read.
    std::set<uint64_t> required{1};
    std::vector<DialogueLine_t> lines;
    ParseDialogueLines(doc.first_child(), required, lines);
    EXPECT_EQ(required, (std::set<uint64_t>{1, 5, 16}));
    struct Want {
        std::string name, text;
        uint64_t index;
        uint32_t delay;
        EDialogueSpeaker speaker;
        EDialogueStyle style;
    };
    // An unknown style keeps what was there before: Shout alone leaves the default Say, while
    // Whisper followed by Loud stays Whisper. The element name picks the speaker, and the unknown
    // element `said` produces no line.
    const std::vector<Want> want{
        {"Guard", "Halt", 2, 1500, EDialogueSpeaker::Npc, EDialogueStyle::Yell},
        {"", "Run", 0, 0, EDialogueSpeaker::Player, EDialogueStyle::Yell},
        {"", "", 0, 0, EDialogueSpeaker::Npc, EDialogueStyle::Say},
        {"", "Creak", 0, 0, EDialogueSpeaker::Model, EDialogueStyle::Whisper},
        {"", "a<b", 0, 0, EDialogueSpeaker::Npc, EDialogueStyle::Say},
    };
    ASSERT_EQ(lines.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(lines[i].Name, want[i].name) << i;
        EXPECT_EQ(lines[i].Text, want[i].text) << i;
        EXPECT_EQ(lines[i].Index, want[i].index) << i;
        EXPECT_EQ(lines[i].Delay, want[i].delay) << i;
        EXPECT_EQ(lines[i].Speaker, want[i].speaker) << i;
        EXPECT_EQ(lines[i].Style, want[i].style) << i;
    }

    pugi::xml_document empty;
    ASSERT_TRUE(empty.load_string("<action/>"));
    // Passes the filled containers again: an action without children must neither clear them nor
    // add an empty line.
    ParseDialogueLines(empty.first_child(), required, lines);
    EXPECT_EQ(required.size(), 3u);
    EXPECT_EQ(lines.size(), want.size());
}

// The numbers are the action types as GetType reports them. Cutscene has none of its own and
// shares 4 with Wait. None of these elements carries more than its Type, so every kind must also
// be built from defaults alone.
TEST_F(ScenarioReader, ServerActionsOfEveryKind) {
    struct Case {
        const char* xml;
        uint32_t type;
    };
    for (const Case& c : std::initializer_list<Case>{
             {"<action Type='MoveNpc'/>", 1},
             {"<action Type='SpawnModel'/>", 2},
             {"<action Type='SpawnNpc'/>", 3},
             {"<action Type='Wait'/>", 4},
             {"<action Type='Cutscene'/>", 4},
             {"<action Type='UseAbility'/>", 6},
             {"<action Type='ChangeNpc'/>", 7},
             {"<action Type='ApplyBuffToPlayer'/>", 8},
             {"<action Type='ApplyBuffToNpc'/>", 9},
             {"<action Type='RemoveBuffFromPlayer'/>", 10},
             {"<action Type='DespawnNpc'/>", 11},
             {"<action Type='RemoveBuffFromNpc'/>", 12},
             {"<action Type='ChangeModel'/>", 13},
         }) {
        // The cast to Action, not just ActionBase, shows that the element built a server action
        // and not one the player performs.
        const auto* action = dynamic_cast<const Scenario::Action*>(OnlyAction(c.xml));
        ASSERT_NE(action, nullptr) << c.xml;
        EXPECT_EQ(action->GetType(), c.type) << c.xml;
    }

    // A cutscene is a wait of the given time with dialogue lines attached, hence the cast to
    // ActionWait.
    const auto* cutscene = dynamic_cast<const Scenario::ActionWait*>(
        OnlyAction("<action Type='Cutscene' ID='6' Time='3000'><text>Look</text></action>"));
    ASSERT_NE(cutscene, nullptr);
    EXPECT_EQ(cutscene->time, 3000u);
    EXPECT_EQ(cutscene->id, 6u);
    ASSERT_EQ(cutscene->texts.size(), 1u);
    EXPECT_EQ(cutscene->texts[0].Text, "Look");

    const auto* ability = dynamic_cast<const Scenario::ActionUseAbility*>(
        OnlyAction("<action Type='UseAbility' Name='Mage' Ability='Fireball'/>"));
    ASSERT_NE(ability, nullptr);
    EXPECT_EQ(ability->ability, "Fireball");
    EXPECT_EQ(ability->name, "Mage");
    const auto* buff = dynamic_cast<const Scenario::ActionRemoveBuffFromNpc*>(
        OnlyAction("<action Type='RemoveBuffFromNpc' Name='Mage' Buff='Shield'/>"));
    ASSERT_NE(buff, nullptr);
    EXPECT_EQ(buff->buff, "Shield");
    EXPECT_EQ(buff->name, "Mage");
    const auto* playerBuff = dynamic_cast<const Scenario::ActionApplyBuffToPlayer*>(
        OnlyAction("<action Type='ApplyBuffToPlayer' Buff='Haste'/>"));
    ASSERT_NE(playerBuff, nullptr);
    EXPECT_EQ(playerBuff->buff, "Haste");
    const auto* despawn =
        dynamic_cast<const Scenario::ActionDespawnNpc*>(OnlyAction("<action Type='DespawnNpc' Name='Mage'/>"));
    ASSERT_NE(despawn, nullptr);
    EXPECT_EQ(despawn->name, "Mage");
}

// Seven of the nine children leave no entry: no Type, two unknown types, an unknown element, a
// taken id 4 and, for the last one, a taken id 0. Two are left: the waits under 4 and 0. A dropped
// action does not fail the quest by itself, but a requirement that names its id does.
TEST_F(ScenarioReader, ActionsWithoutAKnownTypeOrWithATakenIdAreDropped) {
    const Scenario* s = Read("<phase><action ID='1'><text>Hi</text></action><action Type='Jump' ID='2'/>"
                             "<playerAction Type='Dance' ID='3'/><note ID='5'/>"
                             "<action Type='Wait' ID='4' Time='1'/><action Type='DespawnNpc' ID='4'/>"
                             "<action Type='Wait' Time='2'/><playerAction Type='Attack'/></phase>");
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(s->phases.size(), 1u);
    const Scenario::Phase_t& phase = s->phases[0];
    EXPECT_EQ(phase.size(), 2u);
    const auto* four = dynamic_cast<const Scenario::ActionWait*>(phase.at(4).get());
    ASSERT_NE(four, nullptr) << "the first action with id 4 stays";
    EXPECT_EQ(four->time, 1u);
    const auto* zero = dynamic_cast<const Scenario::ActionWait*>(phase.at(0).get());
    ASSERT_NE(zero, nullptr) << "of the actions without an id only the first survives";
    EXPECT_EQ(zero->time, 2u);
}

// Every action with a place registers exactly one spawn reference, and the kind follows the last
// of SpawnType and Object, as for player spawns. Object='0' counts as given. SpawnModel uses a
// kind of its own for lookup by type.
TEST_F(ScenarioReader, SpawningAndMovingActionsNameTheirSpawnPoints) {
    struct Case {
        const char* xml;
        uint32_t kind;
        float speed; // MoveNpc only
    };
    // Named speeds map to fixed values, a number loses its sign (-3 gives 3) and a missing Speed
    // gives 5.75. Text that is neither a name nor a number gives 0, not the default. With two
    // Speed attributes the last one counts.
    for (const Case& c : std::initializer_list<Case>{
             {"<action Type='MoveNpc' SpawnName='Gate' Speed='FastWalking'/>", kSpawnByName, 4.5f},
             {"<action Type='MoveNpc' SpawnName='Gate' Speed='-3'/>", kSpawnByName, 3.0f},
             {"<action Type='MoveNpc' SpawnName='Gate'/>", kSpawnByName, 5.75f},
             {"<action Type='MoveNpc' SpawnName='Gate' Speed='SlowWalking' Speed='Walking'/>", kSpawnByName, 3.25f},
             {"<action Type='MoveNpc' SpawnName='Gate' Speed='fast'/>", kSpawnByName, 0.0f},
             {"<action Type='MoveNpc' SpawnType='Gate'/>", kSpawnByType, 5.75f},
             {"<action Type='MoveNpc' SpawnType='Gate' Object='3'/>", kSpawnByName, 5.75f},
             {"<action Type='MoveNpc' Object='3' SpawnType='Gate'/>", kSpawnByType, 5.75f},
             {"<action Type='SpawnModel' SpawnType='Gate'/>", kModelSpawnByType, 0},
             {"<action Type='SpawnModel' SpawnName='Gate'/>", kSpawnByName, 0},
             {"<action Type='SpawnNpc' SpawnType='Gate'/>", kSpawnByType, 0},
             {"<playerAction Type='ReachLocation' SpawnType='Gate'/>", kSpawnByType, 0},
             {"<playerAction Type='ReachLocation' SpawnType='Gate' Object='0'/>", kSpawnByName, 0},
         }) {
        const Scenario* s = Read(std::string("<phase>") + c.xml + "</phase>");
        ASSERT_NE(s, nullptr) << c.xml;
        ASSERT_EQ(s->spawnKeys.size(), 1u) << c.xml;
        EXPECT_EQ(s->spawnKeys[0].Kind, c.kind) << c.xml;
        EXPECT_EQ(s->spawnKeys[0].SpawnName, "Gate") << c.xml;
        EXPECT_EQ(s->spawnKeyCounts.size(), 1u) << c.xml;
        // The table also holds spawn and player actions, which have no speed; the cast picks out
        // the rows where the column means something.
        if (const auto* move = dynamic_cast<const Scenario::ActionMoveNpc*>(s->phases[0].begin()->second.get())) {
            EXPECT_FLOAT_EQ(move->speed, c.speed) << c.xml;
        }
    }

    const auto* move = dynamic_cast<const Scenario::ActionMoveNpc*>(
        OnlyAction("<action Type='MoveNpc' Name='Scout' SpawnName='Gate' Object='4' Index='2' "
                   "CompleteOnArrival='yes' Count='3'/>"));
    ASSERT_NE(move, nullptr);
    EXPECT_EQ(move->name, "Scout");
    EXPECT_EQ(move->place.index, 2u);
    EXPECT_EQ(move->place.object, 4u);
    EXPECT_TRUE(move->completeOnArrival);
    EXPECT_EQ(move->count, 3u);
    const auto* model = dynamic_cast<const Scenario::ActionSpawnModel*>(
        OnlyAction("<action Type='SpawnModel' Name='Crate' SpawnType='Shelf' ModelID='77'/>"));
    ASSERT_NE(model, nullptr);
    EXPECT_EQ(model->modelId, 77u);
    EXPECT_EQ(model->name, "Crate");
    const auto* reach = dynamic_cast<const Scenario::PlayerActionReachLocation*>(
        OnlyAction("<playerAction Type='ReachLocation' SpawnName='Exit' Index='7'/>"));
    ASSERT_NE(reach, nullptr);
    EXPECT_EQ(reach->place.name, "Exit");
    EXPECT_EQ(reach->place.index, 7u);
}

// This action starts from Hostile, so no attributes give 2, whereas a spawnNpc group starts from
// 0. An unknown attitude keeps the 2: Elite with Sleepy is 0x1004 + 2 = 0x1006.
TEST_F(ScenarioReader, SpawnNpcActionsBuildTheirFlagWord) {
    struct Case {
        const char* attributes;
        uint64_t flags;
    };
    // In the Boss row, 0x100A is Boss plus Hostile, helping the player adds 0x20000, and the two
    // attack attributes add 0x9000000 between them. The last row spells out the defaults, so its
    // word stays at 2.
    for (const Case& c : std::initializer_list<Case>{
             {"", 2},
             {"Attitude='Friendly' Attackable='false'", 0x40000},
             {"Attitude='Neutral' Strength='Weak'", 0xD},
             {"Strength='Elite' Attitude='Sleepy'", 0x1006},
             {"Strength='Boss' AttackableByPlayer='no' AllowNpcAttack='yes' HelpPlayerInCombat='1'", 0x902100A},
             {"Attackable='true' AllowNpcAttack='false' HelpPlayerInCombat='no'", 2},
         }) {
        const auto* spawn = dynamic_cast<const Scenario::ActionSpawnNpc*>(
            OnlyAction(std::string("<action Type='SpawnNpc' SpeciesID='999' AI='4' ") + c.attributes + "/>"));
        ASSERT_NE(spawn, nullptr) << c.attributes;
        EXPECT_EQ(spawn->npcFlags, c.flags) << std::hex << spawn->npcFlags << " " << c.attributes;
        // Differs from a spawnNpc element, where an unknown species rejects the quest: here the id
        // is stored as written.
        EXPECT_EQ(spawn->speciesId, 999u) << "not checked while reading";
        EXPECT_EQ(spawn->aiId, 4u);
    }
}

// Abilities are written by name and stored by id, so they must be loaded before the quest is read.
// The fixture defines "Pull lever" as 41; "Push" is unknown.
TEST_F(ScenarioReader, PlayerActionsOfEveryKind) {
    const auto* model = dynamic_cast<const Scenario::PlayerActionInteractModel*>(
        OnlyAction("<playerAction Type='InteractModel' Name='Lever' Count='0x10002' InteractionType='StandOn' "
                   "InteractionType='Sideways'><ability>Pull lever</ability></playerAction>"));
    ASSERT_NE(model, nullptr);
    EXPECT_EQ(model->name, "Lever");
    // The count is kept in 16 bits: 0x10002 loses its upper part and leaves 2.
    EXPECT_EQ(model->count, 2u);
    EXPECT_EQ(model->interaction, uint32_t(Scenario::PlayerActionInteractModel::StandOn));
    EXPECT_EQ(model->abilityId, 41u);
    const auto* unknown = dynamic_cast<const Scenario::PlayerActionInteractModel*>(OnlyAction(
        "<playerAction Type='InteractModel'><ability>Pull lever</ability><ability>Push</ability></playerAction>"));
    ASSERT_NE(unknown, nullptr);
    EXPECT_EQ(unknown->abilityId, 41u) << "an unknown name keeps what was found";
    EXPECT_EQ(unknown->count, 1u);
    const auto* none = dynamic_cast<const Scenario::PlayerActionInteractModel*>(
        OnlyAction("<playerAction Type='InteractModel'><ability>Push</ability></playerAction>"));
    ASSERT_NE(none, nullptr);
    // Zero means that no ability was found; the quest is still accepted.
    EXPECT_EQ(none->abilityId, 0u);

    const auto* attack = dynamic_cast<const Scenario::PlayerActionAttack*>(
        OnlyAction("<playerAction Type='Attack' Name='Boss' Health='0.25' Count='3'/>"));
    ASSERT_NE(attack, nullptr);
    EXPECT_EQ(attack->health, 0.25);
    EXPECT_EQ(attack->count, 3u);

    struct Case {
        const char* info;
        double maxHealth;
        uint32_t attitude;
    };
    // The health limit is a share above 0 and up to 1. 1.7, -1 and 0 all end as 1.0, which lets
    // the player interact at full health. The second npcInfo in the third row has an unknown
    // attitude and does not undo Neutral.
    for (const Case& c : std::initializer_list<Case>{
             {"", 1.0, 0},
             {"<npcInfo MaxHealthOnInteract='0.3' Attitude='Hostile'/>", 0.3, 2},
             {"<npcInfo MaxHealthOnInteract='1.7' Attitude='Neutral'/><npcInfo Attitude='Odd'/>", 1.0, 1},
             {"<npcInfo MaxHealthOnInteract='-1'/>", 1.0, 0},
             {"<npcInfo MaxHealthOnInteract='0'/>", 1.0, 0},
         }) {
        const auto* npc = dynamic_cast<const Scenario::PlayerActionInteractNpc*>(
            OnlyAction(std::string("<playerAction Type='InteractNpc' Name='Hermit'>") + c.info + "</playerAction>"));
        ASSERT_NE(npc, nullptr) << c.info;
        EXPECT_EQ(npc->maxHealth, c.maxHealth) << c.info;
        EXPECT_EQ(npc->attitude, c.attitude) << c.info;
        EXPECT_EQ(npc->name, "Hermit");
    }
    const auto* npc = dynamic_cast<const Scenario::PlayerActionInteractNpc*>(OnlyAction(R"(
        <playerAction Type="InteractNpc" Count="4">
          <onInteract Species="7" Attitude="Friendly"><text>first</text></onInteract>
          <onInteract Species="7"><text>second</text></onInteract>
          <onInteract><text>any</text></onInteract>
          <ability>Pull lever</ability>
        </playerAction>)"));
    ASSERT_NE(npc, nullptr);
    EXPECT_EQ(npc->count, 4u);
    EXPECT_EQ(npc->abilityId, 41u);
    // Changes are keyed by species, and the first one for a species stays, so "second" is lost. An
    // onInteract without a Species goes under key 0.
    ASSERT_EQ(npc->changes.size(), 2u);
    EXPECT_EQ(npc->changes.at(7).texts, std::vector<std::string>{"first"});
    EXPECT_EQ(npc->changes.at(0).texts, std::vector<std::string>{"any"});
}

// An Attitude attribute first writes SetAttitudeFriendly and then the named attitude. Friendly is
// therefore listed twice, and an unknown word such as Furious still makes the NPC friendly.
// Repeated attributes are not merged; each adds its modifier in place, as order decides the
// result. Speed is not a modifier and adds nothing.
TEST_F(ScenarioReader, ChangeActionsListTheirModifiersInDocumentOrder) {
    using M = ENpcModifier;
    struct Case {
        const char* attributes;
        std::vector<NpcModifier> want;
    };
    for (const Case& c : std::initializer_list<Case>{
             {"Attitude='Neutral'", {{M::SetAttitudeFriendly}, {M::SetAttitudeNeutral}}},
             {"Attitude='Friendly'", {{M::SetAttitudeFriendly}, {M::SetAttitudeFriendly}}},
             {"Attitude='Furious'", {{M::SetAttitudeFriendly}}},
             {"Attackable='false' Attitude='Hostile'",
              {{M::MakeNotAttackable}, {M::SetAttitudeFriendly}, {M::SetAttitudeHostile}}},
             {"HelpPlayerInCombat='yes' Attackable='1' HelpPlayerInCombat='0'",
              {{M::SetHelpPlayerInCombat}, {M::MakeAttackable}, {M::ClearHelpPlayerInCombat}}},
             {"AI='0x20' Speed='3'", {{M::SetAI, 32}}},
         }) {
        const auto* change = dynamic_cast<const Scenario::ActionChangeNpc*>(
            OnlyAction(std::string("<action Type='ChangeNpc' Name='Guard' ") + c.attributes + "/>"));
        ASSERT_NE(change, nullptr) << c.attributes;
        EXPECT_EQ(change->modifiers, c.want) << c.attributes;
        EXPECT_EQ(change->name, "Guard");
    }
    const auto* model = dynamic_cast<const Scenario::ActionChangeModel*>(
        OnlyAction("<action Type='ChangeModel' Name='Door' Active='no' Active='yes' Open='1'/>"));
    // Both Active attributes are kept, in order, and the unknown Open adds nothing.
    ASSERT_NE(model, nullptr);
    EXPECT_EQ(model->modifiers, (std::vector<ModelFlagModifier>{{EModelFlagModifier::ClearModelActive},
                                                                {EModelFlagModifier::SetModelActive}}));
    // The modifiers work on bit 0x4 alone: clearing and then setting it turns 0x3 into 0x7. The
    // reverse order below leads from 0x7 back to 0x3, so the last modifier wins and the two low
    // bits survive both times.
    uint64_t flags = 0x3;
    model->Apply(flags);
    EXPECT_EQ(flags, 0x7u);
    const Scenario::ActionChangeModel clear(0, {}, {}, {{EModelFlagModifier::SetModelActive},
                                                        {EModelFlagModifier::ClearModelActive}}, "Door");
    clear.Apply(flags);
    EXPECT_EQ(flags, 0x3u);
}

// The modifiers applied to an NPC: its flag word, what its clients are shown and whether that
// changed, and its AI.
TEST_F(ScenarioReader, ModifiersChangeTheNpcInOrder) {
    // The fixture does not load AI definitions, so this test loads its own with the single id 33
    // and clears the registry again at its end.
    AI_Base::ClearAll();
    data.Put("ai.xml", R"(<ai><ai ID="33"/></ai>)");
    ASSERT_TRUE(AI_Base::Initialize(data.Dir().string() + "/"));
    struct Case {
        const char* attributes;
        uint64_t flags;   // before
        uint64_t visible; // before
        uint64_t wantFlags;
        uint64_t wantVisible;
        bool changed;
    };
    // `changed` follows the visible word and not the full one. In the Friendly row the flags go
    // from 0x40001 to 0x40000 while the visible word already is 0x40000, so nothing is reported.
    // Attackable='true' clears both 0x40000 and 0x8000000. Helping the player swaps 0x10000 for
    // 0x20000, and the visible word stays unchanged.
    for (const Case& c : std::initializer_list<Case>{
             {"Attitude='Neutral'", 0x2, 0x2, 0x1, 0x1, true},
             {"Attitude='Furious'", 0x2, 0x2, 0x0, 0x0, true},
             {"Attitude='Friendly'", 0x40001, 0x40000, 0x40000, 0x40000, false},
             {"Attackable='false'", 0x0, 0x40000, 0x40000, 0x40000, false},
             {"Attackable='false'", 0x1, 0x1, 0x40001, 0x40001, true},
             {"Attackable='true'", 0x8040002, 0x8040002, 0x2, 0x2, true},
             {"HelpPlayerInCombat='false'", 0x30002, 0x2, 0x2, 0x2, false},
             {"HelpPlayerInCombat='true'", 0x10000, 0x0, 0x20000, 0x0, false},
             {"Attackable='false' Attitude='Hostile'", 0x0, 0x0, 0x40002, 0x40002, true},
         }) {
        const auto* change = dynamic_cast<const Scenario::ActionChangeNpc*>(
            OnlyAction(std::string("<action Type='ChangeNpc' ") + c.attributes + "/>"));
        ASSERT_NE(change, nullptr) << c.attributes;
        NpcInit_t init;
        init.id = 5;
        init.aiId = 33;
        SharedPointer<NPC_t> npc(new NPC_t(std::move(init)));
        // Both words are set by hand after construction, so a row can start with visible flags
        // that differ from the full ones. The change counter is zeroed last, so that only the
        // modifiers can raise it.
        npc->Flags = c.flags;
        npc->VisibleFlags = c.visible;
        npc->views.Changed = 0;
        change->Apply(*npc);
        EXPECT_EQ(npc->Flags, c.wantFlags) << std::hex << npc->Flags << " " << c.attributes;
        EXPECT_EQ(npc->VisibleFlags, c.wantVisible) << std::hex << npc->VisibleFlags << " " << c.attributes;
        EXPECT_EQ(npc->views.Changed != 0, c.changed) << c.attributes;
    }

    NpcInit_t init;
    init.id = 6;
    init.aiId = 33;
    SharedPointer<NPC_t> npc(new NPC_t(std::move(init)));
    // Gives the NPC the definition that matches its id, so that setting 33 again really is the
    // same AI in both fields.
    npc->AI = AI_Base::GetAI(33);
    npc->views.Changed = 0;
    NpcModifier{ENpcModifier::SetAI, 33}(*npc);
    EXPECT_EQ(npc->views.Changed, 0) << "the same AI is no change";
    npc->overrides.AIOverridden = 1; // an earlier quest change, which an evade would take back
    // Replaces the original AI as well as the current one and drops the override mark. If only the
    // current id changed, the UpdateAI call below would bring back 33 and undo the scenario's
    // change.
    NpcModifier{ENpcModifier::SetAI, 404}(*npc);
    EXPECT_EQ(npc->AIID.Get(), 404u) << "an id without a definition is still stored";
    EXPECT_EQ(npc->AI.get(), AI_Base::GetAI(404).get());
    EXPECT_EQ(npc->AI->id, 0u) << "the default definition";
    EXPECT_EQ(npc->views.Changed, 1);
    EXPECT_EQ(npc->AIID.Original(), 404u) << "the AI the NPC returns to";
    EXPECT_EQ(npc->overrides.AIOverridden, 0);
    npc->UpdateAI();
    EXPECT_EQ(npc->AIID.Get(), 404u) << "restoring the original AI keeps the scenario's";
    AI_Base::ClearAll();
}

// The sample scenario and phasing quests load whole and without a log line over the sample species.
TEST_F(ScenarioReader, TheSampleScenarioAndPhasingQuestsLoad) {
    // Replaces the fixture's single species with the full sample list. Abilities and items stay
    // the small ones from SetUp.
    Species::ClearAll();
    // The index operators create the entries; their default contents are enough here. They must
    // exist before the species are loaded, as must the weights, which give the two planet types
    // half each.
    planets.PlanetTypeTable[{0, 0}][0]; // the sample playable species live on planet types 0 and 1
    planets.PlanetTypeTable[{0, 0}][1];
    planets.PlanetTypeWeights[{0, 0, 0}] = {{0, 0.5}, {1, 0.5}};
    std::vector<std::function<void()>> deferred;
    ASSERT_TRUE(Species::Initialize(deferred, std::string(TESSAROTH_SOURCE_DIR) + "/data/", biomes, planets));
    pugi::xml_document doc;
    ASSERT_TRUE(doc.load_file((std::string(TESSAROTH_SOURCE_DIR) + "/data/quests.xml").c_str()));
    // Created after the species are loaded, so that only lines written while the two quests are
    // parsed count.
    const LogWatch log(LOGFILE_INITIALIZATION);
    // Records the quests that were really found. Without it the loop would pass in silence if the
    // sample file no longer held 115 or 116.
    std::set<uint64_t> read;
    for (const pugi::xml_node quest : doc.first_child().children("quest")) {
        const uint64_t id = quest.attribute("ID").as_ullong();
        if (id == 115 || id == 116) {
            EXPECT_TRUE(Quest::ParseQuest(quest)) << id;
            read.insert(id);
        }
    }
    EXPECT_EQ(log.Lines(), "");
    EXPECT_EQ(read, (std::set<uint64_t>{115, 116}));

    const SharedPointer<Quest> scenarioQuest = Quest::GetQuest(115);
    ASSERT_TRUE(scenarioQuest);
    ASSERT_EQ(scenarioQuest->objectives.size(), 1u);
    const auto* s = dynamic_cast<const Scenario*>(scenarioQuest->objectives[0]);
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(s->phases.size(), 2u);
    // The keys are action ids from the sample file and the phases count from 0, so changing ids or
    // their order in the sample quest breaks these lookups.
    EXPECT_NE(dynamic_cast<const Scenario::ActionMoveNpc*>(s->phases[0].at(1).get()), nullptr);
    EXPECT_NE(dynamic_cast<const Scenario::PlayerActionReachLocation*>(s->phases[1].at(1).get()), nullptr);
    EXPECT_EQ(s->npcSpawns.at(0).entries.at(0).aiId, 11u) << "the species' default AI";
    const SharedPointer<Quest> phasingQuest = Quest::GetQuest(116);
    ASSERT_TRUE(phasingQuest);
    EXPECT_EQ(phasingQuest->npcPhasingChanges.size(), 1u);
    EXPECT_EQ(phasingQuest->modifierPhasingChanges.size(), 1u);
}

} // namespace scenario_reader_test
