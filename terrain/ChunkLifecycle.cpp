// Saving a terrain, releasing a player's chunks and unloading chunks that no player uses.
#include <algorithm>
#include <chrono>
#include <vector>

#include "core/GlobalObjects.h"
#include "core/MemoryRelease.h"
#include "terrain/TerrainCacheSweeps.h"
#include "terrain/SpecialBlocks.h"
#include "terrain/BigChunk.h"
#include "terrain/Terrain.h"
#include "terrain/TerrainChunk.h"
#include "terrain/TerrainGlobals.h"
#include "terrain/TerrainPresence.h"
#include "terrain/TerrainRecords.h"
#include "terrain/TerrainSaving.h"
#include "terrain/TerrainTickEvents.h"

// The definitions below name the terrain's records as its members do.
namespace TerrainPresence {
using TerrainRecords::ChunkContainer_t;
using TerrainRecords::ChunkMapKey_t;
} // namespace TerrainPresence

namespace {

/// Removes the entries whose player no longer exists; true when a live one is left.
bool PruneReceivers(Terrain::ReceiverSet_t& receivers) {
    std::erase_if(receivers, [](const auto& entry) { return entry.second.Expired(); });
    return !receivers.empty();
}

bool HasLiveReceiver(const Terrain::ReceiverSet_t& receivers) {
    for (const auto& [key, player] : receivers)
        if (!player.Expired())
            return true;
    return false;
}

} // namespace

TickEventRemoveChunk::TickEventRemoveChunk(WeakPointer<Terrain> owner, const TerrainRecords::ChunkKey_t& key,
                                           uint64_t instanceId)
    : TickEvent(1, EFirstRun::AfterInterval, Terrain::kChunkRemovalDelayMs), owner(std::move(owner)), key(key),
      instanceId(instanceId) {}

void TickEventRemoveChunk::DoTickAction() {
    if (SharedPointer<Terrain> terrain = owner.Lock())
        terrain->UnloadChunk(key, instanceId, this);
}

TickEventSaveTerrain::TickEventSaveTerrain(WeakPointer<Terrain> owner)
    : TickEvent(-1, EFirstRun::AfterInterval, Terrain::kTerrainSaveIntervalMs), owner(std::move(owner)) {}

void TickEventSaveTerrain::Start(const SharedPointer<Terrain>& terrain) {
    terrain->FileTickEvent(SharedPointer<TickEvent>(new TickEventSaveTerrain(terrain)));
}

void TickEventSaveTerrain::DoTickAction() {
    SharedPointer<Terrain> terrain = owner.Lock();
    if (!terrain || !TerrainSaving::SaveGlobals(*terrain))
        Finish();
}

void Terrain::ReleaseBigChunkCaches() {
    LOCK guard(bigChunksMutex);
    for (auto& [key, record] : bigChunks) {
        LOCK stripe(bigChunkMutexes[TerrainRecords::GetBigChunkStripe(key)], 0);
        if (stripe && record->bigChunk)
            record->bigChunk->ReleaseCache();
    }
}

void ReleaseIdleMemory(Terrain& terrain, std::chrono::steady_clock::time_point now) {
    terrain.ReleaseBigChunkCaches();
    ReleaseIdleGenerationWorkspaces(now);
    // What was freed otherwise stays with the allocator's arenas, resident, until the next
    // burst of generation takes it again.
    MemoryRelease::GiveBackFreedMemory(now);
}

void Terrain::FileTickEvent(const SharedPointer<TickEvent>& event) {
    const TIME now = clock();
    if (fileTickEvent)
        fileTickEvent(event, now);
    else
        TickEventScheduler::AddTickEventDelayed(event, SCHEDULER_SLOW, &now, 0);
}

void Terrain::ScheduleChunkRemoval(ChunkContainer_t& chunk) {
    SharedPointer<TickEvent> event(new TickEventRemoveChunk(self, chunk.key, chunk.instanceId));
    chunk.removalEvent = WeakPointer<TickEvent>(event);
    FileTickEvent(event);
}

