#pragma once
// Biome records: what the ground of a region of a planet is made of (deep ground, a cover, a
// liquid, a stack of surface layers) and what grows and stands on it, plus the ranges and
// generation parameters of planet biomes. Built once at start-up and read-only afterwards:
// every operation here may run on any number of threads at once; the caller owns the random
// state and the output buffers it passes in.
#include <cstdint>
#include <memory>
#include <set>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/Random.h"
#include "core/SharedPointer.h"

namespace pugi {
class xml_node;
}

class Item;

template <class Result, class Context, class... Args>
class CompiledFormula;

/// The item definitions a biome body names; ItemManager::GetItem in the server.
using BiomeItemLookup = SharedPointer<const Item> (*)(uint64_t id);

/// The layer thicknesses of one column: one entry per layer of its biome, in layer order, and
/// their wrapping 16-bit sum.
struct LayerThicknesses {
    std::vector<uint16_t> thickness;
    uint16_t Total = 0;
};

/// The material description shared by planet biomes and the biomes of terrain objects.
struct BiomeBase_t {
    /// A block value with its weight in a list; lists are walked in order against a value in
    /// [0, 1] and the last entry takes what remains.
    struct WeightedMaterial_t {
        uint32_t block = 0; ///< a terrain block value
        double probability = 0.0;
    };
    using MaterialList = std::vector<WeightedMaterial_t>;

    /// One entry of a biome's layer list.
    struct Layer_t {
        /// Takes over `materials` and normalises their probabilities to absolute values that add
        /// up to 1; all equal shares when the sum is 0, not-a-number or infinite. Note the order:
        /// `maxThicknessVariation` is passed fifth and stored eleventh.
        Layer_t(std::vector<WeightedMaterial_t>&& materials, uint16_t minThickness, int16_t minThicknessAtOffset,
                uint16_t maxThickness, int16_t maxThicknessAtOffset, uint16_t maxThicknessVariation,
                int16_t offsetMin, int16_t offsetMax, uint32_t gradientMin, uint32_t gradientMax,
                uint32_t dropOffMin, uint32_t dropOffMax, bool enableFading, uint16_t priority);

        /// The layer's thickness in cells at a column of this offset, gradient and drop-off:
        /// 0 outside its ranges, else interpolated from MinThickness at MinThicknessAtOffset to
        /// MaxThickness at MaxThicknessAtOffset, one thinner where fading applies, plus a random
        /// variation. Draws from `rng` only for inner fading and variation. May exceed 16 bits.
        uint32_t GetThickness(XOrShift_RNG_64& rng, int16_t offset, uint32_t gradient, uint32_t dropOff) const;

        std::vector<WeightedMaterial_t> materials;
        uint16_t minThickness;
        int16_t minThicknessAtOffset;
        uint16_t maxThickness;
        int16_t maxThicknessAtOffset;
        int16_t offsetMin;
        int16_t offsetMax;
        uint32_t gradientMin;
        uint32_t gradientMax;
        uint32_t dropOffMin;
        uint32_t dropOffMax;
        uint16_t maxThicknessVariation;
        bool enableFading;
        uint16_t priority;
    };

    struct Plant_t {
        // Defined in Biome.cpp, where Item is complete, so that this header only declares it.
        Plant_t();
        Plant_t(double weight, SharedPointer<const Item> item, std::set<uint64_t> allowedGround);
        Plant_t(const Plant_t&);
        Plant_t(Plant_t&&) noexcept;
        Plant_t& operator=(const Plant_t&);
        Plant_t& operator=(Plant_t&&) noexcept;
        ~Plant_t();

        double weight = 0.0;
        SharedPointer<const Item> item;
        std::set<uint64_t> allowedGround; ///< empty: any ground
    };

    struct Object_t {
        uint64_t objectId = 0;
        double weight = 0.0;
        int16_t minHeight = -32768;
        int16_t maxHeight = 32767;
    };

    /// A species living in the biome and how it spawns there; filled by the species loader.
    struct SpeciesSpawn_t {
        uint64_t speciesId = 0;
        uint64_t strength = 0;        ///< 4 elite, 8 boss, 12 weak
        double density = 1.0;         ///< not below 0
        double health = 1.0;          ///< not below 0
        int32_t minHeight = INT32_MIN;
        int32_t maxHeight = INT32_MAX;
        uint32_t maxGradient = UINT32_MAX;
        double probability = 1.0;     ///< not below 0
    };

    static constexpr size_t kMaxLayers = 255;

    virtual ~BiomeBase_t() = default;

    /// Reads the body of a biome element (materials, layers, plants, objects). `valid` is true
    /// exactly when a default material was accepted; an invalid result has empty lists.
    /// Entries naming missing items or items of the wrong kind are dropped silently; layers
    /// beyond 255 are dropped with a WARNING naming `entryName`.
    static BiomeBase_t ReadFromXml(pugi::xml_node element, BiomeItemLookup items, bool& valid,
                                   const std::string& entryName = {});

    /// Fills `out` with one thickness per layer, drawing in layer order from `rng`.
    void ComputeLayerThicknesses(XOrShift_RNG_64& rng, int16_t offset, uint32_t gradient, uint32_t dropOff,
                                 LayerThicknesses& out) const;

