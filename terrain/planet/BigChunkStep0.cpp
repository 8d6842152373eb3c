#include "terrain/planet/PlanetTerrain.h"

// Stand-in (subsystem 13): step 0 (caves and occupied regions) does nothing until it is built.
void PlanetTerrain::GenerateBigChunkContainerStep0(StepBlock_t /*around*/, QueueThreadMemory_t& /*memory*/, uint8_t /*flags*/) {}
