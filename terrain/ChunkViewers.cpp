// The players who see a chunk (its viewers): admitting one with the chunk's content, telling one
// that a chunk left its view, sending packets to the viewers around a position, and moving a
// player's view with its chunk.
#include <algorithm>
#include <vector>

#include "core/Host.h"
#include "core/JobManager.h"
#include "terrain/Terrain.h"
#include "terrain/TerrainChunk.h"
#include "terrain/TerrainEffect.h"
#include "terrain/TerrainPlayerHost.h"
#include "terrain/TerrainPresence.h"
#include "terrain/TerrainRecords.h"

// The definitions below name the terrain's records as its members do.
namespace TerrainPresence {
using TerrainRecords::ChunkContainer_t;
using TerrainRecords::ChunkMapKey_t;
using TerrainRecords::LockSlot_t;
using TerrainRecords::PhaseChunkContainer_t;
} // namespace TerrainPresence

namespace {

constexpr int kViewerQueue = 1;
/// The phase of an effect that exists in every phase (a dungeon's conditional effects, a
/// script's): it acts on whoever stands in it, whatever phases the player sees.
constexpr uint64_t kEveryPhaseEffect = ~uint64_t(0);

VECTOR3<float> ToFloats(const VECTOR3<double>& v) { return {float(v.x), float(v.y), float(v.z)}; }

/// The 3 x 3 chunks around `key` (wrapped), each with the instance id, in key order.
std::vector<Terrain::ChunkMapKey_t> AreaAround(const Terrain& terrain, const Terrain::ChunkKey_t& key,
                                               uint64_t instanceId) {
    // Keys step by 64 and a key unit is two cells, so the steps cover 128 cells, one chunk. Near
    // the terrain's edge wrapping can move a neighbour to the far end, so the loop order is not
    // yet key order.
    std::vector<Terrain::ChunkMapKey_t> area;
    for (int64_t dx = -64; dx <= 64; dx += 64)
        for (int64_t dz = -64; dz <= 64; dz += 64)
            area.push_back({terrain.WrapChunkKey({key.x + dx, key.y + dz}), instanceId});
    // ChangePlayerChunk runs std::set_difference over two of these lists, which needs both sorted.
    // Where a terrain is so small that two offsets wrap to the same chunk, unique drops the
    // repeat, so each chunk is handled once.
    std::sort(area.begin(), area.end());
    area.erase(std::unique(area.begin(), area.end()), area.end());
    return area;
}

/// Loads a chunk a player moved next to and admits the player as its viewer, off the mover's
/// thread. Holds the player weakly: a queued job does not keep a player that left alive.
class GenerateChunkAndSendNPCsJob final : public QueueJob {
public:
    GenerateChunkAndSendNPCsJob(SharedPointer<Terrain> terrain, const Terrain::ChunkKey_t& key,
                                WeakPointer<Player_t> player, uint64_t instanceId, Terrain::PhaseSet_t phases)
        : terrain_(std::move(terrain)), key_(key), player_(std::move(player)), instanceId_(instanceId),
          phases_(std::move(phases)) {}
    void DoJob() override {
        // The lambda works on the strong pointer it is given, so the player stays alive while
        // AddChunkViewer runs. Passing true for `create` lets the chunk be loaded here, which the
        // mover's own attempt in ChangePlayerChunk avoids.
        Host<TerrainPlayerHost>::Get().WithLivePlayer(player_, [&](const SharedPointer<Player_t>& player) {
            terrain_->AddChunkViewer(key_, player, true, instanceId_, phases_);
        });
    }

private:
    // A strong reference: the terrain outlives the queued job even if everyone else lets go of it.
    SharedPointer<Terrain> terrain_;
    Terrain::ChunkKey_t key_;
    WeakPointer<Player_t> player_;
    uint64_t instanceId_;
    // A copy taken when the job was queued; a phase change made before the job runs does not reach
    // it.
    Terrain::PhaseSet_t phases_;
};

} // namespace

