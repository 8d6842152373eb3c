#pragma once
// Building the content of a planet chunk from the nine big chunks around it: its caves, the
// points of interest of those big chunks, the phase variants their phase areas give the chunk,
// and per variant the terrain objects of each vertical slice with the landscapes they stand on
// and the boxes in which nothing may spawn.
#include <array>
#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "terrain/Terrain.h"
#include "terrain/TerrainWithCaves.h"
#include "terrain/planet/BigChunkPhaseAreas.h"
#include "terrain/planet/ChunkContainerPlanet.h"
#include "terrain/planet/TerrainObjectGenerateInfo.h"

class PlanetBigChunks;

/// What the chunk content needs of the terrain objects placed in it. Safe for concurrent use:
/// chunks are built on several workers at once.
class PlanetChunkObjectsHost {
public:
    virtual ~PlanetChunkObjectsHost() = default;
    /// The boxes (minimum x, y, z, maximum x, y, z in absolute cells) of `record` in which
    /// nothing may spawn; none for an object whose template is unknown.
    virtual std::vector<std::array<int64_t, 6>> GetNoSpawnBoxes(const TerrainObjectGenerateInfo& record) = 0;
};

namespace PlanetChunkContent {

/// The phase entries of one object list by entry key.
using PhaseMap_t = std::map<uint64_t, std::vector<BigChunkPhaseEntry>>;

/// The nine big-chunk keys around the big chunk of `chunk`, x outer, z inner, wrapped.
std::array<Terrain::ChunkKey_t, 9> NineKeys(const Terrain& terrain, const Terrain::ChunkKey_t& chunk);

/// The phase variants of the chunk `chunk` given the phase areas of the nine big chunks around
/// it (`areasOf(key)`, null for none), and into `phaseMaps` per key in `withObjects` the entries
/// that point at that key's objects. A chunk outside every area gets one variant of one element,
/// the key all ones.
std::vector<ChunkContainerPlanet_t::PhaseVariant_t>
BuildVariants(const Terrain& terrain, const Terrain::ChunkKey_t& chunk,
              const std::map<Terrain::ChunkKey_t, std::vector<BigChunkPhaseArea>>& areas,
              const std::vector<Terrain::ChunkKey_t>& withObjects, std::map<Terrain::ChunkKey_t, PhaseMap_t>& phaseMaps);

/// Builds a new content for `chunk` (its key `key`) and attaches it: caves, points of interest of
/// `around` (the nine big chunks, in the order given), phase variants and per variant the objects
/// of each slice. Takes the chunk's data stripe of `data` while it reads the big chunks' lists.
void Build(TerrainWithCaves& terrain, PlanetBigChunks& data, Terrain::ChunkContainer_t& chunk,
           std::span<Terrain::BigChunkContainer_t* const> around, const Terrain::ChunkKey_t& key);

} // namespace PlanetChunkContent
