#pragma once
// The one interface through which generation places terrain objects of every kind, the records
// that cross it (placements, boxes, spawn points, connection points), the quarter-turn rotation
// helpers shared by all kinds, and the per-chunk height view that writing a chunk reads.
// Objects are immutable once loaded: every operation is const and may run on any number of
// threads at once; working state (random generators, lists) lives on the caller's stack.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "core/SharedPointer.h"
#include "core/Vector.h"
#include "terrain/TerrainRecords.h"
#include "terrain/planet/ChunkPreparation.h"
#include "terrain/planet/TerrainObjectGenerateInfo.h"

class Terrain;

/// The cover blocks of a chunk's 128 x 128 columns, column x * 128 + z (0: no cover).
struct CoverMaterialBlock_t {
    std::span<const uint32_t, 128 * 128> blocks;
};
class HeightMap;
class BiomeMap;
class PlacementGrid_t;
struct PoILayoutArgs_t;
class TerrainEffect;
class TerrainObjectGenerator;
class TerrainObjectHeightMapEx;
struct BiomeBase_t;

/// Placed cells of a generated piece and their data, as collected for callers that build a sparse
/// area instead of writing one chunk.
struct SparseTarget_t {
    std::map<VECTOR3<int64_t>, uint32_t>& blocks;
    std::vector<TerrainRecords::ModelInfo_t>& models;
    std::vector<VECTOR3<int64_t>>& touched; ///< every written cell and the cell above it
    std::vector<SharedPointer<TerrainEffect>>& effects;
};

/// The ground heights a sparse generation reads: not every column need have one.
class HeightMapDynamic_t {
public:
    virtual ~HeightMapDynamic_t() = default;
    virtual bool HasHeight(int64_t x, int64_t z) const = 0;
    virtual int64_t GetHeight(int64_t x, int64_t z) const = 0;
};

/// Cover blocks of the columns of an area: column (x, z) at (x - originX) * sizeZ + (z - originZ).
struct CoverArray_t {
    int64_t originX = 0, originZ = 0, sizeX = 0, sizeZ = 0;
    std::vector<uint32_t> values;
    bool Contains(int64_t x, int64_t z) const {
        return x >= originX && x < originX + sizeX && z >= originZ && z < originZ + sizeZ;
    }
    uint32_t At(int64_t x, int64_t z) const { return values[size_t((x - originX) * sizeZ + (z - originZ))]; }
};

/// A named box of a placed object with its facing: markers and spawn points of structures.
struct StructureMarker {
    VECTOR3<int64_t> corner{0, 0, 0};
    VECTOR3<int64_t> size{0, 0, 0};
    int32_t direction = 0; ///< a direction code
    std::string name;
    std::string group;
    friend bool operator==(const StructureMarker&, const StructureMarker&) = default;
};

/// Direction codes of connection openings and structure elements.
enum EDirection : uint8_t { DirPosX = 0, DirNegX = 1, DirPosY = 2, DirNegY = 3, DirPosZ = 4, DirNegZ = 5 };

/// The code of a direction word: exactly "+X", "-X", "+Y", "-Y", "+Z" or "-Z"; any other word,
/// the empty one included, reads as "-Y".
uint8_t ParseDirection(const std::string& word);
/// The unit vector of a direction code; a code above 5 counts as 5.
VECTOR3<int64_t> DirectionVector(uint32_t direction);
/// The direction `direction` faces after `rotation` quarter turns about the vertical axis
/// (rotation taken modulo 4); up and down never change. A code above 5 counts as 5.
uint32_t RotateDirection(uint32_t direction, uint32_t rotation);
/// The cell that `position` (inside a box of `size`) moves to when the box is turned by
/// `rotation` (0-3) and put back on the same minimum corner.
VECTOR3<int64_t> RotatePosition(const VECTOR3<int64_t>& position, const VECTOR3<int64_t>& size, uint32_t rotation);
/// The shift that puts an opening of extent `size` turned by `rotation` back in place.
VECTOR3<int64_t> RotationOffset(uint32_t rotation, const VECTOR3<int64_t>& size);
/// The extent of `v` after `rotation`: x and z swap for odd rotations.
VECTOR3<int64_t> RotatedExtent(const VECTOR3<int64_t>& v, uint32_t rotation);

