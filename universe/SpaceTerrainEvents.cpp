#include "universe/SpaceTerrainEvents.h"

#include "terrain/TerrainHandle.h"
#include "terrain/TerrainSaving.h"
#include "universe/SpaceObject.h"
#include "universe/SpaceShip.h"
#include "universe/Universe.h"

namespace {
constexpr int32_t kSaveIntervalMs = 120000;
constexpr int32_t kBlockUpdateIntervalMs = 300;
} // namespace

void SpaceTerrainEvents::StartTerrainEvents(const SharedPointer<Terrain>& terrain, const SpaceLocationKey& owner) {
    // The save is due at once (no alignment), the others on their interval's grid.
    TickEventScheduler::AddTickEventDelayed(SharedPointer<TickEvent>(new TickEventSaveSpaceTerrain(terrain, owner)),
                                            SCHEDULER_SLOW, nullptr, 0);
    TickEventScheduler::AddTickEventDelayed(
        SharedPointer<TickEvent>(new TickEventUpdateTerrainBlocks(WeakPointer<Terrain>(terrain))), SCHEDULER_SLOW,
        nullptr, kBlockUpdateIntervalMs);
    TickEventScheduler::AddTickEventDelayed(
        SharedPointer<TickEvent>(new TickEventNpcTick(WeakPointer<Terrain>(terrain))), SCHEDULER_FAST, nullptr,
        TickEventNpcTick::kIntervalMs);
}

TickEventSaveSpaceTerrain::TickEventSaveSpaceTerrain(SharedPointer<Terrain> terrain, const SpaceLocationKey& owner)
    : TickEvent(-1, EFirstRun::AfterInterval, kSaveIntervalMs), terrain(std::move(terrain)), owner(owner) {}

void TickEventSaveSpaceTerrain::DoTickAction() {
    if (!terrain) {
        Finish();
        return;
    }
    // A chunk whose save failed stays loaded, so the terrain is not empty and the next run
    // saves it again.
    TerrainSaving::SaveGlobals(*terrain);
    // An object unloaded by its sector's maintenance has let the terrain go already. A ship is
    // found by its id, whatever sector its key names; while it keeps its terrain the event goes
    // on saving it.
    SharedPointer<SpaceShip> ship;
    SpaceObjectWithTerrain* object = nullptr;
    if (!TerrainSaving::IsReleased(*terrain)) {
        if (owner.y >= SpaceShip::kFirstShipId) {
            ship = SpaceShip::GetSpaceShip(owner.y, false);
            object = ship.get();
        } else {
            object = Universe::FindSpaceObjectWithTerrain(owner);
        }
    }
    if (object == nullptr || object->UnloadTerrainIfUnused(1)) {
        terrain.Release();
        Finish();
    }
}

TickEventUpdateTerrainBlocks::TickEventUpdateTerrainBlocks(WeakPointer<Terrain> terrain)
    : TickEvent(-1, EFirstRun::AfterInterval, kBlockUpdateIntervalMs), terrain(std::move(terrain)) {}

void TickEventUpdateTerrainBlocks::DoTickAction() {
    SharedPointer<Terrain> live = terrain.Lock();
    if (!live || !WorldTick::DoWorldTick(*live, pendingUpdates, WorldTick::kIntervalMs))
        Finish();
}
