#pragma once
// Terrain effects (damage zones, wind, portals) and the process-wide registry that keeps them
// by id and by the chunk they were added to, so that an effect outlives the unloading of its
// chunk and is added again when the chunk is loaded.
#include <atomic>
#include <cstdint>
#include <map>

#include "core/SharedPointer.h"
#include "core/Vector.h"

/// An area effect in a terrain. Held by SharedPointer.
// Stand-in (subsystem 26): until terrain instances and effects are built: the id and the ended
// flag that the registry reads.
class TerrainEffect {
public:
    /// The id of an effect that is never registered.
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

    const uint64_t id;
    std::atomic<uint8_t> ended{0};
};
