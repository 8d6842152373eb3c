#pragma once
// The timed events of a terrain: the delayed removal of a chunk and the periodic terrain save.
// The world tick, which also releases idle big-chunk caches, is filed with the terrain by its
// space object (universe/SpaceTerrainEvents.h).
#include "core/TickEvent.h"
#include "core/SharedPointer.h"
#include "terrain/TerrainHandle.h"
#include "terrain/TerrainRecords.h"

/// Removes one chunk Terrain::kChunkRemovalDelayMs after it was scheduled, unless a player took it up
/// again or a newer removal replaced it. Does not keep the terrain alive.
class TickEventRemoveChunk final : public TickEvent {
public:
    TickEventRemoveChunk(WeakPointer<Terrain> owner, const TerrainRecords::ChunkKey_t& key, uint64_t instanceId);

    void Cancel() override {}
    void DoTickAction() override;
    int32_t GetType() const override { return TICKEVENT_REMOVE_CHUNK; }

    const WeakPointer<Terrain> owner;
    const TerrainRecords::ChunkKey_t key;
    const uint64_t instanceId;
};

/// Saves its terrain every Terrain::kTerrainSaveIntervalMs; ends when the terrain is gone or empty.
class TickEventSaveTerrain final : public TickEvent {
public:
    explicit TickEventSaveTerrain(WeakPointer<Terrain> owner);

    /// Files a save event for `terrain` through the terrain's tick-event sink.
    static void Start(const SharedPointer<Terrain>& terrain);

    void Cancel() override {}
    void DoTickAction() override;
    int32_t GetType() const override { return TICKEVENT_SAVE_TERRAIN; }

    const WeakPointer<Terrain> owner;
};
