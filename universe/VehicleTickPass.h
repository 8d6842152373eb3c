#pragma once
// The vehicles' place in a terrain's NPC tick.
#include <memory>

#include "terrain/NpcTick.h"

/// The NPC tick's passes with the vehicles' own: each vehicle filed in the terrain's loaded
/// chunks settles for one step (Vehicle::DoTick); the item stacks and the finishing steps are
/// `others`' to run. Installed by the composition root; safe for concurrent use.
class VehicleTickPass final : public NpcTickPassHost {
public:
    explicit VehicleTickPass(std::shared_ptr<NpcTickPassHost> others) : others_(std::move(others)) {}
    void TickDroppedItem(Terrain& terrain, const SharedPointer<ChunkDroppedItem>& item, const NpcTickSnapshot_t& snapshot,
                         TIME now) override {
        others_->TickDroppedItem(terrain, item, snapshot, now);
    }
    /// Vehicle::DoTick of the vehicle; nothing for a chunk vehicle of another kind.
    void TickVehicle(Terrain& terrain, const SharedPointer<ChunkVehicle>& vehicle, TIME now) override;
    void FinishTick(Terrain& terrain, const NpcTickSnapshot_t& snapshot, TIME now, uint64_t tickNumber) override {
        others_->FinishTick(terrain, snapshot, now, tickNumber);
    }

private:
    const std::shared_ptr<NpcTickPassHost> others_;
};
