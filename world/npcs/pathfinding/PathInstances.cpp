/*
 * Supplies the bool instance of the path search together with two ready-made callers, one for
 * scripts and one for encounters. Both start from BoolRequest, which fills in the shared values,
 * then add their own goal test, step limits and liquid rule before calling GetShortestPath. The
 * liquid rule and the empty player reference also serve other searches.
 */
#include "world/npcs/pathfinding/PathInstances.h"

#include <cmath>

#include "items/Item.h"
#include "terrain/TerrainGeometry.h"

namespace Pathfinding {

template class PathSearch<bool, bool>;
template std::vector<VECTOR3<double>> GetShortestPath<bool, bool>(Terrain&, BoolPathRequest_t&);

const SharedPointer<Player_t>& NoPlayer() {
    // Made once and never destroyed: its destruction would need the player's full type here.
    static const SharedPointer<Player_t>* const none = new SharedPointer<Player_t>();
    return *none;
}

uint8_t StandardLiquidRule(const ItemBlockLiquid* liquid) {
    // The null check comes first because a liquid id may have no definition; such a liquid is
    // treated as harmless.
    if (liquid && liquid->damageAmount > 0.0)
        return 0;
    return kLiquidEnter | kLiquidSwim;
}

bool ScriptBoxGoalTest(const Terrain* terrain, VECTOR3<double>& goal, Validator_t&, const TerrainRecords::Cell_t& probe,
                       const VECTOR2<uint8_t>& size, const RegionRayCast&, const TerrainRecords::PhaseChunkContainer_t*,
                       const bool&, double) {
    const double w = size.x, h = size.y;
    // A cell is half a world unit wide, and the probe is the footprint's low corner. With probe.x
    // 10 and w 2 the centre is 5.5 and the half-width 0.5, so goals from x 5.0 to 6.0 match.
    const VECTOR3<double> centre{double(probe.x) * 0.5 + w * 0.25, double(probe.y) * 0.5 + h * 0.25,
                                 double(probe.z) * 0.5 + w * 0.25};
    const VECTOR3<double> d = TerrainGeometry::PositionDifference(*terrain, centre, goal);
    return std::fabs(d.x) <= w * 0.25 && std::fabs(d.y) <= h * 0.25 && std::fabs(d.z) <= w * 0.25;
}

namespace {

/// The values the script function and the encounters share: the goal's height as the altitude,
/// one route (the first goal node), no step cost and no height profile.
BoolPathRequest_t BoolRequest(const VECTOR3<double>& start, const VECTOR3<double>& goal, const VECTOR3<double>& extents,
                              const SharedPointer<Player_t>& player, TIME time, const TerrainRecords::PhaseSet_t& phases,
                              uint64_t instanceId) {
    BoolPathRequest_t request;
    request.start = start;
    request.goal = goal;
    // A swimming walker is probed nearer this height. The search ignores it when it is not above
    // 0.
    request.altitude = goal.y;
    request.extents = extents;
    // Only the address is kept, so the caller's reference must outlive the request.
    request.player = &player;
    request.time = time;
    request.phases = phases;
    request.instanceId = instanceId;
    request.requestData = false;
    // A goal test answering false therefore means "not a goal", which leaves true as the only key
    // routes are stored under.
    request.noResult = false;
    // With 0 the search stops right after its first stored route, since its miss count of 0
    // already meets the limit.
    request.extraNodes = 0;
    request.hoverHeight = -1;
    return request;
}

} // namespace

std::vector<VECTOR3<double>> GetScriptPath(Terrain& terrain, const VECTOR3<double>& start, const VECTOR3<double>& goal,
                                           const VECTOR3<double>& extents, const SharedPointer<Player_t>& player,
                                           TIME time, const TerrainRecords::PhaseSet_t& phases, uint64_t instanceId) {
    BoolPathRequest_t request = BoolRequest(start, goal, extents, player, time, phases, instanceId);
    request.goalTest = ScriptBoxGoalTest;
    request.maxStepUp = 16;
    request.maxStepDown = 64;
    request.liquidRule = StandardLiquidRule;
    return GetShortestPath(terrain, request);
}

std::vector<VECTOR3<double>> GetEncounterPath(Terrain& terrain, const VECTOR3<double>& start,
                                              const VECTOR3<double>& goal, const SharedPointer<Player_t>& player,
                                              TIME time, const TerrainRecords::PhaseSet_t& phases, uint64_t instanceId,
                                              GoalTest_t<bool, bool> goalTest) {
    BoolPathRequest_t request = BoolRequest(start, goal, {0.125, 0.125, 0.125}, player, time, phases, instanceId);
    request.goalTest = std::move(goalTest);
    // 4096 sixteenths are 256 cells, so height differences between neighbouring floors hardly ever
    // stop this probe.
    request.maxStepUp = 4096;
    request.maxStepDown = 4096;
    // Unlike StandardLiquidRule this also lets the probe through damaging liquids, as it tests for
    // a connection and not for a route to walk.
    request.liquidRule = [](const ItemBlockLiquid*) -> uint8_t { return kLiquidEnter | kLiquidSwim; };
    return GetShortestPath(terrain, request);
}

} // namespace Pathfinding
