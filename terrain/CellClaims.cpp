// The occupied-cell claims of a chunk's phase copies: which NPC's path search took which cell
// as its destination.
#include "terrain/CellClaims.h"

#include "terrain/Terrain.h"
#include "terrain/TerrainChunk.h"

// Keeps two maps in step under claimMutex_: cellClaims_ lists the holders of each cell,
// claimOfNpc_ gives the one cell an NPC holds in this copy. A claim moves the NPC's entry from its
// former cell to the new one, a release or purge takes it out of both maps, and a cell left
// without holders loses its entry. The free function at the end finds the loaded chunk and its
// phase copy, then hands over to the copy's own release.
bool Terrain::PhaseChunkContainer_t::ClaimCell(const CellClaimKey_t& key, const SharedPointer<ChunkNpc>& npc,
                                               bool force) {
    if (!npc)
        return false;
    const uint64_t id = npc->GetNpcId();
    LOCK guard(claimMutex_);
    auto holders = cellClaims_.find(key);
    if (!force && holders != cellClaims_.end()) {
        const auto& held = holders->second;
        // A shared cell refuses even one of its own holders: after B forces its way onto A's cell,
        // an unforced claim by A returns false and changes nothing. A sole holder may claim its
        // cell again.
        if (held.size() > 1 || (held.size() == 1 && held.begin()->first != id))
            return false;
    }
    if (auto previous = claimOfNpc_.find(id); previous != claimOfNpc_.end() && previous->second != key) {
        if (auto old = cellClaims_.find(previous->second); old != cellClaims_.end()) {
            old->second.erase(id);
            if (old->second.empty())
                cellClaims_.erase(old);
        }
    }
    cellClaims_[key][id] = npc;
    claimOfNpc_[id] = key;
    return true;
}

// The NPC id alone finds the claim, so the caller need not know which cell is held; an id without
// a claim changes nothing.
void Terrain::PhaseChunkContainer_t::ReleaseCellClaim(uint64_t npcId) {
    SharedPointer<ChunkNpc> released; // the last handle may go: dropped after the lock
    LOCK guard(claimMutex_);
    auto claim = claimOfNpc_.find(npcId);
    if (claim == claimOfNpc_.end())
        return;
    if (auto holders = cellClaims_.find(claim->second); holders != cellClaims_.end()) {
        if (auto entry = holders->second.find(npcId); entry != holders->second.end()) {
            released = std::move(entry->second);
            holders->second.erase(entry);
        }
        if (holders->second.empty())
            cellClaims_.erase(holders);
    }
    claimOfNpc_.erase(claim);
}

std::vector<uint64_t> Terrain::PhaseChunkContainer_t::GetCellClaimants(const CellClaimKey_t& key) const {
    LOCK guard(claimMutex_);
    std::vector<uint64_t> ids;
    if (auto holders = cellClaims_.find(key); holders != cellClaims_.end())
        for (const auto& [id, npc] : holders->second)
            ids.push_back(id);
    return ids;
}

void Terrain::PhaseChunkContainer_t::PurgeCellClaims() {
    std::vector<SharedPointer<ChunkNpc>> released; // the last handles may go: dropped after the lock
    LOCK guard(claimMutex_);
    for (auto claim = claimOfNpc_.begin(); claim != claimOfNpc_.end();) {
        auto holders = cellClaims_.find(claim->second);
        auto entry = holders != cellClaims_.end() ? holders->second.find(claim->first)
                                                  : decltype(holders->second.end()){};
        bool inWorld = false;
        // The test of holders comes first because entry is only a default iterator when the cell
        // has no holders, and must not be compared then.
        if (holders != cellClaims_.end() && entry != holders->second.end() && entry->second) {
            // The NPC's lock is taken inside the claim lock, so calling in here with an NPC lock
            // held would reverse that order and could deadlock.
            SHAREDLOCK own(entry->second->GetMutex());
            inWorld = entry->second->IsInWorld();
        }
        if (inWorld) {
            ++claim;
            continue;
        }
        if (holders != cellClaims_.end()) {
            if (entry != holders->second.end()) {
                released.push_back(std::move(entry->second));
                holders->second.erase(entry);
            }
            if (holders->second.empty())
                cellClaims_.erase(holders);
        }
        claim = claimOfNpc_.erase(claim);
    }
}

void CellClaims::ReleaseCellClaim(Terrain& terrain, const TerrainRecords::Cell_t& cell, uint64_t npcId,
                                  const TerrainRecords::PhaseSet_t& phases, uint64_t instanceId) {
    // The cell only selects the chunk: the claim released is whichever one the NPC holds in that
    // copy.
    const TerrainRecords::Cell_t wrapped = terrain.WrapCell(cell);
    TerrainRecords::LockSlot_t lock;
    TerrainRecords::ChunkContainer_t* chunk = terrain.GetChunkAtCell(
        wrapped.x, wrapped.z, {.lock = EChunkLock::EntityShared, .lockSlot = &lock, .instanceId = instanceId});
    if (!chunk)
        return;
    if (TerrainRecords::PhaseChunkContainer_t* copy = chunk->GetPhaseCopy(phases))
        copy->ReleaseCellClaim(npcId);
}
