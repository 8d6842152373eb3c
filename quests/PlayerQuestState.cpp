#include "quests/PlayerQuestState.h"

std::pair<AcceptedQuest_t*, bool> PlayerQuestState_t::InsertAcceptedQuest(const QuestID_t& key, AcceptedQuest_t record) {
    changedQuests.insert(key);
    auto [at, inserted] = acceptedQuests.try_emplace(key, std::move(record));
    return {&at->second, inserted};
}
