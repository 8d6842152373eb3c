// Reading quests: a generated file of 5,000 quests of the kinds the reader builds, parsed and
// registered, beside pugixml loading the same file alone; the same for a file of 5,000 quests of
// the NPC, model, encounter, event, species, location, item-use and combined kinds, and that file
// with every NPC description left out (the descriptions' share is the difference); the final checks of a quest with 20
// ends over 8 decision branches; and the evaluation of a player's progress on a quest of 8
// objectives.
#include <benchmark/benchmark.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <pugixml.hpp>

#include "bench/SmokeRun.h"
#include "core/Host.h"
#include "game/quests/ItemObjectives.h"
#include "items/ItemDefinitions.h"
#include "terrain/objects/TerrainObjectRegistries.h"
#include "terrain/planet/BiomeTable.h"
#include "terrain/planet/PlanetType.h"
#include "tests/support/TempFolder.h"
#include "tests/world/players/support/TestPlayers.h"
#include "world/npcs/definitions/DefinitionHosts.h"
#include "world/npcs/definitions/Species.h"
#include "game/quests/Quest.h"
#include "game/quests/QuestEnds.h"
#include "game/quests/QuestParser.h"
#include "game/quests/QuestParts.h"
#include "game/quests/QuestProgressView.h"
#include "game/quests/QuestRegistry.h"
#include "net/PlayerNetworkData.h"

