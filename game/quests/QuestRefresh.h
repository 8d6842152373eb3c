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
    /// The status of a quest the player does not hold, tracks or holds open
    /// (PlayerQuestProgress::SendQuestProgress). Under the player's lock.
    void SendQuestProgress(const SharedPointer<Player_t>& player, const GeneratedQuest& quest, uint64_t sourceId,
                           bool flag) override;
    /// Every accepted quest through the progress pass without progress, then the availability
    /// of every quest of the unique-quest index (RefreshGeneratedQuests). Under the player's lock.
    void ReevaluateQuests(const SharedPointer<Player_t>& player) override;
};

/// Tells the player of every quest of its unique-quest index (the server's, or a visitor's own
/// copy) that it may take now and holds no entry of (PlayerQuestProgress::SendQuestAvailability).
/// Under the player's lock.
void RefreshGeneratedQuests(const SharedPointer<Player_t>& player);
