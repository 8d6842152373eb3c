#include "quests/PlayerQuestState.h"

std::pair<AcceptedQuest_t*, bool> PlayerQuestState_t::InsertAcceptedQuest(const QuestID_t& key, AcceptedQuest_t record) {
    changedQuests.insert(key);
    auto [at, inserted] = acceptedQuests.try_emplace(key, std::move(record));
    return {&at->second, inserted};
}

AcceptedQuest_t* PlayerQuestState_t::FindAcceptedQuest(const QuestID_t& key) {
    const auto at = acceptedQuests.find(key);
    return at == acceptedQuests.end() ? nullptr : &at->second;
}

const AcceptedQuest_t* PlayerQuestState_t::FindAcceptedQuest(const QuestID_t& key) const {
    const auto at = acceptedQuests.find(key);
    return at == acceptedQuests.end() ? nullptr : &at->second;
}
