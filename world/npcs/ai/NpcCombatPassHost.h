#pragma once
// The combat pass of an NPC's think step, as the tick calls it: the combat rules (game/combat/)
// answer it, the tick only hands over what it gathered and learns how the pass ended.
#include <cstdint>
#include <limits>

#include "core/SharedPointer.h"
#include "core/ThreadSafety.h"
#include "core/Time.h"
#include "terrain/TerrainRecords.h"
#include "world/npcs/Npc.h"

class Lockable;
class Terrain;
struct NpcTickChunk_t;
struct NpcTickEntry_t;
struct NpcTickSnapshot_t;

/// How one combat pass ended: the NPC fights on (its move for this tick is planned), it ended
/// combat with some characters or with all of them (the tick's decision loop then looks again),
/// or the tick ends here without a move (a follower whose target went).
enum class ECombatPass { Stays, EndedSome, DroppedAll, TickEnded };

/// What the tick gathered for the pass. References live for the tick.
struct NpcCombatTick_t {
    NpcTickEntry_t& entry;
    const NpcTickSnapshot_t& snapshot;
    SharedPointer<Terrain> terrain; // not empty: the tick runs no pass without a terrain
    TerrainRecords::ChunkKey_t chunkKey{-1, -1};
    const NpcTickChunk_t* own = nullptr; // the NPC's own chunk as the tick saw it; may be null
    bool playersPresent = false;         // a living player stood in the NPC's own chunk
    bool facingFixed = false;            // a forced facing was in force when the tick began
    TIME now;
    uint64_t tickNumber = 0;
    double endHealth = std::numeric_limits<double>::infinity(); // the health at which the NPC is beaten
};

/// The combat pass. Installed by the combat rules; called from the NPC tick's two threads at
/// once, for different NPCs.
class NpcCombatPassHost {
public:
    virtual ~NpcCombatPassHost() = default;
    /// One pass for an NPC with opponents or partners. The caller holds the NPC's lock through
    /// `held`; the pass may let it go while it locks the characters it touches, and holds it
    /// again on return.
    virtual ECombatPass RunCombatPass(const SharedPointer<NPC_t>& self, Lockable& held, const NpcCombatTick_t& tick)
        REQUIRES(self->GetMutex()) = 0;
};
