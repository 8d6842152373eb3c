// Vehicles entering, leaving and moving between the chunks of a terrain: the chunks' vehicle
// sets stay true and the chunks' viewers learn what they see arrive, move and leave.
#include "terrain/ChunkVehicleMoves.h"

#include <vector>

#include "core/Host.h"
#include "core/Mutex.h"
#include "terrain/ChunkObjects.h"
#include "terrain/Terrain.h"
#include "terrain/TerrainChunk.h"
#include "terrain/TerrainPlayerHost.h"
#include "terrain/TerrainRecords.h"

// The definitions below name the terrain's records as its members do.
namespace ChunkVehicleMoves {
using TerrainRecords::ChunkContainer_t;
using TerrainRecords::LockSlot_t;
} // namespace ChunkVehicleMoves

namespace {

// Keeps the vehicle maps of a terrain's chunks in step with where vehicles stand, and sends the
// matching packets and leave events to the chunks' viewers. Adding and removing act only on a
// chunk that is already loaded and complete, while a move loads whichever of its two chunks is
// absent. Map changes and sends happen under the entity stripes of the chunks concerned, with the
// vehicle's own lock taken inside them, so callers must hold neither.
constexpr int kVehicleMoveQueue = 1;

void SendVehicleLeft(const Terrain::ChunkContainer_t& chunk, uint64_t vehicleId, const Terrain::ChunkContainer_t* except)
    REQUIRES(chunk.GetEntityMutex()) {
    TerrainPlayerHost& host = Host<TerrainPlayerHost>::Get();
    for (const auto& [viewerKey, viewer] : chunk.characterReceivers) {
        // Viewers who also receive the other chunk still see the vehicle and get no leave event.
        // With viewers A and B on the old chunk and B and C on the new one, only A is told.
        if (except) {
            except->GetEntityMutex().AssertHeld();
            if (except->characterReceivers.count(viewerKey))
                continue;
        }
        host.SendCharacterEvent(viewer, TerrainEventCode::kVehicleLeftView, {&vehicleId, 1}, kVehicleMoveQueue);
    }
}

void SendToVehicleViewers(const Terrain::ChunkContainer_t& chunk, const SharedPointer<NetworkPacket>& packet)
    REQUIRES(chunk.GetEntityMutex()) {
    TerrainPlayerHost& host = Host<TerrainPlayerHost>::Get();
    for (const auto& [viewerKey, viewer] : chunk.characterReceivers)
        host.SendPacket(viewer, packet, kVehicleMoveQueue);
}

/// The complete, loaded chunk of (key, instance) with its entity stripe held exclusively in
/// `lock`; null (nothing held) when there is none.
Terrain::ChunkContainer_t* LockVehicleChunk(Terrain& terrain, const Terrain::ChunkKey_t& key, uint64_t instanceId,
                                            Terrain::LockSlot_t& lock) {
    // No load is requested, so adding or removing a vehicle does not bring a chunk into memory.
    Terrain::ChunkContainer_t* chunk = terrain.GetChunk(
        key, {.requireComplete = true, .lock = EChunkLock::EntityExclusive, .lockSlot = &lock, .instanceId = instanceId});
    return chunk && lock ? chunk : nullptr;
}

} // namespace

void ChunkVehicleMoves::AddVehicleToChunk(Terrain& terrain, const ChunkKey_t& key, uint64_t instanceId,
                                          const SharedPointer<ChunkVehicle>& vehicle,
                                          const SharedPointer<NetworkPacket>& announcement) {
    if (!vehicle)
        return;
    LockSlot_t lock;
    ChunkContainer_t* chunk = LockVehicleChunk(terrain, key, instanceId, lock);
    if (!chunk)
        return;
    // The stripe was taken inside LockVehicleChunk and is held through `lock`; the assertion
    // states this for the helper that requires it.
    chunk->GetEntityMutex().AssertHeld();
    LOCK guard(vehicle->GetMutex());
    // Checked under the vehicle's lock, because it may have left the terrain while the stripe was
    // being taken.
    if (!vehicle->StandsOn(terrain.ownerLocation))
        return;
    const WeakPointer<ChunkVehicle> weak(vehicle);
    // A second add of the same vehicle changes nothing and announces nothing. Without an
    // announcement the vehicle is still registered.
    const bool added = chunk->vehicles.emplace(weak.OwnerKey(), weak).second;
    if (added && announcement)
        SendToVehicleViewers(*chunk, announcement);
}

