#include "terrain/objects/TerrainObjectGenerator.h"

// Stand-in (subsystem 14): until terrain objects are built: there are no definitions to read.
TerrainObjectMap& TerrainObjectGenerator::Load(TerrainObjectMap& destination, const TerrainObjectMap* source) {
    if (source != nullptr) destination = *source;
    return destination;
}
