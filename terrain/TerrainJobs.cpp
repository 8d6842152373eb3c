/*
 * Forwards to one terrain's members; SelfOf returns a reference that lasts only as long as that
 * terrain.
 */
#include "terrain/TerrainJobs.h"

#include "terrain/Terrain.h"

namespace TerrainJobs {

const WeakPointer<Terrain>& SelfOf(const Terrain& terrain) { return terrain.self; }
void AddJob(Terrain& terrain, const SharedPointer<QueueJob>& job, EQueuePriority priority) {
    terrain.AddTerrainJob(job, priority);
}

} // namespace TerrainJobs
