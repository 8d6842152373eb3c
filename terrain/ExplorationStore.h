#pragma once
// Where a terrain keeps its characters' explored chunks ("exploration.db"): the store sits above
// the terrain layer and server/Wiring.cpp installs it (core/Host.h).
#include <cstdint>
#include <set>
#include <vector>

#include "core/Vector.h"

/// The exploration records of the terrains. Safe for concurrent use; the terrain calls it under
/// TerrainWithExploration::explorationMutex, so it takes only the table store's own lock.
class ExplorationStore {
public:
    /// Chunk keys (x, z in world units, multiples of 64) of the chunk columns explored.
    using Chunks_t = std::set<VECTOR2<int64_t>>;
    /// One character's explored chunks of one terrain, as a save hands them over.
    struct Record_t {
        uint64_t characterId = 0;
        const Chunks_t* chunks = nullptr;
    };

    virtual ~ExplorationStore() = default;
    /// Adds what is stored of the character's explored chunks on `terrain` to `chunks` (keys
    /// already there stay); nothing stored, or no tables open: `chunks` unchanged.
    virtual void Load(const SpaceLocationKey& terrain, uint64_t characterId, Chunks_t& chunks) = 0;
    /// Stores every record of `terrain` in one commit, each replacing what that character had
    /// stored there; nothing without open tables.
    virtual void Save(const SpaceLocationKey& terrain, const std::vector<Record_t>& records) = 0;
};
