#pragma once
// The NPC side of the background path search: the walker the path job reports to, and the
// behaviour goal test with its cell claim.
#include <memory>

#include "core/SharedPointer.h"
#include "world/npcs/pathfinding/NpcPathJob.h"

class NPC_t;

/// The path job's view of one NPC (its lock, its path members).
class NpcPathWalkerOf final : public Pathfinding::NpcPathWalker {
public:
    explicit NpcPathWalkerOf(SharedPointer<NPC_t> npc) : npc_(std::move(npc)) {}
    std::optional<Reservation_t> TakeReservedCell() override;
    void StoreSearchResult(std::list<VECTOR3<double>> path, int64_t elapsedMs) override;

private:
    SharedPointer<NPC_t> npc_;
};

/// The goal test of a movement request: a cell no other NPC claimed (when `useClaims`) whose
/// centre lies within `goalRadius` of the goal; a radius above 0.36 moves the goal onto the
/// cell. Its validator claims the cell for `npc` (forced on the last route or without claims)
/// and records it in the NPC's `PathTarget`.
Pathfinding::GoalTest_t<Pathfinding::NpcPathSearchData_t, Pathfinding::NpcPathKey_t>
MakeBehaviourGoalTest(const SharedPointer<NPC_t>& npc, double goalRadius, bool useClaims);

/// The validator that claims `cell` of `terrain` for `npc` (forced on the last route, or always
/// without `useClaims`) and records it in the NPC's `PathTarget`; false when another NPC holds it.
Pathfinding::Validator_t MakeCellClaim(const SharedPointer<NPC_t>& npc, const Terrain* terrain,
                                       const TerrainRecords::Cell_t& cell,
                                       const TerrainRecords::PhaseChunkContainer_t* phase, bool useClaims);

/// Files `job` on the worker threads at Normal priority, or hands it to `terrain.addJob` when
/// the terrain runs its jobs itself (tests).
void FileNpcPathJob(Terrain& terrain, const SharedPointer<QueueJob>& job);
