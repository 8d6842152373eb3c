#pragma once
// The class tree of terrain objects: one class per kind with its type code and the data its
// constructor keeps. Roads place and pave (TerrainObjectRoad.cpp), connection pieces attach and
// stretch (TerrainObjectConnection.cpp), combined objects grow (TerrainObjectCombined.cpp and
// CombinedSearch.cpp), fields plant (TerrainObjectField.cpp), caves hollow (TerrainObjectCave.cpp),
// script-driven objects ask their script (TerrainObjectLua.cpp), and structures, trees and points
// of interest have their own headers.
// Every object is immutable once built and safe for concurrent use; TerrainObjectLua alone is
// cloned per generator copy.
#include <algorithm>
#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "core/Mutex.h"
#include "core/Random.h"
#include "core/SharedPointer.h"
#include "terrain/objects/CombinedDefinition.h"
#include "terrain/objects/CombinedSearch.h"
#include "terrain/objects/CombinedStages.h"
#include "terrain/objects/PoILayout.h"
#include "terrain/objects/TerrainObject.h"
#include "terrain/TerrainRecords.h"

class BiomeIdentifier;
class GeneratedPoI;
class Item;
class TerrainObjectScript;
struct VoxelModel_t;

/// A script-driven object: its script answers the placement, generation, box and connection
/// questions through the functions it defines. Each generator copy holds its own clone, and each
/// clone its own interpreter state, opened through the installed TerrainObjectScriptHost on the
/// first question and kept for the object's life (the script's globals persist between calls).
/// Safe to call from any thread: the questions to one object take turns.
class TerrainObjectLua final : public TerrainObject {
public:
    static constexpr uint32_t kTypeCode = 1;
    /// What the script's calls into the server work on during one question; defined by the host
    /// that runs the script.
    struct CallContext_t;
    TerrainObjectLua(uint64_t id, std::string scriptPath, std::vector<double> parameters, uint32_t averageSize,
                     bool centered);
    /// The same settings; the copy opens a state of its own.
    TerrainObjectLua(const TerrainObjectLua& other);
    ~TerrainObjectLua() override;

    /// The script's "TryGenerate" at the position: false with open connections, without the
    /// function or when the call fails. Otherwise appends the box the script answers (even an
    /// empty one) and returns whether it has a size.
    bool TryGenerate(const TryGenerateArgs_t& args, std::vector<TerrainObjectGenerateInfo>& result) const override;
    /// The script's "Generate" over the chunk's cells (nothing without the function).
    void Generate(TerrainRecords::FullChunk_t& chunk, const ChunkHeightMap& heights, const VECTOR3<int64_t>& position,
                  const VECTOR3<int64_t>& size, uint64_t seed, uint32_t value, const CoverMaterialBlock_t* cover,
                  const std::string& name) const override;
    GenerationInfo_t GetGenerationInfo() const override { return {averageSize, centered}; }
    /// The boxes the script's "GetAABBs" adds; the placement box when it has none or fails.
    std::vector<AABB_t> GetAABBs(const VECTOR3<int64_t>& position, const VECTOR3<int64_t>& size,
                                 uint64_t instanceWord) const override;
    /// The boxes the script's "GetNoSpawnAABBs" adds; with `enabled`, when it has none or fails,
    /// those of "GetAABBs" instead (none when that fails too).
    std::vector<AABB_t> GetNoSpawnAABBs(const TerrainObjectGenerateInfo& placement, bool enabled) const override;
    /// The connections the script's "GetConnections" adds.
    std::vector<ConnectionPoint_t> GetConnections(Terrain* terrain, const TerrainObjectGenerateInfo& placed,
                                                  const HeightMap* heights, const BiomeMap* biomes) const override;
    uint32_t GetTypeID() const override { return kTypeCode; }
    TerrainObject* Clone() const override { return new TerrainObjectLua(*this); }

