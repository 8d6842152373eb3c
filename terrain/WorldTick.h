#pragma once
// The world tick of a terrain: every 300 ms the cells that edits marked are worked through
// (liquids and cover layers flow, special blocks react), plant models grow, activated models
// switch themselves off, expired terrain effects go, waiting model variations are recomputed and
// idle generation caches are released. No rule writes a block: every change waits in the tick
// event's queue of pending block updates and is applied, a bounded number per tick, through the
// ordinary block edit, which tells the players who see the chunk.
#include <cstdint>
#include <list>
#include <map>
#include <set>
#include <tuple>

#include "core/Vector.h"
#include "terrain/TerrainRecords.h"

class Terrain;

/// The key of a pending block update: the cell, the terrain instance id of its chunk
/// (Terrain::kOpenWorld for the open world) and the phase id of the phase copy the change is
/// meant for (kEveryPhase: every copy of the chunk). Ordered by x, y, z, then instance, then phase.
struct BlockUpdateKey {
    static constexpr uint64_t kEveryPhase = UINT64_MAX;
    VECTOR3<int64_t> cell;
    uint64_t instanceId = TerrainRecords::kOpenWorld;
    uint64_t phaseId = kEveryPhase;
    friend bool operator<(const BlockUpdateKey& a, const BlockUpdateKey& b) {
        return std::tie(a.cell.x, a.cell.y, a.cell.z, a.instanceId, a.phaseId) <
               std::tie(b.cell.x, b.cell.y, b.cell.z, b.instanceId, b.phaseId);
    }
    friend bool operator==(const BlockUpdateKey& a, const BlockUpdateKey& b) { return !(a < b) && !(b < a); }
};

/// The block updates waiting for the end of a world tick, in the order their keys were first
/// queued. Owned by the terrain's world-tick event and used by its thread alone (no lock).
struct BlockUpdateQueue {
    struct Entry_t {
        BlockUpdateKey key;
        TerrainRecords::BlockDataType value = 0;
    };
    std::list<Entry_t> order;
    std::map<BlockUpdateKey, std::list<Entry_t>::iterator> index;

    /// The pending value of the key, or null.
    const TerrainRecords::BlockDataType* Find(const BlockUpdateKey& key) const;
    size_t Size() const { return order.size(); }
};

/// What one chunk's pass of a world tick shares with the rules it runs. Lives for that pass,
/// on the tick's thread, while the tick holds the block stripes of the chunk and its four
/// neighbours.
struct WorldTickPass_t {
    Terrain& terrain;
    BlockUpdateQueue& queue;
    TerrainRecords::ChunkContainer_t& chunk;
    /// The one random value of the tick; every roll of the tick uses it.
    uint64_t random = 0;
    /// The terrain's tick count, and the count when the chunk was last ticked.
    uint64_t worldTick = 0;
    uint64_t lastWorldTick = 0;
    /// Cells whose special blocks already ran in this pass.
    std::set<TerrainRecords::Cell_t> specialBlocksHandled;
};

namespace WorldTick {

/// Changes applied per tick; the rest waits, in order, for the next tick.
inline constexpr size_t kMaxUpdatesPerTick = 300;
inline constexpr uint32_t kIntervalMs = 300;
/// The tick releases idle big-chunk caches in every tick whose count is a multiple of this.
inline constexpr uint64_t kCacheReleaseEvery = 10;

/// One world tick of `terrain` (the order is that of the rules above); `elapsedMs` is the
/// event's interval. False only when the terrain's owner released it (the event then ends).
/// Takes the chunk map shared to copy and look up keys, then per chunk the block stripes of it
/// and its four neighbours with a single try (a busy chunk is skipped and catches up later);
/// the updates and model changes are applied after those are released. The caller holds no
/// lock of the terrain.
bool DoWorldTick(Terrain& terrain, BlockUpdateQueue& queue, uint32_t elapsedMs);

/// Queues `value` for the cell of (cell, instance, phase): a key queued before keeps its place
/// and takes the new value; a new key goes to the end.
void QueueBlockUpdate(BlockUpdateQueue& queue, const VECTOR3<int64_t>& cell, uint64_t phaseId,
                      TerrainRecords::BlockDataType value, uint64_t instanceId);

/// Whether a temporary edit (one an owner withdraws later, as a terrain effect's blocks) holds
/// the cell in `copy`, the phase copy of the chunk of the cell's column; false for a cell the
/// terrain does not have. The caller holds the chunk's block stripe.
bool IsCellTemporarilyChanged(const Terrain& terrain, const TerrainRecords::PhaseChunkContainer_t& copy,
                              const TerrainRecords::Cell_t& cell);

// --- the rules of special blocks and the growth of plants (terrain/SpecialBlocks.*) ---
/// The special blocks of an active cell whose value (pending or stored) is `value`: each gets
/// its tick, once per cell and pass. True when the cell is to stay active for the next tick.
/// Takes the terrain's special-block mutex.
bool RunSpecialBlockStep(WorldTickPass_t& pass, const TerrainRecords::Cell_t& cell,
                         TerrainRecords::BlockDataType value);
/// Works through the special blocks waiting for insertion (a bounded amount per tick; the rest
/// waits for the next one). Called once per tick after the chunks, holding no stripe.
void DrainSpecialBlocks(Terrain& terrain);
/// The growth stage of a plant at `cell` after the ticks since the chunk was last ticked: from
/// `stage` (below count - 1) with `probability` per tick, decided by `random`.
uint32_t RollGrowthStage(const Terrain& terrain, const TerrainRecords::Cell_t& cell, uint32_t stage, uint32_t count,
                         double probability, uint64_t random, uint64_t worldTick, uint64_t lastWorldTick);

} // namespace WorldTick