// Nearness is decided by the chunk that holds the position: the packet goes to that chunk's
// viewers, with no distance measured per player.
void Terrain::SendPacketsToNearbyPlayers(const VECTOR3<double>& position, uint64_t instanceId,
                                         const SharedPointer<NetworkPacket>& packet, int queue,
                                         const SharedPointer<Player_t>& excluded) {
    const ChunkKey_t key = GetChunkKey(position.x, position.z);
    // Doubling turns the chunk key into a cell of that chunk. The span points at the caller's
    // pointer, so it may be used only during this call.
    SendPacketsToChunkPlayersExcept({key.x * 2, key.y * 2}, instanceId, {&packet, 1}, queue, excluded);
}

void Terrain::SendPacketsToChunkPlayersExcept(const VECTOR2<int64_t>& cell, uint64_t instanceId,
                                              std::span<const SharedPointer<NetworkPacket>> packets, int queue,
                                              const SharedPointer<Player_t>& excluded) {
    // A null `excluded` leaves the set empty and nobody is skipped. The owner key is the same kind
    // of key that characterReceivers uses, so the lookup needs no live player.
    ViewerExclusion_t exclusion;
    if (excluded)
        exclusion.insert(WeakPointer<Player_t>(excluded).OwnerKey());
    SendPacketsToChunkPlayers(cell, instanceId, packets, queue, exclusion);
}

void Terrain::SendPacketsToChunkPlayers(const VECTOR2<int64_t>& cell, uint64_t instanceId,
                                        std::span<const SharedPointer<NetworkPacket>> packets, int queue,
                                        const ViewerExclusion_t& excluded) {
    // Takes any cell, not just a chunk's corner: the cell is wrapped first because the chunk key
    // is computed from a wrapped column.
    const VECTOR2<int64_t> wrapped = WrapCell2D(cell.x, cell.y);
    LockSlot_t lock;
    ChunkContainer_t* chunk = GetChunk(TerrainRecords::ChunkKeyOfWrappedColumn(wrapped.x, wrapped.y),
                                       {.lock = EChunkLock::EntityShared, .lockSlot = &lock, .instanceId = instanceId});
    if (!chunk)
        return;
    // The chunk's entity stripe is held shared in `lock`.
    TerrainPlayerHost& host = Host<TerrainPlayerHost>::Get();
    // A shared lock is enough, as the viewer map is only read. One viewer gets all packets in span
    // order before the next viewer's turn.
    for (const auto& [owner, viewer] : chunk->characterReceivers) {
        if (excluded.count(owner))
            continue;
        for (const SharedPointer<NetworkPacket>& packet : packets)
            host.SendPacket(viewer, packet, queue);
    }
}

