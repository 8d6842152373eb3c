#pragma once
// What an interaction request (type 37) asks beyond looting and conversations: the quest
// interaction with an NPC and boarding a vehicle. Installed by the composition root; safe for
// concurrent calls; each takes the locks it needs.
#include <cstdint>

#include "core/SharedPointer.h"
#include "quests/PlayerQuestState.h"

class Player_t;

/// The quest interaction with an NPC: interact-with-NPC and interact-with-species objectives
/// (a timed cast on the player) and talk-to-NPC objectives.
class NpcQuestInteractionHost {
public:
    virtual ~NpcQuestInteractionHost() = default;
    /// `key` {-1, -1} and `objective` 0xFFFF: any quest, any objective.
    virtual void QuestInteract(const SharedPointer<Player_t>& player, uint64_t npcId, const QuestID_t& key,
                               uint16_t objective) = 0;
};

/// Boarding a vehicle.
class VehicleBoardingHost {
public:
    virtual ~VehicleBoardingHost() = default;
    /// The player enters vehicle `vehicleId` and takes a free seat; nothing when there is none.
    virtual void Enter(const SharedPointer<Player_t>& player, uint64_t vehicleId) = 0;
};
