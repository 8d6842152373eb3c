#pragma once
// What the request handlers call of the universe and its vehicles until they are built.
#include <cstdint>

#include "core/SharedPointer.h"

class Player_t;

// Stand-in (subsystem 16): the sectors do not hold players yet; a player who leaves has no sector to leave.
class UniversePlayers {
public:
    /// Takes a player who leaves out of every sector. Under the player's lock.
    static void Remove(const SharedPointer<Player_t>&) {}
};

// Stand-in (subsystem 17): the vehicles are not built; a request for a vehicle's information (type 79) is answered with nothing.
class VehicleInformation {
public:
    /// Sends `requester` the information of vehicle `vehicleId`, naming the request `requestId`.
    static void Send(const SharedPointer<Player_t>&, uint64_t, int32_t) {}
};
