#pragma once
// The generation ahead of the players: the last of the NPC tick's passes.
#include <mutex>
#include <set>

#include "terrain/NpcTick.h"

class PlanetTerrain;

/// Every 256th NPC tick of a planet with watched chunks, while "GenerateWorldAhead" is on, one
/// background job starts the first big chunk not generated yet in rings around the big chunks
/// of the watched chunks; no second job of a terrain starts while its first runs.
class GenerateAheadPass final : public NpcTickPassHost {
public:
    void FinishTick(Terrain& terrain, const NpcTickSnapshot_t& snapshot, TIME now, uint64_t tickNumber) override;

    /// The job's search: up to 16 rings of big chunks around each key in turn; true when it
    /// started one (the first whose generation had not run).
    static bool GenerateFirstMissing(PlanetTerrain& planet, const std::set<TerrainRecords::ChunkKey_t>& keys);

private:
    std::mutex mutex_;
    std::set<const Terrain*> running_; // the terrains whose job runs
};
