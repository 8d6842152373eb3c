#pragma once
// What a vehicle item asks of the vehicles: whether a vehicle type can be placed, and placing one
// in front of its user. Installed by the composition root; tests install fakes.
#include <cstdint>

#include "core/PhaseSet.h"
#include "core/SharedPointer.h"
#include "core/Vector.h"

class Player_t;
class Terrain;
struct InventoryItem_t;

class VehicleItemHost {
public:
    /// Where the user stands: its terrain and instance, position, pitch and yaw (radians) and the
    /// phases it sees.
    struct Placement_t {
        SharedPointer<Terrain> terrain;
        SharedPointer<Player_t> player;
        uint64_t instanceId = 0;
        VECTOR3<double> position{};
        float pitch = 0, yaw = 0;
        PhaseSet_t phases;
    };
    enum class EPlaced {
        Placed,     ///< the vehicle stands on the terrain
        NoRoom,     ///< no free place near enough to the point in front of the user
        NotCreated, ///< the vehicle could not be made
    };

    virtual ~VehicleItemHost() = default;
    /// Whether vehicle type `vehicleTypeId` exists and has a model.
    virtual bool CanPlace(uint64_t vehicleTypeId) = 0;
    /// Places a vehicle of `vehicleTypeId` carrying `carried` on the free place nearest the point
    /// one unit in front of the user. Called without the player's lock; takes the terrain's.
    virtual EPlaced PlaceVehicle(uint64_t vehicleTypeId, const InventoryItem_t& carried, const Placement_t& at) = 0;
};
