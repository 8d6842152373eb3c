#pragma once
// A terrain whose big chunks hold caves (terrain/CaveRecords.h), gathered per chunk into the
// sections they reach.
#include <vector>

#include "terrain/CaveRecords.h"
#include "terrain/Terrain.h"

/// A terrain whose big chunks hold caves. Planets derive from it.
class TerrainWithCaves : public virtual Terrain {
public:
    /// Appends to `sections` every cave segment of the 3 × 3 big chunks around the chunk `key`
    /// whose ellipsoid reaches the chunk's column, once per section it reaches. Reads the big
    /// chunks' cave lists, which the caller keeps from changing (a planet: the caller holds the
    /// chunk's data stripe, see PlanetBigChunks).
    void CollectChunkCaves(const ChunkKey_t& key, ChunkSectionCaves& sections) const;

protected:
    TerrainWithCaves() {}
    /// The cave list of the (wrapped) big chunk `key`, or null when it has none. Only looks: a
    /// missing entry is not created, since readers of other chunks may be walking the lists.
    virtual const std::vector<CaveGroup>* FindBigChunkCaves(const ChunkKey_t& key) const = 0;
};
