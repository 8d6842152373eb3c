#pragma once
#include "terrain/DroppedItemHost.h"
#include "terrain/TerrainRecords.h"

class Terrain;

// Stand-in (subsystem 20): no item stack can lie in the world, so the world takes no stack and an
// editor whose yield fits no bag keeps that edit undone; waits for the item stacks lying in chunks.
class NoDroppedItems final : public DroppedItemHost {
public:
    bool DropItemStack(const SharedPointer<Terrain>&, InventoryItem_t&, const VECTOR3<double>&, const VECTOR3<float>&,
                       const TerrainRecords::PhaseSet_t&, uint64_t) override {
        return false;
    }
};
