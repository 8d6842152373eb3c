#pragma once
// What the refresh of a player's quests (Player_t::UpdateQuestPhases, the related-quest walk)
// reads of the quest registry, and the stand-ins of what it asks of the player's quest progress
// until that is built. Safe for concurrent use from any thread.
#include <cstdint>
#include <string>
#include <vector>

#include "game/quests/QuestRequests.h"
#include "world/players/PlayerHosts.h"

class QuestRefresh final : public QuestRefreshHost {
public:
    /// The registry's generated quest, or null.
    const GeneratedQuest* FindGeneratedQuest(uint64_t generatedId) override;
    /// The pre-quests of `quest`, in its order.
    std::vector<uint64_t> ReferencedQuests(const GeneratedQuest& quest) override;
    /// The quests that list `questId` among their pre-quests, then those that link to it.
    std::vector<uint64_t> DependentQuests(uint64_t questId) override;
    // Stand-in (subsystem 24): a player's quest progress is not built; the progress of a quest the
    // player does not hold is not sent, and nothing re-evaluates the accepted or generated quests
    // at a refresh; waits for the player's quest progress.
    void SendQuestProgress(const SharedPointer<Player_t>&, const GeneratedQuest&, uint64_t, bool) override {}
    void ReevaluateQuests(const SharedPointer<Player_t>&) override {}
};

// Stand-in (subsystem 26): terrain instances keep no scenario of a quest yet (no objective of the
// scenario kind is read); an aborted quest leaves no instance to expire; waits for the scenario
// objectives and the instances' expulsion.
class NoQuestScenarioInstances final : public QuestScenarioInstancesHost {
public:
    void ExpireScenarioInstances(const SharedPointer<Player_t>&, const GeneratedQuest&, size_t, const std::string&,
                                 Lockable&) override {}
};
