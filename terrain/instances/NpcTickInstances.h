#pragma once
// What an NPC's think step asks of the terrain instances and the area effects around it: the
// encounter it belongs to, and whether an effect touches it and the effect's action on it.
#include <cstdint>
#include <optional>
#include <vector>

#include "core/SharedPointer.h"
#include "core/Time.h"
#include "core/Vector.h"

class Entity;
class Lockable;
class Terrain;
class TerrainEffect;

/// The state of an NPC's encounter right after it refreshed its record of the NPC.
struct NpcEncounterState_t {
    bool inProgress = false;
    bool defeated = false;
    bool reset = false;
};

/// Installed by the composition root; safe for concurrent calls. The caller holds no NPC lock
/// (each call takes the instance's or the effect's own lock).
class NpcTickInstanceHost {
public:
    virtual ~NpcTickInstanceHost() = default;

    /// Looks instance `instanceId` up once. When `encounterIndex` names one of its encounters
    /// (pass -1 for an NPC that is no encounter member), that encounter refreshes its record of
    /// NPC `npcId` and its flags are answered; otherwise the instance is told that the NPC exists
    /// for each of `questIds` its scenario knows and lists objectives of, and none is answered.
    /// None for an unknown instance.
    virtual std::optional<NpcEncounterState_t> RefreshEncounterNpc(uint64_t instanceId, uint64_t encounterIndex,
                                                                   uint64_t npcId,
                                                                   const std::vector<uint64_t>& questIds) = 0;

    /// Whether the box at `position` with half extents `extents` on `terrain` is inside `effect`
    /// at `now`; `overTick`: during the tick from `now` on (measured from the effect's start),
    /// else at `now` alone.
    virtual bool IsInArea(const Terrain& terrain, const TerrainEffect& effect, const VECTOR3<double>& position,
                          const VECTOR3<double>& extents, TIME now, bool overTick) = 0;
    /// The effect acts on `target` for the tick from `now` on, unless a script handler of its
    /// type vetoes it. `held` holds the target's lock on entry; the effect lets it go while it
    /// acts and it is held again on return.
    virtual void ActOn(Terrain& terrain, TerrainEffect& effect, const SharedPointer<Entity>& target, TIME now,
                       Lockable& held) = 0;
};