void ChunkVehicleMoves::RemoveVehicleFromChunk(Terrain& terrain, const ChunkKey_t& key, uint64_t instanceId,
                                               const SharedPointer<ChunkVehicle>& vehicle) {
    if (!vehicle)
        return;
    LockSlot_t lock;
    ChunkContainer_t* chunk = LockVehicleChunk(terrain, key, instanceId, lock);
    if (!chunk)
        return;
    chunk->GetEntityMutex().AssertHeld();
    const WeakPointer<ChunkVehicle> weak(vehicle);
    chunk->vehicles.erase(weak.OwnerKey());
    // Read in a scope of its own, so the vehicle's lock is released before the events are sent.
    uint64_t id = 0;
    {
        LOCK guard(vehicle->GetMutex());
        id = vehicle->GetVehicleId();
    }
    SendVehicleLeft(*chunk, id, nullptr);
}

void ChunkVehicleMoves::MoveVehicleToChunk(Terrain& terrain, const ChunkKey_t& oldKey, uint64_t oldInstance,
                                           const ChunkKey_t& newKey, uint64_t newInstance,
                                           const SharedPointer<ChunkVehicle>& vehicle, const SharedPointer<NetworkPacket>& update,
                                           bool sendUpdate) {
    if (!vehicle)
        return;
    // Wrapped first, so that two keys naming the same chunk compare equal and lead to the same
    // stripe.
    const ChunkKey_t from = terrain.WrapChunkKey(oldKey), to = terrain.WrapChunkKey(newKey);
    const bool changed = from != to || oldInstance != newInstance;
    SharedMutex& oldStripe = terrain.chunkEntityMutexes[TerrainRecords::GetChunkStripe(from)];
    SharedMutex& newStripe = terrain.chunkEntityMutexes[TerrainRecords::GetChunkStripe(to)];
    std::vector<MutexBase*> stripes{&oldStripe};
    // Different chunks can share a stripe, and a change of instance alone always does, since the
    // key alone selects it. Listing one mutex twice would lock it twice in the same thread.
    if (&newStripe != &oldStripe)
        stripes.push_back(&newStripe);
    while (true) {
        MULTILOCK guard{std::span<MutexBase* const>(stripes)};
        // Looked up without a lock option, as both stripes are already held by `guard`.
        ChunkContainer_t* oldChunk = terrain.GetChunk(from, {.instanceId = oldInstance});
        ChunkContainer_t* newChunk = changed ? terrain.GetChunk(to, {.instanceId = newInstance}) : oldChunk;
        if (!oldChunk || !newChunk) {
            // Loading takes the stripes itself: released here, looked up again afterwards, since
            // another thread may have let the chunk go meanwhile.
            guard.Unlock();
            // The result is not used. The next round looks both chunks up again under both
            // stripes, so neither pointer is carried over a time without the lock.
            if (!oldChunk)
                terrain.GetChunk(from, {.load = true, .lock = EChunkLock::EntityExclusive, .instanceId = oldInstance});
            if (!newChunk)
                terrain.GetChunk(to, {.load = true, .lock = EChunkLock::EntityExclusive, .instanceId = newInstance});
            continue;
        }
        oldChunk->GetEntityMutex().AssertHeld();
        newChunk->GetEntityMutex().AssertHeld();
        uint64_t id = 0;
        {
            // The erase and the insert happen under both stripes, so no thread holding them finds
            // the vehicle in both chunks or halfway between. If the chunk is unchanged, only the
            // id is read.
            LOCK own(vehicle->GetMutex());
            id = vehicle->GetVehicleId();
            if (changed) {
                const WeakPointer<ChunkVehicle> weak(vehicle);
                oldChunk->vehicles.erase(weak.OwnerKey());
                // A vehicle that left the terrain meanwhile is only taken out.
                if (vehicle->StandsOn(terrain.ownerLocation))
                    newChunk->vehicles.emplace(weak.OwnerKey(), weak);
            }
        }
        // Without an update packet the maps are changed silently: even the old chunk's viewers get
        // no leave event.
        if (!update)
            return;
        // `sendUpdate` governs only the packet to the new chunk's viewers; the leave events below
        // go out regardless.
        if (sendUpdate)
            SendToVehicleViewers(*newChunk, update);
        if (oldChunk != newChunk)
            SendVehicleLeft(*oldChunk, id, newChunk);
        return;
    }
}