    const std::string scriptPath;
    const std::vector<double> parameters;
    const uint32_t averageSize;
    const bool centered;

private:
    /// The object's script, opened on the first use.
    TerrainObjectScript& Script() const REQUIRES(lock_);

    mutable MUTEX lock_;
    mutable std::unique_ptr<TerrainObjectScript> script_ GUARDED_BY(lock_);
};

/// The placement value of roads and generated parts: bits 0-15 of `value`, the fractions of z
/// and x in 1/256 cell in bits 16-23 and 24-31, the angle in 1/65536 turn in bits 32-47
/// (negative angles wrap), bits 48-63 zero.
uint64_t PackSubBlockPositionAndAngle(double x, double z, float angle, uint64_t value);

/// An object laid along the big chunks' road courses.
class TerrainObjectPath : public TerrainObject {
public:
    using TerrainObject::TerrainObject;
    /// The cells one piece covers: x, y, z.
    virtual VECTOR3<int64_t> GetFootprint() const = 0;
};

/// A road piece: a square of `width` cells paved with its biome's material.
class TerrainObjectRoad final : public TerrainObjectPath {
public:
    static constexpr uint32_t kTypeCode = 7;
    TerrainObjectRoad(uint64_t id, uint8_t width, uint32_t defaultBlock)
        : TerrainObjectPath(id), width(width), defaultBlock(defaultBlock) {}
    /// Records the square around the position the placement value says, from the lowest to
    /// the highest ground under it; false with open connections or with no ground under it.
    bool TryGenerate(const TryGenerateArgs_t& args, std::vector<TerrainObjectGenerateInfo>& result) const override;
    /// Paves the columns of the box inside the chunk and empties the cell above each.
    void Generate(TerrainRecords::FullChunk_t& chunk, const ChunkHeightMap& heights, const VECTOR3<int64_t>& position,
                  const VECTOR3<int64_t>& size, uint64_t seed, uint32_t value, const CoverMaterialBlock_t* cover,
                  const std::string& name) const override;
    GenerationInfo_t GetGenerationInfo() const override { return {width, true}; }
    /// The box raised by 3 cells, so nothing stands on the road.
    std::vector<AABB_t> GetAABBs(const VECTOR3<int64_t>& position, const VECTOR3<int64_t>& size,
                                 uint64_t word) const override;
    VECTOR3<int64_t> GetFootprint() const override { return {width, 1, width}; }
    uint32_t GetTypeID() const override { return kTypeCode; }
    /// The material of a column's biome key (ChunkHeightMap::GetColumn), else the default.
    uint32_t MaterialOf(uint64_t biomeKey) const;

    const uint8_t width;
    /// Filled by the loader after the whole file is read, before any thread sees the road.
    std::map<std::shared_ptr<const BiomeIdentifier>, uint32_t> materialsByBiome;
    /// The same by the biome key of a column; filled with materialsByBiome.
    std::map<uint64_t, uint32_t> materialsByBiomeKey;
    const uint32_t defaultBlock;
};

