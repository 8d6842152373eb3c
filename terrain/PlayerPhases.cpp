// A player's phase changed: the NPCs around it that its new phase shows appear, those it hides
// disappear (at once, or after a delay).
#include <algorithm>
#include <map>
#include <vector>

#include "core/Host.h"
#include "core/TickEvent.h"
#include "terrain/Terrain.h"
#include "terrain/TerrainChunk.h"
#include "terrain/TerrainPlayerHost.h"
#include "terrain/TerrainPresence.h"
#include "terrain/TerrainRecords.h"

// The definitions below name the terrain's records as its members do.
namespace TerrainPresence {
using TerrainRecords::ChunkContainer_t;
} // namespace TerrainPresence

namespace {

/// NPCs by id, so that a set of them is walked in id order.
using NpcsById_t = std::map<uint64_t, SharedPointer<ChunkNpc>>;

// The caller holds the chunk's entity stripe shared among the stripes of one multi-lock, which
// the analysis cannot tie to this chunk.
void SortPhaseChangedNpcs(const Terrain::ChunkContainer_t& chunk, const Terrain::PhaseSet_t& current,
                          const Terrain::PhaseSet_t& previous,
                          NpcsById_t& appearing, NpcsById_t& disappearing) {
    chunk.GetEntityMutex().AssertHeldShared();
    for (const auto& [id, npc] : chunk.npcs) {
        if (!npc)
            continue;
        // Each NPC is locked only while it is compared; the caller already holds the chunk stripes
        // and the player's lock, so the order is stripes, player, NPC.
        LOCK npcGuard(npc->GetMutex());
        if (!npc->IsPresent())
            continue;
        const Terrain::PhaseSet_t phases = npc->GetPhaseIds();
        // Only a change in visibility counts. An NPC in phases 5 and 7 stays untouched when the
        // player swaps 5 for 7, because both tests are true.
        const bool now = PhaseSetsMeet(phases, current), before = PhaseSetsMeet(phases, previous);
        if (now != before)
            (now ? appearing : disappearing)[npc->GetNpcId()] = npc;
    }
}

// Sends one event for the whole set; the ids go out ascending because the map is walked in key
// order.
void SendNpcsLeftView(TerrainPlayerHost& host, const WeakPointer<Player_t>& player, const NpcsById_t& npcs) {
    std::vector<uint64_t> ids;
    ids.reserve(npcs.size());
    for (const auto& [id, npc] : npcs)
        ids.push_back(id);
    host.SendCharacterEvent(player, TerrainEventCode::kNpcsLeftView, ids, 1);
}

} // namespace