/// One connection point of a placed object.
struct ConnectionPoint_t {
    std::string name;
    VECTOR3<int64_t> size{0, 0, 0};     ///< size of the opening, cells
    VECTOR3<int64_t> position{0, 0, 0}; ///< minimum corner of the opening, cells
    int64_t top = 0;                    ///< height carried to attachments
    int32_t direction = 0;              ///< the way the opening faces
};

/// An open connection that a new object may attach to: the names it accepts and its geometry.
struct OpenConnection_t {
    std::vector<std::string> names;
    VECTOR3<int64_t> size{0, 0, 0};
    VECTOR3<int64_t> position{0, 0, 0};
    int64_t top = 0;
    int32_t direction = 0;
};

/// One way to attach a new object to an open connection.
struct ConnectionPlacement_t {
    const OpenConnection_t* open = nullptr; ///< into the list that was searched
    uint64_t openIndex = 0;
    uint32_t rotation = 0; ///< quarter turns to apply to the new object
    int64_t top = 0;
    VECTOR3<int64_t> origin{0, 0, 0}; ///< minimum corner of the rotated new object
};

/// Appends to `out`, in the order of `open`, every way of attaching the new object's connection
/// point named `name` (at `pointPosition` inside an object of `objectSize`, opening extent
/// `pointExtent`, facing `pointDirection`) to an open connection that accepts that name and
/// faces it after a quarter turn. `out` refers into `open`.
void ListConnectionPlacements(const std::vector<OpenConnection_t>& open, const VECTOR3<int64_t>& objectSize,
                              const std::string& name, const VECTOR3<int64_t>& pointPosition,
                              const VECTOR3<int64_t>& pointExtent, uint32_t pointDirection,
                              std::vector<ConnectionPlacement_t>& out);

/// The heights and biomes of one chunk (128 x 128 columns) read from its big chunk's arrays:
/// heights with a one-column border (rows of 1026), biome indices without (rows of 1024).
/// Refers to arrays the caller keeps alive; read-only.
class ChunkHeightMap {
public:
    struct Offset_t {
        uint64_t x = 0, z = 0; ///< the chunk's offset in the bordered height array
    };
    ChunkHeightMap(int64_t baseHeight, const uint16_t* heights, const uint16_t* biomeIndices, const Offset_t& offset,
                   const std::vector<const BiomeBase_t*>& biomes)
        : baseHeight_(baseHeight), heights_(heights), biomeIndices_(biomeIndices), offset_(offset), biomes_(biomes) {}
    virtual ~ChunkHeightMap() = default;
    /// The column's height less the base height; -1 for x or z above 127.
    virtual int64_t GetHeight(uint64_t x, uint64_t z) const;
    /// The column's biome; null for x or z above 127 or an index past the biome list.
    virtual const BiomeBase_t* GetBiome(uint64_t x, uint64_t z) const;
    /// The column's biome key, the key of roads' materials: the address of its biome (0: none).
    uint64_t GetColumn(uint64_t x, uint64_t z) const { return uint64_t(reinterpret_cast<uintptr_t>(GetBiome(x, z))); }

protected:
    int64_t baseHeight_;

private:
    const uint16_t* heights_;
    const uint16_t* biomeIndices_;
    const Offset_t& offset_;
    const std::vector<const BiomeBase_t*>& biomes_;
};

/// A chunk's heights and biomes with a landscape on top: columns where the landscape has a height
/// answer from it.
class ChunkTerrainObjectHeightMap final : public ChunkHeightMap {
public:
    ChunkTerrainObjectHeightMap(int64_t baseHeight, const uint16_t* heights, const uint16_t* biomeIndices,
                                const Offset_t& offset, const std::vector<const BiomeBase_t*>& biomes,
                                const ChunkPreparation_t& override)
        : ChunkHeightMap(baseHeight, heights, biomeIndices, offset, biomes), override_(override) {}
    int64_t GetHeight(uint64_t x, uint64_t z) const override;
    const BiomeBase_t* GetBiome(uint64_t x, uint64_t z) const override;

private:
    const ChunkPreparation_t& override_;
};

