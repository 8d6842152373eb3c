#pragma once
// The tick events that keep the terrain of a planet, moon or station alive and running while it
// is loaded, and the use count a caller holds while working with such a terrain.
#include <cstdint>

#include "core/GuaranteedExecution.h"
#include "core/SharedPointer.h"
#include "core/TickEvent.h"
#include "core/Vector.h"
#include "terrain/NpcTick.h"
#include "terrain/WorldTick.h"

class Terrain;

/// Starts the tick events of a space object's terrain that was just created. Start-up installs
/// SpaceTerrainEvents (server/Wiring.cpp); tests install fakes. Called under the object's
/// terrain mutex, once per created terrain.
class SpaceTerrainEventHost {
public:
    virtual ~SpaceTerrainEventHost() = default;
    virtual void StartTerrainEvents(const SharedPointer<Terrain>& terrain, const SpaceLocationKey& owner) = 0;
};

/// Files the three events on the process's schedulers: the save every 120 s (first due now), the
/// block updates every 300 ms and the NPC tick every 50 ms (terrain/NpcTick.h). While a scheduler does not exist the
/// event is dropped.
class SpaceTerrainEvents final : public SpaceTerrainEventHost {
public:
    void StartTerrainEvents(const SharedPointer<Terrain>& terrain, const SpaceLocationKey& owner) override;
};

/// Saves a space object's terrain every 120 s and unloads the terrain from its object (a ship by
/// its id) once nobody else uses it; holds the terrain until then, saving it at every run (a
/// chunk whose save failed stays loaded and is tried again). Ends once the terrain is unloaded.
class TickEventSaveSpaceTerrain final : public TickEvent {
public:
    TickEventSaveSpaceTerrain(SharedPointer<Terrain> terrain, const SpaceLocationKey& owner);
    void Cancel() override {}
    void DoTickAction() override;
    int32_t GetType() const override { return TICKEVENT_SAVE_TERRAIN; }

    SharedPointer<Terrain> terrain;
    const SpaceLocationKey owner;
};

/// Runs the terrain's world tick (WorldTick::DoWorldTick) every 300 ms while the terrain lives and
/// its owner holds it; ends when it is gone or released. Holds the terrain weakly.
class TickEventUpdateTerrainBlocks final : public TickEvent {
public:
    explicit TickEventUpdateTerrainBlocks(WeakPointer<Terrain> terrain);
    void Cancel() override {}
    void DoTickAction() override;
    int32_t GetType() const override { return TICKEVENT_UPDATE_TERRAIN_BLOCKS; }
    int32_t GetCategory() const override { return TICKEVENT_CATEGORY_TERRAIN; }

    const WeakPointer<Terrain> terrain;
    /// Block updates waiting for a later tick; the event's thread alone uses them.
    BlockUpdateQueue pendingUpdates;
};

/// Counts one more active user of `terrain` and arms `inUse` with the action that counts it off
/// again (and keeps the terrain alive until it runs); an action `inUse` held before runs first.
void UseSpaceTerrain(const SharedPointer<Terrain>& terrain, guaranteed_execution& inUse);
