// Reading quests: a generated file of 5,000 quests of the kinds the reader builds, parsed and
// registered, beside pugixml loading the same file alone; the final checks of a quest with 20
// ends over 8 decision branches; and the evaluation of a player's progress on a quest of 8
// objectives.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include <pugixml.hpp>

#include "game/quests/ItemObjectives.h"
#include "game/quests/Quest.h"
#include "game/quests/QuestEnds.h"
#include "game/quests/QuestParser.h"
#include "game/quests/QuestParts.h"
#include "game/quests/QuestProgressView.h"
#include "game/quests/QuestRegistry.h"
#include "net/PlayerNetworkData.h"
#include "world/players/Player.h"

namespace {

// 5,000 quests: starts and ends of every kind that needs no other data file, item rewards with
// a choice, requirements and a branch graph.
std::string QuestFile() {
    std::string xml = "<quests>";
    for (int id = 1; id <= 5000; ++id) {
        const std::string i = std::to_string(id);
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
    static const std::string file = QuestFile();
    return file;
}

void BM_PugixmlLoadAlone(benchmark::State& state) {
    for (auto _ : state) {
        pugi::xml_document document;
        benchmark::DoNotOptimize(document.load_buffer(File().data(), File().size()));
    }
    state.SetItemsProcessed(state.iterations() * 5000);
}
BENCHMARK(BM_PugixmlLoadAlone)->Unit(benchmark::kMillisecond);

void BM_LoadAndParseQuests(benchmark::State& state) {
    size_t accepted = 0;
    for (auto _ : state) {
        QuestRegistry::ResetForTests();
        pugi::xml_document document;
        document.load_buffer(File().data(), File().size());
        accepted = 0;
        for (const pugi::xml_node element : document.first_child().children())
            accepted += Quest::ParseQuest(element);
    }
    if (accepted != 5000)
        state.SkipWithError("not every quest was accepted");
    QuestRegistry::ResetForTests();
    state.SetItemsProcessed(state.iterations() * 5000);
}
BENCHMARK(BM_LoadAndParseQuests)->Unit(benchmark::kMillisecond);

// 20 ends over 8 branches: branch 0 leads to 1 .. 7; each end closes one or two of them.
void BM_FinalChecks20Ends8Branches(benchmark::State& state) {
    QuestRegistry::ResetForTests();
    for (auto _ : state) {
        state.PauseTiming();
        QuestParseState_t parse;
        parse.quest = SharedPointer<Quest>(new Quest);
        Quest& q = *parse.quest;
        q.id = 1;
        for (uint16_t b = 0; b < 8; ++b) {
            auto o = std::make_unique<QuestObjectiveCollectItem>();
            o->decisionBranches = {b};
            o->itemId = 5;
            o->count = 1;
            q.parseOrder.push_back(std::move(o));
            if (b > 0)
                q.decisionBranchEdges[0].insert(b);
        }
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
        o->decisionBranches = {uint16_t(i % 3)};
        o->itemId = 5;
        o->count = 4;
        quest->objectives.push_back(o.get());
        quest->allBranches.insert(uint16_t(i % 3));
        quest->parseOrder.push_back(std::move(o));
    }
    const SharedPointer<const Quest> constQuest(quest);
    const std::vector<uint8_t> progress = quest->InitialProgress();
    const SharedPointer<Player_t> player(new Player_t(SharedPointer<PlayerNetworkData_t>(new PlayerNetworkData_t)));
    for (auto _ : state) {
        const QuestProgressView_t view = Quest::EvaluateProgress(*player, constQuest, {1, 2}, progress);
        benchmark::DoNotOptimize(view.branchCounts.data());
    }
}
BENCHMARK(BM_EvaluateProgress8Objectives)->Unit(benchmark::kNanosecond);

} // namespace
