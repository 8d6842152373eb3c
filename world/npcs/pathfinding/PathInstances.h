#pragma once
// The instance of the path search that the script function and the encounter engagement of
// terrain instances use (request record and result key both bool: every route is stored under
// true), with the argument values those callers pass, and the liquid rule of NPCs and scripts.
// The NPC path job instantiates the search itself with its own request record.
#include <vector>

#include "world/npcs/pathfinding/PathSearch.h"
#include "terrain/TerrainRecords.h"

class Terrain;

namespace Pathfinding {

using BoolPathRequest_t = PathSearchRequest_t<bool, bool>;

/// The liquid rule of NPCs and scripts: a liquid whose definition deals damage (amount above 0)
/// may not be entered (0); any other, also one without a definition, may be entered and swum in
/// (3).
uint8_t StandardLiquidRule(const ItemBlockLiquid* liquid);

/// The goal test of the script function: true when the goal lies inside the walker's box
/// standing at `probe` (centre (x/2 + w/4, y/2 + h/4, z/2 + w/4) for (w, h) = `size`, half-extents
/// w/4, h/4, w/4; the boundary counts as inside). Sets no validator.
bool ScriptBoxGoalTest(const Terrain* terrain, VECTOR3<double>& goal, Validator_t& validator,
                       const TerrainRecords::Cell_t& probe, const VECTOR2<uint8_t>& size, const RegionRayCast& rayCast,
                       const TerrainRecords::PhaseChunkContainer_t* phase, const bool& requestData, double walkedLength);

/// The route of a scripted character at `start` (half-extents `extents`, already scaled) to
/// `goal`: the box goal test, swimming towards the goal's height, steps of 16 up and 64 down, no
/// height profile, ending at the first goal node. `player` is the character when it is a player.
std::vector<VECTOR3<double>> GetScriptPath(Terrain& terrain, const VECTOR3<double>& start, const VECTOR3<double>& goal,
                                           const VECTOR3<double>& extents, const SharedPointer<Player_t>& player,
                                           TIME time, const TerrainRecords::PhaseSet_t& phases, uint64_t instanceId);

/// The probe of an encounter's engagement: a walker of half-extents 0.125 from the encounter's
/// NPC at `start` towards the player at `goal`, following only the connection of free space
/// (steps of 4096 both ways, every liquid swimmable), ending at the first node `goalTest` accepts.
std::vector<VECTOR3<double>> GetEncounterPath(Terrain& terrain, const VECTOR3<double>& start,
                                              const VECTOR3<double>& goal, const SharedPointer<Player_t>& player,
                                              TIME time, const TerrainRecords::PhaseSet_t& phases, uint64_t instanceId,
                                              GoalTest_t<bool, bool> goalTest);

extern template class PathSearch<bool, bool>;
extern template std::vector<VECTOR3<double>> GetShortestPath<bool, bool>(Terrain&, BoolPathRequest_t&);

} // namespace Pathfinding
