/*
 * Runs one NPC's path search as a queued job. The constructor fixes the walking rules shared by
 * NPC searches, and DoJob releases the reserved cell, searches, and hands route and duration to
 * the walker. Whenever there is a walker, it gets a result, also when there is no terrain or the
 * search throws.
 */
#include "world/npcs/pathfinding/NpcPathJob.h"

#include "terrain/CellClaims.h"
#include "terrain/TerrainHandle.h"
#include "world/npcs/pathfinding/PathInstances.h"

namespace Pathfinding {

template class PathSearch<NpcPathSearchData_t, NpcPathKey_t>;
template class PathSearch<NpcPathSearchData_t, NpcPathScoredKey_t>;

template <class Key>
NpcGetShortestPathJob<Key>::NpcGetShortestPathJob(std::unique_ptr<NpcPathWalker> walker,
                                                  SharedPointer<Terrain> terrain, Request_t request, Clock_t clock)
    : walker_(std::move(walker)), terrain_(std::move(terrain)), request_(std::move(request)), clock_(clock) {
    // These assignments replace whatever the caller put into the request. Steps count sixteenths
    // of a cell, so 16 is one cell up and 64 four cells down.
    request_.liquidRule = &StandardLiquidRule;
    request_.maxStepUp = 16;
    request_.maxStepDown = 64;
    request_.player = nullptr;
}

template <class Key>
void NpcGetShortestPathJob<Key>::DoJob() {
    if (!walker_)
        return;
    // The reservation goes first, so that a job queued meanwhile finds none to release.
    if (std::optional<NpcPathWalker::Reservation_t> reserved = walker_->TakeReservedCell(); reserved && terrain_)
        CellClaims::ReleaseCellClaim(*terrain_, reserved->cell, reserved->npcId, reserved->phases,
                                     reserved->instanceId);
    // Timing starts after the claim is released, so the NPC is not charged for that work.
    const TIME t0 = clock_();
    std::list<VECTOR3<double>> path;
    try {
        // Taken when the job runs, not when it was queued, so the ray cast gets the current time.
        request_.time = clock_();
        if (terrain_) {
            std::vector<VECTOR3<double>> found = GetShortestPath(*terrain_, request_);
            path.assign(found.begin(), found.end());
        }
    } catch (...) {
        walker_->StoreSearchResult({}, (clock_() - t0).GetMilliseconds());
        throw;
    }
    walker_->StoreSearchResult(std::move(path), (clock_() - t0).GetMilliseconds());
}

template class NpcGetShortestPathJob<NpcPathKey_t>;
template class NpcGetShortestPathJob<NpcPathScoredKey_t>;

} // namespace Pathfinding
