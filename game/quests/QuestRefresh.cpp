#include "game/quests/QuestRefresh.h"

#include "core/Mutex.h"
#include "game/quests/Quest.h"
#include "game/quests/QuestRegistry.h"
#include "quests/GeneratedQuest.h"

const GeneratedQuest* QuestRefresh::FindGeneratedQuest(uint64_t generatedId) {
    return Quest::GetGeneratedQuest(generatedId);
}

std::vector<uint64_t> QuestRefresh::ReferencedQuests(const GeneratedQuest& quest) {
    // A registry record's lists change only under the generated-quest lock (unique generation
    // rebuilds pre-quests); a player's own copy belongs to its holder.
    QuestRegistry::Tables_t& tables = QuestRegistry::Tables();
    SHAREDLOCK lock(tables.generatedLock);
    return quest.preQuests;
}

std::vector<uint64_t> QuestRefresh::DependentQuests(uint64_t questId) {
    QuestRegistry::Tables_t& tables = QuestRegistry::Tables();
    std::vector<uint64_t> ids;
    SHAREDLOCK lock(tables.linkLock);
    const auto links = tables.links.find(questId);
    if (links == tables.links.end())
        return ids;
    for (const auto* list : {&links->second.followers, &links->second.linkers})
        for (const GeneratedQuest* quest : *list)
            if (quest)
                ids.push_back(quest->generatedId);
    return ids;
}
