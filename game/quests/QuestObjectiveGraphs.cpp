#include "game/quests/QuestObjectiveGraphs.h"

#include "game/quests/Quest.h"
#include "quests/GeneratedQuest.h"

std::optional<QuestObjectiveGraph_t> QuestObjectiveGraphs::GetQuestGraph(uint64_t questId) const {
    const GeneratedQuest* generated = Quest::GetGeneratedQuest(questId);
    if (!generated)
        return {};
    const SharedPointer<Quest> definition = Quest::GetQuest(generated->questId);
    if (!definition)
        return {};
    QuestObjectiveGraph_t graph;
    graph.objectiveLists.resize(definition->objectives.size());
    return graph;
}
