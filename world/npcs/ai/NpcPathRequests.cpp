// The NPC side of the background path search.
#include "world/npcs/ai/NpcPathRequests.h"

#include <cmath>

#include "core/JobManager.h"
#include "core/Mutex.h"
#include "terrain/NpcChunkMoves.h"
#include "terrain/TerrainHandle.h"
#include "terrain/TerrainRecords.h"
#include "terrain/TerrainChunk.h"
#include "terrain/TerrainGeometry.h"
#include "terrain/TerrainJobs.h"
#include "world/npcs/Npc.h"
#include "world/npcs/ai/NpcMovement.h"

// Connects one NPC to the background path search. The goal test accepts a cell near the goal and
// supplies a validator; when run, that validator claims the cell and records it in the NPC's
// `PathTarget`. The walker later takes that reservation back out and stores the resulting path.
// The NPC's mutex guards the movement members shared by these steps, and each step takes it
// itself, so callers must not already hold it.
std::optional<Pathfinding::NpcPathWalker::Reservation_t> NpcPathWalkerOf::TakeReservedCell() {
    LOCK own(npc_->GetMutex());
    if (npc_->movement.PathTarget == VECTOR3<int64_t>{-1, -1, -1})
        return std::nullopt;
    // Copied before the reset below, so each reservation is handed out once; a second call finds
    // -1, -1, -1 and returns nothing.
    Reservation_t reserved{{npc_->movement.PathTarget.x, npc_->movement.PathTarget.y, npc_->movement.PathTarget.z}, npc_->ID, npc_->GetPhases(),
                           npc_->GetTerrainInstanceID()};
    npc_->movement.PathTarget = {-1, -1, -1};
    return reserved;
}

void NpcPathWalkerOf::StoreSearchResult(std::list<VECTOR3<double>> path, int64_t elapsedMs) {
    LOCK own(npc_->GetMutex());
    // Evaluated before `path` is moved from. Only an empty result in combat counts as a failure;
    // any other result restarts the count at 0.
    const bool failed = path.empty() && npc_->IsInCombat();
    npc_->movement.Path = std::move(path);
    npc_->movement.FailedPathSearches = failed ? npc_->movement.FailedPathSearches + 1 : 0;
    npc_->movement.PathRequestPending = 0;
    npc_->movement.PathCredit -= Pathfinding::PathSearchCharge(elapsedMs);
}

Pathfinding::GoalTest_t<Pathfinding::NpcPathSearchData_t, Pathfinding::NpcPathKey_t>
MakeBehaviourGoalTest(const SharedPointer<NPC_t>& npc, double goalRadius, bool useClaims) {
    uint64_t npcId = 0;
    double extent = 0;
    {
        // Copied once here, so the test needs no NPC lock for these values on each cell.
        LOCK own(npc->GetMutex());
        npcId = npc->ID;
        extent = npc->Extents.x;
    }
    return [npc, npcId, extent, goalRadius,
            useClaims](const Terrain* terrain, VECTOR3<double>& goal, Pathfinding::Validator_t& validator,
                       const TerrainRecords::Cell_t& cell, const VECTOR2<uint8_t>&, const Pathfinding::RegionRayCast&,
                       const TerrainRecords::PhaseChunkContainer_t* phase, const Pathfinding::NpcPathSearchData_t&,
                       double) -> Pathfinding::NpcPathKey_t {
        if (useClaims && NpcMovement::IsCellClaimedByOther(*terrain, cell, phase, npcId))
            return 0;
        // Cells are 0.5 wide, so cell (10, 4, 10) gives (5.25, 2, 5.25): centred in x and z, but
        // at the cell's lower y.
        const VECTOR3<double> centre{double(cell.x) * 0.5 + 0.25, double(cell.y) * 0.5, double(cell.z) * 0.5 + 0.25};
        if (TerrainGeometry::PositionDifference(*terrain, centre, goal).GetLengthSquared() > goalRadius * goalRadius)
            return 0;
        if (goalRadius > 0.36) {
            // Rounds the extent up to quarter units: 0.4 gives k = 2, which puts the goal 0.5 past
            // the cell's corner.
            const double k = std::ceil(4 * extent);
            goal = {double(cell.x) * 0.5 + k * 0.25, double(cell.y) * 0.5, double(cell.z) * 0.5 + k * 0.25};
        }
        // The check above reserves nothing, so another NPC may still take the cell before the
        // validator runs.
        validator = MakeCellClaim(npc, terrain, cell, phase, useClaims);
        return 1;
    };
}

Pathfinding::Validator_t MakeCellClaim(const SharedPointer<NPC_t>& npc, const Terrain* terrain,
                                       const TerrainRecords::Cell_t& cell,
                                       const TerrainRecords::PhaseChunkContainer_t* phase, bool useClaims) {
    // The claims' lock is a leaf: the search's own holds do not cover it.
    auto* claims = const_cast<TerrainRecords::PhaseChunkContainer_t*>(phase);
    const TerrainRecords::PhaseChunkContainer_t::CellClaimKey_t key =
        terrain ? NpcCellClaimKey(*terrain, cell) : TerrainRecords::PhaseChunkContainer_t::CellClaimKey_t{};
    return [npc, claims, key, cell, useClaims](bool last) {
        const bool force = last || !useClaims;
        // With a null `phase` nothing is claimed: an unforced call then fails, while a forced one
        // still records the target.
        const bool claimed = claims && claims->ClaimCell(key, SharedPointer<ChunkNpc>(npc), force);
        if (!claimed && !force)
            return false;
        LOCK own(npc->GetMutex());
        npc->movement.PathTarget = {cell.x, cell.y, cell.z};
        return true;
    };
}

void FileNpcPathJob(Terrain& terrain, const SharedPointer<QueueJob>& job) {
    TerrainJobs::AddJob(terrain, job, EQueuePriority::Normal);
}
