// The players of a terrain (on it, or holding it from elsewhere) and the chunks sent to them:
// the answer to a chunk request and the release of a chunk.
#include <vector>

#include "core/Host.h"
#include "core/JobManager.h"
#include "terrain/Terrain.h"
#include "terrain/TerrainChunk.h"
#include "terrain/TerrainGlobals.h"
#include "terrain/TerrainPlayerHost.h"
#include "terrain/TerrainPresence.h"
#include "terrain/TerrainRecords.h"

// The definitions below name the terrain's records as its members do.
namespace TerrainPresence {
using TerrainRecords::ChunkContainer_t;
using TerrainRecords::ChunkMapKey_t;
using TerrainRecords::PhaseChunkContainer_t;
} // namespace TerrainPresence

namespace {

// Negative multiples pass as well, since -128 % 64 is 0; x = 96 leaves 32 and fails.
bool IsChunkAligned(const Terrain::ChunkKey_t& key) { return key.x % 64 == 0 && key.y % 64 == 0; }

/// Gives the player the saved globals records (the dungeon and village records send it their data).
void ApplySavedGlobals(Terrain& terrain, const SharedPointer<Player_t>& player) {
    // Held shared across the Apply calls, so an Apply that took globalsLock exclusively would
    // deadlock.
    SHAREDLOCK guard(terrain.globalsLock);
    for (const auto& [key, record] : terrain.globals)
        if (record && record->IsSaved(true))
            record->Apply(player);
}

} // namespace

void TerrainPresence::AddPlayer(const SharedPointer<Terrain>& terrain, const SharedPointer<Player_t>& player) {
    if (!terrain || !player)
        return;
    TerrainPlayerHost& host = Host<TerrainPlayerHost>::Get();
    const uint64_t playerId = host.GetPlayerId(*player);
    {
        LOCK playerGuard(host.GetMutex(*player));
        host.EnterTerrain(*player, terrain->ownerLocation, terrain->ownerId);
        LOCK guard(terrain->playersMutex);
        if (!host.IsInWorldOrEntering(*player))
            return;
        // A repeated add keeps the handle already stored. Erasing the id from leavingPlayers under
        // the same lock keeps it from being in both maps.
        terrain->players.try_emplace(playerId, player);
        terrain->leavingPlayers.erase(playerId);
    }
    terrain->TouchExploration(playerId);
    ApplySavedGlobals(*terrain, player);
}

void TerrainPresence::MarkPlayerLeaving(const SharedPointer<Terrain>& terrain, const SharedPointer<Player_t>& player) {
    if (!terrain || !player)
        return;
    TerrainPlayerHost& host = Host<TerrainPlayerHost>::Get();
    const uint64_t playerId = host.GetPlayerId(*player);
    bool wasOnTerrain = false;
    {
        LOCK playerGuard(host.GetMutex(*player));
        host.EnterTerrain(*player, terrain->ownerLocation, terrain->ownerId);
        LOCK guard(terrain->playersMutex);
        if (!host.IsInWorldOrEntering(*player) || host.GetCurrentTerrain(*player) == terrain.get())
            return;
        terrain->leavingPlayers.try_emplace(playerId, player);
        // The erase count is 1 for a player who was in players and 0 for one who was not; only the
        // latter is given the saved globals below.
        wasOnTerrain = terrain->players.erase(playerId) != 0;
    }
    TerrainPresence::ReleasePlayerChunks(terrain, playerId, player);
    if (!wasOnTerrain)
        ApplySavedGlobals(*terrain, player);
}