/// A field of plants: a rectangle of ground with one kind of plant, chosen per placement, in
/// rows and columns with paths between them.
class TerrainObjectField final : public TerrainObject {
public:
    static constexpr uint32_t kTypeCode = 8;
    /// One kind of plant of a field; the probabilities of a field's plants add up to 1.
    struct FieldPlant_t {
        uint64_t item = 0; ///< a model item
        double probability = 1.0;
        uint16_t RowWidth = 1, ColumnWidth = 1, PathRowWidth = 0, PathColumnWidth = 0;
        std::string SpawnName = "Field.Plant";
        SharedPointer<const Item> definition; ///< the item of `item`, looked up by the reader
        SharedPointer<VoxelModel_t> model;     ///< its block model; empty when it does not load
    };
    /// The plant a placement grows, with its footprint in cells.
    struct PlantChoice_t {
        const FieldPlant_t* plant = nullptr;
        int64_t X = 1, H = 1, Z = 1;
        uint8_t variations = 1;
    };
    TerrainObjectField(uint64_t id, uint16_t widthMin, uint16_t widthMax, uint16_t depthMin, uint16_t depthMax,
                       uint32_t groundBlock, std::vector<FieldPlant_t> plants);
    ~TerrainObjectField() override;
    /// Chooses the plant and the rectangle at the position and appends it from the lowest to the
    /// highest ground under it plus the plant's height. False with open connections, an unusable
    /// plant, no column of ground under the rectangle, or (strict) any column without ground.
    bool TryGenerate(const TryGenerateArgs_t& args, std::vector<TerrainObjectGenerateInfo>& result) const override;
    /// Lays the ground on the field's columns inside the chunk, clears the cell above each and
    /// plants the plants whose footprint lies in the chunk.
    void Generate(TerrainRecords::FullChunk_t& chunk, const ChunkHeightMap& heights, const VECTOR3<int64_t>& position,
                  const VECTOR3<int64_t>& size, uint64_t seed, uint32_t value, const CoverMaterialBlock_t* cover,
                  const std::string& name) const override;
    GenerationInfo_t GetGenerationInfo() const override { return {std::max(widthMax, depthMax), false}; }
    /// Every plant of the placed field as a spawn definition (FindPlacedElementsB with no names).
    std::vector<SpawnDefinition_t> FindPlacedElementsA(const TerrainObjectGenerateInfo& placement,
                                                       const HeightMap* heights) const override;
    /// Every plant of the placed field standing on `heights` (none without), named `nameA` and
    /// `nameB`.
    std::vector<SpawnDefinition_t> FindPlacedElementsB(const TerrainObjectGenerateInfo& placement,
                                                       const HeightMap* heights, const std::string& nameA,
                                                       const std::string& nameB, bool) const override;
    uint32_t GetTypeID() const override { return kTypeCode; }
    /// The plant of a placement seed, drawn from `random` (started at the seed); no plant when
    /// the draw finds none or its item or model is unusable.
    PlantChoice_t ChoosePlant(XOrShift_RNG_64& random) const;

    const uint16_t widthMin, widthMax, depthMin, depthMax;
    const uint32_t groundBlock;
    const std::vector<FieldPlant_t> plants;
};