/// An immutable template of something generation places: owned through SharedPointer by the
/// generators that hold it and shared by all of them unless Clone makes a private copy.
class TerrainObject {
public:
    /// One box of a placed object.
    struct AABB_t {
        static constexpr uint64_t kDefaultCollisionMask = 0xFFFFFFFFFFFFFDFFull; ///< every kind but bit 9
        VECTOR3<int64_t> position{0, 0, 0};
        VECTOR3<int64_t> size{0, 0, 0};
        uint64_t kindBits = 1;
        uint64_t collisionMask = kDefaultCollisionMask;
        friend bool operator==(const AABB_t&, const AABB_t&) = default;
    };
    using SpawnDefinition_t = TerrainObjectSpawnDefinition_t;
    /// A box: minimum corner and size, cells.
    struct Box_t {
        VECTOR3<int64_t> corner{0, 0, 0};
        VECTOR3<int64_t> size{0, 0, 0};
        friend bool operator==(const Box_t&, const Box_t&) = default;
    };
    /// An element of a placed object that others attach to: its box and the way it faces.
    struct ElementPosition_t {
        VECTOR3<int64_t> corner{0, 0, 0};
        VECTOR3<int64_t> size{0, 0, 0};
        int32_t direction = 0;
        friend bool operator==(const ElementPosition_t&, const ElementPosition_t&) = default;
    };
    /// Where a teleporter puts its arrivals: the angle they face (radians) and the box.
    struct TeleporterSpawn_t {
        float angle = 0;
        VECTOR3<int64_t> size{0, 0, 0};
        VECTOR3<int64_t> corner{0, 0, 0};
        friend bool operator==(const TeleporterSpawn_t&, const TeleporterSpawn_t&) = default;
    };
    /// The biome of a column under a context value (null when none), for ground-height spawns.
    using CoverBiomeLookup_t = std::function<const BiomeBase_t*(uint64_t context, int64_t x, int64_t z)>;
    struct GenerationInfo_t {
        uint32_t averageSize = 0; ///< cells between candidate positions
        bool centered = false;    ///< candidates are centres (else corners)
        friend bool operator==(const GenerationInfo_t&, const GenerationInfo_t&) = default;
    };
    struct PartBounds_t {
        int64_t x = 0, y = 0, z = 0;
        bool valid = false;
    };
    /// What TryGenerate is asked: where, with what seed, against which grid and open connections.
    struct TryGenerateArgs_t {
        Terrain* terrain = nullptr;
        const TerrainObjectGenerator* types = nullptr;
        const HeightMap* heights = nullptr;
        const BiomeMap* biomes = nullptr;
        VECTOR3<int64_t> position{0, 0, 0};
        uint64_t seed = 0;
        uint32_t mode = 0; ///< placement mode 0-4
        PlacementGrid_t* grid = nullptr;
        const std::vector<OpenConnection_t>* openConnections = nullptr; ///< may be empty or null
        uint64_t* chosenConnection = nullptr;
        uint64_t* attachmentOffset = nullptr;
        bool checkPlacement = false;
        bool secondFlag = false;
        uint64_t* attemptHint = nullptr;

        /// A placement trial of a point of interest's layout: the layout's terrain, types and maps,
        /// always checking the placement.
        static TryGenerateArgs_t ForLayout(const PoILayoutArgs_t& args, const VECTOR3<int64_t>& position,
                                           uint64_t seed, uint32_t mode, PlacementGrid_t* grid,
                                           bool secondFlag = false);
    };

    explicit TerrainObject(uint64_t id) : ID(id) {}
    virtual ~TerrainObject() = default;
    TerrainObject(const TerrainObject&) = default;
    TerrainObject& operator=(const TerrainObject&) = delete;