    /// The block of the ground cell at `cellHeight` (at or below `surfaceHeight`) of a column:
    /// from the layer it lies in, else from the deep list its height falls in (the first lies
    /// deepest), else from DefaultMaterials, which also serves a column whose surface is at 0.
    uint32_t PickBlockMaterial(uint16_t surfaceHeight, uint16_t cellHeight, int64_t x, int64_t y, int64_t z,
                               const LayerThicknesses& thicknesses,
                               std::span<const MaterialList* const> deepLists) const;

    uint32_t LiquidBlock = 0;
    MaterialList DefaultMaterials;
    MaterialList CoverMaterials;
    std::vector<SpeciesSpawn_t> SurfaceSpecies;
    std::vector<SpeciesSpawn_t> SurfaceHerdSpecies;
    std::vector<Layer_t> Layers;
    std::vector<Plant_t> Plants;
    std::vector<Object_t> Objects;
};

using BiomeLayer = BiomeBase_t::Layer_t;

/// The block of a list at a cell: the block-noise value of the cell, scaled to [0, 1], walked
/// against the weights in order; the last entry when the walk passes them all; 0 for an empty
/// list. Needs NoiseCaches::BlockNoise loaded.
uint32_t PickWeightedMaterial(std::span<const BiomeBase_t::WeightedMaterial_t> list, int64_t x, int64_t y, int64_t z);
/// What stands on ground `height` high at the cell (x, z) stands at: one cell higher where the
/// biome lays a cover block on that ground, since a creature or a quest box stands on the cover.
uint16_t StandingHeight(const BiomeBase_t& biome, int64_t x, uint16_t height, int64_t z);

struct BiomeNoiseLayer {
    static constexpr uint32_t kTypePerlin = 0;
    static constexpr uint32_t kTypeCellular = 1;
    uint32_t Octaves = 2;
    uint32_t WaveLength = 4; ///< of the first octave, after loading
    uint32_t Seed = 0;
    uint32_t Type = kTypePerlin;
};

struct BiomeOre {
    uint8_t OreId = 0;
    uint8_t MinLevel = 0;
    uint8_t MaxLevel = 255;
    uint16_t MinDepth = 0;
    uint16_t MaxDepth = 65535;
    double Probability = 0.0;
};

struct BiomePointOfInterest {
    enum EArea : uint32_t { OnLand = 0, OnShore = 1, OnLiquid = 2, UnderLiquid = 3, Any = 4 };
    /// Where a point of interest is placed in height: below the lower height, on the ground, or
    /// (any other value) above the upper height; the loader makes every one stand on the ground.
    static constexpr int32_t kPlaceBelow = 0;
    static constexpr int32_t kPlaceOnGround = 1;
    uint64_t Id = 0;
    uint32_t Area = Any;
    uint32_t Diameter = 1;
    int16_t MinHeight = -32768;
    int16_t MaxHeight = 32767;
    uint16_t MinOffsetToGround = 0;
    uint16_t MaxOffsetToGround = 0;
    uint16_t MaxGradient = 2;
    bool RequireSameBiome = true;
    bool AllowCaves = false;
    double Probability = 1.0;
    uint64_t Count = 1;
    int32_t PlacementMode = kPlaceOnGround;
};

/// A planet biome: the material description and the ranges and generation parameters it is
/// chosen and shaped by. Copies copy every field.
struct Biome_t : BiomeBase_t {
    /// What a height formula reads for one planet column, and for one column of a flat
    /// landscape (terrain/planet/BiomeHeight.h).
    struct Context_t;
    struct Context2D_t;
    using HeightFormula_t = CompiledFormula<double, Context_t, uint64_t>;
    using HeightFormula2D_t = CompiledFormula<double, Context2D_t, uint64_t>;
    /// Category name → id and biome name → node index, the names a formula may use.
    using FormulaNames_t = std::unordered_map<std::string, uint64_t>;

    Biome_t() = default;
    explicit Biome_t(BiomeBase_t base) : BiomeBase_t(std::move(base)) {}

    /// The compiled height formula for planet columns, or null when it does not compile.
    std::unique_ptr<HeightFormula_t> GetHeightFormula(const FormulaNames_t& categories, const FormulaNames_t& biomes) const;
    /// The compiled height formula for flat landscapes, or null when it does not compile.
    std::unique_ptr<HeightFormula2D_t> GetHeightFormula2D(const FormulaNames_t& categories,
                                                          const FormulaNames_t& biomes) const;

    int16_t MinHeight = -32768;
    int16_t MaxHeight = 32767;
    uint32_t MinGradient = 0;
    uint32_t MaxGradient = 4294967295u;
    uint32_t MinTemperature = 0;
    uint32_t MaxTemperature = 4294967295u;
    uint32_t TemperatureCentre = 0;
    bool AllowPlayerSpawning = true;
    std::vector<BiomeNoiseLayer> NoiseLayers;
    uint64_t PointsOfInterestPerBigChunk = 2;
    std::string HeightFormula;
    std::vector<BiomeOre> Ores;
    std::vector<SpeciesSpawn_t> UndergroundSpecies;
    std::vector<SpeciesSpawn_t> UndergroundHerdSpecies;
    std::vector<BiomePointOfInterest> PointsOfInterest;
};
