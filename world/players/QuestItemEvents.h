#pragma once
// What the quests hear of a player's items: a craft advances the craft objectives of the
// player's quests. Installed by the composition root (the quest runtime); the caller holds the
// player's lock and sends the atomic parts it gets back.
#include <cstdint>
#include <memory>
#include <vector>

#include "core/SharedPointer.h"

class AtomicPlayerActionPart;
class Player_t;

class QuestItemEventHost {
public:
    virtual ~QuestItemEventHost() = default;
    /// The player crafted `count` items of `itemId`: every accepted quest's objectives hear it;
    /// the parts of the progress go to `parts`.
    virtual void ItemCrafted(const SharedPointer<Player_t>& player, uint64_t itemId, uint16_t count,
                             std::vector<std::unique_ptr<AtomicPlayerActionPart>>& parts) = 0;
};
