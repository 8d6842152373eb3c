/*
 * Answers both calls with an empty pointer and ignores the arguments, so no byte of the buffer is
 * read and callers must handle null.
 */
#include "universe/NoTerrainVehicles.h"

#include "terrain/ChunkObjects.h"

SharedPointer<ChunkVehicle> NoTerrainVehicles::ReadVehicle(const SharedPointer<Terrain>&, Network::CBuffer_t&,
                                                           uint64_t) {
    return {};
}

SharedPointer<ChunkVehicle> NoTerrainVehicles::CreateVehicle(const SharedPointer<Terrain>&, const VECTOR3<double>&,
                                                             const VehicleCreation_t&) {
    return {};
}