// Returns false, with nothing sent or recorded, when no complete chunk can be had. With `create`
// false that is the caller's cue to queue a loading job, as ChangePlayerChunk does.
bool Terrain::AddChunkViewer(const ChunkKey_t& key, const SharedPointer<Player_t>& player, bool create,
                             uint64_t instanceId, const PhaseSet_t& phases) {
    // Declared outside any inner scope so the exclusive stripe stays held until return.
    // SendPacketsToChunkPlayers needs the same stripe shared, so its packets cannot slip in
    // between the player's admission and the content sent below.
    LockSlot_t lock;
    ChunkContainer_t* chunk = GetChunk(key, {.load = create, .requireComplete = true, .lock = EChunkLock::EntityExclusive,
                                             .lockSlot = &lock, .instanceId = instanceId});
    if (!chunk)
        return false;
    chunk->GetEntityMutex().AssertHeld();
    TerrainPlayerHost& host = Host<TerrainPlayerHost>::Get();
    const WeakPointer<Player_t> weak(player);
    // A player who already views the chunk keeps the existing entry, but the content below is sent
    // again all the same.
    chunk->characterReceivers.emplace(weak.OwnerKey(), weak);
    AddExploredChunk(host.GetPlayerId(*player), key);

    std::vector<CharacterPositionElement_t> elements;
    for (const auto& [id, npc] : chunk->npcs) {
        if (!npc)
            continue;
        // Lock order is the chunk's stripe first, then one entity at a time; taking the stripe
        // while holding an entity's mutex could deadlock against this loop.
        LOCK guard(npc->GetMutex());
        // NPCs are the only elements here filtered by phase; the vehicles and dropped items below
        // are listed for whatever phases the player sees.
        if (!npc->IsPresent() || !PhaseSetsMeet(npc->GetPhaseIds(), phases))
            continue;
        elements.push_back({npc->GetNpcId(), npc->GetPosition(), ToFloats(npc->GetVelocity()), {},
                            npc->CanFly() ? ChunkContentFlags::kFlyingNpc : ChunkContentFlags::kNpc});
    }
    for (const auto& [owner, weakVehicle] : chunk->vehicles) {
        // The chunk holds vehicles weakly, so an entry may have expired. The strong pointer is
        // declared before the guard and is therefore destroyed after it, so the mutex is released
        // while the vehicle still exists.
        SharedPointer<ChunkVehicle> vehicle = weakVehicle.Lock();
        if (!vehicle)
            continue;
        LOCK guard(vehicle->GetMutex());
        elements.push_back({vehicle->GetVehicleId(), vehicle->GetTerrainPosition(), ToFloats(vehicle->GetVelocity()), {},
                            vehicle->IsInAir() ? ChunkContentFlags::kVehicleInAir : ChunkContentFlags::kVehicle});
    }
    for (const SharedPointer<ChunkDroppedItem>& item : chunk->droppedItems) {
        if (!item)
            continue;
        LOCK guard(item->GetMutex());
        elements.push_back({item->GetItemId(), item->GetPosition(), item->GetVelocity(), item->GetOrientation(),
                            ChunkContentFlags::kDroppedItem});
    }
    // Sent after the last entity lock is released, and also when the list is empty.
    host.SendPositions(weak, ownerLocation, instanceId, elements, kViewerQueue);

    // Effects come from the copy of the chunk that belongs to the player's phases; without such a
    // copy there are none to report.
    if (PhaseChunkContainer_t* copy = chunk->GetPhaseCopy(phases)) {
        LOCK guard(host.GetMutex(*player));
        // One time for the whole loop, so all effects are described as of the same instant.
        const TIME now = clock();
        for (const auto& [id, effect] : copy->effects) {
            // SendChunkLeftView skips the same keys, so the player is not told of an effect whose
            // departure would go unreported. Change both tests together.
            if (!effect || TerrainEffect::IsUnregisteredKey(id))
                continue;
            effect->SendInfo({&weak, 1}, now, kViewerQueue);
            if (effect->IsTrackedByPlayers())
                host.TrackTerrainEffect(*player, effect);
        }
    }
    return true;
}

// Only sends the messages; taking the player out of characterReceivers is up to the caller, who
// must hold the entity stripe. `phases` must be those the player saw the chunk with, since they
// select the copy whose effects are reported.
void Terrain::SendChunkLeftView(ChunkContainer_t& chunk, const SharedPointer<Player_t>& player, const PhaseSet_t& phases) {
    chunk.GetEntityMutex().AssertHeld();
    TerrainPlayerHost& host = Host<TerrainPlayerHost>::Get();
    const WeakPointer<Player_t> weak(player);
    // Ids of all filed NPCs go out without a phase or presence test, so the list may name some
    // that AddChunkViewer held back.
    if (!chunk.npcs.empty()) {
        std::vector<uint64_t> ids;
        ids.reserve(chunk.npcs.size());
        for (const auto& [id, npc] : chunk.npcs)
            ids.push_back(id);
        host.SendCharacterEvent(weak, TerrainEventCode::kNpcsLeftView, ids, kViewerQueue);
    }
    if (PhaseChunkContainer_t* copy = chunk.GetPhaseCopy(phases)) {
        std::vector<uint64_t> ids;
        for (const auto& [id, effect] : copy->effects)
            if (!TerrainEffect::IsUnregisteredKey(id))
                ids.push_back(id);
        if (!ids.empty())
            host.SendCharacterEvent(weak, TerrainEventCode::kEffectsLeftView, ids, kViewerQueue);
    }
}

