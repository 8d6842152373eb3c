#pragma once
// The vehicles' place in a terrain's NPC tick.
#include <memory>

#include "terrain/NpcTick.h"

/// The vehicles' pass of the NPC tick: each vehicle filed in the terrain's loaded chunks settles
/// for one step (Vehicle::DoTick). Safe for concurrent use.
class VehicleTickPass final : public NpcTickPassHost {
public:
    /// Vehicle::DoTick of the vehicle; nothing for a chunk vehicle of another kind.
    void TickVehicle(Terrain& terrain, const SharedPointer<ChunkVehicle>& vehicle, TIME now) override;
    /// The registered vehicle whose id is the character's interaction object; empty when the
    /// character has none or it names no live vehicle.
    SharedPointer<ChunkVehicle> GetRiddenVehicle(const Player_t& player) override;
    SharedPointer<ChunkVehicle> GetRiddenVehicle(const ChunkNpc& npc) override;
    /// Vehicle::RefreshContextFromOccupant, and the vehicle's extents and death in its record.
    void RefreshRiddenVehicle(ChunkVehicle& vehicle, NpcTickVehicle_t& record) override;
};
