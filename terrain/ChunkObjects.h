#pragma once
// The objects a chunk holds besides its blocks and models: its NPCs, the item stacks lying in it
// and the vehicles standing in it. They belong to subsystems above the terrain world, which
// implement these interfaces on their own classes; the chunk keeps them, stores them in its
// side file and lets them go when it unloads.
#include <cstdint>
#include <set>
#include <vector>

#include "core/PhaseSet.h"
#include "core/Time.h"
#include "core/Vector.h"

class SharedMutex;

/// What a chunk's side file stores of one object. Held by SharedPointer.
class ChunkStoredObject {
public:
    virtual ~ChunkStoredObject() = default;
    /// The object's own lock; the chunk takes it while it writes or detaches the object.
    virtual SharedMutex& GetMutex() const = 0;
    /// Appends the object's side-file record, in the layout its owner's reader takes back.
    /// False when it could not be written (the side file then keeps its previous version).
    /// The caller holds GetMutex().
    virtual bool WriteSideFileRecord(std::vector<uint8_t>& out) const = 0;
};

/// An NPC as the chunk that holds it sees it; the NPC class implements it.
class ChunkNpc : public ChunkStoredObject {
public:
    /// Temporary NPCs (not saved) have the top bit of their id set.
    static constexpr uint64_t kTemporaryIdBit = 1ull << 63;

    virtual uint64_t GetNpcId() const = 0;
    /// Attached to the world; only such NPCs are saved. The caller holds GetMutex().
    virtual bool IsInWorld() const = 0;
    /// Forgets its chunk and terrain when the chunk unloads. The caller holds GetMutex().
    virtual void DetachFromChunk() = 0;
    /// Leaves the process-wide NPC registry. Called without GetMutex() held.
    virtual void RemoveFromRegistry() = 0;

    // What a player admitted as a viewer of the chunk is shown; the caller holds GetMutex().
    /// Its presence test: its stage is below its stage limit.
    virtual bool IsPresent() const = 0;
    /// Its phase ids.
    virtual PhaseSet_t GetPhaseIds() const = 0;
    /// World units, and its velocity.
    virtual VECTOR3<double> GetPosition() const = 0;
    virtual VECTOR3<double> GetVelocity() const = 0;
    /// Its half extents in world units at `time`; the caller holds GetMutex(). An NPC whose
    /// owner gives no size counts as a point.
    virtual VECTOR3<double> GetScaledExtents(TIME /*time*/) const { return {0, 0, 0}; }
    /// Its species flies (such NPCs are shown with their own kind).
    virtual bool CanFly() const = 0;
};

/// An item stack lying in the world, as the chunk it lies in sees it.
class ChunkDroppedItem : public ChunkStoredObject {
public:
    /// Forgets its chunk and terrain when the chunk unloads. The caller holds GetMutex().
    virtual void DetachFromChunk() = 0;
    /// Leaves the process-wide registry of item stacks. Called without GetMutex() held.
    virtual void RemoveFromRegistry() = 0;

    // What a viewer of the chunk is shown; the caller holds GetMutex().
    virtual uint64_t GetItemId() const = 0;
    /// World units; its stored velocity and orientation.
    virtual VECTOR3<double> GetPosition() const = 0;
    virtual VECTOR3<float> GetVelocity() const = 0;
    virtual VECTOR3<float> GetOrientation() const = 0;
};

/// A vehicle standing on a terrain, as the chunk it stands in sees it.
class ChunkVehicle : public ChunkStoredObject {
public:
    /// Ids of vehicles whose records the side file keeps: at least kFirstStoredId, below kEndStoredId.
    static constexpr uint64_t kFirstStoredId = 1ull << 62;
    static constexpr uint64_t kEndStoredId = 1ull << 63;

    virtual uint64_t GetVehicleId() const = 0;
    /// Its position on the terrain in world units. The caller holds GetMutex().
    virtual VECTOR3<double> GetTerrainPosition() const = 0;
    /// Stores the vehicle in the vehicle table; takes GetMutex() itself.
    virtual void SaveToDatabase() = 0;
    /// Its velocity, and whether it is in the air. The caller holds GetMutex().
    virtual VECTOR3<double> GetVelocity() const = 0;
    virtual bool IsInAir() const = 0;
    /// Whether it stands on the terrain of `location` (its location is that terrain's and it
    /// is on a terrain, not in space). The caller holds GetMutex().
    virtual bool StandsOn(const SpaceLocationKey& location) const = 0;
};
