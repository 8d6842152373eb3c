#pragma once
// What the terrain world, the players and the sectors' cells ask of the vehicles, answered from
// the vehicle registries (universe/Vehicle.h). Installed by the composition root; safe for
// concurrent use.
#include <cstdint>
#include <optional>
#include <vector>

#include "records/Vehicles.h"
#include "terrain/ChunkObjects.h"
#include "terrain/TerrainHosts.h"
#include "universe/SectorCells.h"
#include "world/players/PlayerTerrainCache.h"

/// The vehicles standing in chunks: world vehicles read from and made in chunks, player vehicles
/// filed at the terrain's location.
class TerrainVehicles final : public ChunkVehicleHost {
public:
    bool ReadsSideFileRecords() const override { return true; }
    /// Vehicle::ReadFromChunk.
    SharedPointer<ChunkVehicle> ReadVehicle(const SharedPointer<Terrain>& terrain, Network::CBuffer_t& records,
                                            uint64_t instanceId) override;
    /// The player vehicles filed at the terrain's location key.
    std::vector<SharedPointer<ChunkVehicle>> GetTerrainVehicles(const SpaceLocationKey& ownerLocation,
                                                               uint64_t ownerId) const override;
    /// A world vehicle of the creation's type facing its angle; empty for an unknown type.
    SharedPointer<ChunkVehicle> CreateVehicle(const SharedPointer<Terrain>& terrain, const VECTOR3<double>& position,
                                              const VehicleCreation_t& vehicle) override;
};

/// The vehicles as a riding player needs them.
class PlayerVehicles final : public PlayerVehicleHost {
public:
    std::optional<VehiclePlacement_t> FindVehicle(uint64_t vehicleId) const override;
    SharedPointer<Entity> FindVehicleEntity(uint64_t vehicleId) const override;
    /// Vehicle::LoadVehiclesOfPlayer.
    void LoadVehiclesOfPlayer(uint64_t characterId) override;
    std::optional<uint32_t> TakePositionSequence(uint64_t vehicleId) override;
    /// Vehicle::Save of the live vehicle of that id; nothing for an unknown one.
    void SaveVehicle(uint64_t vehicleId) override;
    /// Queues Vehicle::RemoveRider of the live vehicle of that id.
    void RemoveRider(uint64_t vehicleId, const SharedPointer<Player_t>& player) override;
};

/// The store's VehicleBuilderHost: the stored vehicles of an owner become vehicles of the
/// owner's map (Vehicle::AddStoredVehicles). Called by the store inside
/// Vehicle::LoadVehiclesOfPlayer, under the registry lock.
class StoredVehicleBuilder final : public Database::VehicleBuilderHost {
public:
    void AddVehicles(uint64_t ownerId, std::vector<Database::VehicleRecord_t> records) override;
};

/// The vehicles as the sectors' cells file them and show them to the players nearby.
class SpaceVehicles final : public SpaceVehicleHost {
public:
    /// Vehicle::GetMutex of the vehicle's id.
    SharedMutex& GetMutex(const Vehicle& vehicle) override;
    /// The vehicle's state, position and location key; the caller holds its stripe lock.
    VehiclePlacement_t GetPlacement(const Vehicle& vehicle) override;
    /// Vehicle::SendVehicleInfo for the vehicle's id as an announcement (request id -1); nothing
    /// for a peer that is no player.
    void SendVehicleInfo(const SharedPointer<NetworkPeer>& player, const Vehicle& vehicle) override;
};
