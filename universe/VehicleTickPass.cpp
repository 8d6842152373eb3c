/*
 * Connects the terrain's tick to the vehicles: each call turns a general chunk vehicle or rider
 * into the vehicle code's own type and passes the work on, doing nothing or returning empty when
 * the conversion fails.
 */
#include "universe/VehicleTickPass.h"

#include "universe/Vehicle.h"
#include "world/players/PlayerHandle.h"

void VehicleTickPass::TickVehicle(Terrain& terrain, const SharedPointer<ChunkVehicle>& vehicle, TIME now) {
    if (const SharedPointer<Vehicle> ours{vehicle})
        Vehicle::DoTick(ours, terrain, now);
}

namespace {

SharedPointer<ChunkVehicle> RiddenBy(const CharacterBase* rider) {
    if (!rider || !rider->HasInteractionObject())
        return {};
    return SharedPointer<ChunkVehicle>(Vehicle::GetVehicle(rider->GetInteractionObjectID()));
}

} // namespace

SharedPointer<ChunkVehicle> VehicleTickPass::GetRiddenVehicle(const Player_t& player) {
    return RiddenBy(&PlayerAsCharacter(player));
}

SharedPointer<ChunkVehicle> VehicleTickPass::GetRiddenVehicle(const ChunkNpc& npc) {
    return RiddenBy(dynamic_cast<const CharacterBase*>(&npc));
}

void VehicleTickPass::RefreshRiddenVehicle(ChunkVehicle& vehicle, NpcTickVehicle_t& record) {
    Vehicle* ours = dynamic_cast<Vehicle*>(&vehicle);
    if (!ours)
        return;
    // The refresh comes first, so that the extents and death recorded are read after it.
    ours->RefreshContextFromOccupant();
    record.extents = ours->GetExtents();
    record.dead = ours->IsDead();
}
