#pragma once
// Where the piles meet the terrain world: a stack laid into a terrain becomes a pile in the
// chunk under it (DropItem), the chunk's side file reads its piles back and the terrain's NPC
// tick runs them (DroppedItemTickPass, one of the passes the composition root lists). The piles
// in space are the universe's (universe/SpaceDroppedItems.h).
#include <cstdint>
#include <memory>

#include "core/PhaseSet.h"
#include "core/SharedPointer.h"
#include "core/Vector.h"
#include "terrain/DroppedItemHost.h"
#include "terrain/NpcTick.h"
#include "terrain/TerrainHosts.h"

class DroppedItem_t;
class HostSet;
struct InventoryItem_t;

/// Lays a copy of `stack` into `terrain` at `position` (wrapped) with `motion`, in the chunk of
/// that position for `instanceId` (loaded when needed) and the phase copy `phases` see. Empty,
/// creating nothing, when the chunk has no phase copy. Takes the chunk's entity stripe; the
/// caller holds no lock of the terrain.
SharedPointer<DroppedItem_t> DropItem(const SharedPointer<Terrain>& terrain, const InventoryItem_t& stack,
                                      const VECTOR3<double>& position, const VECTOR3<float>& motion,
                                      const PhaseSet_t& phases, uint64_t instanceId);

/// The piles of chunks: stacks the editors lay down and the side-file records read back.
/// Safe for concurrent use.
class TerrainDroppedItems final : public DroppedItemHost, public ChunkItemStackHost {
public:
    bool DropItemStack(const SharedPointer<Terrain>& terrain, InventoryItem_t& stack, const VECTOR3<double>& position,
                       const VECTOR3<float>& velocity, const TerrainRecords::PhaseSet_t& phases,
                       uint64_t instanceId) override;
    bool ReadsSideFileRecords() const override { return true; }
    SharedPointer<ChunkDroppedItem> ReadDroppedItem(const SharedPointer<Terrain>& terrain,
                                                    TerrainRecords::ChunkContainer_t& chunk, Network::CBuffer_t& records,
                                                    uint64_t instanceId) override;
};

/// The piles' pass of the terrain NPC tick: each gathered pile's DoTick. Safe for concurrent use.
class DroppedItemTickPass final : public NpcTickPassHost {
public:
    void TickDroppedItem(Terrain& terrain, const SharedPointer<ChunkDroppedItem>& item, const NpcTickSnapshot_t& snapshot,
                         TIME now) override;
};

/// Installs the piles' terrain hosts into `hosts` (their NPC tick pass is in the composition
/// root's list).
void InstallDroppedItems(HostSet& hosts);
