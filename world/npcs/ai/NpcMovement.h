#pragma once
// How an NPC moves in its think step: the behaviour's movement step, the physical move left for
// after the tick, and the small tests the tick moves by.
#include <memory>
#include <utility>
#include <vector>

#include "core/SharedPointer.h"
#include "core/Time.h"
#include "core/Vector.h"
#include "physics/MovementMedia.h"
#include "physics/Physics.h"
#include "terrain/TerrainRecords.h"
#include "world/npcs/Npc.h"

class Terrain;

class Lockable;
struct NpcAbility_t;
struct NpcTickEntry_t;

/// The NPC movement operations of the think step. Stateless; each function names the lock it
/// expects.
class NpcMovement {
public:
    /// The movement step of an NPC out of combat: its AI movement behaviour decides, a path is
    /// requested or followed, and the physical move is left in `entry.finish`. The caller holds
    /// the NPC's lock through `held`, which is released on return.
    /// `facingFixed`: a forced facing was in force when the tick began.
    static void BehaviourMovementStep(const SharedPointer<NPC_t>& self, NpcTickEntry_t& entry, Lockable& held,
                                      TIME now, bool facingFixed) REQUIRES(self->GetMutex());
    /// What the physical move of one tick needs, copied under the NPC's lock.
    struct MoveRequest_t {
        SharedPointer<Terrain> terrain;
        TerrainRecords::ChunkKey_t chunkKey{-1, -1};
        VECTOR3<double> displacement{0, 0, 0};
        VECTOR3<double> velocity{0, 0, 0};
        bool flies = false;
        VECTOR3<double> facingTarget{0, 0, 0};
        bool facingFixed = false;
        /// Shared with the NPC's own copy while nothing it was built from changes.
        std::shared_ptr<const std::vector<MovementMedium>> media;
    };
    /// Leaves the physical move of `request` in `entry.finish` (replacing one left before), with
    /// the NPC's movement members as they are now; `entry.npc` then holds the NPC, which keeps
    /// the move's record alive until the move ran. The caller holds the NPC's lock.
    static void ScheduleMove(const SharedPointer<NPC_t>& self, NpcTickEntry_t& entry, MoveRequest_t request, TIME now) REQUIRES(self->GetMutex());
    /// The speed rule of the medium `medium` for a move at `speed` (the NPC's media table
    /// `media`): a flyer off the ground accelerates at 10 toward `speed`. Updates the carried
    /// horizontal speed while the NPC is supported and records the acceleration.
    static std::pair<double, double> GetMediumSpeed(const std::vector<MovementMedium>& media, uint64_t medium,
                                                    double speed, bool flies, const Physics::State_t& state,
                                                    float& horizontalSpeed, double& acceleration);
    /// The NPC's movement media for a step at `now` (GetMovementMedia of the NPC): the table of an
    /// earlier step while the NPC has had no buffs since and no ground type was added, else a new
    /// one. The caller holds the NPC's lock.
    static std::shared_ptr<const std::vector<MovementMedium>> GetMovementMediaOf(const SharedPointer<NPC_t>& self,
                                                                                TIME now)
        REQUIRES(self->GetMutex());
    /// Tells the players of the NPC's chunk that it was reset: its movement wish cleared, its
    /// health shown at the AI's default (type 24, kind 70, `flag` in the kind's second byte), an
    /// encounter NPC put back where it spawned, and its position sent (type 34). The caller holds
    /// the NPC's lock through `held`, which is released on return.
    static void AnnounceReset(const SharedPointer<NPC_t>& self, Lockable& held, bool flag) REQUIRES(self->GetMutex());
    /// How close an NPC of horizontal extent `extent` comes to use `rule`'s ability: 2.5 without
    /// one; a self-aimed ability's smallest damage reach (the area's effective radius within
    /// the ability's range) less the extent; else its range; never below 1 − extent.
    static double GetApproachRange(double extent, const NpcAbility_t* rule);
    /// Whether what the NPC does needs it to see its target: with nothing chosen (`chosen` null
    /// or without ability), cast or channelled, yes; else when its cast is aimed beyond itself
    /// and needs sight, the chosen ability needs sight and is aimed beyond itself or has an
    /// instant area entry, or a running channel is aimed beyond itself and its entry needs
    /// sight. The caller holds the NPC's lock.
    static bool AbilityNeedsLineOfSight(const NpcAbility_t* chosen, const NPC_t& npc) REQUIRES_SHARED(npc.GetMutex());
    /// Whether what the NPC does needs it within reach of its target: with nothing chosen, cast
    /// or channelled, yes; else when its cast or the chosen ability is aimed beyond itself or
    /// has an area entry, or a running channel is aimed beyond itself or is self-aimed with an
    /// area entry that needs sight. The caller holds the NPC's lock.
    static bool AbilityNeedsRange(const NpcAbility_t* chosen, const NPC_t& npc) REQUIRES_SHARED(npc.GetMutex());
    /// The factor of the NPC's chase speed while it casts or channels: the smallest casting
    /// movement speed of its cast, of the chosen ability when that is channelled and of its
    /// running channels at `now`; 1 when none limits it. The caller holds the NPC's lock.
    static double GetCastMovementFactor(const SharedPointer<NPC_t>& self, const NpcAbility_t* chosen, TIME now)
        REQUIRES_SHARED(self->GetMutex());
    /// Whether a target `toTarget` away is within `reach`.
    static bool IsWithinReach(const VECTOR3<double>& toTarget, double reach) {
        return toTarget.GetLengthSquared() <= reach * reach;
    }
    /// One tick of a feared NPC's flight into `move`: none while `heldInPlace` (stunned or
    /// rooted; its timer stops); else 0.15 along its flight direction (kept level unless
    /// `keepsHeight`), which turns to a new random heading every 2 seconds. The caller holds the
    /// NPC's lock.
    static void FearStep(NPC_t& npc, bool heldInPlace, bool keepsHeight, MoveRequest_t& move) REQUIRES(npc.GetMutex());
    /// One tick along the NPC's `Path` at up to `speed` units per second into `move`: waypoints
    /// within reach are passed (the last one at 0.02 only unless `repositioning`), and the next
    /// is steered to (level unless `flies` or `keepsHeight`), braking and landing in time. False
    /// when no waypoint is left (`move` untouched). The caller holds the NPC's lock.
    static bool FollowPath(NPC_t& npc, double speed, bool flies, bool keepsHeight, bool repositioning,
                           MoveRequest_t& move) REQUIRES(npc.GetMutex());
    /// The combat branch's FollowPath: when no waypoint is left, the NPC stands still and
    /// decides again after 200 ms.
    static void CombatPathStep(NPC_t& npc, double speed, bool flies, bool keepsHeight, bool repositioning,
                               MoveRequest_t& move) REQUIRES(npc.GetMutex());
    /// Whether a box at `own` (half-extents `ownExtents`) sees one at `other` along one of three
    /// rays (feet, middle, top) through `terrain` in `phases` of `instanceId`. Takes the chunk
    /// locks of the terrain.
    static bool HasLineOfSight(TIME now, Terrain& terrain, const VECTOR3<double>& own, const VECTOR3<double>& ownExtents,
                               const VECTOR3<double>& other, const VECTOR3<double>& otherExtents,
                               const PhaseSet_t& phases, uint64_t instanceId);
    /// Whether the claim key of `cell` in `phase` (may be null: false) is held by an NPC other
    /// than `npcId`. Takes the claim lock.
    static bool IsCellClaimedByOther(const Terrain& terrain, const TerrainRecords::Cell_t& cell,
                                     const TerrainRecords::PhaseChunkContainer_t* phase, uint64_t npcId);
};
