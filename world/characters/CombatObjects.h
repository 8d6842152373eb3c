#pragma once
// The terrain objects a character's own effects placed while it fought: each placement is a set
// of temporary block edits under its placement number, undone when the fight is over or when a
// script removes it. The records sit in the character (under its lock); undoing writes blocks,
// so it runs with no character's lock and no terrain stripe held.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "core/SharedPointer.h"
#include "core/Vector.h"

class Terrain;

/// One placed part: the box of cells its blocks were written into.
struct CombatObjectRecord_t {
    uint64_t instanceId = ~uint64_t(0);
    WeakPointer<Terrain> terrain;
    VECTOR3<uint64_t> size{0, 0, 0};
    VECTOR3<int64_t> corner{0, 0, 0};
};
using CombatPlacement_t = std::vector<CombatObjectRecord_t>;
/// Spawn object name → placement number → the placement's parts.
using CombatObjects_t = std::map<std::string, std::map<uint64_t, CombatPlacement_t>>;

namespace CombatObjects {
/// Withdraws the temporary edits of placement `placement` in every record's box whose terrain
/// still exists. The caller holds no character's lock and no stripe of those terrains.
void Undo(const CombatPlacement_t& records, uint64_t placement);
/// Undoes every placement of `objects` (a fight's whole leftovers), in name and number order.
void UndoAll(const CombatObjects_t& objects);
/// Files the undo of every placement of `objects` as a job; nothing when it is empty.
void QueueUndoAll(CombatObjects_t objects);
} // namespace CombatObjects
