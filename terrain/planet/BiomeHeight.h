#pragma once
// The contexts a biome height formula is evaluated with, and the resolver that binds the
// formula's variable names: "Noise(n)", "Ratio('category')", "BiomeFactor('biome')" and, on
// planets only, "Crater". A context and its caches belong to one evaluating thread; the noise
// generators and maps it points to are read-only and may be shared.
#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <random>
#include <string_view>
#include <vector>

#include "formulas/CompiledFormula.h"
#include "formulas/SmallMap.h"
#include "terrain/planet/Biome.h"
#include "terrain/planet/PerlinNoise.h"

namespace pugi {
class xml_node;
}

/// A tiling cellular noise over the unit square; built by the callers from a noise layer.
class HeightCellularNoise {
public:
    virtual ~HeightCellularNoise() = default;
    virtual double Get(double u, double v) const = 0;
};

/// The coarse noise values of one big-chunk area, 8 cells apart; +infinity: not computed yet.
struct NoiseHeightCache {
    static constexpr size_t kSide = 131;
    NoiseHeightCache();
    std::array<double, kSide * kSide> values;
};

/// The coarse values of one flat landscape. Point (i, j) is value (i − originI) × sizeJ +
/// (j − originJ); reads outside the grid are a programming error (assert in debug builds) and
/// are clamped to the grid otherwise.
struct NoiseHeightGrid {
    NoiseHeightGrid(uint64_t rows, uint64_t columns);
    double& At(int64_t i, int64_t j);

    int64_t originI = 0, originJ = 0;
    uint64_t sizeI = 0, sizeJ = 0;
    std::vector<double> values;
};

struct HeightCrater {
    double X = 0.0, Z = 0.0, Radius = 1.0, Depth = 0.0;
};

struct Biome_t::Context_t {
    struct LayerNoise_t {
        const PerlinNoise3D* Coarse = nullptr;
        const PerlinNoise3D* Fine = nullptr;
    };
    /// Sets the planet's extent along z and the scales derived from it.
    void SetSize(double size);

    std::map<uint64_t, NoiseHeightCache> CoarseCaches;
    std::vector<LayerNoise_t> LayerNoise;
    std::vector<const HeightCellularNoise*> CellularNoise;
    std::vector<HeightCrater> Craters;
    SmallMap<uint64_t, double> CategoryRatios;
    uint32_t HalfCircumference = 0;
    int64_t X = 0, Z = 0;
    int64_t OriginX = 0, OriginZ = 0;
    SmallMap<uint16_t, uint32_t> BiomeCounts;
    double Size = 1.0;
    double InverseHalfSize = 2.0;
    double AnglePerCell = 3.141592653589793;
    double EdgeFraction = 0.0;
    double SizePer256 = 0.0;
    double OctaveAngleStep = 4096.0;
};

struct Biome_t::Context2D_t {
    struct LayerNoise_t {
        const PerlinNoise2D* Coarse = nullptr;
        const PerlinNoise2D* Fine = nullptr;
    };
    std::map<uint64_t, NoiseHeightGrid> CoarseCaches;
    std::vector<LayerNoise_t> LayerNoise;
    std::vector<const HeightCellularNoise*> CellularNoise;
    SmallMap<uint64_t, double> CategoryRatios;
    SmallMap<uint16_t, uint32_t> BiomeCounts;
    int64_t X = 0, Z = 0;
    uint64_t CacheRows = 0, CacheColumns = 0;
};

/// The binding of one variable name of a planet height formula: which names resolve is shared
/// with the flat form, which has no "Crater". "Crater" binds only as that exact name.
Biome_t::HeightFormula_t::VariableBinding_t ResolveHeightVariable(std::string_view name,
                                                                 const std::vector<BiomeNoiseLayer>& layers,
                                                                 const Biome_t::FormulaNames_t& categories,
                                                                 const Biome_t::FormulaNames_t& biomes);
Biome_t::HeightFormula2D_t::VariableBinding_t ResolveHeightVariable2D(std::string_view name,
                                                                     const std::vector<BiomeNoiseLayer>& layers,
                                                                     const Biome_t::FormulaNames_t& categories,
                                                                     const Biome_t::FormulaNames_t& biomes);

/// The octave sum of a planet noise sampled on a circle of radius `r` around the x axis at
/// `angle`, each octave turned by `step`, at latitude coordinate `e`. 0 with no octaves.
double SampleWrappedNoise(const PerlinNoise3D& noise, double angle, double step, double e, double r);

/// The crater profile at d = distance / radius (0 to 1), in radii: the bowl below 0.7, the rim
/// from 0.7 to 1 (highest at 0.8). Crater placement and the height formulas share it.
double PlanetCraterProfile(double d);

/// The height of the craters of `context` at its column; 0 without craters.
double CraterValue(Biome_t::Context_t* context, const std::tuple<uint64_t>& argument);

/// The heights a habitat allows: no limits until an element sets them.
struct HeightLimits_t {
    int32_t minHeight = -2147483647 - 1;
    int32_t maxHeight = 2147483647;
    uint32_t maxGradient = 4294967295u;
};

/// Overwrites the fields whose attributes `element` has ("MinHeight", "MaxHeight" signed,
/// "MaxGradient" unsigned; "0x" reads hexadecimal, no digits read 0, the last of a repeated
/// attribute wins); the others keep their values.
void ReadHeightLimits(pugi::xml_node element, HeightLimits_t& limits);

/// The height a point of interest is placed at: `ground` for kPlaceOnGround (the engine is not
/// advanced); for kPlaceBelow a uniform draw from `lower` − MaxOffsetToGround to `lower` −
/// MinOffsetToGround; otherwise from `upper` + MinOffsetToGround to `upper` + MaxOffsetToGround,
/// both ends included. Offsets given in the wrong order are taken as the range they span.
/// May be below 0.
int64_t PickPlacementHeight(const BiomePointOfInterest& type, uint16_t ground, uint16_t lower, uint16_t upper,
                            std::mt19937& engine);

/// (b − a) × t + a.
constexpr double Lerp(double a, double b, double t) { return (b - a) * t + a; }
