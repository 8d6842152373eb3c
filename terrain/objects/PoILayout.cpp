// What every point of interest shares: the distribution of its NPCs over its parts' spawn markers
// and the generic runtime record.
#include "terrain/objects/TerrainObjectKinds.h"
#include "terrain/planet/GeneratedPoI.h"

// Stand-in (subsystem 15): distributes nothing yet; waits for the NPC distribution of points of interest.
void TerrainObjectPoI::DistributeNpcSpawns(const PoIPosition_t&, const TerrainObjectGenerator&,
                                           std::span<TerrainObjectGenerateInfo>, const HeightMap*) const {}

// Stand-in (subsystem 15): records nothing yet; waits for the generic record of points of interest.
SharedPointer<GeneratedPoI> TerrainObjectPoI::CreateGeneratedPoI(const PoICreateArgs_t&) const { return {}; }