/// A connection piece: slices stretched between open connections, with its terrain effects. It
/// never stands alone: it attaches by a start entry to an open connection, may reach down to the
/// ground and re-fits its box when something attaches to it.
class TerrainObjectConnection final : public TerrainObject {
public:
    static constexpr uint32_t kTypeCode = 9;
    enum ESlice : uint32_t { SliceStart = 0, SliceAny = 1, SliceEnd = 2 };
    /// Instance-word bits of a placed piece besides the rotation (bits 0-1): the start slice lies at
    /// the low end of the box on x, y, z; the box was re-fitted by an attachment.
    static constexpr uint64_t kStartLowX = 0x4, kStartLowY = 0x8, kStartLowZ = 0x10, kFitted = 0x20;
    struct Connection_t {
        uint32_t Direction = 3;
        VECTOR3<int64_t> Size{0, 0, 0};
        VECTOR3<int64_t> Offset{0, 0, 0};
        std::string Name;
    };
    struct Effect_t {
        uint64_t ID = ~uint64_t(0);
        VECTOR3<int64_t> Position{0, 0, 0};
        VECTOR3<int64_t> SizeOffset{0, 0, 0};
    };
    TerrainObjectConnection(uint64_t id, VECTOR3<int64_t> size, VECTOR3<int64_t> effectMin, VECTOR3<int64_t> effectMax,
                            uint32_t direction, std::vector<VECTOR3<int64_t>> sliceOffsets, bool connectToGround,
                            std::array<std::vector<Connection_t>, 3> connections, std::vector<Effect_t> effects)
        : TerrainObject(id), Size(size), effectMin(effectMin), effectMax(effectMax), Direction(direction),
          sliceOffsets(std::move(sliceOffsets)), connectToGround(connectToGround), connections(std::move(connections)),
          effects(std::move(effects)) {}
    /// Attaches a start entry to one of the open connections (drawn at random among those that
    /// fit the grid), stretched down to the ground when the piece reaches for it. False with no
    /// open connection that takes it.
    bool TryGenerate(const TryGenerateArgs_t& args, std::vector<TerrainObjectGenerateInfo>& result) const override;
    /// Re-fits the box so that it reaches the slice of connection `connection` raised by `offset`;
    /// false (record unchanged) for a connection the piece does not offer or an offset beyond its
    /// reach. A piece that reaches the ground keeps its box.
    bool AcceptsPlacement(Terrain*, const TerrainObjectGenerator*, const HeightMap*, const BiomeMap*,
                          uint64_t connection, uint64_t offset, TerrainObjectGenerateInfo& attached) const override;
    /// Adds the piece's terrain effects whose centres lie in the chunk.
    void Generate(TerrainRecords::FullChunk_t& chunk, const ChunkHeightMap& heights, const VECTOR3<int64_t>& position,
                  const VECTOR3<int64_t>& size, uint64_t seed, uint32_t value, const CoverMaterialBlock_t* cover,
                  const std::string& name) const override;
    GenerationInfo_t GetGenerationInfo() const override { return {0, true}; }
    std::vector<ConnectionPoint_t> GetConnections(Terrain*, const TerrainObjectGenerateInfo& placed, const HeightMap*,
                                                  const BiomeMap*) const override {
        return GetSliceConnections(placed.position, placed.size, placed.instanceWord);
    }
    uint32_t GetTypeID() const override { return kTypeCode; }
    /// The connection points of a placed piece, slice by slice from the lowest; when `sliceOrigins`
    /// is given, the origin of each point's slice is appended to it, one per point.
    std::vector<ConnectionPoint_t> GetSliceConnections(const VECTOR3<int64_t>& position, const VECTOR3<int64_t>& size,
                                                       uint64_t instanceWord,
                                                       std::vector<VECTOR3<int64_t>>* sliceOrigins = nullptr) const;

    const VECTOR3<int64_t> Size, effectMin, effectMax;
    const uint32_t Direction;
    const std::vector<VECTOR3<int64_t>> sliceOffsets;
    const bool connectToGround;
    const std::array<std::vector<Connection_t>, 3> connections; ///< by slice: start, any, end
    const std::vector<Effect_t> effects;

private:
    struct Turned_t {
        VECTOR3<int64_t> slice, low, high; ///< G(r), mn(r), mx(r)
    };
    Turned_t Turn(uint32_t rotation) const;
};

/// A cave: a box reaching from just above the highest ground of its footprint down into the
/// ground, hollowed where layered noise inside a rounded-box falloff is strong enough. It only
/// empties cells and removes the models in or on them.
class TerrainObjectCave final : public TerrainObject {
public:
    static constexpr uint32_t kTypeCode = 11;
    TerrainObjectCave(uint64_t id, VECTOR3<int32_t> min, VECTOR3<int32_t> max, VECTOR3<double> frequency)
        : TerrainObject(id), min(min), max(max), frequency(frequency) {}
    /// Draws the box's size from the seed and appends the box centred on the position; false
    /// (nothing appended) when its footprint leaves the height map or covers a column without
    /// ground.
    bool TryGenerate(const TryGenerateArgs_t& args, std::vector<TerrainObjectGenerateInfo>& result) const override;
    /// Carves the box's cells inside the chunk; the same seed and box carve the same cells in
    /// every chunk.
    void Generate(TerrainRecords::FullChunk_t& chunk, const ChunkHeightMap& heights, const VECTOR3<int64_t>& position,
                  const VECTOR3<int64_t>& size, uint64_t seed, uint32_t value, const CoverMaterialBlock_t* cover,
                  const std::string& name) const override;
    GenerationInfo_t GetGenerationInfo() const override {
        return {std::max(uint32_t(max.x), uint32_t(max.z)), true};
    }
    /// The box, kept apart from kinds 8 and 9 as well.
    std::vector<AABB_t> GetAABBs(const VECTOR3<int64_t>& position, const VECTOR3<int64_t>& size,
                                 uint64_t instanceWord) const override;
    uint32_t GetTypeID() const override { return kTypeCode; }