void TerrainPresence::RemovePlayer(const SharedPointer<Terrain>& terrain, const SharedPointer<Player_t>& player) {
    if (!terrain || !player)
        return;
    TerrainPlayerHost& host = Host<TerrainPlayerHost>::Get();
    const uint64_t playerId = host.GetPlayerId(*player);
    {
        LOCK playerGuard(host.GetMutex(*player));
        LOCK guard(terrain->playersMutex);
        // A removal that arrives while the player's current terrain is this one must leave both
        // maps and its chunks alone.
        if (host.GetCurrentTerrain(*player) == terrain.get())
            return;
        terrain->players.erase(playerId);
        terrain->leavingPlayers.erase(playerId);
    }
    terrain->ReleaseExploration(playerId);
    TerrainPresence::ReleasePlayerChunks(terrain, playerId, player);
}

void TerrainPresence::GetPlayers(const SharedPointer<Terrain>& terrain, std::vector<SharedPointer<Player_t>>& out) {
    // Weak copies are gathered under playersMutex and handed to LockPlayers only after it is
    // released, so no strong handle is dropped while the mutex is held. A null terrain leaves the
    // list empty.
    std::vector<WeakPointer<Player_t>> weak;
    if (terrain) {
        LOCK guard(terrain->playersMutex);
        weak.reserve(terrain->players.size());
        for (const auto& [id, player] : terrain->players)
            weak.push_back(player);
    }
    Host<TerrainPlayerHost>::Get().LockPlayers(weak, out);
}

bool TerrainPresence::SendChunkToPlayer(const SharedPointer<Terrain>& terrain, const ChunkKey_t& requested,
                                        const SharedPointer<Player_t>& player, uint32_t maxHeldChunks) {
    if (!terrain || !player)
        return true;
    const ChunkKey_t key = terrain->WrapChunkKey(requested);
    if (!IsChunkAligned(key))
        return true;
    TerrainPlayerHost& host = Host<TerrainPlayerHost>::Get();
    const uint32_t stripe = TerrainRecords::GetChunkStripe(key);
    // Held until return, so a second request for the same missing chunk waits until the first has
    // initialised it. Distant chunks can share a stripe: keys (128, 64) and (2176, 64) both give 2
    // * 32 + 1 = 65.
    LOCK loadGuard(terrain->chunkLoadMutexes[stripe]);
    uint64_t instanceId;
    {
        // Read in a short scope of its own, because the player's lock must be free again before
        // chunksLock and the block stripe are taken.
        SHAREDLOCK playerGuard(host.GetMutex(*player));
        instanceId = host.GetInstanceId(*player);
    }
    ChunkContainer_t* chunk = nullptr;
    bool created = false;
    {
        LOCK guard(terrain->chunksLock);
        auto [it, added] = terrain->chunks.try_emplace(ChunkMapKey_t{key, instanceId}, terrain->chunkEntityMutexes[stripe],
                                                       terrain->chunkBlockMutexes[stripe]);
        chunk = &it->second;
        created = added;
        if (added) {
            chunk->key = key;
            chunk->instanceId = instanceId;
        }
    }
    // The answer needs the chunk's edits, models and phase copies, not its generated sections.
    if (created)
        terrain->InitializeChunk(*chunk, GetQueueThreadMemory(), key, false, instanceId, true);
    LOCK blockGuard(chunk->GetBlockMutex());
    const void* owner = WeakPointer<Player_t>(player).OwnerKey();
    bool newReceiver = false;
    {
        LOCK entityGuard(chunk->GetEntityMutex());
        // A repeat request from a current receiver skips the limit and the count but still goes on
        // to the answer.
        if (!chunk->terrainReceivers.count(owner)) {
            LOCK guard(terrain->playersMutex);
            uint32_t& held = terrain->heldChunkCounts[owner];
            // With a limit of 2, counts 0 and 1 pass and the third chunk is refused. With a limit
            // of 0, the entry that operator[] has just made is erased again, so no zero count
            // stays in the map.
            if (held >= maxHeldChunks) {
                if (held == 0)
                    terrain->heldChunkCounts.erase(owner);
                // A chunk made for nothing goes again like any chunk nobody holds.
                if (created && chunk->terrainReceivers.empty() && chunk->characterReceivers.empty())
                    terrain->ScheduleChunkRemoval(*chunk);
                return false;
            }
            // Count and receiver entry change together under the entity stripe and playersMutex;
            // ReleaseChunkForPlayer undoes both in the same lock order.
            ++held;
            chunk->terrainReceivers.emplace(owner, WeakPointer<Player_t>(player));
            newReceiver = true;
        }
    }
    LOCK playerGuard(host.GetMutex(*player));
    // Without a matching copy nothing is sent, yet the player stays a receiver and the chunk still
    // counts as held.
    PhaseChunkContainer_t* copy = chunk->GetPhaseCopy(host.GetPhases(*player));
    if (!copy)
        return true;
    if (newReceiver) {
        // A snapshot, so phases added in the loop do not count for later lists. With lists {5, 7}
        // and {9, 5} and none of these ids held, 5 is added for the first and 9 for the second,
        // though 5 would by then satisfy it.
        const PhaseSet_t phases = host.GetPhases(*player);
        for (const std::vector<int64_t>& list : copy->group) {
            if (list.empty())
                continue;
            bool held = false;
            for (int64_t id : list)
                held = held || phases.count(id) != 0;
            if (!held)
                host.AddPhase(*player, list.front());
        }
    }
    if (!created)
        TerrainRecords::NormalizeChunkChanges(*chunk);
    // The block stripe and the player's lock stay held from the choice of the copy to the closing
    // message, which must go last.
    host.Send(player, terrain->BuildEditedBlocks(key, *copy, *player), Terrain::kChunkAnswerQueue);
    terrain->SendGeneratedChunkData(*copy, player);
    host.Send(player, terrain->BuildChunkAnswerEnd(key), Terrain::kChunkAnswerQueue);
    return true;
}