uint8_t Terrain::GetPlayerPresence(uint64_t playerId, const WeakPointer<Player_t>& player) const {
    if (player.Expired())
        return 2;
    if (players.count(playerId))
        return 0;
    if (leavingPlayers.count(playerId))
        return 1;
    return 2;
}

bool TerrainSaving::IsEmpty(Terrain& terrain) {
    SHAREDLOCK chunksGuard(terrain.chunksLock);
    LOCK playersGuard(terrain.playersMutex);
    return terrain.players.empty() && terrain.leavingPlayers.empty() && terrain.chunks.empty() &&
           terrain.useCount.load() == 0;
}

bool TerrainSaving::IsReleased(const Terrain& terrain) { return terrain.released.load(); }

bool Terrain::EncodeLoadedChunk(const ChunkMapKey_t& mapKey, ChunkSave_t& save) {
    const uint32_t stripe = TerrainRecords::GetChunkStripe(mapKey.x);
    // A chunk whose lists are copied gets the copy's memory made first, with the block stripe
    // only shared for the look at the sizes: the copy under the exclusive stripe then meets no
    // fresh page.
    TerrainSaving::DetachedChunkFile room;
    {
        std::optional<TerrainSaving::DetachedChunkSizes_t> sizes;
        {
            LOCK load(chunkLoadMutexes[stripe]);
            SHAREDLOCK block(chunkBlockMutexes[stripe]);
            SHAREDLOCK guard(chunksLock);
            if (auto it = chunks.find(mapKey); it != chunks.end())
                sizes = TerrainSaving::MeasureDetachedChunkFile(it->second);
        }
        if (sizes)
            room = TerrainSaving::PrepareDetachedChunkFile(*sizes);
    }
    LOCK load(chunkLoadMutexes[stripe]);
    LOCK block(chunkBlockMutexes[stripe]);
    ChunkContainer_t* chunk = nullptr;
    {
        SHAREDLOCK guard(chunksLock);
        auto it = chunks.find(mapKey);
        if (it != chunks.end())
            chunk = &it->second;
    }
    if (!chunk)
        return false;
    // The load stripe keeps the chunk in the map (only an unload removes it, under that
    // stripe), so its entity stripe is taken through the chunk itself, after the lookup.
    TerrainSaving::DetachedChunkFile file;
    {
        SHAREDLOCK entity(chunk->GetEntityMutex());
        file = TerrainSaving::EncodeChunkSaveDetached(*this, *chunk, save, std::move(room));
        if (!HasLiveReceiver(chunk->terrainReceivers) && !HasLiveReceiver(chunk->characterReceivers) &&
            chunk->removalEvent.Expired())
            ScheduleChunkRemoval(*chunk);
    }
    load.Unlock();
    block.Unlock();
    // Normalised and encoded once the stripes are gone: edits and chunk requests wait only for
    // the copy of the lists.
    if (file)
        TerrainSaving::FinishDetachedChunkFile(*this, mapKey, *file, save);
    return true;
}

