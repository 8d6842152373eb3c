#include "terrain/planet/PlanetTerrain.h"

// Stand-in (subsystem 13): step 4 (biome objects) does nothing until it is built.
void PlanetTerrain::GenerateBigChunkContainerStep4(StepBlock_t /*around*/, QueueThreadMemory_t& /*memory*/, uint8_t /*flags*/) {}
