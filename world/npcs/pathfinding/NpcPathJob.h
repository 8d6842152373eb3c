#pragma once
// The background path search of one NPC: a job for the worker threads that releases the cell the
// NPC reserved, runs the terrain path search without the NPC's lock and hands the route back.
//
// The job carries the search's own request record, whose names stand for the request's fields
// as the AI tick knows them: `extraNodes` is the stop count, `hoverHeight` the flight height,
// `altitude` the target height and `requestData` the search data.
#include <cstdint>
#include <list>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "core/JobManager.h"
#include "core/SharedPointer.h"
#include "core/Time.h"
#include "world/npcs/pathfinding/PathSearch.h"
#include "terrain/TerrainRecords.h"

class Terrain;

namespace Pathfinding {

/// The search data of an NPC's path request: empty in movement requests; the combat position
/// search fills it. Moved into the search, never copied.
struct NpcPathSearchData_t {
    std::vector<uint64_t> ids;
    uint64_t value = 0;
    std::shared_ptr<const void> area;
};

/// The result keys of the two request kinds: the movement step's and the combat position
/// search's (a key and a score).
using NpcPathKey_t = uint64_t;
using NpcPathScoredKey_t = const std::pair<uint64_t, double>;

/// What a path job reads and writes of the NPC it searches for. The NPC layer implements it;
/// each call takes the NPC's lock itself and returns with it released.
class NpcPathWalker {
public:
    struct Reservation_t {
        TerrainRecords::Cell_t cell;
        uint64_t npcId = 0;
        TerrainRecords::PhaseSet_t phases;
        uint64_t instanceId = TerrainRecords::kOpenWorld;
    };
    virtual ~NpcPathWalker() = default;
    /// The destination cell the NPC reserved, now reset to none; none when it holds none.
    virtual std::optional<Reservation_t> TakeReservedCell() = 0;
    /// The search ended (`path` empty: no route): the NPC takes the route, counts an empty one
    /// while it fights, lets its pending request go and is charged for `elapsedMs` of search.
    virtual void StoreSearchResult(std::list<VECTOR3<double>> path, int64_t elapsedMs) = 0;
};

/// Keeps the NPC's path credit from falling too far behind a slow search: ten units per
/// millisecond, at most 5000.
inline int32_t PathSearchCharge(int64_t elapsedMs) {
    return int32_t(std::clamp<int64_t>(elapsedMs, 0, 500) * 10);
}

/// One NPC's path search. Owned by the job queue; runs once on a worker thread (queued at
/// Normal priority by the AI tick, which set the NPC's pending flag). The NPC and the terrain
/// stay alive while the job exists.
template <class Key>
class NpcGetShortestPathJob final : public QueueJob {
public:
    using Request_t = PathSearchRequest_t<NpcPathSearchData_t, Key>;
    using Clock_t = TIME (*)();

    /// `request.liquidRule` is set here (every NPC search uses StandardLiquidRule) and its steps
    /// to 16 up and 64 down. `clock` times the search.
    NpcGetShortestPathJob(std::unique_ptr<NpcPathWalker> walker, SharedPointer<Terrain> terrain, Request_t request,
                          Clock_t clock = &TIME::Now);

    /// Releases the NPC's reserved cell, searches without the NPC's lock and stores the result.
    /// A search that throws stores an empty route (the NPC may ask again) and lets the
    /// exception go on to the job runner, which logs it.
    void DoJob() override;

    const Request_t& GetRequest() const { return request_; }

private:
    std::unique_ptr<NpcPathWalker> walker_;
    SharedPointer<Terrain> terrain_;
    Request_t request_;
    Clock_t clock_;
};

extern template class NpcGetShortestPathJob<NpcPathKey_t>;
extern template class NpcGetShortestPathJob<NpcPathScoredKey_t>;

} // namespace Pathfinding
