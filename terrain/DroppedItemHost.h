#pragma once
// Where the terrain world's editors put an item stack that no bag takes: into the world, as a
// stack lying at a cell. The owner of the item stacks lying in chunks implements this host;
// start-up installs it (server/Wiring.cpp). When the world takes no stack, an editor keeps the
// edit that would have yielded it undone instead of losing it. Tests install fakes with
// ScopedHost.
#include <cstdint>

#include "core/SharedPointer.h"
#include "core/Vector.h"
#include "items/InventoryItem.h"
#include "terrain/TerrainRecords.h"

class Terrain;

class DroppedItemHost {
public:
    virtual ~DroppedItemHost() = default;
    /// Lays `stack` into the terrain at `position` (world units) with `velocity`, seen by
    /// `phases` in that instance. True when the world took the whole stack (it is then left
    /// empty); false leaves the stack as it was. Called without a lock of the terrain or of any
    /// character.
    virtual bool DropItemStack(const SharedPointer<Terrain>& terrain, InventoryItem_t& stack,
                               const VECTOR3<double>& position, const VECTOR3<float>& velocity,
                               const TerrainRecords::PhaseSet_t& phases, uint64_t instanceId) = 0;
};
