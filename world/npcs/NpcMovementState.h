#pragma once
// An NPC's movement record: what its movement behaviour wants, the path it follows or waits
// for, its facing override and what its last physical move left. Held by the NPC as one record
// and guarded by the NPC's lock; the think step and the physical move after it change it.
#include <cstdint>
#include <limits>
#include <list>
#include <memory>
#include <vector>

#include "core/Vector.h"
#include "physics/MovementMedia.h"
#include "physics/Physics.h"

struct NpcMove_t;

/// The movement record of one NPC.
struct NpcMovementState_t {
    /// Where the NPC leashes to and walks back to, and its facing there.
    VECTOR3<double> HomePosition{0, 0, 0};
    VECTOR3<float> SpawnRotation{0, 0, 0};
    VECTOR3<double> MoveVector{0, 0, 0};
    double MoveSpeed = double(0.8f);
    int32_t MoveDecisionCountdown = 0;
    uint8_t WantsPath = 0;
    double LeashRadius = 5.0;
    std::list<VECTOR3<double>> Path;
    int32_t PathCredit = 1000000000;
    double GoalRadius = 5.0;
    uint8_t PathRequestPending = 0;
    uint64_t FailedPathSearches = 0;
    VECTOR3<double> PathGoal{0, 0, 0};
    VECTOR3<int64_t> PathTarget{-1, -1, -1};
    double MediumAcceleration = 0;
    uint32_t FacingOverrideTime = 0;
    VECTOR3<double> FacingOverride{0, 0, 0};
    /// Set by a move from outside the think step, which the next move then always reports.
    uint8_t Moved = 0;
    float VerticalTravel = 0;
    uint8_t IsMoving = 0;
    /// The last movement: velocity (units per second), facing (y the heading), horizontal speed.
    struct MovementState_t {
        VECTOR3<float> velocity{0, 0, 0};
        VECTOR3<float> facing{0, 0, 0};
        float horizontalSpeed = 0;
    } MovementState;
    /// The flags of the last physical move (on ground, on a ladder (`inLiquid`), embedded (`blocked`)).
    Physics::State_t PhysicsState;
    /// The movement media of the last step while the NPC had no buffs (null otherwise): an NPC
    /// has no movement values of its own, so only a buff or a new ground type changes its table.
    std::shared_ptr<const std::vector<MovementMedium>> MovementMediaKept;
    /// The record of the NPC's physical move, filled anew by every move the think step schedules
    /// and kept from tick to tick, so that scheduling a move allocates nothing. Its move reads it
    /// after the tick without the NPC's lock; the next tick of the terrain starts only after that.
    std::shared_ptr<NpcMove_t> MoveKept;
    /// The speed the movement behaviour keeps for the walk home; NaN none.
    double SpeedOverride = std::numeric_limits<double>::quiet_NaN();

    /// Whether a cell reservation is held for the path's goal.
    bool HoldsPathTarget() const { return PathTarget != VECTOR3<int64_t>{-1, -1, -1}; }
};
