#include "terrain/planet/PlanetTerrain.h"

// Stand-in (subsystem 13): step 2 (paths and roads) does nothing until it is built.
void PlanetTerrain::GenerateBigChunkContainerStep2(StepBlock_t /*around*/, StepBlock_t /*wide*/, QueueThreadMemory_t& /*memory*/, uint8_t /*flags*/) {}
