#pragma once
// Prefab structures: a structure file and what its definition adds to it (where it may stand,
// ore, the spawns, models, locations, teleporters and effects filed under named spots, dungeon
// boxes and block replacements). Immutable once built; shared by every thread.
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/SharedPointer.h"
#include "core/TerrainModelPosition.h"
#include "terrain/objects/TerrainObject.h"

class Item;
struct VoxelModel_t;

struct StructureNpcSpawn_t {
    std::string type;
    std::set<std::string> locationHints;
    uint64_t species = 0, AI = 0, faction = 0;
    int8_t levelOffset = 0;
    bool QuestOnly = false, BelongsToEncounter = true, BelongsToDungeon = true, SpawnAtGroundHeight = false;
    uint64_t spawnFlags = 0; ///< bits 0-1 the attitude, the others NpcSpawn_t's flags
    double HealthFactor = 1.0;
    /// The quest entities an NPC a quest stands here brings along ("QuestEntities") and its
    /// companions ("QuestCompanions"), by entity index.
    std::vector<uint16_t> questEntities, questCompanions;
};

struct StructureModelSpawn_t {
    std::string type;
    uint64_t itemId = 0;
    bool QuestOnly = false;
};

struct StructureEffectSpawn_t {
    std::string type;
    uint64_t id = ~uint64_t(0);
    bool QuestOnly = false, GenerateAlways = false;
};

/// Everything a structure definition gives, handed to the structure when its task builds it.
struct StructureSettings_t {
    enum EGround : uint32_t { Ground = 0, Liquid = 1, LiquidUnderground = 2, Unrestricted = 3, Underground = 4 };
    template <class T> using BySpot = std::map<std::string, std::map<std::string, std::vector<T>>>; ///< Modifier, SpawnName
    struct Count_t {
        uint64_t Num = 0;
        double probability = 1.0;
    };
    struct Replacement_t {
        uint32_t block = 0;
        double probability = 1.0;
    };

    uint64_t ID = 0;
    std::string fileName; ///< as written in the definition
    BySpot<StructureNpcSpawn_t> npcSpawns;
    BySpot<StructureModelSpawn_t> modelSpawns;
    BySpot<std::string> locations;
    std::map<std::string, std::vector<std::string>> teleporters;      ///< Modifier -> spawn names
    std::map<std::string, std::vector<std::string>> teleporterSpawns; ///< Modifier -> spawn names
    BySpot<StructureEffectSpawn_t> effects;
    std::vector<std::string> dungeonBoundingBoxes;
    uint32_t ground = Ground;
    bool allowCoverOnTop = false, generateOre = false, OnSurface = false, UseStructureHeight = false;
    double AmountFactor = 1.0;
    BySpot<std::string> spawns;
    std::map<std::string, std::map<std::string, std::vector<Count_t>>> spawnCounts; ///< Modifier, Type
    std::unordered_map<uint64_t, std::vector<Replacement_t>> blockReplacements;
};

/// The kinds of a structure file's named elements (bits 0-2 of their flags).
enum EStructureElementKind : uint8_t {
    Marker = 0,
    Bounds = 1,
    Connection = 2,
    Foundation = 5,
    GroundContact = 6,
    Opening = 7,
};

/// A named element of a structure file (its name is its map key).
struct StructureElement {
    VECTOR3<int64_t> position{0, 0, 0}; ///< minimum corner, structure cells
    VECTOR3<int64_t> extent{0, 0, 0};
    uint8_t flags = 0; ///< bits 0-2 the kind, bits 3-5 the face value (-x, +x, -y, +y, -z, +z; 6, 7 none)
    uint32_t value = 0;
    uint8_t Kind() const { return flags & 7; }
    uint8_t Face() const { return (flags >> 3) & 7; }
    friend bool operator==(const StructureElement&, const StructureElement&) = default;
};

/// One block of a 16 x 16 column bucket.
struct StructureBlock {
    uint8_t localX = 0, localZ = 0;
    int16_t y = 0;
    uint32_t block = 0; ///< 0xFFFFFFFF: keep the terrain's cell, but mark it as the structure's
    friend bool operator==(const StructureBlock&, const StructureBlock&) = default;
};

struct StructureModel {
    SharedPointer<VoxelModel_t> model; ///< empty unless the item is a model item whose file loads
    SharedPointer<const Item> item;    ///< empty when no item has the id
    std::vector<uint8_t> data;
    uint64_t flags = 0;
    uint64_t itemId = 0;
};

