/*
 * Answers requests from terrains, players, sector cells and the store by forwarding them to
 * Vehicle's static registries and methods. The classes hold no state of their own: a request that
 * names an id first looks up the live vehicle, and an unknown id gives an empty result or does
 * nothing. Locking differs by call, since some methods take the stripe lock here, some call
 * Vehicle methods that take it, and GetPlacement relies on its caller holding it.
 */
#include "universe/VehicleHosts.h"

#include "universe/Vehicle.h"
#include "universe/VehicleType.h"
#include "world/players/PlayerHandle.h"

namespace {

/// Where the vehicle says it is. The caller holds its stripe lock.
VehiclePlacement_t PlacementOfVehicle(const Vehicle& vehicle) {
    return VehiclePlacement_t{vehicle.state, vehicle.position, vehicle.GetLocationKey()};
}

/// The request id of a vehicle's information that nobody asked for.
constexpr int32_t kAnnouncedVehicleInfo = -1;

} // namespace

SharedPointer<ChunkVehicle> TerrainVehicles::ReadVehicle(const SharedPointer<Terrain>& terrain,
                                                         Network::CBuffer_t& records, uint64_t instanceId) {
    return Vehicle::ReadFromChunk(terrain, records, instanceId);
}

std::vector<SharedPointer<ChunkVehicle>> TerrainVehicles::GetTerrainVehicles(const SpaceLocationKey& ownerLocation,
                                                                            uint64_t) const {
    std::vector<SharedPointer<ChunkVehicle>> out;
    // Moving the pointers out empties only the returned list; the registry keeps its own.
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
    // The facing angle becomes the middle rotation component, and the vehicle starts at rest.
    // Without a carried item it gets a default one.
    return Vehicle::CreateWorldVehicle(terrain, position, {0, vehicle.facing, 0}, std::move(type), {0, 0, 0}, {},
                                       vehicle.carried ? *vehicle.carried : InventoryItem_t{});
}

std::optional<VehiclePlacement_t> PlayerVehicles::FindVehicle(uint64_t vehicleId) const {
    SharedPointer<Vehicle> vehicle = Vehicle::GetVehicle(vehicleId);
    if (!vehicle)
        return std::nullopt;
    // Taken only after GetVehicle has returned, because the registry lock comes after the stripe
    // lock in the lock order. The result is a copy and may be outdated once the guard is gone.
    LOCK guard(vehicle->GetMutex());
    return PlacementOfVehicle(*vehicle);
}

SharedPointer<Entity> PlayerVehicles::FindVehicleEntity(uint64_t vehicleId) const { return Vehicle::GetVehicle(vehicleId); }

// The returned jobs can be dropped because they are already queued.
void PlayerVehicles::LoadVehiclesOfPlayer(uint64_t characterId) { Vehicle::LoadVehiclesOfPlayer(characterId); }

std::optional<uint32_t> PlayerVehicles::TakePositionSequence(uint64_t vehicleId) {
    SharedPointer<Vehicle> vehicle = Vehicle::GetVehicle(vehicleId);
    if (!vehicle)
        return std::nullopt;
    LOCK guard(vehicle->GetMutex());
    // Hands out the current number and stores the next: at 7 the caller gets 7 and 8 remains. The
    // stripe lock keeps two callers from getting the same one.
    return vehicle->positionSequence++;
}

void PlayerVehicles::SaveVehicle(uint64_t vehicleId) {
    // No guard here, since Save takes the stripe lock itself.
    if (SharedPointer<Vehicle> vehicle = Vehicle::GetVehicle(vehicleId))
        vehicle->Save();
}

void PlayerVehicles::RemoveRider(uint64_t vehicleId, const SharedPointer<Player_t>& player) {
    SharedPointer<Vehicle> vehicle = Vehicle::GetVehicle(vehicleId);
    if (!vehicle || !player)
        return;
    // The announcement reaches the chunk's viewers, whose locks come before a player's.
    JobManager::AddNewJob(EQueuePriority::Normal, SharedPointer<QueueJob>(new QueueJobLambda([vehicle, player] {
                              // The captured pointers keep vehicle and player alive until the job
                              // runs.
                              Vehicle::RemoveRider(vehicle, PlayerAsCharacter(player));
                          })));
}

void StoredVehicleBuilder::AddVehicles(uint64_t ownerId, std::vector<Database::VehicleRecord_t> records) {
    Vehicle::AddStoredVehicles(ownerId, std::move(records));
}

SharedMutex& SpaceVehicles::GetMutex(const Vehicle& vehicle) { return Vehicle::GetMutex(vehicle.id); }

VehiclePlacement_t SpaceVehicles::GetPlacement(const Vehicle& vehicle) { return PlacementOfVehicle(vehicle); }

void SpaceVehicles::SendVehicleInfo(const SharedPointer<NetworkPeer>& player, const Vehicle& vehicle) {
    // Takes the player's lock and then the vehicle's, so unlike GetPlacement it must be called
    // with neither held.
    Vehicle::SendVehicleInfo(PeerAsPlayer(player), vehicle.id, kAnnouncedVehicleInfo);
}
