#pragma once
// The players' ground vehicles as the store reads and writes them: one record per vehicle, which
// the vehicle code builds its vehicles from.
#include <cstdint>
#include <vector>

#include "core/StoredEnums.h"
#include "core/UniversePosition.h"
#include "core/Vector.h"

namespace Database {

/// A vehicle as its row keeps it. Its id is the row id.
struct VehicleRecord_t {
    uint64_t id = 0;
    uint64_t ownerId = 0;      // the owner's character id; never written by a save
    uint64_t vehicleType = 0;  // never written by a save
    /// The terrain the vehicle is on; inside a ship the index is the ship's id, the sector 0.
    SpaceLocationKey location{};
    UniversePosition_t position;
    VECTOR3<double> orientation{};  // Euler angles
    /// The vehicle keeps its motion in single precision: narrowed when read, widened when written.
    VECTOR3<float> motion{};
    EVehicleState state = EVehicleState::OnTerrain;
    std::vector<uint8_t> stateBlob;
};

/// What the store hands the vehicles it reads to: the vehicle code, which builds a vehicle of
/// each record and adds it to the owner's map. Installed by the composition root. Never called
/// with the database lock held.
class VehicleBuilderHost {
public:
    virtual ~VehicleBuilderHost() = default;
    /// Builds the vehicles of `records` (in row order) for the owner's map. Called by
    /// LoadVehicles under the vehicle registry lock that its caller holds.
    virtual void AddVehicles(uint64_t ownerId, std::vector<VehicleRecord_t> records) = 0;
};

}  // namespace Database