    /// Whether the object can be placed at the candidate; if so appends one record per object
    /// placed to `result` and returns true.
    virtual bool TryGenerate(const TryGenerateArgs_t& args, std::vector<TerrainObjectGenerateInfo>& result) const = 0;
    /// Asked after something attached to connection `connection`; may refuse or rewrite `attached`.
    virtual bool AcceptsPlacement(Terrain*, const TerrainObjectGenerator*, const HeightMap*, const BiomeMap*,
                                  uint64_t /*connection*/, uint64_t /*offset*/,
                                  TerrainObjectGenerateInfo& /*attached*/) const {
        return true;
    }
    /// Writes the object's blocks into one chunk (only the part inside it).
    /// `position` is the object's minimum corner relative to the chunk origin (may lie outside
    /// it); `cover` the 128 x 128 cover blocks of the chunk's columns.
    virtual void Generate(TerrainRecords::FullChunk_t& chunk, const ChunkHeightMap& heights, const VECTOR3<int64_t>& position,
                          const VECTOR3<int64_t>& size, uint64_t seed, uint32_t value,
                          const CoverMaterialBlock_t* cover, const std::string& name) const = 0;
    /// Writes the object's blocks inside the area (`areaOrigin`, `areaSize`) into `target`, the
    /// placement in world cells; `owner` goes to the effects made, `markIds` flags their ids.
    /// Nothing by default.
    virtual void GenerateSparse(const SparseTarget_t& /*target*/, const TerrainObjectGenerateInfo& /*placement*/,
                                const HeightMapDynamic_t& /*heights*/, const CoverArray_t& /*cover*/,
                                uint8_t /*lowestLevel*/, uint8_t /*highestLevel*/, const std::string& /*group*/,
                                const VECTOR3<int64_t>& /*areaOrigin*/, const VECTOR3<int64_t>& /*areaSize*/,
                                uint64_t /*owner*/, bool /*markIds*/) const {}
    /// Lays the landscape this object provides over one chunk into `map` (only landscape
    /// providers do; nothing by default): `heights` the chunk's ground (base row 0), `position`
    /// the object's minimum corner relative to the chunk's first cell (y absolute), `size` and
    /// `seed` the placement's.
    virtual void PrepareChunk(const ChunkHeightMap& /*heights*/, const VECTOR3<int64_t>& /*position*/,
                              const VECTOR3<int64_t>& /*size*/, uint64_t /*seed*/, ChunkPreparation_t& /*map*/) const {}
    /// The height and biome maps of the ground this placed object brings with it, over `base`
    /// (which answers outside the object and must outlive the maps); two nulls when the object
    /// brings none or its footprint leaves `base`. The caller owns the maps.
    virtual std::pair<std::shared_ptr<const HeightMap>, std::shared_ptr<const BiomeMap>> GetLandscapeMaps(
        const HeightMap& /*base*/, const TerrainObjectGenerateInfo& /*placed*/) const {
        return {nullptr, nullptr};
    }
    virtual GenerationInfo_t GetGenerationInfo() const = 0;
    /// The same for a kind whose answer depends on other objects and a draw (a combined object asks
    /// one of its start parts); by default GetGenerationInfo().
    virtual GenerationInfo_t GetGenerationInfo(const TerrainObjectGenerator& /*types*/, uint64_t /*seed*/) const {
        return GetGenerationInfo();
    }
    /// The boxes the placed object occupies: by default exactly its placement box.
    virtual std::vector<AABB_t> GetAABBs(const VECTOR3<int64_t>& position, const VECTOR3<int64_t>& size,
                                         uint64_t instanceWord) const;
    /// Boxes nothing may be spawned in: by default none when disabled, else the placement box.
    virtual std::vector<AABB_t> GetNoSpawnAABBs(const TerrainObjectGenerateInfo& placement, bool enabled) const;
    /// The elements others attach to (none by default).
    virtual std::vector<ElementPosition_t> GetElementPositions(const TerrainObjectGenerateInfo&) const { return {}; }
    virtual std::vector<ConnectionPoint_t> GetConnections(Terrain*, const TerrainObjectGenerateInfo&, const HeightMap*,
                                                          const BiomeMap*) const {
        return {};
    }
    /// Every spawn definition of the placement, in key order.
    virtual std::vector<SpawnDefinition_t> GetAllSpawnDefinitions(const TerrainObjectGenerateInfo& placement) const;
    /// The spawn definitions under (nameA, nameB, 0), then under kind 1 when `withKind1`.
    virtual std::vector<SpawnDefinition_t> FindSpawnDefinitions(const TerrainObjectGenerateInfo& placement,
                                                                const std::string& nameA, const std::string& nameB,
                                                                bool withKind1) const;
    /// FindSpawnDefinitions with the ground under each spawn: `heights` (may be null) and the
    /// cover biome of a column under `context` lift spawns that stand on the ground. By default
    /// the same as FindSpawnDefinitions.
    virtual std::vector<SpawnDefinition_t> FindSpawnDefinitionsAt(uint64_t /*context*/,
                                                                  const TerrainObjectGenerateInfo& placement,
                                                                  const HeightMap* /*heights*/,
                                                                  const CoverBiomeLookup_t& /*coverBiome*/,
                                                                  const std::string& nameA, const std::string& nameB,
                                                                  bool withKind1) const {
        return FindSpawnDefinitions(placement, nameA, nameB, withKind1);
    }
    // The placed-element queries; each answers nothing by default.
    /// Every model spawn; `heights` (may be null) is the ground of the area around the placement,
    /// which kinds that stand their models on the ground read.
    virtual std::vector<SpawnDefinition_t> FindPlacedElementsA(const TerrainObjectGenerateInfo&,
                                                               const HeightMap* /*heights*/) const {
        return {};
    }
    /// The model spawns of one group and modifier; `heights` as for FindPlacedElementsA.
    virtual std::vector<SpawnDefinition_t> FindPlacedElementsB(const TerrainObjectGenerateInfo&,
                                                               const HeightMap* /*heights*/, const std::string&,
                                                               const std::string&, bool) const {
        return {};
    }
    /// Every location.
    virtual std::vector<SpawnDefinition_t> FindPlacedElementsC(const TerrainObjectGenerateInfo&) const { return {}; }
    /// The locations of one group and modifier.
    virtual std::vector<SpawnDefinition_t> FindPlacedElementsD(const TerrainObjectGenerateInfo&, const std::string&,
                                                               const std::string&) const {
        return {};
    }
    /// The models overlapping a box.
    virtual std::vector<SpawnDefinition_t> FindPlacedElementsE(const TerrainObjectGenerateInfo&,
                                                               const VECTOR3<int64_t>&, const VECTOR3<int64_t>&) const {
        return {};
    }
    /// The models of one group overlapping a box.
    virtual std::vector<SpawnDefinition_t> FindPlacedElementsF(const TerrainObjectGenerateInfo&,
                                                               const VECTOR3<int64_t>&, const VECTOR3<int64_t>&,
                                                               const std::string&) const {
        return {};
    }
    /// The named spawn points, thinned by the counts drawn from the xorshift `randomState`.
    virtual std::vector<StructureMarker> FindPlacedElementsG(const TerrainObjectGenerateInfo&, uint64_t&) const {
        return {};
    }
    /// The model boxes at teleporters.
    virtual std::vector<Box_t> FindPlacedElementsH(const TerrainObjectGenerateInfo&) const { return {}; }
    /// The teleporter arrival points.
    virtual std::vector<TeleporterSpawn_t> FindPlacedElementsI(const TerrainObjectGenerateInfo&) const { return {}; }
    /// Every marker.
    virtual std::vector<StructureMarker> FindPlacedElementsJ(const TerrainObjectGenerateInfo&) const { return {}; }
    /// The marker of a name in a group (none or one).
    virtual std::vector<StructureMarker> FindPlacedElementsK(const TerrainObjectGenerateInfo&, const std::string&,
                                                             const std::string&) const {
        return {};
    }
    virtual uint32_t GetTypeID() const = 0;
    /// A private copy for a generator copy, or null when the object is shared.
    virtual TerrainObject* Clone() const { return nullptr; }
    virtual PartBounds_t GetPartBounds() const { return {}; }
    /// A reference point of the objects one placement of this object produced; by default
    /// GetPartBounds().
    virtual PartBounds_t GetPartBounds(const TerrainObjectGenerator& /*types*/,
                                       std::span<const TerrainObjectGenerateInfo> /*placed*/) const {
        return GetPartBounds();
    }

    const uint64_t ID;
};