/// The ground a rotated column of the structure accepts: for a base at height Y the terrain
/// height h must keep Y + minSurface - 1 <= h <= Y + maxSurface - 1.
struct StructureColumnProfile {
    int32_t minSurface = INT32_MIN;
    int32_t maxSurface = INT32_MAX;
    uint8_t foundation = 0;
    uint8_t surfaceRule = 0;
    uint8_t footprint = 0;
    friend bool operator==(const StructureColumnProfile&, const StructureColumnProfile&) = default;
};

/// Model positions by x, y, z (signed) and then the sub-cell field (unsigned).
struct StructureModelPositionLess {
    bool operator()(const TerrainModelPosition_t& a, const TerrainModelPosition_t& b) const {
        if (a.x != b.x) return a.x < b.x;
        if (a.y != b.y) return a.y < b.y;
        if (a.z != b.z) return a.z < b.z;
        return uint32_t(a.index) < uint32_t(b.index);
    }
};

/// The placement word of a structure: the rotation in bits 0-1, the foundation depth in 16-31.
inline uint32_t StructureRotation(uint64_t word) { return uint32_t(word & 3); }
inline int64_t StructureFoundationDepth(uint64_t word) { return int64_t((word >> 16) & 0xFFFF); }

/// The direction index (+x, -x, +y, -y, +z, -z) of a face value (-x, +x, -y, +y, -z, +z);
/// 6 and 7 give +x.
uint32_t FaceToDirection(uint32_t face);

class TerrainObjectStructure final : public TerrainObject {
public:
    static constexpr uint32_t kTypeCode = 5;
    /// A structure file may be at most this many cells along each axis.
    static constexpr int64_t kMaxSize = 4096;
    /// A version-3 body may declare at most this many bytes.
    static constexpr uint64_t kMaxBodySize = uint64_t(256) << 20;

    using ElementMap_t = std::map<std::string, std::map<uint8_t, std::map<std::string, StructureElement>>>;
    using BlockMap_t = std::map<std::string, std::map<VECTOR2<int64_t>, std::vector<StructureBlock>>>;
    using ModelMap_t =
        std::map<std::string, std::map<TerrainModelPosition_t, StructureModel, StructureModelPositionLess>>;
    using ColumnTops_t = std::map<std::string, std::map<VECTOR2<int64_t>, uint16_t>>;

    /// Reads the structure file at `filePath` (resolved inside the game data by the loader; ""
    /// when refused). Never fails: a file that does not open logs "Cannot open file" and leaves
    /// the structure without profiles, so it never places; a file whose size breaks the limits
    /// logs an ERROR and likewise never places; other damage leaves the tables short.
    TerrainObjectStructure(StructureSettings_t settings, const std::string& filePath);
    /// The same over the file's bytes, for callers that hold them.
    TerrainObjectStructure(StructureSettings_t settings, std::span<const uint8_t> fileBytes);
    // Out of line: the items and models it holds are only declared here.
    ~TerrainObjectStructure() override;

