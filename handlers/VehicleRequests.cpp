#include "handlers/VehicleRequests.h"

#include "core/Mutex.h"
#include "core/Time.h"
#include "net/packets/CharacterInfoPackets.h"
#include "universe/Vehicle.h"
#include "world/players/PlayerHandle.h"
#include "world/players/PlayerTerrainCache.h"

namespace {

constexpr int kTakeOffRefusedQueue = 0;
constexpr int kLeaveRefusedQueue = 2;

/// The live vehicle of an id a client names, when the player could reach it itself; else empty.
SharedPointer<Vehicle> VehicleWithinReach(const SharedPointer<Player_t>& player, uint64_t vehicleId) {
    SharedPointer<Vehicle> vehicle = Vehicle::GetVehicle(vehicleId);
    return player && vehicle && Vehicle::IsWithinReach(vehicle, player) ? vehicle : SharedPointer<Vehicle>();
}

} // namespace

void VehicleBoarding::Enter(const SharedPointer<Player_t>& player, uint64_t vehicleId) {
    if (const SharedPointer<Vehicle> vehicle = VehicleWithinReach(player, vehicleId))
        Vehicle::Enter(vehicle, PlayerAsCharacter(player));
}

void LeaveRiddenVehicle(const SharedPointer<Player_t>& player) {
    if (!player)
        return;
    LOCK lock(PlayerAsPeer(*player).GetMutex());
    const SharedPointer<Vehicle> vehicle = Vehicle::GetVehicle(PlayerAsCharacter(*player).GetInteractionObjectID());
    if (!vehicle || Vehicle::Leave(vehicle, player, lock))
        return;
    // A rider dropped from its seat (when it left the server) still names the vehicle until its
    // login seats it again; asking to get out frees it, or it could board and pick up nothing.
    bool seated = false;
    SharedPointer<NetworkPacket> info;
    {
        LOCK stripe(vehicle->GetMutex());
        for (const auto& [seat, rider] : vehicle->riders)
            seated = seated || rider.get() == &PlayerAsCharacter(*player);
        // A rider kept in its seat (the vehicle in the air, or lifted off a ship's floor) hears
        // so: the vehicle's info packet, as a successful exit sends it, still lists it seated.
        if (seated)
            info = vehicle->CreateInfoPacket({}, {}, TIME::Now());
    }
    if (!seated) {
        LeaveVehicleSeat(*player);
        return;
    }
    lock.Unlock();
    NetworkPacket::Send(info, PlayerAsPeer(player), kLeaveRefusedQueue);
}

void TakeOffRiddenVehicle(const SharedPointer<Player_t>& player) {
    if (!player)
        return;
    LOCK lock(PlayerAsPeer(*player).GetMutex());
    const SharedPointer<Vehicle> vehicle = Vehicle::GetVehicle(PlayerAsCharacter(*player).GetInteractionObjectID());
    if (!vehicle || Vehicle::TakeOff(vehicle, PlayerAsCharacter(player), lock))
        return;
    lock.Unlock();
    const SharedPointer<NetworkPeer> peer = PlayerAsPeer(player);
    SharedPointer<NetworkPacket> refused(NetworkPacketCharacterEvent::Single(Vehicle::kEventLanded, vehicle->id));
    NetworkPacket::Send(refused, peer, kTakeOffRefusedQueue);
}

void PickUpVehicle(const SharedPointer<Player_t>& player, uint64_t vehicleId) {
    if (const SharedPointer<Vehicle> vehicle = VehicleWithinReach(player, vehicleId))
        Vehicle::PickUp(vehicle, player);
}
