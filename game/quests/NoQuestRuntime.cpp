#include "game/quests/NoQuestRuntime.h"

#include "game/quests/Quest.h"

const GeneratedQuest* NoQuestRuntime::FindGeneratedQuest(uint64_t generatedId) {
    return Quest::GetGeneratedQuest(generatedId);
}

void NoQuestRuntime::RegisterEntries(const std::map<std::string, uint64_t>& entries) {
    LOCK guard(scenarioMutex);
    for (const auto& [name, value] : entries)
        scenarioEntries[name] = value;
}

std::optional<uint64_t> NoQuestRuntime::FindEntry(const std::string& name) {
    SHAREDLOCK guard(scenarioMutex);
    if (const auto found = scenarioEntries.find(name); found != scenarioEntries.end())
        return found->second;
    return std::nullopt;
}
