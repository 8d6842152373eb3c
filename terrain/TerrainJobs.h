#pragma once
// A terrain's own handle and its job queue for code that knows the class by name only (an
// instance's upkeep, an effect's spawned objects, an NPC's path request): each function reads or
// forwards to the member of the same meaning, so such callers need not include terrain/Terrain.h.
#include "core/JobManager.h"
#include "core/SharedPointer.h"
#include "terrain/TerrainHandle.h"

namespace TerrainJobs {

/// As Terrain::self: the handle the terrain keeps of itself, set by its creator; empty before.
const WeakPointer<Terrain>& SelfOf(const Terrain& terrain);
/// As Terrain::AddTerrainJob: through the terrain's addJob when set, else the job manager.
void AddJob(Terrain& terrain, const SharedPointer<QueueJob>& job, EQueuePriority priority);

} // namespace TerrainJobs
