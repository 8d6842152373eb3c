#pragma once
// The class tree of terrain objects: one class per kind with its type code and the data its
// constructor keeps. The kinds' generation bodies (placing, writing blocks, layouts) are not here
// yet: each kind places nothing and writes nothing until they are.
// Every object is immutable once built and safe for concurrent use; TerrainObjectLua alone is
// cloned per generator copy.
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "terrain/objects/CombinedDefinition.h"
#include "terrain/objects/TerrainObject.h"

class BiomeIdentifier;

/// A kind whose generation bodies are still to come: places nothing, writes nothing.
class TerrainObjectWithoutGeneration : public TerrainObject {
public:
    using TerrainObject::TerrainObject;
    // Stand-in (subsystem 14): the kind's placement is not built yet, so it never places itself; waits for the kinds' generation bodies.
    bool TryGenerate(const TryGenerateArgs_t&, std::vector<TerrainObjectGenerateInfo>&) const override { return false; }
    // Stand-in (subsystem 14): the kind writes no block yet; waits for the kinds' generation bodies.
    void Generate(Terrain::FullChunk_t&, const ChunkHeightMap&, const VECTOR3<int64_t>&, const VECTOR3<int64_t>&,
                  uint64_t, uint32_t, const CoverMaterialBlock_t*, const std::string&) const override {}
};

/// A script-driven object: its script file, parameters and spacing; each generator copy holds
/// its own clone (its own script state).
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

/// A road piece: its width and its materials, by biome once the whole file is read.
class TerrainObjectPath : public TerrainObjectWithoutGeneration {
public:
    using TerrainObjectWithoutGeneration::TerrainObjectWithoutGeneration;
};

class TerrainObjectRoad final : public TerrainObjectPath {
public:
    static constexpr uint32_t kTypeCode = 7;
    TerrainObjectRoad(uint64_t id, uint8_t width, uint32_t defaultBlock)
        : TerrainObjectPath(id), width(width), defaultBlock(defaultBlock) {}
    GenerationInfo_t GetGenerationInfo() const override { return {width, true}; }
    uint32_t GetTypeID() const override { return kTypeCode; }

    const uint8_t width;
    /// Filled by the loader after the whole file is read, before any thread sees the road.
    std::map<std::shared_ptr<const BiomeIdentifier>, uint32_t> materialsByBiome;
    const uint32_t defaultBlock;
};

/// A field of plants: its ground, its extent ranges and its plants.
class TerrainObjectField final : public TerrainObjectWithoutGeneration {
public:
    static constexpr uint32_t kTypeCode = 8;
    struct Plant_t {
        uint64_t itemId = 0;
        std::string spawnName;
        double weight = 1.0;
    };
    TerrainObjectField(uint64_t id, uint32_t groundBlock, uint16_t widthMin, uint16_t widthMax, uint16_t depthMin,
                       uint16_t depthMax, std::vector<Plant_t> plants)
        : TerrainObjectWithoutGeneration(id), groundBlock(groundBlock), widthMin(widthMin), widthMax(widthMax),
          depthMin(depthMin), depthMax(depthMax), plants(std::move(plants)) {}
    GenerationInfo_t GetGenerationInfo() const override { return {std::max(widthMax, depthMax), false}; }
    uint32_t GetTypeID() const override { return kTypeCode; }

    const uint32_t groundBlock;
    const uint16_t widthMin, widthMax, depthMin, depthMax;
    const std::vector<Plant_t> plants;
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
    using TerrainObjectCombinedBase::TerrainObjectCombinedBase;
    GenerationInfo_t GetGenerationInfo() const override { return {0, true}; }
    uint32_t GetTypeID() const override { return kTypeCode; }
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