bool TerrainSaving::SaveGlobals(Terrain& terrain, bool* written) {
    std::vector<TerrainRecords::ChunkMapKey_t> keys;
    {
        SHAREDLOCK guard(terrain.chunksLock);
        keys.reserve(terrain.chunks.size());
        for (const auto& [key, chunk] : terrain.chunks)
            keys.push_back(key);
    }
    // Every chunk is encoded before any file is written, with NPC moves between chunks held
    // off: an NPC crossing a border between two encodings would be saved in both chunks or in
    // neither. The files are written and synced after the stripes and the gate go: edits,
    // chunk requests and NPC moves wait only for the encodings.
    std::vector<Terrain::ChunkSave_t> saves(keys.size());
    {
        LOCK gate(terrain.npcMoveGate);
        for (size_t i = 0; i < keys.size(); ++i)
            terrain.EncodeLoadedChunk(keys[i], saves[i]);
    }
    // Written in batches that reach the device together, not one sync after another.
    const std::vector<bool> chunksWritten = WriteChunkSaves(terrain, saves);
    bool globalsWritten = false;
    {
        // A failed write is logged with its cause by the writer.
        LOCK guard(terrain.globalsLock);
        globalsWritten = terrain.WriteGlobalsFile();
    }
    if (written)
        *written = globalsWritten && std::find(chunksWritten.begin(), chunksWritten.end(), false) == chunksWritten.end();
    terrain.SaveExploration();
    std::vector<std::pair<uint64_t, WeakPointer<Player_t>>> gone;
    {
        LOCK guard(terrain.playersMutex);
        for (auto* map : {&terrain.players, &terrain.leavingPlayers})
            std::erase_if(*map, [&](const auto& entry) {
                if (!entry.second.Expired())
                    return false;
                gone.emplace_back(entry.first, entry.second);
                return true;
            });
    }
    for (const auto& [id, player] : gone) {
        terrain.ReleaseExploration(id);
        TerrainPresence::ReleasePlayerChunks(terrain.self, id, player);
    }
    return !IsEmpty(terrain);
}

void TerrainPresence::ReleasePlayerChunks(const WeakPointer<Terrain>& weakTerrain, uint64_t playerId,
                                          const WeakPointer<Player_t>& player) {
    // The chunk stripes may be waited for below: they come before every player's lock.
    GlobalLocks::AssertNoPlayerLockHeld();
    SharedPointer<Terrain> terrain = weakTerrain.Lock();
    if (!terrain)
        return;
    const void* owner = player.OwnerKey();
    // Steps 2b to 2e for one chunk whose entity stripe is held: false when the player is active.
    auto release = [&](ChunkContainer_t& chunk) {
        LOCK guard(terrain->playersMutex);
        const uint8_t presence = terrain->GetPlayerPresence(playerId, player);
        if (presence == 0)
            return false;
        size_t removed = chunk.characterReceivers.erase(owner);
        if (presence == 2 && chunk.terrainReceivers.erase(owner) != 0) {
            ++removed;
            terrain->ForgetHeldChunk(owner);
        }
        if (removed != 0 && chunk.terrainReceivers.empty() && chunk.characterReceivers.empty())
            terrain->ScheduleChunkRemoval(chunk);
        return true;
    };
    std::vector<ChunkMapKey_t> busy;
    {
        SHAREDLOCK chunksGuard(terrain->chunksLock);
        for (auto& [key, chunk] : terrain->chunks) {
            // Against the lock order: only tried, never waited for, while the map lock is held.
            LOCK stripe(terrain->chunkEntityMutexes[TerrainRecords::GetChunkStripe(key.x)], 0);
            if (!stripe.IsHeld()) {
                busy.push_back(key);
                continue;
            }
            if (!release(chunk))
                return;
        }
    }
    for (const ChunkMapKey_t& key : busy) {
        LOCK stripe(terrain->chunkEntityMutexes[TerrainRecords::GetChunkStripe(key.x)]);
        ChunkContainer_t* chunk = nullptr;
        {
            SHAREDLOCK guard(terrain->chunksLock);
            auto it = terrain->chunks.find(key);
            if (it != terrain->chunks.end())
                chunk = &it->second;
        }
        if (chunk && !release(*chunk))
            return;
    }
}

namespace {

// The chunk's NPCs and item stacks leave the world with it. Each lets go of its terrain, which
// it would otherwise keep alive through the chunk that holds it. The caller holds the chunk's
// entity stripe.
void DetachChunkObjects(TerrainRecords::ChunkContainer_t& chunk) {
    chunk.GetEntityMutex().AssertHeld();
    for (auto& [id, npc] : chunk.npcs) {
        if (!npc)
            continue;
        {
            LOCK guard(npc->GetMutex());
            npc->DetachFromChunk();
        }
        npc->RemoveFromRegistry();
    }
    for (const SharedPointer<ChunkDroppedItem>& item : chunk.droppedItems) {
        if (!item)
            continue;
        {
            LOCK guard(item->GetMutex());
            item->DetachFromChunk();
        }
        item->RemoveFromRegistry();
    }
}

} // namespace

