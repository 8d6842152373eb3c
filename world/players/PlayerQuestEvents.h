#pragma once
// What the quests hear of a player: a craft advances the craft objectives of the player's
// quests; a named event (a village teleporter activated) their event objectives; arriving at a
// planet or station advances the visit objectives; entering the world marks its completed quests
// completed again. Installed by the composition root (the quest runtime); the caller holds the
// player's lock and sends the atomic parts it gets back.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/SharedPointer.h"
#include "core/Vector.h"

class AtomicPlayerActionPart;
class Player_t;

class PlayerQuestEventHost {
public:
    virtual ~PlayerQuestEventHost() = default;
    /// The player crafted `count` items of `itemId`: every accepted quest's objectives hear it;
    /// the parts of the progress go to `parts`.
    virtual void ItemCrafted(const SharedPointer<Player_t>& player, uint64_t itemId, uint16_t count,
                             std::vector<std::unique_ptr<AtomicPlayerActionPart>>& parts) = 0;
    /// The player arrived at the planet (kind 2) or space station (kind 5) of type `typeId` at
    /// `location`: the visit objectives of every accepted quest hear it; the parts of the progress go to `parts`.
    virtual void SpaceObjectVisited(Player_t& player, const SpaceLocationKey& location, int32_t kind, uint64_t typeId,
                                    std::vector<std::unique_ptr<AtomicPlayerActionPart>>& parts) = 0;
    /// A named game event raised for the player (a village teleporter it activated, with the
    /// teleporter's key): the event objectives of every accepted quest hear it; the parts of the
    /// progress go to `parts`.
    virtual void NamedEvent(const SharedPointer<Player_t>& player, const std::string& name, std::string_view key,
                            std::vector<std::unique_ptr<AtomicPlayerActionPart>>& parts) = 0;
    /// World entry: every quest the player holds completed (state 1) whose generated quest and
    /// definition exist is marked completed, with the quests its completion completes too.
    virtual void MarkCompletedQuests(Player_t& player) = 0;
};