// Players still on their way out count too, so the terrain is not reported empty until both
// containers are.
bool Terrain::HasPlayers() {
    LOCK guard(playersMutex);
    return !players.empty() || !leavingPlayers.empty();
}

void Terrain::AddTerrainJob(const SharedPointer<QueueJob>& job, EQueuePriority priority) {
    // When the terrain has its own `addJob`, that takes the job and `priority` plays no part.
    if (addJob)
        addJob(job);
    else
        JobManager::AddNewJob(priority, job);
}

// The four steps take their locks separately, so other threads may act between them. The steps
// after the first also run when the chunk stayed the same, which keeps the effect list current for
// moves within a chunk.
void TerrainPresence::ChangePlayerChunk(const SharedPointer<Terrain>& terrain, const ChunkKey_t& oldKey, uint64_t oldInstance,
                                        const ChunkKey_t& newKey, uint64_t newInstance, const SharedPointer<Player_t>& player,
                                        const SharedPointer<NetworkPacket>& packet, bool sendToNewViewers,
                                        const VECTOR3<double>& position, const VECTOR3<double>& extents,
                                        const PhaseSet_t& oldPhases, const PhaseSet_t& newPhases,
                                        std::vector<SharedPointer<TerrainEffect>>& effects) {
    if (!terrain || !player)
        return;
    TerrainPlayerHost& host = Host<TerrainPlayerHost>::Get();
    const WeakPointer<Player_t> weak(player);
    const void* owner = weak.OwnerKey();
    // The key (-1, -1) stands for no previous chunk: the area before is then empty, and the whole
    // new area counts as entered.
    const bool hadChunk = !(oldKey.x == -1 && oldKey.y == -1);

    // 1. The views.
    if (oldKey != newKey || oldInstance != newInstance) {
        const std::vector<ChunkMapKey_t> before =
            hadChunk ? AreaAround(*terrain, oldKey, oldInstance) : std::vector<ChunkMapKey_t>{};
        const std::vector<ChunkMapKey_t> after = AreaAround(*terrain, newKey, newInstance);
        std::vector<ChunkMapKey_t> left, entered;
        // Moving from key (64, 64) to (128, 64) away from the edges, the x keys go from 0, 64, 128
        // to 64, 128, 192: three chunks with x 0 are left and three with x 192 entered. The
        // instance id is part of the elements, so a change of instance leaves and enters
        // everything.
        std::set_difference(before.begin(), before.end(), after.begin(), after.end(), std::back_inserter(left));
        std::set_difference(after.begin(), after.end(), before.begin(), before.end(), std::back_inserter(entered));
        for (const ChunkMapKey_t& key : left) {
            LockSlot_t lock;
            ChunkContainer_t* chunk = terrain->GetChunk(
                key.x, {.lock = EChunkLock::EntityExclusive, .lockSlot = &lock, .instanceId = key.y});
            if (!chunk)
                continue;
            chunk->GetEntityMutex().AssertHeld();
            // The player may not have been admitted yet, for instance while a loading job waits.
            // Erasing first and testing the count keeps such a player from being told of a chunk
            // it was not viewing.
            if (chunk->characterReceivers.erase(owner) != 0)
                terrain->SendChunkLeftView(*chunk, player, oldPhases);
        }
        for (const ChunkMapKey_t& key : entered)
            if (!terrain->AddChunkViewer(key.x, player, false, key.y, newPhases))
                terrain->AddTerrainJob(SharedPointer<QueueJob>(
                    new GenerateChunkAndSendNPCsJob(terrain, key.x, weak, key.y, newPhases)));
    }

    // 2. The packet about the player, to the viewers of its new chunk and those of the old one
    // who do not see the new one.
    if (packet) {
        const ChunkKey_t oldWrapped = hadChunk ? terrain->WrapChunkKey(oldKey) : newKey;
        const ChunkKey_t newWrapped = terrain->WrapChunkKey(newKey);
        // Without an old chunk the move counts as one within the new chunk, so the old key serves
        // only to pick a stripe below.
        const bool same = !hadChunk || (oldWrapped == newWrapped && oldInstance == newInstance);
        SharedMutex& newStripe = terrain->chunkEntityMutexes[TerrainRecords::GetChunkStripe(newWrapped)];
        SharedMutex& oldStripe = terrain->chunkEntityMutexes[TerrainRecords::GetChunkStripe(oldWrapped)];
        std::vector<SharedMutex*> stripes{&newStripe};
        // Different chunks can share a stripe; it is listed once so that this thread does not lock
        // it twice.
        if (&oldStripe != &newStripe)
            stripes.push_back(&oldStripe);
        // Both stripes are held together because the two viewer maps are compared below and must
        // not change in between.
        SHAREDMULTILOCK guard{std::span<SharedMutex* const>(stripes)};
        // No lock option is passed here, as the stripes are already held.
        ChunkContainer_t* newChunk = terrain->GetChunk(newWrapped, {.instanceId = newInstance});
        ChunkContainer_t* oldChunk = same ? newChunk : terrain->GetChunk(oldWrapped, {.instanceId = oldInstance});
        if (newChunk && sendToNewViewers)
            for (const auto& [viewerKey, viewer] : newChunk->characterReceivers)
                if (viewerKey != owner)
                    host.SendPacket(viewer, packet, kViewerQueue);
        // Viewers of both chunks are skipped here. This part ignores `sendToNewViewers`, and when
        // the new chunk is missing all the old viewers except the mover get the packet.
        if (oldChunk && oldChunk != newChunk)
            for (const auto& [viewerKey, viewer] : oldChunk->characterReceivers)
                if (viewerKey != owner && !(newChunk && newChunk->characterReceivers.count(viewerKey)))
                    host.SendPacket(viewer, packet, kViewerQueue);
    }

    // 3. The terrain effects around the new position that the player is in.
    for (const ChunkMapKey_t& key : AreaAround(*terrain, newKey, newInstance)) {
        // Declared per iteration, so each chunk's stripe is released before the next is taken.
        LockSlot_t lock;
        ChunkContainer_t* chunk = terrain->GetChunk(
            key.x, {.requireComplete = true, .lock = EChunkLock::EntityShared, .lockSlot = &lock, .instanceId = key.y});
        if (!chunk)
            continue;
        // The chunk's entity stripe is held shared in `lock`.
        PhaseChunkContainer_t* copy = chunk->GetPhaseCopy(newPhases);
        if (!copy)
            continue;
        // Matches are appended to `effects`, which is not cleared here. The every-phase id is
        // tested by itself because it need not occur among the player's own phases.
        for (const auto& [id, effect] : copy->effects)
            if (effect && effect->ContainsPosition(*terrain, position, extents, 0) &&
                (effect->phases.contains(kEveryPhaseEffect) || PhaseSetsMeet(effect->phases, newPhases)))
                effects.push_back(effect);
    }

    // 4. Another instance: the player holds no chunk of the old one any more.
    if (newInstance != oldInstance) {
        // The keys are collected first because a stripe has to be taken before chunksLock; locking
        // stripes inside this scan would reverse that order.
        std::vector<ChunkKey_t> keys;
        {
            SHAREDLOCK guard(terrain->chunksLock);
            for (const auto& [mapKey, chunk] : terrain->chunks)
                if (mapKey.y == oldInstance)
                    keys.push_back(mapKey.x);
        }
        for (const ChunkKey_t& key : keys) {
            LOCK stripe(terrain->chunkEntityMutexes[TerrainRecords::GetChunkStripe(key)]);
            SHAREDLOCK guard(terrain->chunksLock);
            // Looked up again since the chunk may have gone after the scan released chunksLock.
            auto it = terrain->chunks.find({key, oldInstance});
            if (it == terrain->chunks.end() || it->second.terrainReceivers.erase(owner) == 0)
                continue;
            // Lock order is stripe, chunksLock, playersMutex. ForgetHeldChunk runs once per chunk
            // that really listed the player, keeping the count in step with terrainReceivers.
            LOCK players(terrain->playersMutex);
            terrain->ForgetHeldChunk(owner);
        }
    }
}
