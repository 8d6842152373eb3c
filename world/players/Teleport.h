#pragma once
// The end of a teleport (a beam to a marker, a portal, a quest teleport): the player is placed
// at the target, let go of what tied it to its old place, and moved between terrains and the
// universe's sectors; the player, its party and the players around its old position are told.
#include <cstdint>
#include <limits>

#include "core/JobManager.h"
#include "core/Mutex.h"
#include "core/TickEvent.h"
#include "net/packets/MovementPackets.h"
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

/// A teleport on its way: where it leads and, once the preparation job found it, the free place
/// it settles on. One per started teleport, held by SharedPointer by the cast (or the ability
/// cast it rides on) and the preparation job.
struct TeleportRequest_t {
    static constexpr double kUnset = std::numeric_limits<double>::quiet_NaN();

    SharedPointer<PlayerShip> ship;  // the target ship; empty unless the target is a ship's terrain
    MUTEX mutex;                     // guards the prepared place
    SharedPointer<Terrain> terrain;  // the target terrain
    VECTOR3<double> position{};
    bool useGivenHeight = false;
    bool findPosition = false;       // the terrain's own spawn search around its origin
    float facing = 0.0f;             // radians
    uint64_t instanceId = UINT64_MAX;
    SharedPointer<Player_t> player;
    VECTOR3<double> preparedPosition GUARDED_BY(mutex){kUnset, kUnset, kUnset};
    double preparedFacing GUARDED_BY(mutex) = kUnset;

    /// The preparation job's body: loads the chunks around the target and settles on a free
    /// place for the player there. Takes the request's lock, then the player's briefly; the
    /// caller holds neither.
    static void Prepare(const SharedPointer<TeleportRequest_t>& request);
    /// Carries the teleport out: the prepared place when the request's lock is free and the
    /// preparation is done, else the requested one; queues the FinishTeleportationJob. A player
    /// in another terrain instance than the request's is placed again on its own terrain. Takes
    /// the player's lock; the caller holds none of the player's.
    static void Finish(const SharedPointer<TeleportRequest_t>& request);
};

/// The ten-second cast of a teleport; the player's current cast while it runs (moving, a new
/// cast or an abort ends it). Held by SharedPointer.
class TickEventTeleportCast final : public TickEvent {
public:
    static constexpr int32_t kCastTimeMs = 10000;

    TickEventTeleportCast(SharedPointer<TeleportRequest_t> request, SharedPointer<Player_t> player);
    ~TickEventTeleportCast() override;
    /// Ends the client's cast bar, clears the player's current cast and carries the teleport
    /// out; nothing when the player's current cast is no longer this one (it left the world).
    void DoTickAction() override;
    /// Clears the player's current cast when it is this one; the teleport does not happen.
    void Cancel() override;
    int32_t GetType() const override { return TICKEVENT_TELEPORT_CAST; }
    /// The teleport the cast carries out.
    const SharedPointer<TeleportRequest_t>& GetRequest() const { return request_; }

    bool done = false;

private:
    SharedPointer<TeleportRequest_t> request_;
    SharedPointer<Player_t> player_;
};

namespace PlayerTeleport {

/// What the target of a teleport is: a location (sector, object index; a ship's id in sector
/// 0, 0, 0 names that ship), a position on its terrain and the facing.
struct Destination_t {
    VECTOR3<int64_t> sector{};
    uint64_t objectIndex = 0;
    VECTOR3<double> position{};
    float facing = 0.0f;
};

/// Starts a teleport of the player: refused while it interacts with an object (Interacting), is
/// inside a terrain instance that `stayInInstance` does not let it keep (InInstance), has no
/// target terrain or place (NoTarget), or is dead or runs a cast that cannot carry it (Busy).
/// A running ability cast carries the teleport to its end; otherwise the ten-second teleport
/// cast starts (its cast bar sent to the players nearby). Either way the preparation job is
/// queued. `findPosition` has the target terrain choose the place. Takes the player's lock;
/// callable from any worker thread with no lock of the player's held.
NetworkPacketBeamTo::ETeleportError Teleport(const SharedPointer<Player_t>& player, const Destination_t& destination, bool findPosition,
                        bool stayInInstance);

} // namespace PlayerTeleport