    bool TryGenerate(const TryGenerateArgs_t& args, std::vector<TerrainObjectGenerateInfo>& result) const override;
    void Generate(TerrainRecords::FullChunk_t& chunk, const ChunkHeightMap& heights, const VECTOR3<int64_t>& position,
                  const VECTOR3<int64_t>& size, uint64_t word, uint32_t value, const CoverMaterialBlock_t* cover,
                  const std::string& group) const override;
    void GenerateSparse(const SparseTarget_t& target, const TerrainObjectGenerateInfo& placement,
                        const HeightMapDynamic_t& heights, const CoverArray_t& cover, uint8_t lowestLevel,
                        uint8_t highestLevel, const std::string& group, const VECTOR3<int64_t>& areaOrigin,
                        const VECTOR3<int64_t>& areaSize, uint64_t owner, bool markIds) const override;
    GenerationInfo_t GetGenerationInfo() const override;
    std::vector<AABB_t> GetAABBs(const VECTOR3<int64_t>& position, const VECTOR3<int64_t>& size,
                                 uint64_t word) const override;
    std::vector<AABB_t> GetNoSpawnAABBs(const TerrainObjectGenerateInfo& placement, bool enabled) const override;
    std::vector<ElementPosition_t> GetElementPositions(const TerrainObjectGenerateInfo& placement) const override;
    std::vector<ConnectionPoint_t> GetConnections(Terrain*, const TerrainObjectGenerateInfo& placement, const HeightMap*,
                                                  const BiomeMap*) const override;
    std::vector<SpawnDefinition_t> GetAllSpawnDefinitions(const TerrainObjectGenerateInfo& placement) const override;
    std::vector<SpawnDefinition_t> FindSpawnDefinitions(const TerrainObjectGenerateInfo& placement,
                                                        const std::string& group, const std::string& modifier,
                                                        bool withQuestOnly) const override;
    std::vector<SpawnDefinition_t> FindSpawnDefinitionsAt(uint64_t context, const TerrainObjectGenerateInfo& placement,
                                                          const HeightMap* heights, const CoverBiomeLookup_t& coverBiome,
                                                          const std::string& group, const std::string& modifier,
                                                          bool withQuestOnly) const override;
    std::vector<SpawnDefinition_t> FindPlacedElementsA(const TerrainObjectGenerateInfo& placement,
                                                       const HeightMap* heights) const override;
    std::vector<SpawnDefinition_t> FindPlacedElementsB(const TerrainObjectGenerateInfo& placement,
                                                       const HeightMap* heights, const std::string& group,
                                                       const std::string& modifier,
                                                       bool withQuestOnly) const override;
    std::vector<SpawnDefinition_t> FindPlacedElementsC(const TerrainObjectGenerateInfo& placement) const override;
    std::vector<SpawnDefinition_t> FindPlacedElementsD(const TerrainObjectGenerateInfo& placement,
                                                       const std::string& group,
                                                       const std::string& modifier) const override;
    std::vector<SpawnDefinition_t> FindPlacedElementsE(const TerrainObjectGenerateInfo& placement,
                                                       const VECTOR3<int64_t>& corner,
                                                       const VECTOR3<int64_t>& size) const override;
    std::vector<SpawnDefinition_t> FindPlacedElementsF(const TerrainObjectGenerateInfo& placement,
                                                       const VECTOR3<int64_t>& corner, const VECTOR3<int64_t>& size,
                                                       const std::string& group) const override;
    std::vector<StructureMarker> FindPlacedElementsG(const TerrainObjectGenerateInfo& placement,
                                                     uint64_t& randomState) const override;
    std::vector<Box_t> FindPlacedElementsH(const TerrainObjectGenerateInfo& placement) const override;
    std::vector<TeleporterSpawn_t> FindPlacedElementsI(const TerrainObjectGenerateInfo& placement) const override;
    std::vector<StructureMarker> FindPlacedElementsJ(const TerrainObjectGenerateInfo& placement) const override;
    std::vector<StructureMarker> FindPlacedElementsK(const TerrainObjectGenerateInfo& placement,
                                                     const std::string& name, const std::string& group) const override;
    uint32_t GetTypeID() const override { return kTypeCode; }

    /// The profile of rotated column (rx, rz), -1 <= rx <= W, -1 <= rz <= D, of rotation r.
    const StructureColumnProfile& Profile(uint32_t r, int64_t rx, int64_t rz) const;
    bool HasProfiles() const { return !columnProfiles.empty(); }
    /// The placed box (minimum corner, size) of an element at effective base `base`.
    Box_t PlacedBox(const VECTOR3<int64_t>& base, uint32_t r, const VECTOR3<int64_t>& position,
                    const VECTOR3<int64_t>& extent) const;

    const StructureSettings_t settings;
    bool fileOpened = false;
    ElementMap_t elements;
    BlockMap_t blocks;
    ModelMap_t models;
    VECTOR3<int64_t> size{0, 0, 0};
    ColumnTops_t columnTops;
    /// 4 x (size.x + 2) x (size.z + 2) profiles, rotation-major; empty when the file did not
    /// open or broke the size limits.
    std::vector<StructureColumnProfile> columnProfiles;
    bool hasFoundations = false;

private:
    void Read(std::span<const uint8_t> file);
    void ComputeColumnProfiles();
    std::vector<SpawnDefinition_t> LocationDefinitions(const TerrainObjectGenerateInfo& placement,
                                                       const std::string& group, const std::string& modifier,
                                                       bool everyGroup) const;
    /// The elements of one kind in a group, or null.
    const std::map<std::string, StructureElement>* ElementsOf(const std::string& group, uint8_t kind) const;
    const StructureElement* FindElement(const std::string& group, uint8_t kind, const std::string& name) const;
    VECTOR3<int64_t> ModelExtent(const StructureModel& model) const;
    /// The shift that keeps a placed model's footprint on its cells after rotation r.
    VECTOR3<int64_t> ModelCorrection(const StructureModel& model, uint64_t flags, uint32_t r) const;
    /// The structure's block at a structure cell of a group, or null.
    const StructureBlock* BlockAt(const std::string& group, const VECTOR3<int64_t>& cell) const;
};

/// Reads a whole file; false when it does not open.
bool ReadStructureFileBytes(const std::string& path, std::vector<uint8_t>& bytes);
