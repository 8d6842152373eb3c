#pragma once
// The item storage of placed models (chests) as a player's item moves reach it: the terrain finds
// the model of the storage the player has open, applies the change to every copy of the model the
// terrain keeps, and shows the changed slots to the players who see the model. Reached through a
// host (core/Host.h) that the players' installer (world/players/PlayerInstall.cpp) fills.
#include <cstdint>
#include <functional>
#include <set>
#include <vector>

#include "core/SharedPointer.h"
#include "core/TerrainModelPosition.h"
#include "items/InventoryItem.h"

class Terrain;

/// The storages of placed models. Safe for concurrent use; takes the terrain's own locks and
/// must be called without the player's lock held.
class ModelStorageHost {
public:
    virtual ~ModelStorageHost() = default;
    /// Works on the storage slots of one character in one model: `slots` are that character's
    /// stacks; the action adds to `shownSlots` the slots whose new content the model's viewers
    /// must see, and answers whether it changed anything.
    using Action = std::function<bool(std::vector<InventoryItem_t>& slots, std::vector<uint16_t>& shownSlots)>;
    /// Runs `action` once on the storage for `characterId` of the model at `block` of `terrain`,
    /// seen in `phases` and terrain instance `instanceId`; the outcome of that run is written to
    /// every further copy of the model, and the slots it names are sent to the model's viewers.
    /// False when no such model holds a storage (the action does not run); else its answer.
    virtual bool ChangeStorage(const SharedPointer<Terrain>& terrain, const TerrainModelPosition_t& block,
                               const std::set<uint64_t>& phases, uint64_t instanceId, uint64_t characterId,
                               const Action& action) = 0;
};
