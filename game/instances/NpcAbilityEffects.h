#pragma once
// The terrain effects an NPC's ability places: on spawn points of the NPC's encounter that the
// ability's entry names, drawn without putting back, and the rest at the NPC itself with the
// effect type's own size and direction; each is recorded with the NPC under its type.
#include "game/combat/NpcAbilityHooks.h"

/// Safe for concurrent calls; takes the NPC's lock, then the run's stripe, one after the other,
/// and adds the effects with neither held.
class NpcAbilityEffects final : public NpcAbilityEffectsHost {
public:
    /// The most effects one entry places, whatever its count asks.
    static constexpr uint64_t kMostPerEntry = 64;

    void PlaceTerrainEffects(const SharedPointer<const Ability>& ability, const SharedPointer<NPC_t>& npc,
                             TIME now) override;
};
