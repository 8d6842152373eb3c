// NPCs moving between the chunks of a terrain.
#include "terrain/NpcChunkMoves.h"

#include <cmath>
#include <vector>

#include "core/Host.h"
#include "core/Mutex.h"
#include "terrain/Terrain.h"
#include "terrain/TerrainChunk.h"
#include "terrain/TerrainPlayerHost.h"
#include "terrain/TerrainRecords.h"

namespace {

constexpr int kNpcMoveQueue = 1;

Terrain::PhaseChunkContainer_t::CellClaimKey_t ClaimKeyIn(const Terrain& terrain, const Terrain::ChunkKey_t& chunk,
                                                          const Terrain::Cell_t& cell) {
    const VECTOR2<int64_t> local = terrain.GetCellDifference2D({chunk.x * 2, chunk.y * 2}, {cell.x, cell.z});
    return {uint16_t(local.x & 0xFFFE), uint16_t(cell.y & 0xFFFE), uint16_t(local.y & 0xFFFE)};
}

// The key of the cell claim at `position` in `chunk`: the half-block cell, chunk-local in x and
// z, each coordinate even.
Terrain::PhaseChunkContainer_t::CellClaimKey_t NpcClaimKeyAt(const Terrain& terrain,
                                                             const Terrain::ChunkContainer_t& chunk,
                                                             const VECTOR3<double>& position) {
    return ClaimKeyIn(terrain, chunk.key,
                      {int64_t(std::trunc(2 * position.x)), int64_t(std::trunc(2 * position.y)),
                       int64_t(std::trunc(2 * position.z))});
}

// Runs `send` for every viewer of `chunk` (not one of `except`'s) whose phases meet `phases`.
template <class Send>
void ForViewersMeeting(const Terrain::ChunkContainer_t& chunk, const Terrain::ChunkContainer_t* except,
                       const Terrain::PhaseSet_t& phases, Send send) {
    TerrainPlayerHost& players = Host<TerrainPlayerHost>::Get();
    for (const auto& receiver : chunk.characterReceivers) {
        const WeakPointer<Player_t>& viewer = receiver.second; // a plain name the lambda may use
        if (except && except->characterReceivers.count(receiver.first))
            continue;
        players.WithLivePlayer(viewer, [&](const SharedPointer<Player_t>& player) {
            bool meets = false;
            {
                LOCK own(players.GetMutex(*player));
                meets = PhaseSetsMeet(phases, players.GetPhases(*player));
            }
            if (meets)
                send(viewer);
        });
    }
}

} // namespace

std::array<uint16_t, 3> NpcCellClaimKey(const Terrain& terrain, const Terrain::Cell_t& cell) {
    return ClaimKeyIn(terrain, terrain.GetChunkKeyOfCell(cell.x, cell.z), cell);
}

void MoveNPCToChunk(const SharedPointer<Terrain>& terrain, const Terrain::ChunkKey_t& oldKey, uint64_t oldInstance,
                    const Terrain::ChunkKey_t& newKey, uint64_t newInstance, const SharedPointer<ChunkNpc>& npc,
                    const SharedPointer<NetworkPacket>& update, bool sendUpdate) {
    if (!terrain || !npc)
        return;
    NpcChunkMoveHost& npcs = Host<NpcChunkMoveHost>::Get();
    const Terrain::ChunkKey_t from = terrain->WrapChunkKey(oldKey), to = terrain->WrapChunkKey(newKey);
    const bool changed = from != to || oldInstance != newInstance;
    // A move within its chunk that sends nothing changes nothing here: no lock, no lookup.
    if (!changed && !(update && sendUpdate))
        return;
    SharedMutex& oldStripe = terrain->chunkEntityMutexes[TerrainRecords::GetChunkStripe(from)];
    SharedMutex& newStripe = terrain->chunkEntityMutexes[TerrainRecords::GetChunkStripe(to)];
    std::vector<SharedMutex*> stripes{&oldStripe};
    std::vector<MutexBase*> exclusive{&oldStripe};
    if (&newStripe != &oldStripe) {
        stripes.push_back(&newStripe);
        exclusive.push_back(&newStripe);
    }
    while (true) {
        // A change of chunk waits while a save encodes the chunks (it must find the NPC in one
        // of them, never in both or in neither); the gate stands before the stripes.
        std::unique_ptr<Lockable> gate;
        if (changed)
            gate = std::make_unique<SHAREDLOCK>(terrain->npcMoveGate);
        // A move within its chunk changes no map: its readers may share the stripes.
        std::unique_ptr<Lockable> guard;
        if (changed)
            guard = std::make_unique<MULTILOCK>(std::span<MutexBase* const>(exclusive));
        else
            guard = std::make_unique<SHAREDMULTILOCK>(std::span<SharedMutex* const>(stripes));
        Terrain::ChunkContainer_t* newChunk = terrain->GetChunk(to, {.instanceId = newInstance});
        if (!newChunk) {
            // Loading takes the stripes itself: released here, looked up again afterwards. A save
            // need not wait for the load either.
            guard.reset();
            gate.reset();
            terrain->GetChunk(to, {.load = true, .lock = EChunkLock::EntityExclusive, .instanceId = newInstance});
            continue;
        }
        const uint64_t id = npc->GetNpcId();
        Terrain::ChunkContainer_t* oldChunk = nullptr;
        Terrain::PhaseSet_t phases;
        bool claims = false;
        VECTOR3<double> position;
        {
            LOCK own(npc->GetMutex());
            oldChunk = npcs.GetChunkContainer(*npc);
            if (!oldChunk)
                return;
            if (changed) {
                oldChunk->GetEntityMutex().AssertHeld();
                newChunk->GetEntityMutex().AssertHeld();
                auto found = oldChunk->npcs.find(id);
                if (found == oldChunk->npcs.end() || found->second.get() != npc.get())
                    return;
                oldChunk->npcs.erase(found);
                npcs.SetChunkContainer(*npc, newChunk);
                newChunk->npcs[id] = npc;
                claims = !npcs.KeepsOutOfCellClaims(*npc);
            }
            phases = npc->GetPhaseIds();
            position = npc->GetPosition();
        }
        if (claims) {
            // The claims' own lock is a leaf taken without the NPC's lock.
            Terrain::PhaseChunkContainer_t* newCopy = newChunk->GetPhaseCopy(phases);
            if (newCopy)
                newCopy->ClaimCell(NpcClaimKeyAt(*terrain, *newChunk, position), npc, true);
            Terrain::PhaseChunkContainer_t* oldCopy = oldChunk->GetPhaseCopy(phases);
            if (oldCopy && oldCopy != newCopy)
                oldCopy->ReleaseCellClaim(id);
        }
        if (!update)
            return;
        TerrainPlayerHost& players = Host<TerrainPlayerHost>::Get();
        if (sendUpdate)
            ForViewersMeeting(*newChunk, nullptr, phases, [&](const WeakPointer<Player_t>& viewer) {
                players.SendPacket(viewer, update, kNpcMoveQueue);
            });
        if (oldChunk != newChunk)
            ForViewersMeeting(*oldChunk, newChunk, phases, [&](const WeakPointer<Player_t>& viewer) {
                players.SendCharacterEvent(viewer, TerrainEventCode::kNpcsLeftView, {&id, 1}, kNpcMoveQueue);
            });
        return;
    }
}
