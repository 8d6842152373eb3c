// The runtime record a laid-out dungeon leaves: its entrances, exits, portals, areas, limits and
// encounters.
#include "terrain/objects/TerrainObjectPoIs.h"
#include "terrain/planet/GeneratedPoI.h"

// Stand-in (subsystem 15): records what every point of interest records (teleporters and box) until the dungeon's own record is made; waits for the dungeon encounters.
SharedPointer<GeneratedPoI> TerrainObjectDungeon::CreateGeneratedPoI(const PoICreateArgs_t& args) const {
    return TerrainObjectPoI::CreateGeneratedPoI(args);
}
