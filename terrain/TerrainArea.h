#pragma once
// The characters near a point of a terrain, the effects put into its chunks and what the chunks
// around a point hold, for code that knows the terrain by name only.
//
// A query walks the chunks that cover a circle (each once), holding one chunk's entity stripe
// shared and one character's lock at a time; the callable or filter runs under both, so it must
// take no other chunk's stripe and no other character's lock. Players are the chunks' holders
// (terrainReceivers), NPCs the chunks' NPC maps.
#include <cstdint>
#include <functional>
#include <set>
#include <vector>

#include "core/FunctionRef.h"
#include "core/Mutex.h"
#include "core/SharedPointer.h"
#include "core/Vector.h"
#include "terrain/TerrainRecords.h"

class ChunkNpc;
class Player_t;
class Terrain;
class TerrainEffect;

namespace TerrainArea {

/// A character an area query found: a player (held weakly) or an NPC.
using AreaCharacter_t = TerrainRecords::AreaCharacter_t;
/// Decides whether a found character counts; runs under the character's lock (the second
/// argument). An empty filter accepts everyone.
using AreaFilter_t = std::function<bool(const AreaCharacter_t&, SharedMutex&)>;
/// The farthest radius (world units) a query walks; a larger, negative or non-finite radius or a
/// non-finite centre finds nobody and logs a WARNING.
inline constexpr double kMaxAreaRadius = 16384;

/// Calls `visit` with each holder of the covered chunks of `instanceId` whose position lies
/// within `radius` of `position` (the boundary counts), once per player, under its lock.
void ForEachPlayerInRadius(Terrain& terrain, const VECTOR3<double>& position, double radius,
                           FunctionRef<void(const SharedPointer<Player_t>&, SharedMutex&)> visit, uint64_t instanceId);
/// The NPCs within the radius that `filter` accepts, appended to `npcs` (may be null); their
/// locks to `locks` (may be null), each once, in ascending address order, ready for a MULTILOCK.
void GetNPCsInRadius(Terrain& terrain, const VECTOR3<double>& position, double radius, const AreaFilter_t& filter,
                     std::vector<SharedPointer<ChunkNpc>>* npcs, std::vector<SharedMutex*>* locks,
                     uint64_t instanceId);
/// Per covered chunk its holders (each player once), then its NPCs: those within the radius that
/// `filter` accepts, appended to `characters` (may be null), their locks to `locks` as
/// GetNPCsInRadius does.
void GetPlayersAndNPCsInRadius(Terrain& terrain, const VECTOR3<double>& position, double radius,
                               const AreaFilter_t& filter, std::vector<AreaCharacter_t>* characters,
                               std::vector<SharedMutex*>* locks, uint64_t instanceId);

/// Puts the effect into the phase copy of its chunk (loaded or generated first) that its phases
/// see, files it in the effect registry and shows it to the chunk's viewers (on send queue 0; a
/// viewer remembers it when its type asks for acknowledgement). An empty effect, an expired one,
/// or one the copy holds already changes nothing. Takes the chunk's entity stripe exclusively;
/// the caller holds no stripe of the terrain.
void AddTerrainEffect(Terrain& terrain, const SharedPointer<TerrainEffect>& effect, uint64_t instanceId);
/// The teleport target that the content of the open-world chunk of `position` (loaded or
/// generated first) gives for an area of `size`; an empty result when it has no content or the
/// content finds nothing. Takes the chunk's block stripe shared.
TerrainRecords::ChunkContainerFindResult_t GetTeleportTarget(Terrain& terrain, const VECTOR3<double>& position,
                                                             const VECTOR3<double>& size);
/// Whether models of every item id of `requiredModelItemIds` stand within 4 cells (in each axis)
/// of `position`'s cell, in the loaded chunks' phase copies `phases` sees; true for an empty set,
/// false for a position that is not finite. Takes one section's block stripe shared at a time;
/// the caller holds no stripe of the terrain.
bool HasRequiredModelsNearby(Terrain& terrain, const std::set<uint64_t>& requiredModelItemIds,
                             const VECTOR3<double>& position, const TerrainRecords::PhaseSet_t& phases,
                             uint64_t instanceId);

} // namespace TerrainArea