// Expects the player's phase set to hold the change already: it reads that set as the current one
// and undoes `removed` and `added` to get the earlier one. NPCs that appear are sent at once;
// `delayMs` holds back only the disappearing ones.
void TerrainPresence::ChangePlayerPhase(const SharedPointer<Player_t>& player, uint64_t removed, uint64_t added,
                                        uint32_t delayMs) {
    if (!player)
        return;
    TerrainPlayerHost& host = Host<TerrainPlayerHost>::Get();
    const WeakPointer<Player_t> weak(player);
    // The player's place decides which stripes to lock, yet the player's lock is taken after the
    // stripes. So the place is read first, the lock released, and the place compared again once
    // everything is held; a mismatch starts over.
    for (;;) {
        SharedPointer<Terrain> terrain;
        ChunkKey_t key;
        uint64_t instanceId;
        {
            LOCK guard(host.GetMutex(*player));
            host.GetPlace(*player, terrain, key, instanceId);
        }
        if (!terrain)
            return;
        std::set<ChunkKey_t> keys;
        // A key of (-1, -1) leaves the set empty, so no NPC is looked at. Otherwise neighbouring
        // chunk keys lie 64 apart, half the 128 columns a chunk spans: key 64 starts at column
        // 128, key 128 at column 256.
        if (!(key.x == -1 && key.y == -1))
            for (int64_t dx = -64; dx <= 64; dx += 64)
                for (int64_t dz = -64; dz <= 64; dz += 64)
                    keys.insert(terrain->WrapChunkKey({key.x + dx, key.y + dz}));
        std::vector<SharedMutex*> stripes;
        for (const ChunkKey_t& k : keys)
            stripes.push_back(&terrain->chunkEntityMutexes[TerrainRecords::GetChunkStripe(k)]);
        // Several chunks can share a stripe. Sorting puts equal pointers side by side, which
        // `unique` needs to leave each mutex in the multi-lock once.
        std::sort(stripes.begin(), stripes.end());
        stripes.erase(std::unique(stripes.begin(), stripes.end()), stripes.end());
        SHAREDMULTILOCK stripeGuard{std::span<SharedMutex* const>(stripes)};
        // These plain pointers are used only while the stripes are held; chunks for which the
        // lookup gives null are passed over.
        std::vector<ChunkContainer_t*> chunks;
        for (const ChunkKey_t& k : keys)
            if (ChunkContainer_t* chunk = terrain->GetChunk(k, {.requireComplete = true, .instanceId = instanceId}))
                chunks.push_back(chunk);

        // Held until the function returns or retries, so the place and phases checked here still
        // apply when the NPCs are sorted and the messages sent.
        LOCK playerGuard(host.GetMutex(*player));
        SharedPointer<Terrain> nowTerrain;
        ChunkKey_t nowKey;
        uint64_t nowInstance;
        host.GetPlace(*player, nowTerrain, nowKey, nowInstance);
        if (nowTerrain != terrain || nowKey != key || nowInstance != instanceId)
            continue; // it moved meanwhile: the chunks around its new place are the ones to look at
        const PhaseSet_t current = host.GetPhases(*player);
        PhaseSet_t previous = current;
        // With current phases {1, 7}, `removed` 5 and `added` 7, this gives {1, 5}: an NPC in 7
        // appears, one in 5 disappears, one in 1 does neither. Erasing comes first so that equal
        // ids leave a phase the player still has in both sets.
        previous.erase(int64_t(added));
        previous.insert(int64_t(removed));

        NpcsById_t appearing, disappearing;
        for (ChunkContainer_t* chunk : chunks)
            SortPhaseChangedNpcs(*chunk, current, previous, appearing, disappearing);
        if (!disappearing.empty()) {
            if (delayMs == 0) {
                SendNpcsLeftView(host, weak, disappearing);
            } else {
                // NPCs that the player's phases show again by the time it runs stay.
                SharedPointer<TickEvent> event(new TickEventLambda(
                    1, EFirstRun::AfterInterval, int32_t(delayMs),
                    [weak, npcs = std::move(disappearing)](TickEventLambda&, TIME) mutable {
                        TerrainPlayerHost& players = Host<TerrainPlayerHost>::Get();
                        players.WithLivePlayer(weak, [&](const SharedPointer<Player_t>& live) {
                            LOCK guard(players.GetMutex(*live));
                            // Read when the event runs, not captured when it was filed, so phase
                            // changes made during the delay count.
                            const PhaseSet_t phases = players.GetPhases(*live);
                            // An NPC that is no longer present is dropped from the list as well.
                            std::erase_if(npcs, [&](const auto& entry) {
                                LOCK npcGuard(entry.second->GetMutex());
                                return !entry.second->IsPresent() || PhaseSetsMeet(entry.second->GetPhaseIds(), phases);
                            });
                            SendNpcsLeftView(players, weak, npcs);
                        });
                        return false;
                    }));
                terrain->FileTickEvent(event);
            }
        }
        if (!appearing.empty()) {
            std::vector<CharacterPositionElement_t> elements;
            for (const auto& [id, npc] : appearing) {
                // The lock taken while sorting was released, so position, velocity and flight are
                // read together under a new one.
                LOCK npcGuard(npc->GetMutex());
                const VECTOR3<double> v = npc->GetVelocity();
                // The two flag values differ in the lowest bit alone, which is set for NPCs that
                // cannot fly.
                elements.push_back({id, npc->GetPosition(), {float(v.x), float(v.y), float(v.z)}, {},
                                    uint16_t(npc->CanFly() ? 0x0402 : 0x0403)});
            }
            host.SendPositions(weak, terrain->ownerLocation, instanceId, elements, 1);
        }
        return;
    }
}
