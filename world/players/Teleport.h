#pragma once
// The end of a teleport (a beam to a marker, a portal, a quest teleport): the player is placed
// at the target, let go of what tied it to its old place, and moved between terrains and the
// universe's sectors; the player, its party and the players around its old position are told.
#include <cstdint>

#include "core/JobManager.h"
#include "core/SharedPointer.h"
#include "core/Vector.h"

class Player_t;
class PlayerShip;
class Terrain;

/// Where a teleport puts the player: the terrain instance (all ones: the open world), the facing
/// angle and the position found free near the destination.
struct TeleportTarget_t {
    uint64_t instanceId = UINT64_MAX;
    double angle = 0.0;
    VECTOR3<double> position{};
};

/// A teleport as its cast carries it to its end: its target and the ship of the destination
/// (empty when it leads onto no ship). Made by the teleport cast of the request handlers; held
/// by SharedPointer, not changed once the cast is over.
struct Teleport_t {
    TeleportTarget_t target;
    SharedPointer<PlayerShip> ship;
};

/// Moves the player once the cast of its teleport is over (queued at priority 0). A player that
/// interacts with an object when the job runs stays where it is and is told nothing.
class FinishTeleportationJob final : public QueueJob {
public:
    /// `previousInstanceId`: the player's terrain instance when the cast completed.
    FinishTeleportationJob(SharedPointer<Terrain> target, SharedPointer<Player_t> player,
                           SharedPointer<Teleport_t> teleport, uint64_t previousInstanceId);
    /// Takes the player's lock (twice, not across the terrain and universe updates).
    void DoJob() override;

    /// The flags word of the position packet a teleport sends (with the facing-angle bit).
    static constexpr uint16_t kPositionFlags = 0x0401;
    /// The events that tell the client its open model windows closed.
    static constexpr uint32_t kFirstModelClosed = 501;
    static constexpr uint32_t kSecondModelClosed = 502;

private:
    const SharedPointer<Terrain> target_;
    const SharedPointer<Player_t> player_;
    const SharedPointer<Teleport_t> teleport_;
    const uint64_t previousInstanceId_;
};
