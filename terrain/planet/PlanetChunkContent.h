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

#include "terrain/TerrainRecords.h"
#include "terrain/CaveRecords.h"
#include "terrain/planet/BigChunkPhaseAreas.h"
#include "terrain/planet/ChunkContainerPlanet.h"
#include "terrain/planet/TerrainObjectGenerateInfo.h"

class TerrainWithCaves;

class Terrain;

class PlanetBigChunks;
class PlanetTerrain;
struct BiomeBase_t;
struct ChunkPreparation_t;
struct GeneratedData;
struct QueueThreadMemory_t;
struct PlanetColumnScratch_t;

/// The ground a terrain object reads while it is built into a section, or while it prepares its
/// landscape for a chunk: the big chunk's arrays seen from the chunk. Refers to data the caller
/// keeps alive for the call.
struct PlanetSectionGround_t {
    int64_t baseRow = 0;                  ///< the section's lowest absolute cell row (0 for a chunk)
    const uint16_t* heights = nullptr;    ///< the big chunk's bordered height array (rows of 1026)
    const uint16_t* biomes = nullptr;     ///< the big chunk's biome array (rows of 1024)
    uint64_t offsetX = 0, offsetZ = 0;    ///< 2 x (chunk - big chunk) + 1 per axis
    const std::vector<const BiomeBase_t*>* biomeList = nullptr; ///< the planet type's biomes by index
    const ChunkPreparation_t* landscape = nullptr; ///< the landscape the object stands on, or null
};

/// What the chunk content needs of the terrain objects placed in it. Safe for concurrent use:
/// chunks are built on several workers at once.
class PlanetChunkObjectsHost {
public:
    virtual ~PlanetChunkObjectsHost() = default;
    /// The boxes (minimum x, y, z, maximum x, y, z in absolute cells) of `record` in which
    /// nothing may spawn, as the calling thread's copy (in `memory`) of its object gives them;
    /// none when the thread has no object of the record's template.
    virtual std::vector<std::array<int64_t, 6>> GetNoSpawnBoxes(QueueThreadMemory_t& memory,
                                                                const TerrainObjectGenerateInfo& record) = 0;
    /// Builds the part of `record` inside `section` with the calling thread's copy (in `memory`)
    /// of its object, at `relative` (cells from the section's first cell), over `ground`, with
    /// the chunk's cover blocks (column x * 128 + z). False, nothing written, when the thread
    /// has no object of the record's template.
    virtual bool GenerateObject(QueueThreadMemory_t& memory, TerrainRecords::FullChunk_t& section,
                                const PlanetSectionGround_t& ground, const VECTOR3<int64_t>& relative,
                                const TerrainObjectGenerateInfo& record,
                                const std::array<TerrainRecords::BlockDataType, ChunkContainerPlanet_t::kColumns>& cover) = 0;
    /// Lets the calling thread's copy (in `memory`) of the landscape provider `record`'s object
    /// lay its landscape over the chunk into `map`, over `ground` (base row 0), `relative` the
    /// record's minimum corner from the chunk's first cell (y absolute). False, `map` untouched,
    /// when the thread has no object of the record's template.
    virtual bool PrepareChunk(QueueThreadMemory_t& memory, const PlanetSectionGround_t& ground,
                              const VECTOR3<int64_t>& relative, const TerrainObjectGenerateInfo& record,
                              ChunkPreparation_t& map) = 0;
};

namespace PlanetChunkContent {

/// The phase entries of one object list by entry key.
using PhaseMap_t = std::map<uint64_t, std::vector<BigChunkPhaseEntry>>;

/// The key of the landscape a record's flag word names: (bits 5-6 - 1, bits 7-8 - 1, bits 9-23).
ChunkContainerPlanet_t::LandscapeKey_t LandscapeKeyOf(uint32_t flags);

/// The nine big-chunk keys around the big chunk of `chunk`, x outer, z inner, wrapped.
std::array<TerrainRecords::ChunkKey_t, 9> NineKeys(const Terrain& terrain, const TerrainRecords::ChunkKey_t& chunk);

/// The most phase variants (phase copies) a chunk gets.
inline constexpr size_t kMaxPhaseVariants = 64;

/// The phase variants of the chunk `chunk` given the phase areas of the nine big chunks around
/// it (`areasOf(key)`, null for none), and into `phaseMaps` per key in `withObjects` the entries
/// that point at that key's objects. A chunk outside every area gets one variant of one element,
/// the key all ones. Combinations beyond kMaxPhaseVariants are left out, with a WARNING.
std::vector<ChunkContainerPlanet_t::PhaseVariant_t>
BuildVariants(const Terrain& terrain, const TerrainRecords::ChunkKey_t& chunk,
              const std::map<TerrainRecords::ChunkKey_t, std::vector<BigChunkPhaseArea>>& areas,
              const std::vector<TerrainRecords::ChunkKey_t>& withObjects, std::map<TerrainRecords::ChunkKey_t, PhaseMap_t>& phaseMaps);

/// Builds a new content for `chunk` (its key `key`) and attaches it: caves, points of interest of
/// `around` (the nine big chunks, in the order given), phase variants and per variant the objects
/// of each slice with their no-spawn boxes (from the thread's objects in `memory`). Takes the
/// chunk's data stripe of `data` while it reads the big chunks' lists.
void Build(TerrainWithCaves& terrain, PlanetBigChunks& data, QueueThreadMemory_t& memory, TerrainRecords::ChunkContainer_t& chunk,
           std::span<TerrainRecords::BigChunkContainer_t* const> around, const TerrainRecords::ChunkKey_t& key);

/// The ground of the chunk `key` in its big chunk's cached `data` (`home`, the big chunk's key),
/// seen from the cell row `baseRow`.
PlanetSectionGround_t GroundOf(const PlanetTerrain& planet, const GeneratedData& data, const TerrainRecords::ChunkKey_t& home,
                               const TerrainRecords::ChunkKey_t& key, int64_t baseRow);

/// The column data of the chunk `key` from its big chunk's cached `data` (`home`, the big chunk's
/// key): each column's layer thicknesses into `scratch` (the calling thread's, read by its section
/// generation), the landscapes of the providers its objects stand on (through the thread's
/// objects in `memory`; each key once, a map already there is kept), and its temperature offset
/// and cover block into `content`.
void BuildColumnData(const PlanetTerrain& planet, QueueThreadMemory_t& memory, ChunkContainerPlanet_t& content,
                     const GeneratedData& data, const TerrainRecords::ChunkKey_t& home, const TerrainRecords::ChunkKey_t& key,
                     PlanetColumnScratch_t& scratch);

} // namespace PlanetChunkContent
