#pragma once
// A ship's fight as one record: the threat an idle NPC ship collects before combat, the ships it
// fights with the damage each has dealt, its current target and the numbering of its damage
// elements. The timers of its abilities and its hits in flight are ShipAbilityState's.
#include <cstdint>
#include <map>
#include <utility>

#include "core/SharedPointer.h"

class SpaceShip;

/// Held as one member of the ship and guarded by the ship's stripe lock.
struct ShipCombatState_t {
    static constexpr uint64_t kNoTarget = ~uint64_t{0};

    /// Threat an idle aggressive NPC ship collects per other ship id before it picks a fight.
    std::map<uint64_t, double> threatTable;
    /// The ships fighting this one with the damage each has dealt; not empty while in combat.
    std::map<uint64_t, std::pair<SharedPointer<SpaceShip>, uint64_t>> opponents;
    uint64_t targetId = kNoTarget; ///< the opponent an NPC ship fights now
    uint64_t damageSequence = 0;   ///< numbers the ship's damage packet elements

    bool InCombat() const { return !opponents.empty(); }
};
