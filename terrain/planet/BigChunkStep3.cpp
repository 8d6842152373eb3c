#include "terrain/planet/PlanetTerrain.h"

// Stand-in (subsystem 13): step 3 (point-of-interest layouts) does nothing until it is built.
void PlanetTerrain::GenerateBigChunkContainerStep3(StepBlock_t /*around*/, QueueThreadMemory_t& /*memory*/, uint8_t /*flags*/) {}
