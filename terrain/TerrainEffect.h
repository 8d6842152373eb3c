#pragma once
// Terrain effects (damage zones, wind, portals) and the process-wide registry that keeps them
// by id and by the chunk they were added to, so that an effect outlives the unloading of its
// chunk and is added again when the chunk is loaded.
#include <atomic>
#include <cstdint>
#include <map>
#include <set>
#include <span>

#include "core/Mutex.h"
#include "core/SharedPointer.h"
#include "core/Time.h"
#include "core/PhaseSet.h"
#include "core/Vector.h"
#include "rules/AbilityDamageAmount.h"

class CharacterBase;
class Player_t;
class Terrain;

/// An area effect in a terrain. Held by SharedPointer.
// Stand-in (subsystem 26): until terrain effects are built: the id, the ended flag
// and the phases that the registry and the chunks read; it stands at the origin, runs out only
// when ended, sends no information, its type asks for neither acknowledgement nor tracking, and
// it does nothing to a player moving through it. No contact records are kept yet (nothing records
// a player's contact with an effect): a type that acts on contact only would never act, and the
// others act at every step from an exposure of 0. Waits for the terrain effects.
class TerrainEffect {
public:
    /// The id of an effect that is never registered; in a chunk, of one that is going away.
    static constexpr uint64_t kUnregisteredId = 0xFFFFFFFFFFFFFFFE;

    explicit TerrainEffect(uint64_t id) : id(id) {}
    virtual ~TerrainEffect() = default;

    /// Adds the effect to the registry under its id and its chunk place; an entry already there
    /// stays. Nothing for an empty pointer or the unregistered id.
    static void Register(const SharedPointer<TerrainEffect>& effect, const SpaceLocationKey& ownerLocation,
                         uint64_t ownerId, const VECTOR2<int64_t>& chunkKey, uint64_t instanceId);
    /// Sets the ended flag and forgets the effect by id; its chunk place keeps it until that is
    /// taken or the effect is unregistered.
    static void MarkEnded(TerrainEffect& effect);
    /// The registered effect of an id, or empty.
    static SharedPointer<TerrainEffect> Find(uint64_t id);

    /// Whether a box (centre `position`, half extents `extents`, widened by `margin`) on
    /// `terrain` touches the effect.
    virtual bool ContainsPosition(const Terrain& /*terrain*/, const VECTOR3<double>& /*position*/,
                                  const VECTOR3<double>& /*extents*/, double /*margin*/) const {
        return false;
    }

    const uint64_t id;
    std::atomic<uint8_t> ended{0};
    /// The phases the effect is in; set before it is added to a chunk.
    PhaseSet_t phases;

    // --- what a chunk reads of an effect it holds and shows ---
    /// Where the effect stands, in world units; it belongs to the chunk of (x, z).
    virtual VECTOR3<double> GetPosition() const { return {0, 0, 0}; }
    /// Whether the effect has run out at `now`. The caller holds GetMutex().
    virtual bool IsExpired(TIME /*now*/) const { return ended.load() != 0; }
    /// Sends each of `players` that still exists the effect's information packet (type 94) as
    /// of `now`, one packet built for them all, on send queue `queue`.
    virtual void SendInfo(std::span<const WeakPointer<Player_t>> /*players*/, TIME /*now*/, int /*queue*/) const {}
    /// Its type asks the client to acknowledge the effect once shown: a viewer remembers it.
    virtual bool AsksForAcknowledgement() const { return false; }
    /// Its type is tracked by every player shown it.
    virtual bool IsTrackedByPlayers() const { return false; }
    /// What a viewer's record of the shown effect keeps of the effect's handler.
    virtual uint64_t GetHandlerData() const { return 0; }
    // --- what a moving player's step asks of an effect whose area holds the player ---
    /// Its type acts on a moving player only while the player's contact record with it is stale
    /// (the record's contact ended or is 100 ms old); otherwise it acts at every step.
    virtual bool ActsOnContactOnly() const { return false; }
    /// Acts on `player` on `terrain` for one step's span of exposure, from `from` to `to`: tests
    /// its area for the span and, when the player is affected, runs its script hook and its
    /// kind's handler. The caller holds the player's lock in `playerLock`; the effect may let it
    /// go while it acts and holds it again when it returns.
    virtual void ApplyToMovingPlayer(const SharedPointer<Terrain>& /*terrain*/, const SharedPointer<Player_t>& /*player*/,
                                     TIME /*from*/, TIME /*to*/, Lockable& /*playerLock*/) {}
    /// The effect's lock: one of 128 stripes, chosen by the low seven bits of its id.
    SharedMutex& GetMutex() const;
};

// --- the area of an ability attack ---------------------------------------------------------------

/// The area an area damage entry leaves in a terrain, with the movement hints NPCs follow near
/// it: the record the damage entries fill. Its own area test comes with the terrain effects;
/// until then it answers as the base. The owner is held weakly: the owner keeps the effects it
/// created, and a strong handle back would keep both alive. Read-only once built.
class TerrainEffectAttack : public TerrainEffect {
public:
    /// The tag in the top bits of an attack's id (added to the given id).
    static constexpr uint64_t kIdTag = 0xC000000000000000;

    TerrainEffectAttack(uint64_t id, const VECTOR3<double>& position, const VECTOR3<double>& extents,
                        const VECTOR3<double>& innerExtents, const VECTOR3<double>& direction,
                        const PhaseSet_t& phases, WeakPointer<CharacterBase> owner, TIME startTime,
                        uint64_t instanceId, double angle, double minRadius, bool lineOfSight, bool cylindrical,
                        const AbilityDamageAmount_t& hints);

    VECTOR3<double> position;     // the centre
    VECTOR3<double> extents;      // full size of its box
    VECTOR3<double> innerExtents; // the box of the inner area
    VECTOR3<double> direction;    // facing (cones)
    WeakPointer<CharacterBase> owner; // the causer of its damage; may be empty
    TIME startTime;
    uint64_t instanceId;          // the terrain instance, -1 outside instances
    double angle;                 // cone angle; 0 for a full circle
    double minRadius;             // inner radius of a ring; -1 for none
    bool lineOfSight;             // positions count only when a line from the centre reaches them
    bool cylindrical;             // distances in the horizontal plane
    AbilityDamageAmount_t hints;
};
