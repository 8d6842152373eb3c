#include "game/quests/QuestObjectiveGraphs.h"

#include "game/quests/Quest.h"
#include "game/quests/QuestObjective.h"
#include "quests/GeneratedQuest.h"

std::optional<QuestObjectiveGraph_t> QuestObjectiveGraphs::GetQuestGraph(uint64_t questId) const {
    const GeneratedQuest* generated = Quest::GetGeneratedQuest(questId);
    if (!generated)
        return {};
    const SharedPointer<Quest> definition = Quest::GetQuest(generated->questId);
    if (!definition)
        return {};
    // A model's quest entry is searched through the decision branches: an objective lists the
    // branches it belongs to, and a branch leads to the branches its "Next" names, down to the
    // end branches a completion is recorded with.
    QuestObjectiveGraph_t graph;
    graph.objectiveLists.reserve(definition->objectives.size());
    for (const QuestObjective* objective : definition->objectives)
        graph.objectiveLists.emplace_back(objective->decisionBranches.begin(), objective->decisionBranches.end());
    for (const auto& [branch, next] : definition->decisionBranchEdges)
        if (!next.empty())
            graph.successors.emplace(branch, std::vector<uint16_t>(next.begin(), next.end()));
    return graph;
}
