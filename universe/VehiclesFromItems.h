#pragma once
// The vehicles that vehicle items place.
#include "world/players/VehicleItemHost.h"

/// Installed by the composition root for VehicleItemHost. Keeps no state.
class VehiclesFromItems final : public VehicleItemHost {
public:
    /// The type is known and its model loads.
    bool CanPlace(uint64_t vehicleTypeId) override;
    /// Searches the terrain (TerrainSpawnSearch::FindSpawnPosition) for a free place of the model's box near
    /// the point one unit along the user's view; a place more than 10 units from that point is
    /// no room. The vehicle stands there facing as the search says, carrying `carried`.
    EPlaced PlaceVehicle(uint64_t vehicleTypeId, const InventoryItem_t& carried, const Placement_t& at) override;
};