    const VECTOR3<int32_t> min, max;
    const VECTOR3<double> frequency;
};

/// The parts of a combined definition (also the base of the points of interest): by position
/// label, by connection category and by ID, and its object connections by from category.
/// Immutable once built.
class TerrainObjectCombinedBase : public TerrainObject {
public:
    using InternalObject_t = ::InternalObject_t;
    using Part_t = std::shared_ptr<InternalObject_t>;
    using PartList_t = std::vector<Part_t>;
    TerrainObjectCombinedBase(uint64_t id, CombinedDefinition_t definition);

    const CombinedDefinition_t definition;
    /// by "Position" label; "start" lists the start parts.
    const std::map<std::string, PartList_t>& ByPosition() const { return definition.partsByPosition; }
    /// The object connections by their from category, in file order.
    const std::map<std::string, std::vector<ObjectConnection_t>> byFromCategory;
    /// Every part under each of its connection categories, in file order.
    const std::map<std::string, PartList_t> byCategory;
    /// The last part of each ID in file order.
    const std::map<uint64_t, Part_t> byID;
};

/// A structure assembled from its parts at generation time: a start part at the position, then
/// further parts attached connection by connection, steered by stages and limits. Writes no block
/// itself; its parts are generated from their own placed records.
class TerrainObjectCombined final : public TerrainObjectCombinedBase {
public:
    static constexpr uint32_t kTypeCode = 10;
    static constexpr uint64_t kSearchBudget = 20000;
    using ConnectionSettings_t = StageSettings_t;
    using GenerateConnectionData_t = CombinedConnectionData_t;
    using PartNode_t = CombinedPartNode_t;
    struct StageOfPart_t {
        std::string stage;
        uint64_t instance = 0;
        friend bool operator==(const StageOfPart_t&, const StageOfPart_t&) = default;
    };

    TerrainObjectCombined(uint64_t id, CombinedDefinition_t definition, StageSettings_t stages)
        : TerrainObjectCombinedBase(id, std::move(definition)), stages(std::move(stages)) {}
    /// Places a start part at the position and grows the structure from it; on success appends
    /// the start part's objects and every attached object. False, `result` untouched, when no
    /// attempt completes.
    bool TryGenerate(const TryGenerateArgs_t& args, std::vector<TerrainObjectGenerateInfo>& result) const override;
    void Generate(TerrainRecords::FullChunk_t&, const ChunkHeightMap&, const VECTOR3<int64_t>&, const VECTOR3<int64_t>&,
                  uint64_t, uint32_t, const CoverMaterialBlock_t*, const std::string&) const override {}
    /// Without the type map no start part can be asked: no spacing.
    GenerationInfo_t GetGenerationInfo() const override { return {0, false}; }
    /// The generation information of one start part drawn with `seed`; {0, false} without one.
    GenerationInfo_t GetGenerationInfo(const TerrainObjectGenerator& types, uint64_t seed) const override;
    /// A reference point of a placed structure, from its first placed object.
    PartBounds_t GetPartBounds(const TerrainObjectGenerator& types,
                               std::span<const TerrainObjectGenerateInfo> placed) const override;
    uint32_t GetTypeID() const override { return kTypeCode; }