namespace quest_parse_bench {

namespace {

// The quests of each generated file; a tenth of them in the smoke run, which parses every kind
// all the same.
const int kQuests = int(bench::Size(5000, 500));

// 5,000 quests: starts and ends of every kind that needs no other data file, item rewards with
// a choice, requirements and a branch graph.
std::string QuestFile() {
    // Builds one long string with the ids 1 to kQuests. Only the id, the theme and two references
    // differ between quests, so the parser meets the same structure every time.
    std::string xml = "<quests>";
    for (int id = 1; id <= kQuests; ++id) {
        const std::string i = std::to_string(id);
        // The earlier quest (id + 5000) and the required quest (id + 7000) lie outside the file's
        // own ids: quest 1 names 5001 and 7001. Branch 0 leads to branches 1 and 2, and each of
        // the three has an end of its own. The two item rewards share index 0, which makes them a
        // choice.
        xml += "<quest ID='" + i + "' Theme='T" + std::to_string(id % 7) + "' MinPlanetLevel='2'>"
               "<start><comm/><fromPreQuestEnd ID='" + std::to_string(id + 5000) + "'/>"
               "<fromPreQuestObjective ID='7' Objective='1' ItemID='4' DropChance='0.5'/></start>"
               "<requirements><quest ID='" + std::to_string(id + 7000) + "'/><faction ID='3'/></requirements>"
               "<objective Type='CollectItem' Count='3' DecisionBranchID='0'><item ID='5'/></objective>"
               "<objective Type='HaveItem' Count='1' DecisionBranchID='1'><item ID='6'/></objective>"
               "<objective Type='CraftItem' Count='2' DecisionBranchID='2'><item ID='7'/></objective>"
               "<objective Type='VisitPlanet' Count='1' DecisionBranchID='2'><planetType ID='1'/></objective>"
               "<decisionBranch ID='0' Next='1'/><decisionBranch ID='0' Next='2'/>"
               "<end Type='SameAsStart' DecisionBranchID='0'/><end Type='FromQuestStart' QuestID='9' DecisionBranchID='1'/>"
               "<end Type='FromQuestObjective' QuestID='9' Objective='0' DecisionBranchID='2'/>"
               "<reward Type='Item' Index='0' ItemID='8'/><reward Type='Item' Index='0' ItemID='9' Count='2'/>"
               "<experience Factor='1.5'/><rumor Type='Tavern'/></quest>";
    }
    return xml + "</quests>";
}

const std::string& File() {
    // Built at the first call and kept for the rest of the process, so both benchmarks of this
    // file read the same bytes.
    static const std::string file = QuestFile();
    return file;
}

// The share of the XML library alone, to be set against BM_LoadAndParseQuests, which loads the
// same buffer in the same way before it parses.
void BM_PugixmlLoadAlone(benchmark::State& state) {
    for (auto _ : state) {
        pugi::xml_document document;
        // load_buffer works on a copy of its own, so the shared string stays unchanged and can be
        // loaded again in the next iteration.
        benchmark::DoNotOptimize(document.load_buffer(File().data(), File().size()));
    }
    state.SetItemsProcessed(state.iterations() * kQuests);
}
BENCHMARK(BM_PugixmlLoadAlone)->Unit(benchmark::kMillisecond);

// Times the load, the parsing and the emptying of the registry together. The count of accepted
// quests keeps the figure honest: a reader that turned quests down early would look fast, so such
// a run is reported as an error.
void BM_LoadAndParseQuests(benchmark::State& state) {
    size_t accepted = 0;
    for (auto _ : state) {
        // Every iteration parses the same ids again, so the registry has to be emptied of the
        // previous round first.
        QuestRegistry::ResetForTests();
        // The nodes in the loop below are handles into this document, so it must live until the
        // last quest is parsed.
        pugi::xml_document document;
        document.load_buffer(File().data(), File().size());
        // Starts again at zero for each iteration; the check after the loop therefore looks at the
        // last iteration alone.
        accepted = 0;
        for (const pugi::xml_node element : document.first_child().children())
            accepted += Quest::ParseQuest(element);
    }
    if (accepted != size_t(kQuests))
        state.SkipWithError("not every quest was accepted");
    // Leaves no quests behind for the benchmarks that run afterwards.
    QuestRegistry::ResetForTests();
    // Counts quests rather than files, so the rate can still be read when the smoke run uses the
    // smaller file.
    state.SetItemsProcessed(state.iterations() * kQuests);
}
BENCHMARK(BM_LoadAndParseQuests)->Unit(benchmark::kMillisecond);

// --- the NPC, model and late kinds ---------------------------------------------------------------

class BenchMarsh final : public ObjectBiomeIdentifier {
public:
    using ObjectBiomeIdentifier::ObjectBiomeIdentifier;
    // The biome is a member, so the pointer is good for as long as this identifier lives.
    BiomeBase_t* GetBiome() override { return &biome; }
    BiomeBase_t biome;
};

/// Species 63 and 64, the biome "Bench.Marsh" and the sample items (model item 300), once.
void LoadKindRegistries() {
    // Initializing a static from a lambda runs the body once per process, however often the
    // benchmark is entered; the returned bool only gives the static a value.
    static const bool loaded = [] {
        // Static like the two tables below, so that all three outlive this call and stay there for
        // the benchmarks.
        static TempFolder folder("tessaroth-quest-bench-");
        // Defines the two species and the Hair slot that the all-kinds file names; ids and slot
        // name must stay the same in both places.
        folder.Put("characters.xml", "<characters><npc ID='63' AI='7'><variations SlotName='Hair' Bits='3'/></npc>"
                                     "<npc ID='64'/></characters>");
        static BiomeTable biomes;
        static PlanetTypeTables planets;
        std::vector<std::function<void()>> deferred;
        Species::Initialize(deferred, folder.Dir().string() + "/", biomes, planets);
        // The name must be the one used by the biome elements of the all-kinds file.
        RegisterTerrainObjectBiome(std::make_shared<BenchMarsh>("Bench.Marsh"));
        LootListReader lootLists;
        // The reader is the loot list host only while the items load. At the end of the lambda the
        // host is taken back first and the reader destroyed after it, as locals go in reverse
        // order.
        const ScopedHost<LootListHost> lootHost{lootLists};
        ItemManager::Initialize1(TESSAROTH_SOURCE_DIR "/data/");
        return true;
    }();
    (void)loaded;
}

/// 5,000 quests, each with one objective or entity of every kind read beside the simple ones;
/// without `npcs` the NPC-bearing kinds take their NPCs from a reuse entry alone.
std::string AllKindsFile(bool npcs) {
    // This fragment goes into six places of each quest: the first five objectives and the entity.
    // The difference between the two files is therefore six full descriptions against six reuse
    // entries, not against nothing.
    const std::string biomeNpcs = npcs ? "<biome Name='Bench.Marsh'><n ID='63' Strength='Elite' LevelOffset='2'>"
                                         "<variation Name='Hair' Value='3'/></n><n ID='64' Attitude='Neutral'/></biome>"
                                         "<hub><startHub/><hub Name='Port'/><npc ID='63' UseHubAI='1'><spawn Type='Camp'/></npc></hub>"
                                       : "<reuse Type='FromQuestObjective' QuestID='1' Objective='0'/>";
    // Goes into four objectives in both forms of the file, so its cost drops out when the two
    // results are subtracted.
    const std::string objectNpcs = "<biome Name='Bench.Marsh'><o ID='100'><n ID='63'/><n ID='64'/></o></biome>";
    std::string xml = "<quests>";
    for (int id = 1; id <= kQuests; ++id) {
        // Each quest has 22 objectives and one entity. Some parts refer to others by position: the
        // reuse entry names objective 0 of quest 1, and the combined objective names objectives 0
        // and 1, which are the item drop and the kill. An objective put in front of these would
        // silently change what they point to.
        xml += "<quest ID='" + std::to_string(id) + "'><start><comm/></start>"
               "<objective Type='CollectItemDrop' Count='3'><item ID='5'/>" + biomeNpcs + "</objective>"
               "<objective Type='KillNpcs' Count='2'>" + biomeNpcs + "<change Species='63'><text>Halt!</text></change></objective>"
               "<objective Type='ConfrontNpcs' Count='1'>" + biomeNpcs + "<confront Health='0.3'><text>Mercy</text></confront></objective>"
               "<objective Type='InteractNpcs' Count='1'>" + biomeNpcs + "<interaction DespawnMs='10'/><defeat SpeciesID='63'/></objective>"
               "<objective Type='TalkToNpcs' Count='1'>" + biomeNpcs + "<interaction Lua='hi'/></objective>"
               "<objective Type='CollectItemDropTerrainObject' Count='1'><item ID='5'/>" + objectNpcs + "</objective>"
               "<objective Type='KillNpcsTerrainObject' Count='1'>" + objectNpcs + "</objective>"
               "<objective Type='InteractNpcsTerrainObject' Count='1'>" + objectNpcs + "</objective>"
               "<objective Type='TalkToNpcsTerrainObject' Count='1'>" + objectNpcs + "</objective>"
               "<objective Type='CollectItemFromModel' Count='2'><item ID='6'/><biome Name='Bench.Marsh'><m ItemID='300'/></biome></objective>"
               "<objective Type='InteractModel' Count='1'><hub><startHub/><model ItemID='300'><spawn Type='A'/></model></hub></objective>"
               "<objective Type='InteractModelTerrainObject' Count='1'><biome Name='Bench.Marsh'><o ID='100'><m ID='300'/></o></biome></objective>"
               "<objective Type='DefeatEncounter'><encounter Name='Boss'/></objective>"
               "<objective Type='GetLootFromEncounter'><encounter Name='Boss' ItemID='7'/></objective>"
               "<objective Type='Event' Count='2'><event Name='A'/><event Name='B' MinValue='1'/></objective>"
               "<objective Type='KillSpecies' Count='2'><species ID='63'/></objective>"
               "<objective Type='InteractSpecies' Count='1'><species ID='64'/></objective>"
               "<objective Type='ReachLocation'><biome Name='Bench.Marsh'/><radius>3</radius></objective>"
               "<objective Type='UseItemAtLocation' InteractionItem='8'><hub><startHub/><location Type='Well'/></hub></objective>"
               "<objective Type='UseItem' InteractionItem='9'/><objective Type='Dummy'/>"
               "<objective Type='Combined'><progress ObjectiveIndex='0'/><progress ObjectiveIndex='1' Factor='0.5'/></objective>"
               "<entity Type='Npcs' Count='1'>" + biomeNpcs + "</entity>"
               "<end Type='SameAsStart'/></quest>";
    }
    return xml + "</quests>";
}

const std::string& AllKinds(bool npcs) {
    // Both forms are built at the first call, whichever is asked for, and later calls only choose
    // between them.
    static const std::string with = AllKindsFile(true), without = AllKindsFile(false);
    return npcs ? with : without;
}

void BM_PugixmlLoadAllKindsAlone(benchmark::State& state) {
    // Loads the form with the NPC descriptions, which makes it the reference for argument 1 of
    // BM_LoadAndParseAllKinds.
    const std::string& file = AllKinds(true);
    for (auto _ : state) {
        pugi::xml_document document;
        benchmark::DoNotOptimize(document.load_buffer(file.data(), file.size()));
    }
    state.SetItemsProcessed(state.iterations() * kQuests);
}
BENCHMARK(BM_PugixmlLoadAllKindsAlone)->Unit(benchmark::kMillisecond);

/// Loads and parses the all-kinds file; arg 1: with the NPC descriptions, 0: without.
void BM_LoadAndParseAllKinds(benchmark::State& state) {
    // Must come before the first quest is parsed, because the file names species, a biome and
    // model items that are set up here.
    LoadKindRegistries();
    const std::string& file = AllKinds(state.range(0) != 0);
    size_t accepted = 0;
    for (auto _ : state) {
        QuestRegistry::ResetForTests();
        pugi::xml_document document;
        document.load_buffer(file.data(), file.size());
        accepted = 0;
        for (const pugi::xml_node element : document.first_child().children())
            accepted += Quest::ParseQuest(element);
    }
    // A quest turned down would cut work from the timing, so the run counts only if all were
    // accepted.
    if (accepted != size_t(kQuests))
        state.SkipWithError("not every quest was accepted");
    QuestRegistry::ResetForTests();
    state.SetItemsProcessed(state.iterations() * kQuests);
}
// Runs the full form first and the reduced one second; subtracting the two gives the cost of the
// NPC descriptions.
BENCHMARK(BM_LoadAndParseAllKinds)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

// 20 ends over 8 branches: branch 0 leads to 1 .. 7; each end closes one or two of them.
void BM_FinalChecks20Ends8Branches(benchmark::State& state) {
    QuestRegistry::ResetForTests();
    for (auto _ : state) {
        // The clock stands still while the quest is put together, so only FinishQuest and what
        // follows in the loop body is timed. The parse state is built anew each time, so every
        // call starts from an unfinished quest.
        state.PauseTiming();
        QuestParseState_t parse;
        parse.quest = SharedPointer<Quest>(new Quest);
        Quest& q = *parse.quest;
        q.id = 1;
        // One objective per branch, and an edge from branch 0 to each of the other seven; branch 0
        // gets no edge to itself.
        for (uint16_t b = 0; b < 8; ++b) {
            auto o = std::make_unique<QuestObjectiveCollectItem>();
            o->decisionBranches = {b};
            o->itemId = 5;
            o->count = 1;
            q.parseOrder.push_back(std::move(o));
            if (b > 0)
                q.decisionBranchEdges[0].insert(b);
        }
        // Ends 0 to 7 cover each branch once. From 8 on, the even ones take a second branch three
        // further on: end 10 has branches 2 and 5. That makes 14 ends with one branch and 6 with
        // two.
        for (int e = 0; e < 20; ++e) {
            auto end = std::make_unique<QuestEndSameAsStart>();
            end->decisionBranches = {uint16_t(e % 8)};
            if (e >= 8 && e % 2 == 0)
                end->decisionBranches.insert(uint16_t((e + 3) % 8));
            q.ends.push_back(std::move(end));
        }
        parse.starts[nullptr].push_back(std::make_unique<QuestStartCommunicator>());
        state.ResumeTiming();
        benchmark::DoNotOptimize(FinishQuest(parse));
        state.PauseTiming();
        // Empties the registry outside the timing, so that quest 1 can be finished again in the
        // next iteration.
        QuestRegistry::ResetForTests();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_FinalChecks20Ends8Branches)->Unit(benchmark::kMicrosecond);

void BM_EvaluateProgress8Objectives(benchmark::State& state) {
    SharedPointer<Quest> quest(new Quest);
    quest->id = 1;
    for (uint16_t i = 0; i < 8; ++i) {
        auto o = std::make_unique<QuestObjectiveCraftItem>();
        o->index = i;
        // Spreads the objectives over three branches: 0, 3 and 6 on branch 0, then 1, 4 and 7 on
        // branch 1, and 2 and 5 on branch 2.
        o->decisionBranches = {uint16_t(i % 3)};
        o->itemId = 5;
        o->count = 4;
        // The plain pointer has to be taken before the move two lines down empties `o`;
        // `parseOrder` is the owner.
        quest->objectives.push_back(o.get());
        // Filled by hand, since this quest goes through neither the parser nor FinishQuest.
        quest->allBranches.insert(uint16_t(i % 3));
        quest->parseOrder.push_back(std::move(o));
    }
    // Converted once before the loop, so the change to a pointer to const is not part of the
    // timing.
    const SharedPointer<const Quest> constQuest(quest);
    // Asked for only after all eight objectives are in the quest. The bytes are const, so each
    // iteration evaluates the same untouched progress.
    const std::vector<uint8_t> progress = quest->InitialProgress();
    const SharedPointer<Player_t> player =
        MakeTestPlayer(~uint64_t(0), SharedPointer<PlayerNetworkData_t>(new PlayerNetworkData_t));
    for (auto _ : state) {
        const QuestProgressView_t view = Quest::EvaluateProgress(*player, constQuest, {1, 2}, progress);
        benchmark::DoNotOptimize(view.branchCounts.data());
    }
}
BENCHMARK(BM_EvaluateProgress8Objectives)->Unit(benchmark::kNanosecond);

} // namespace

} // namespace quest_parse_bench
