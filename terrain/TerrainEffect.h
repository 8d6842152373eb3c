#pragma once
// Terrain effects (damage zones, wind, portals) and the process-wide registry that keeps them
// by id and by the chunk they were added to, so that an effect outlives the unloading of its
// chunk and is added again when the chunk is loaded.
#include <atomic>
#include <cstdint>
#include <map>
#include <set>

#include "core/SharedPointer.h"
#include "core/Time.h"
#include "core/PhaseSet.h"
#include "core/Vector.h"

class Player_t;
class Terrain;

/// An area effect in a terrain. Held by SharedPointer.
// Stand-in (subsystem 26): until terrain instances and effects are built: the id, the ended flag
// and the phases that the registry and the chunks read; it contains no position and sends no
// information.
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
    /// Sends `player` the effect's information packet as of `now`, on send queue 1.
    virtual void SendInfo(const WeakPointer<Player_t>& /*player*/, TIME /*now*/) const {}

    const uint64_t id;
    std::atomic<uint8_t> ended{0};
    /// The phases the effect is in; set before it is added to a chunk.
    PhaseSet_t phases;
};