    /// The hooks below, over `settings`, as the search takes them.
    static CombinedSearchHooks_t MakeHooks();
    static StageOfPart_t GetStageOfNewPart(const GenerateConnectionData_t& data, uint64_t parentKey, uint64_t objectID);
    static CombinedSearchHooks_t::Undo_t GenerateConnectionStepFunction(GenerateConnectionData_t& data,
                                                                        uint64_t parentKey, uint64_t newKey,
                                                                        uint64_t objectID, uint64_t groupCount);
    static bool CanConnect(const GenerateConnectionData_t& data, uint64_t parentKey, uint64_t objectID,
                           uint64_t groupCount);
    static double GetConnectionWeight(const GenerateConnectionData_t& data, uint64_t parentKey, uint64_t objectID);
    static bool IsConnectionComplete(const GenerateConnectionData_t& data, std::optional<uint64_t> partKey);

    const StageSettings_t stages;

private:
    bool TryPlaceStartPart(const TryGenerateArgs_t& args, const TerrainObject& start, bool checkBiome,
                           uint16_t startBiome, std::mt19937_64& random, PlacementGrid_t* grid,
                           std::vector<TerrainObjectGenerateInfo>& placed) const;
};

/// TryGenerate as a generation job calls it: a draw from an empty list inside a kind's placement
/// (which the kinds never make) fails only this placement, logged as an ERROR naming the object,
/// and leaves `result` as it was.
bool TryGenerateInJob(const TerrainObject& object, const TerrainObject::TryGenerateArgs_t& args,
                      std::vector<TerrainObjectGenerateInfo>& result);

/// The points of interest: laid out by their own code through GenerateLayout, never placed as
/// candidates (TryGenerate answers false).
class TerrainObjectPoI : public TerrainObjectCombinedBase {
public:
    static constexpr uint32_t kTypeCode = 6;
    enum EPoIKind : uint32_t { Village = 0, Dungeon = 1, FloatingIsland = 2, UndergroundLandscape = 3 };
    using TerrainObjectCombinedBase::TerrainObjectCombinedBase;
    bool TryGenerate(const TryGenerateArgs_t&, std::vector<TerrainObjectGenerateInfo>&) const override { return false; }
    /// Villages and dungeons write no block of their own: every block comes from their parts.
    void Generate(TerrainRecords::FullChunk_t&, const ChunkHeightMap&, const VECTOR3<int64_t>&, const VECTOR3<int64_t>&,
                  uint64_t, uint32_t, const CoverMaterialBlock_t*, const std::string&) const override {}
    GenerationInfo_t GetGenerationInfo() const override { return {0, true}; }
    uint32_t GetTypeID() const override { return kTypeCode; }

    /// Lays the point of interest out around `args.anchor`; true when its parts were appended to
    /// `*args.placed`, which is untouched otherwise. The caller's grid is never changed.
    virtual bool GenerateLayout(const PoILayoutArgs_t& args) const = 0;
    /// The runtime record of a laid-out point of interest; empty when the kind records nothing.
    /// By default the teleporter entries and target of its parts and their box (empty without parts).
    virtual SharedPointer<GeneratedPoI> CreateGeneratedPoI(const PoICreateArgs_t& args) const;
    virtual EPoIKind GetPoIKind() const = 0;
    /// Whether the point of interest is played as an instance.
    virtual bool UsesInstance() const { return false; }
    /// Spreads the NPC groups over the spawn markers of the placed parts into their spawn tables,
    /// the same way every time for the same anchor. Parts whose template is not in `objects` offer
    /// no marker.
    void DistributeNpcSpawns(const PoIPosition_t& anchor, const TerrainObjectGenerator& objects,
                             std::span<TerrainObjectGenerateInfo> placed, const HeightMap* heights) const;

    /// GenerateLayout as a generation job calls it: a draw from an empty list inside the layout
    /// (which the layouts never make) fails only this layout, logged as an ERROR naming the
    /// point of interest, instead of ending the worker.
    bool GenerateLayoutInJob(const PoILayoutArgs_t& args) const;

    const std::vector<NpcSpawnGroup_t>& npcGroups() const { return definition.npcGroups; }
    const std::vector<uint64_t>& pathObjectIds() const { return definition.pathObjectIds; }
    /// How many roads may connect the point of interest.
    int32_t maxPaths() const { return definition.MaxCount; }
};
