#pragma once
// How many items of a quest a player may still take: the quest definitions and the player's
// progress decide it. The player's inventory asks through this host (core/Host.h), which the
// composition root (server/Wiring.cpp) installs.
#include <cstdint>
#include <optional>
#include <utility>

class Player_t;
struct InventoryItem_t;

/// Answers the quest-item limit of a stack; safe for concurrent use, called under the player's lock.
class QuestItemLimits {
public:
    virtual ~QuestItemLimits() = default;
    /// (count, limited): how many items of `stack`, which belongs to quest (`questId`,
    /// `sourceId`) and, when given, to its objective `objective`, `player` may still take.
    virtual std::pair<uint16_t, bool> GetNumQuestItemsToBeStored(const Player_t& player, uint64_t questId,
                                                                 uint64_t sourceId, std::optional<uint16_t> objective,
                                                                 const InventoryItem_t& stack) = 0;
};
