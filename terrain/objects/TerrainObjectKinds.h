#pragma once
// The class tree of terrain objects: one class per kind with its type code and the data its
// constructor keeps. Roads place and pave (TerrainObjectRoad.cpp) and structures have their own
// header; the other kinds' generation bodies (placing, writing blocks, layouts) are not here yet:
// each of them places nothing and writes nothing until they are.
// Every object is immutable once built and safe for concurrent use; TerrainObjectLua alone is
// cloned per generator copy.
#include <algorithm>
#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "terrain/objects/CombinedDefinition.h"
#include "terrain/objects/CombinedStages.h"
#include "terrain/objects/TerrainObject.h"
#include "terrain/TerrainRecords.h"

class BiomeIdentifier;

/// A kind whose generation bodies are still to come: places nothing, writes nothing.
class TerrainObjectWithoutGeneration : public TerrainObject {
public:
    using TerrainObject::TerrainObject;
    // Stand-in (subsystem 14): the kind's placement is not built yet, so it never places itself; waits for the kinds' generation bodies.
    bool TryGenerate(const TryGenerateArgs_t&, std::vector<TerrainObjectGenerateInfo>&) const override { return false; }
    // Stand-in (subsystem 14): the kind writes no block yet; waits for the kinds' generation bodies.
    void Generate(TerrainRecords::FullChunk_t&, const ChunkHeightMap&, const VECTOR3<int64_t>&, const VECTOR3<int64_t>&,
                  uint64_t, uint32_t, const CoverMaterialBlock_t*, const std::string&) const override {}
};

/// A script-driven object: its script file, parameters and spacing; each generator copy holds
/// its own clone (its own script state).
// Stand-in (subsystem 14): keeps the script's path and parameters without running the script in a state of its own; waits for the script-driven generation.
class TerrainObjectLua final : public TerrainObjectWithoutGeneration {
public:
    static constexpr uint32_t kTypeCode = 1;
    TerrainObjectLua(uint64_t id, std::string scriptPath, std::vector<double> parameters, uint32_t averageSize,
                     bool centered)
        : TerrainObjectWithoutGeneration(id), scriptPath(std::move(scriptPath)), parameters(std::move(parameters)),
          averageSize(averageSize), centered(centered) {}
    GenerationInfo_t GetGenerationInfo() const override { return {averageSize, centered}; }
    uint32_t GetTypeID() const override { return kTypeCode; }
    TerrainObject* Clone() const override { return new TerrainObjectLua(*this); }

    const std::string scriptPath;
    const std::vector<double> parameters;
    const uint32_t averageSize;
    const bool centered;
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

/// A field of plants: its ground, its extent ranges and its plants.
class TerrainObjectField final : public TerrainObjectWithoutGeneration {
public:
    static constexpr uint32_t kTypeCode = 8;
    /// One kind of plant of a field; the probabilities of a field's plants add up to 1.
    struct FieldPlant_t {
        uint64_t item = 0; ///< a model item
        double probability = 1.0;
        uint16_t RowWidth = 1, ColumnWidth = 1, PathRowWidth = 0, PathColumnWidth = 0;
        std::string SpawnName = "Field.Plant";
    };
    TerrainObjectField(uint64_t id, uint16_t widthMin, uint16_t widthMax, uint16_t depthMin, uint16_t depthMax,
                       uint32_t groundBlock, std::vector<FieldPlant_t> plants)
        : TerrainObjectWithoutGeneration(id), widthMin(widthMin), widthMax(widthMax), depthMin(depthMin),
          depthMax(depthMax), groundBlock(groundBlock), plants(std::move(plants)) {}
    GenerationInfo_t GetGenerationInfo() const override { return {std::max(widthMax, depthMax), false}; }
    uint32_t GetTypeID() const override { return kTypeCode; }

    const uint16_t widthMin, widthMax, depthMin, depthMax;
    const uint32_t groundBlock;
    const std::vector<FieldPlant_t> plants;
};

/// A connection piece: slices stretched between open connections, with its terrain effects.
class TerrainObjectConnection final : public TerrainObjectWithoutGeneration {
public:
    static constexpr uint32_t kTypeCode = 9;
    enum ESlice : uint32_t { SliceStart = 0, SliceAny = 1, SliceEnd = 2 };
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
        : TerrainObjectWithoutGeneration(id), Size(size), effectMin(effectMin), effectMax(effectMax),
          Direction(direction), sliceOffsets(std::move(sliceOffsets)), connectToGround(connectToGround),
          connections(std::move(connections)), effects(std::move(effects)) {}
    // Stand-in (subsystem 14): spaced by the slice's size until connection pieces are placed; waits for the connection-piece generation.
    GenerationInfo_t GetGenerationInfo() const override { return {uint32_t(std::max(Size.x, Size.z)), false}; }
    uint32_t GetTypeID() const override { return kTypeCode; }

    const VECTOR3<int64_t> Size, effectMin, effectMax;
    const uint32_t Direction;
    const std::vector<VECTOR3<int64_t>> sliceOffsets;
    const bool connectToGround;
    const std::array<std::vector<Connection_t>, 3> connections; ///< by slice: start, any, end
    const std::vector<Effect_t> effects;
};

/// A cave: its extent range and noise frequencies.
class TerrainObjectCave final : public TerrainObjectWithoutGeneration {
public:
    static constexpr uint32_t kTypeCode = 11;
    TerrainObjectCave(uint64_t id, VECTOR3<int32_t> min, VECTOR3<int32_t> max, VECTOR3<double> frequency)
        : TerrainObjectWithoutGeneration(id), min(min), max(max), frequency(frequency) {}
    GenerationInfo_t GetGenerationInfo() const override { return {uint32_t(std::max(max.x, max.z)), true}; }
    uint32_t GetTypeID() const override { return kTypeCode; }

    const VECTOR3<int32_t> min, max;
    const VECTOR3<double> frequency;
};

/// The parts of a combined definition by position label, and its object connections.
class TerrainObjectCombinedBase : public TerrainObjectWithoutGeneration {
public:
    TerrainObjectCombinedBase(uint64_t id, CombinedDefinition_t definition)
        : TerrainObjectWithoutGeneration(id), definition(std::move(definition)) {}
    const CombinedDefinition_t definition;
};

/// A combined object and its stage settings.
class TerrainObjectCombined final : public TerrainObjectCombinedBase {
public:
    static constexpr uint32_t kTypeCode = 10;
    TerrainObjectCombined(uint64_t id, CombinedDefinition_t definition, StageSettings_t stages)
        : TerrainObjectCombinedBase(id, std::move(definition)), stages(std::move(stages)) {}
    // Stand-in (subsystem 14): candidates are centres with no spacing until combined objects grow; waits for the combined-object search.
    GenerationInfo_t GetGenerationInfo() const override { return {0, true}; }
    uint32_t GetTypeID() const override { return kTypeCode; }

    const StageSettings_t stages;
};

/// The points of interest: laid out by their own code, never placed as candidates.
class TerrainObjectPoI : public TerrainObjectCombinedBase {
public:
    static constexpr uint32_t kTypeCode = 6;
    enum EPoIKind : uint32_t { Village = 0, Dungeon = 1, FloatingIsland = 2, UndergroundLandscape = 3 };
    using TerrainObjectCombinedBase::TerrainObjectCombinedBase;
    GenerationInfo_t GetGenerationInfo() const override { return {0, true}; }
    uint32_t GetTypeID() const override { return kTypeCode; }
    virtual EPoIKind GetPoIKind() const = 0;
};
