#pragma once
// The NPC's think step on each terrain tick.
#include <cstdint>

#include "core/SharedPointer.h"
#include "core/ThreadSafety.h"
#include "core/Time.h"
#include "world/npcs/Npc.h"

struct NpcTickEntry_t;
struct NpcTickSnapshot_t;

/// The think step of one NPC. Safe for concurrent calls for different NPCs of one terrain.
class NpcAiTick {
public:
    /// One think step of the NPC on the terrain tick's snapshot (the terrain's NPC tick calls it
    /// for every NPC it gathered): removal, upkeep, changed looks, conversations, aggro,
    /// countdowns, and the life cycle of an NPC out of combat (evade, corpse, respawn, old age).
    /// An NPC that fights runs the combat pass (NpcCombatPassHost) until it ends combat with
    /// nobody. Takes the locks it needs; the caller holds none.
    static void DoTickInternal(const SharedPointer<NPC_t>& self, NpcTickEntry_t& entry,
                               const NpcTickSnapshot_t& snapshot, TIME now, uint64_t tickNumber)
        EXCLUDES(self->GetMutex());
    /// The pending hits whose delay has run out leave `PendingHits`, each handed to a job of
    /// its own that applies it (CombatStateHost::ApplyDelayedHit); one whose NPC or aim left
    /// the NPC's terrain meanwhile is dropped. Runs in a tick that stays in combat; the caller
    /// holds the NPC's lock.
    static void HandOnDuePendingHits(const SharedPointer<NPC_t>& self, TIME now) REQUIRES(self->GetMutex());
};
