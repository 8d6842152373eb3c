#pragma once
// What a planet chunk's content asks of the terrain objects placed in it (PlanetChunkObjectsHost,
// installed by server/Wiring.cpp).
#include "terrain/planet/PlanetChunkContent.h"

// Stand-in (subsystem 14): no object gives boxes in which nothing may spawn, so a chunk's content keeps none; waits for the terrain objects' generation, which answers from the object's template (TerrainObject::GetNoSpawnAABBs).
class NoChunkObjectBoxes final : public PlanetChunkObjectsHost {
public:
    std::vector<std::array<int64_t, 6>> GetNoSpawnBoxes(const TerrainObjectGenerateInfo&) override { return {}; }
};