void TerrainSaving::ReleaseChunkObjects(Terrain& terrain) {
    std::vector<TerrainRecords::ChunkMapKey_t> keys;
    {
        SHAREDLOCK guard(terrain.chunksLock);
        keys.reserve(terrain.chunks.size());
        for (const auto& [key, chunk] : terrain.chunks)
            keys.push_back(key);
    }
    for (const TerrainRecords::ChunkMapKey_t& key : keys) {
        // The load stripe keeps the chunk in the map while its entity stripe is taken.
        LOCK load(terrain.chunkLoadMutexes[TerrainRecords::GetChunkStripe(key.x)]);
        TerrainRecords::ChunkContainer_t* chunk = nullptr;
        {
            SHAREDLOCK guard(terrain.chunksLock);
            auto it = terrain.chunks.find(key);
            if (it != terrain.chunks.end())
                chunk = &it->second;
        }
        if (!chunk)
            continue;
        LOCK entity(chunk->GetEntityMutex());
        DetachChunkObjects(*chunk);
    }
}

void Terrain::UnloadChunk(const ChunkKey_t& key, uint64_t instanceId, const TickEvent* event) {
    const uint32_t stripe = TerrainRecords::GetChunkStripe(key);
    LOCK load(chunkLoadMutexes[stripe]);
    LOCK block(chunkBlockMutexes[stripe]);
    LOCK entity(chunkEntityMutexes[stripe]);
    const ChunkMapKey_t mapKey{key, instanceId};
    ChunkContainer_t* chunk = nullptr;
    {
        LOCK guard(chunksLock);
        auto it = chunks.find(mapKey);
        if (it == chunks.end())
            return;
        chunk = &it->second;
    }
    // Taken above, before the lookup, as the stripe of the key.
    chunk->GetEntityMutex().AssertHeld();
    {
        // A holder that no longer exists stops counting against its held chunks before its
        // entry goes: the key is its bookkeeping's address, which a new player may reuse.
        LOCK guard(playersMutex);
        for (const auto& [owner, player] : chunk->terrainReceivers)
            if (player.Expired())
                ForgetHeldChunk(owner);
    }
    const bool inUse = PruneReceivers(chunk->terrainReceivers) | PruneReceivers(chunk->characterReceivers);
    if (inUse || chunk->removalEvent.Lock().get() != event)
        return;
    // Unloading a chunk whose edits could not be stored would lose them: it stays loaded, and
    // the next terrain save tries again and schedules its removal anew. The writer has logged
    // the failure with its cause.
    if (!SaveChunk(*chunk))
        return;
    DetachChunkObjects(*chunk);
    SpecialBlocks::DropChunkBlocks(*this, key, instanceId);
    if (chunk->state.load() != ChunkContainer_t::kStateNew) {
        LOCK guard(bigChunksMutex);
        const ChunkKey_t big = GetBigChunkKey(key);
        size_t flag = 0;
        for (int64_t dz = -3072; dz <= 3072; dz += 512)
            for (int64_t dx = -3072; dx <= 3072; dx += 512, ++flag) {
                if (!chunk->bigChunkRefs[flag])
                    continue;
                const ChunkKey_t wrapped = WrapBigChunkKey({big.x + dx, big.y + dz});
                auto it = bigChunks.find(wrapped);
                if (it == bigChunks.end() || it->second->useCount.fetch_sub(1) != 1)
                    continue;
                UnloadBigChunk(wrapped);
                bigChunks.erase(it);
            }
    }
    LOCK guard(chunksLock);
    chunks.erase(mapKey);
    shapeRevision.fetch_add(1);
    MemoryRelease::NoteReleased();
}
