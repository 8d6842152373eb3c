#pragma once
// A player's own requests about vehicles: boarding one (interaction request, kind 0x86), getting
// out of the one it rides and lifting it off (client events 400 and 401) and taking a world
// vehicle back into the bags (character event 29). The session's event handlers call the
// functions; start-up installs the boarding host. Each takes the locks it needs; the caller
// holds none.
#include <cstdint>

#include "core/SharedPointer.h"
#include "world/npcs/NpcInteraction.h"

class Player_t;

/// Boards the vehicle of the id the client names when it is within the player's reach.
class VehicleBoarding final : public VehicleBoardingHost {
public:
    void Enter(const SharedPointer<Player_t>& player, uint64_t vehicleId) override;
};

/// The player gets out of the vehicle it interacts with (client event 400). When the vehicle keeps
/// it in its seat, the player gets the vehicle's info packet (type 79, queue 2) that shows it
/// seated; one that names a vehicle it no longer sits in is freed of it.
void LeaveRiddenVehicle(const SharedPointer<Player_t>& player);
/// The vehicle the player interacts with takes off (client event 401); a refusal is answered
/// with character event 11 naming the vehicle, on send queue 0.
void TakeOffRiddenVehicle(const SharedPointer<Player_t>& player);
/// The player takes the world vehicle of the id the client names into its bags, when it is
/// within reach (character event 29).
void PickUpVehicle(const SharedPointer<Player_t>& player, uint64_t vehicleId);