void TerrainPresence::ReleaseChunkForPlayer(const SharedPointer<Terrain>& terrain, const ChunkKey_t& requested,
                                            uint64_t instanceId, const SharedPointer<Player_t>& player) {
    if (!terrain || !player)
        return;
    const ChunkKey_t key = terrain->WrapChunkKey(requested);
    if (!IsChunkAligned(key))
        return;
    // Taken by key before the lookup, because this stripe guards the receivers. chunksLock nests
    // inside it here, while SendChunkToPlayer drops chunksLock before it takes the entity stripe.
    LOCK entityGuard(terrain->chunkEntityMutexes[TerrainRecords::GetChunkStripe(key)]);
    ChunkContainer_t* chunk = nullptr;
    {
        SHAREDLOCK guard(terrain->chunksLock);
        // The caller names the instance, so a chunk of an instance the player has already left can
        // still be released.
        auto it = terrain->chunks.find(ChunkMapKey_t{key, instanceId});
        if (it == terrain->chunks.end())
            return;
        chunk = &it->second;
    }
    const void* owner = WeakPointer<Player_t>(player).OwnerKey();
    // A second release of the same chunk ends here, so the count is not lowered twice.
    if (chunk->terrainReceivers.erase(owner) == 0)
        return;
    {
        LOCK guard(terrain->playersMutex);
        terrain->ForgetHeldChunk(owner);
    }
    if (chunk->terrainReceivers.empty() && chunk->characterReceivers.empty())
        terrain->ScheduleChunkRemoval(*chunk);
}

// Takes no lock itself: the caller holds playersMutex. A count of 2 becomes 1 and stays; a count
// of 1 becomes 0 and its entry goes. An unknown owner changes nothing.
void Terrain::ForgetHeldChunk(const void* owner) {
    auto it = heldChunkCounts.find(owner);
    if (it != heldChunkCounts.end() && --it->second == 0)
        heldChunkCounts.erase(it);
}

uint32_t Terrain::GetHeldChunkCount(const SharedPointer<Player_t>& player) {
    LOCK guard(playersMutex);
    auto it = heldChunkCounts.find(WeakPointer<Player_t>(player).OwnerKey());
    return it == heldChunkCounts.end() ? 0 : it->second;
}
