#include "game/quests/QuestRefresh.h"

#include "core/Mutex.h"
#include "game/quests/PlayerQuestProgress.h"
#include "game/quests/Quest.h"
#include "game/quests/QuestRegistry.h"
#include "quests/GeneratedQuest.h"
#include "world/characters/AtomicPlayerActionPart.h"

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

void QuestRefresh::SendQuestProgress(const SharedPointer<Player_t>& player, const GeneratedQuest& quest,
                                     uint64_t sourceId, bool flag) {
    PlayerQuestProgress::SendQuestProgress(player, quest, sourceId, flag);
}

void QuestRefresh::ReevaluateQuests(const SharedPointer<Player_t>& player) {
    // The parts the pass collects are dropped: nothing progressed, so nothing is replicated.
    AtomicPlayerActionParts parts;
    PlayerQuestProgress::ForEachAcceptedQuest(
        player, [](const SharedPointer<Player_t>&, const QuestObjective::ResizeableBuffer&, AcceptedQuest_t&, const Quest&,
                   const QuestObjective&, QuestObjectiveProgress_t) { return false; },
        parts);
    RefreshGeneratedQuests(player);
}

void RefreshGeneratedQuests(const SharedPointer<Player_t>& player) {
    // A snapshot of the unique-quest index never changes while held; each quest is looked up in
    // the registry on its own.
    const SharedPointer<const UniqueQuestMap_t> index = PlayerQuestProgress::UniqueQuestIndexOf(*player);
    if (!index)
        return;
    for (const auto& [questId, generatedId] : *index)
        PlayerQuestProgress::SendQuestAvailability(player, generatedId, questId);
}
