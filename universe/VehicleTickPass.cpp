#include "universe/VehicleTickPass.h"

#include "universe/Vehicle.h"

void VehicleTickPass::TickVehicle(Terrain& terrain, const SharedPointer<ChunkVehicle>& vehicle, TIME now) {
    if (const SharedPointer<Vehicle> ours{vehicle})
        Vehicle::DoTick(ours, terrain, now);
}
