#include "world/items/TerrainDroppedItems.h"

#include <cmath>

#include "core/HostSet.h"
#include "core/Mutex.h"
#include "items/InventoryItem.h"
#include "terrain/TerrainHandle.h"
#include "terrain/TerrainRecords.h"
#include "terrain/TerrainChunk.h"
#include "terrain/TerrainChunkAccess.h"
#include "terrain/TerrainGeometry.h"
#include "world/items/DroppedItem.h"

SharedPointer<DroppedItem_t> DropItem(const SharedPointer<Terrain>& terrain, const InventoryItem_t& stack,
                                      const VECTOR3<double>& position, const VECTOR3<float>& motion,
                                      const PhaseSet_t& phases, uint64_t instanceId) {
    if (!terrain || stack.IsEmpty() || stack.count == 0)
        return {};
    TerrainRecords::LockSlot_t lock;
    TerrainRecords::ChunkContainer_t* chunk = TerrainChunkAccess::GetChunkAtCell(
        *terrain, int64_t(std::floor(2 * position.x)), int64_t(std::floor(2 * position.z)),
        {.load = true,
         .requireComplete = true,
         .lock = EChunkLock::EntityExclusive,
         .lockSlot = &lock,
         .instanceId = instanceId});
    if (!chunk)
        return {};
    chunk->GetEntityMutex().AssertHeld(); // held in `lock` by the lookup
    TerrainRecords::PhaseChunkContainer_t* copy = chunk->GetPhaseCopy(phases);
    if (!copy)
        return {};
    SharedPointer<DroppedItem_t> pile =
        DroppedItem_t::Create(terrain, chunk, TerrainGeometry::WrapPosition(*terrain, position), 0.0f, motion, stack,
                              copy->copyIndex, instanceId);
    chunk->droppedItems.push_back(pile);
    return pile;
}

bool TerrainDroppedItems::DropItemStack(const SharedPointer<Terrain>& terrain, InventoryItem_t& stack,
                                        const VECTOR3<double>& position, const VECTOR3<float>& velocity,
                                        const TerrainRecords::PhaseSet_t& phases, uint64_t instanceId) {
    if (!DropItem(terrain, stack, position, velocity, phases, instanceId))
        return false;
    stack.Split(stack.count); // the world holds it now
    return true;
}

SharedPointer<ChunkDroppedItem> TerrainDroppedItems::ReadDroppedItem(const SharedPointer<Terrain>& terrain,
                                                                     TerrainRecords::ChunkContainer_t& chunk,
                                                                     Network::CBuffer_t& records, uint64_t instanceId) {
    return DroppedItem_t::Load(records, terrain, &chunk, instanceId);
}

void DroppedItemTickPass::TickDroppedItem(Terrain&, const SharedPointer<ChunkDroppedItem>& item,
                                          const NpcTickSnapshot_t& snapshot, TIME now) {
    if (SharedPointer<DroppedItem_t> pile{item})
        DroppedItem_t::DoTick(pile, snapshot, now);
}

void InstallDroppedItems(HostSet& hosts) {
    auto terrainPiles = std::make_shared<TerrainDroppedItems>();
    hosts.Install<DroppedItemHost, ChunkItemStackHost>(terrainPiles);
}
