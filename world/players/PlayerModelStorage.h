#pragma once
// The item storages of placed models as the players' item moves change them: the move runs once
// on the storage of the model the player has open, every further copy of the model the terrain
// keeps takes the same stacks, and the players who see the storage are shown the changed slots.
#include "terrain/ModelStorageHost.h"

/// The storage changes of placed models on the live terrain (terrain/ModelStorageHost.h). Safe for
/// concurrent use; holds no state of its own.
class PlayerModelStorage final : public ModelStorageHost {
public:
    /// Finds the model at `block` as a character with `phases` in `instanceId` sees it; a model
    /// without storage slots refuses. The action runs under the terrain's stripes on the stacks
    /// the character sees (its own list for a per-character storage); a failed first run leaves
    /// the further copies alone. Each slot the action names goes as an item packet (bag 107) to
    /// the players who have the storage open (for a per-character storage, to that character
    /// only). The caller holds no lock of the terrain or a player.
    bool ChangeStorage(const SharedPointer<Terrain>& terrain, const TerrainModelPosition_t& block,
                       const std::set<uint64_t>& phases, uint64_t instanceId, uint64_t characterId,
                       const Action& action) override;
};
