#include "terrain/planet/PlanetTerrain.h"

// Stand-in (subsystem 13): step 1 (points of interest) does nothing until it is built.
void PlanetTerrain::GenerateBigChunkContainerStep1(StepBlock_t /*around*/, QueueThreadMemory_t& /*memory*/, uint8_t /*flags*/) {}
