#pragma once
// A vehicle: a ground vehicle or shuttle on a terrain, near a space object or in free space.
#include <cstdint>

#include "core/Mutex.h"
#include "core/SharedPointer.h"

class Player_t;

class Vehicle {
public:
    /// The stripe lock of vehicle `id`: one of 128 by the low seven bits of the id.
    static SharedMutex& GetMutex(uint64_t id);
    /// Sends the information of vehicle `vehicleId` to `player`, naming the request `requestId`.
    static void SendVehicleInfo(const SharedPointer<Player_t>& player, uint64_t vehicleId, int32_t requestId);
};
