#pragma once
// A player's requests about one quest: its description with the quests around it, acceptance
// (also of a quest a party member shared), abortion, the display state, sharing with the party
// and the hand-in with its rewards. Installed as the QuestRequestHost; safe from any worker
// thread, each operation taking the player's lock as its contract says.
#include <cstdint>
#include <string>
#include <vector>

#include "core/SharedPointer.h"
#include "world/players/QuestRequestHost.h"

class GeneratedQuest;
class NetworkPacketQuestInfo;
class Quest;

/// What abortion asks of the terrain instances: the scenario instances a quest leaves behind.
class QuestScenarioInstancesHost {
public:
    virtual ~QuestScenarioInstancesHost() = default;
    /// Expires the character's active instances named `scenarioKey` on the terrain of the entity
    /// `entity` of `quest` and moves the player out of one it is in. `lock` holds the player's
    /// lock; it may be released meanwhile and is held again on return.
    virtual void ExpireScenarioInstances(const SharedPointer<Player_t>& player, const GeneratedQuest& quest,
                                         size_t entity, const std::string& scenarioKey, Lockable& lock) = 0;
};

class QuestRequests final : public QuestRequestHost {
public:
    void SendQuestInfo(const SharedPointer<Player_t>& player, const QuestID_t& key) override;
    void AcceptQuest(const SharedPointer<Player_t>& player, const QuestID_t& key, Lockable& lock, bool shared) override;
    void AbortQuest(const SharedPointer<Player_t>& player, const QuestID_t& key, Lockable& lock, bool force) override;
    void SwitchDisplayState(const SharedPointer<Player_t>& player, const QuestID_t& key) override;
    void ShareQuest(const SharedPointer<Player_t>& player, const QuestID_t& key, Lockable& lock) override;
    void CompleteQuest(const SharedPointer<Player_t>& player, const QuestID_t& key, uint64_t completionValue,
                       const QuestRewardChoices_t& choices) override;
};

/// The description packet (type 49) of `quest` for source `sourceId`.
SharedPointer<NetworkPacketQuestInfo> CreateQuestInfoPacket(const GeneratedQuest& quest, uint64_t sourceId);

/// The generated quests the description of `quest` walks, in sending order: breadth-first the
/// quests it references (each one's references taken once, so that a cycle ends; a quest reached
/// twice is listed twice), then once each the quests that depend on it. Ids the registry does not
/// hold are left out. Takes the registry's link lock, then its generated-quest lock, shared.
std::vector<uint64_t> QuestInfoWalk(const GeneratedQuest& quest);
