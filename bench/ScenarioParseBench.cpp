// The scenario reader's share of reading quests: 5,000 quests that each hold a scenario of two
// phases (spawns, player spawns, a played character, eight actions with dialogue lines and
// requirements), parsed and registered, beside the same quests with a simple objective in place
// of the scenario, and beside pugixml loading the scenario file alone.
#include <benchmark/benchmark.h>

#include <string>

#include <pugixml.hpp>

#include "game/quests/Quest.h"
#include "game/quests/QuestRegistry.h"
#include "world/npcs/definitions/Species.h"

namespace scenario_parse_bench {

namespace {

// Used both to build the files and to check the number of accepted quests, so the two cannot drift
// apart.
constexpr int kQuests = 5000;

// Action ids start again at 1 in the second phase, and each requirement names an id of its own
// phase: in the first, 2 waits for 1, 3 for 2 and 4 for 3. The last action writes two ID
// attributes in one requires element; pugixml keeps both, but a lookup by name finds just the
// first, so a reader has to walk the attributes to see the 3.
const char* kScenario =
    "<objective Type='Scenario'><hub><startHub/><hub Name='North'/></hub>"
    "<spawnNpc Name='Guard' ID='7' Attitude='Hostile' Strength='Elite' SpawnType='Gate'/>"
    "<spawnModel Name='Crate' ID='77' SpawnType='Shelf'/>"
    "<playerSpawn SpawnName='Dock' Index='1'/><playerSpawn SpawnName='Dock' Index='2' PhaseID='2'/>"
    "<playAsCharacter Species='7'><item ID='5' Position='Bags[0]'/><item ID='6' Position='Inventory[1][2]'/></playAsCharacter>"
    "<phase>"
    "<action Type='SpawnNpc' ID='1' Name='Guard' SpawnName='Gate' SpeciesID='7'><text Name='Guard'>Line1</text></action>"
    "<action Type='MoveNpc' ID='2' Name='Guard' SpawnName='Hall' Speed='Running'><requires ID='1'/></action>"
    "<action Type='ChangeNpc' ID='3' Name='Guard' Attitude='Neutral' Attackable='false'><requires ID='2'/></action>"
    "<action Type='Wait' ID='4' Time='2000'><requires ID='3'/><modelText>Creak</modelText></action>"
    "</phase><phase>"
    "<playerAction Type='ReachLocation' ID='1' SpawnName='Hall'><playerText Type='Yell'>Here</playerText></playerAction>"
    "<playerAction Type='InteractNpc' ID='2' Name='Guard'><requires ID='1'/><npcInfo MaxHealthOnInteract='0.5'/></playerAction>"
    "<action Type='ChangeModel' ID='3' Name='Crate' Active='true'><requires ID='2'/></action>"
    "<action Type='ApplyBuffToPlayer' ID='4' Buff='Haste'><requires ID='1' ID='3'/></action>"
    "</phase></objective>";

const char* kPlain = "<objective Type='CollectItem' Count='3'><item ID='5'/></objective>";

// Wraps the same objective in quests with ids 1 to kQuests. Start and end are identical for both
// objectives, so the files differ in nothing but the objective text.
std::string QuestFile(const char* objective) {
    std::string xml = "<quests>";
    for (int id = 1; id <= kQuests; ++id)
        xml += "<quest ID='" + std::to_string(id) + "'><start><comm/></start>" + objective +
               "<end Type='SameAsStart'/></quest>";
    return xml + "</quests>";
}

const std::string& ScenarioFile() {
    // Built once on first use; later calls return the same string, which keeps its data pointer
    // valid for every load.
    static const std::string file = QuestFile(kScenario);
    return file;
}
const std::string& PlainFile() {
    static const std::string file = QuestFile(kPlain);
    return file;
}

void LoadAndParse(benchmark::State& state, const std::string& file) {
    // The scenario text refers to species 7, so it is made playable before the first quest is
    // parsed. The plain file gets the same setup to keep both runs alike.
    Species::DefinePlayable(7, {}, {});
    size_t accepted = 0;
    for (auto _ : state) {
        // Every pass reads the same ids again, so the quests of the previous pass are cleared
        // first. This clearing is inside the timed loop for both files.
        QuestRegistry::ResetForTests();
        pugi::xml_document document;
        // load_buffer parses a private copy and leaves the string untouched, so the next pass can
        // load it again.
        document.load_buffer(file.data(), file.size());
        // Counted anew in each pass; the check after the loop therefore compares the last pass
        // alone with kQuests, not a sum over passes.
        accepted = 0;
        for (const pugi::xml_node element : document.first_child().children())
            accepted += Quest::ParseQuest(element);
    }
    // A refused quest would cost less than a full parse and make the time look better than it is,
    // so the result is reported as an error instead.
    if (accepted != kQuests)
        state.SkipWithError("not every quest was accepted");
    QuestRegistry::ResetForTests();
    Species::ResetPlayable();
    // Counts quests rather than passes: 10 iterations give 50,000 items, and the reported rate is
    // quests per second.
    state.SetItemsProcessed(state.iterations() * kQuests);
}

void BM_PugixmlLoadScenarioFileAlone(benchmark::State& state) {
    for (auto _ : state) {
        pugi::xml_document document;
        benchmark::DoNotOptimize(document.load_buffer(ScenarioFile().data(), ScenarioFile().size()));
    }
    state.SetItemsProcessed(state.iterations() * kQuests);
}
BENCHMARK(BM_PugixmlLoadScenarioFileAlone)->Unit(benchmark::kMillisecond);

// The file is built while the argument is evaluated, before the timed loop starts.
void BM_LoadAndParseScenarioQuests(benchmark::State& state) { LoadAndParse(state, ScenarioFile()); }
BENCHMARK(BM_LoadAndParseScenarioQuests)->Unit(benchmark::kMillisecond);

// Subtracting this time from the one with scenarios leaves the cost of the scenarios, including
// pugixml's work on their longer text.
void BM_LoadAndParseSameQuestsWithoutScenario(benchmark::State& state) { LoadAndParse(state, PlainFile()); }
BENCHMARK(BM_LoadAndParseSameQuestsWithoutScenario)->Unit(benchmark::kMillisecond);

} // namespace

} // namespace scenario_parse_bench
