#include "universe/NoTerrainVehicles.h"

#include "terrain/ChunkObjects.h"

SharedPointer<ChunkVehicle> NoTerrainVehicles::ReadVehicle(const SharedPointer<Terrain>&, Network::CBuffer_t&,
                                                           uint64_t) {
    return {};
}
