#pragma once
#include <cstdint>

class Player_t;

/// The host that knows which quests a player holds (the quest runtime lives above this library).
/// Start-up installs it (server/Wiring.cpp); callable from any thread that holds the player.
class QuestStateHost {
public:
    virtual ~QuestStateHost() = default;
    /// Whether `player` holds the quest (quest id, source id); if so `state` receives its state value.
    virtual bool FindQuestState(const Player_t& player, uint64_t questId, uint64_t sourceId, uint32_t& state) = 0;
};
