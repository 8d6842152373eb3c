#include "universe/VehicleHosts.h"

#include "universe/Vehicle.h"
#include "universe/VehicleType.h"

SharedPointer<ChunkVehicle> TerrainVehicles::ReadVehicle(const SharedPointer<Terrain>& terrain,
                                                         Network::CBuffer_t& records, uint64_t instanceId) {
    return Vehicle::ReadFromChunk(terrain, records, instanceId);
}

std::vector<SharedPointer<ChunkVehicle>> TerrainVehicles::GetTerrainVehicles(const SpaceLocationKey& ownerLocation,
                                                                            uint64_t) const {
    std::vector<SharedPointer<ChunkVehicle>> out;
    for (SharedPointer<Vehicle>& vehicle : Vehicle::GetVehiclesAt(ownerLocation))
        out.push_back(std::move(vehicle));
    return out;
}

SharedPointer<ChunkVehicle> TerrainVehicles::CreateVehicle(const SharedPointer<Terrain>& terrain,
                                                           const VECTOR3<double>& position,
                                                           const VehicleCreation_t& vehicle) {
    SharedPointer<VehicleType> type = VehicleType::GetVehicleType(vehicle.vehicleType);
    if (!type)
        return {};
    return Vehicle::CreateWorldVehicle(terrain, position, {0, vehicle.facing, 0}, std::move(type), {0, 0, 0}, {}, {});
}

std::optional<VehiclePlacement_t> PlayerVehicles::FindVehicle(uint64_t vehicleId) const {
    SharedPointer<Vehicle> vehicle = Vehicle::GetVehicle(vehicleId);
    if (!vehicle)
        return std::nullopt;
    LOCK guard(vehicle->GetMutex());
    return VehiclePlacement_t{vehicle->state, vehicle->position, vehicle->GetLocationKey()};
}

SharedPointer<Entity> PlayerVehicles::FindVehicleEntity(uint64_t vehicleId) const { return Vehicle::GetVehicle(vehicleId); }
