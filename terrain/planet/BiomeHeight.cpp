/*
 * Turns a biome's height formula into something that can be evaluated per column, for planets that
 * wrap around in x and for flat landscapes. Compiling binds each name in the formula to an
 * evaluator function and one integer argument, such as a noise layer index or a category id. The
 * evaluator later takes its column, noises and craters from a context. The noise evaluators also
 * store coarse samples in that context, so two threads must not evaluate with the same one at
 * once. Separate helpers read height limits from XML and draw the height of a point of interest.
 */
#include "terrain/planet/BiomeHeight.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <limits>
#include <numbers>

#include <pugixml.hpp>

#include "core/MathHelpers.h"
#include "formulas/FormulaTypes.h"

namespace {

// Marks a coarse sample that has not been evaluated yet. Infinity equals itself, unlike
// not-a-number, so a plain == finds it, and 0 stays usable as a real sample.
constexpr double kNotComputed = std::numeric_limits<double>::infinity();
constexpr double kNeighbourhoodSamples = 289.0; // 17 × 17

using Context3D = Biome_t::Context_t;
using Context2D = Biome_t::Context2D_t;
using HeightArgument = std::tuple<uint64_t>;

struct WrappedPoint {
    double angle = 0.0, e = 0.0, r = 0.0;
};

// A column's place on the planet: the angle around the x axis, the latitude coordinate e
// (−0.75 at one pole to 0.75 at the other) and the circle's radius there.
WrappedPoint ToWrappedPoint(const Context3D& c, int64_t x, int64_t z) {
    // Columns beyond a pole take the pole's own value, which keeps e within ±0.75 and r well above
    // 0.
    const double zc = std::clamp(static_cast<double>(z), 0.0, c.Size);
    WrappedPoint p;
    p.e = (zc * c.InverseHalfSize - 1.0) * 0.75;
    p.r = FastSin(p.e * (std::numbers::pi / 2.0) + std::numbers::pi / 2.0);
    // The angle repeats after two half-circumferences; this is a full turn when HalfCircumference
    // equals Size, because AnglePerCell is pi / Size.
    const int64_t period = 2 * static_cast<int64_t>(c.HalfCircumference);
    int64_t wrapped = period > 0 ? x % period : x;
    // The remainder of a negative x is negative in C++, so it is shifted into [0, period): with a
    // period of 2000, x = -1 becomes 1999.
    if (wrapped < 0) wrapped += period;
    p.angle = static_cast<double>(wrapped) * c.AnglePerCell;
    return p;
}

double WrappedNoiseAt(const Context3D& c, const PerlinNoise3D* noise, int64_t x, int64_t z) {
    if (!noise) return 0.0;
    const WrappedPoint p = ToWrappedPoint(c, x, z);
    return SampleWrappedNoise(*noise, p.angle, c.OctaveAngleStep, p.e, p.r);
}

// Adds a coarse part, interpolated between samples 8 cells apart, to a fine part sampled every 2
// cells. The coarse samples are kept per layer and depend on the context's origin, size and
// noises, so they must not outlive a change to any of these.
double NoiseValue(Context3D* c, const HeightArgument& argument) {
    const uint64_t layer = std::get<0>(argument);
    // Tests the middle of the cell: row 0 gives 0.5 and is evaluated, while row -1 and row Size
    // clamp to a bound and return 0. Clamping returns the bound itself, so the exact comparisons
    // below are reliable.
    const double zc = std::clamp(static_cast<double>(c->Z + c->OriginZ) + 0.5, 0.0, c->Size);
    if (zc == 0.0 || zc == c->Size) return 0.0;
    // A layer the context has no entry for falls back to an empty pair of noises, and a null noise
    // contributes 0.
    const Context3D::LayerNoise_t noise = layer < c->LayerNoise.size() ? c->LayerNoise[layer] : Context3D::LayerNoise_t{};
    NoiseHeightCache& cache = c->CoarseCaches.try_emplace(layer).first->second;
    // Coarse point i lies at local cell 8 * i - 8, one point before the origin, so X may run from
    // -8 to 1031 within the 131 points. X = 13 gives i = 2, the point at cell 8, and the weight
    // 5/8 towards the point at cell 16.
    const int64_t i = (c->X + 8) >> 3, j = (c->Z + 8) >> 3;
    auto coarse = [&](int64_t ci, int64_t cj) {
        assert(ci >= 0 && cj >= 0 && ci < 131 && cj < 131);
        ci = std::clamp<int64_t>(ci, 0, 130);
        cj = std::clamp<int64_t>(cj, 0, 130);
        double& value = cache.values[static_cast<size_t>(ci * 131 + cj)];
        if (value == kNotComputed)
            value = WrappedNoiseAt(*c, noise.Coarse, c->OriginX + 8 * ci - 8, c->OriginZ + 8 * cj - 8);
        return value;
    };
    const double wi = static_cast<double>(c->X & 7) / 8.0, wj = static_cast<double>(c->Z & 7) / 8.0;
    const double a = coarse(i, j) + (coarse(i + 1, j) - coarse(i, j)) * wi;
    const double b = coarse(i, j + 1) + (coarse(i + 1, j + 1) - coarse(i, j + 1)) * wi;
    const double coarsePart = a + (b - a) * wj;
    // Clearing the lowest bit rounds down to an even cell, also below 0 (-1 becomes -2), so each 2
    // × 2 block of columns shares one fine sample.
    const double finePart = WrappedNoiseAt(*c, noise.Fine, c->OriginX + (c->X & ~int64_t{1}), c->OriginZ + (c->Z & ~int64_t{1}));
    return finePart + coarsePart;
}

// The flat counterpart of NoiseValue: the same 8-cell and 2-cell spacing, but plain 2D noise where
// 1024 cells are one unit, with no wrapping and no pole rows that return 0.
double NoiseValue2D(Context2D* c, const HeightArgument& argument) {
    const uint64_t layer = std::get<0>(argument);
    const Context2D::LayerNoise_t noise = layer < c->LayerNoise.size() ? c->LayerNoise[layer] : Context2D::LayerNoise_t{};
    auto found = c->CoarseCaches.find(layer);
    // Looking up first avoids allocating a whole grid on every call; it is built once per layer,
    // with the size the context has at that moment.
    if (found == c->CoarseCaches.end())
        found = c->CoarseCaches.emplace(layer, NoiseHeightGrid(c->CacheRows, c->CacheColumns)).first;
    NoiseHeightGrid& grid = found->second;
    const int64_t i = (c->X + 8) >> 3, j = (c->Z + 8) >> 3;
    auto coarse = [&](int64_t ci, int64_t cj) {
        double& value = grid.At(ci, cj);
        if (value == kNotComputed)
            value = noise.Coarse ? noise.Coarse->Get(static_cast<double>((ci - 1) * 8) / 1024.0,
                                                     static_cast<double>((cj - 1) * 8) / 1024.0)
                                 : 0.0;
        return value;
    };
    const double wi = static_cast<double>(c->X & 7) / 8.0, wj = static_cast<double>(c->Z & 7) / 8.0;
    const double a = coarse(i, j) + (coarse(i + 1, j) - coarse(i, j)) * wi;
    const double b = coarse(i, j + 1) + (coarse(i + 1, j + 1) - coarse(i, j + 1)) * wi;
    const double coarsePart = a + (b - a) * wj;
    // Rounds down to an even cell as the planet form does: X = 5 gives ((7 >> 1) - 1) * 2 = 4, so
    // the sample lies at 4/1024.
    const double finePart =
        noise.Fine ? noise.Fine->Get(static_cast<double>((((c->X + 2) >> 1) - 1) * 2) / 1024.0,
                                     static_cast<double>((((c->Z + 2) >> 1) - 1) * 2) / 1024.0)
                   : 0.0;
    return finePart + coarsePart;
}

// Maps a cell into [0, 1) with a period of 1024 cells; -1 becomes 1023/1024, so the pattern
// continues across 0.
double WrapUnit1024(int64_t v) {
    int64_t m = v % 1024;
    if (m < 0) m += 1024;
    return static_cast<double>(m) / 1024.0;
}

template <class Context>
double CellularValueOf(const Context& c, uint64_t layer, int64_t x, int64_t z) {
    // The index was checked against the biome's layer list when the formula was compiled, but the
    // context carries its own list, which may be shorter or hold a null entry.
    if (layer >= c.CellularNoise.size() || !c.CellularNoise[layer]) return 0.0;
    return c.CellularNoise[layer]->Get(WrapUnit1024(x), WrapUnit1024(z));
}
double CellularValue(Context3D* c, const HeightArgument& a) {
    return CellularValueOf(*c, std::get<0>(a), c->OriginX + c->X, c->OriginZ + c->Z);
}
double CellularValue2D(Context2D* c, const HeightArgument& a) { return CellularValueOf(*c, std::get<0>(a), c->X, c->Z); }

template <class Context>
double RatioValueOf(Context* c, const HeightArgument& a) {
    const double* ratio = c->CategoryRatios.Find(std::get<0>(a));
    return ratio ? *ratio : 0.0;
}
template <class Context>
double BiomeFactorValueOf(Context* c, const HeightArgument& a) {
    // BiomeCounts is keyed by 16-bit index, hence the cast. The result is a share of the
    // neighbourhood: 289 matching samples give 1, and a biome with no entry gives 0.
    const uint32_t* count = c->BiomeCounts.Find(static_cast<uint16_t>(std::get<0>(a)));
    return count ? static_cast<double>(*count) / kNeighbourhoodSamples : 0.0;
}

// The names both forms bind; `Binding` is the form's binding type.
template <class Binding, class Context>
Binding ResolveSharedHeightVariable(std::string_view name, const std::vector<BiomeNoiseLayer>& layers,
                                    const Biome_t::FormulaNames_t& categories, const Biome_t::FormulaNames_t& biomes,
                                    double (*perlin)(Context*, const HeightArgument&),
                                    double (*cellular)(Context*, const HeightArgument&)) {
    // Returned without an evaluator set when the name matches no branch, its argument does not
    // parse, or it refers to something unknown.
    Binding binding;
    // A name argument that must be one of `names`; its index becomes the argument.
    auto bindNamed = [&](std::string_view argument, const Biome_t::FormulaNames_t& names,
                         double (*evaluator)(Context*, const HeightArgument&)) {
        std::string named;
        if (ParseFormulaStringArgument(argument, named) != 1) return;
        const auto found = names.find(named);
        if (found == names.end()) return;
        binding.arguments = HeightArgument{found->second};
        binding.evaluator = evaluator;
    };
    if (name.starts_with("Noise(")) {
        uint64_t n = 0;
        // The index is stored as it stands in the formula, so the context's noise lists must keep
        // the order of the biome's layers.
        if (ParseFormulaUIntArgument(name.substr(6), n) != 1 || n >= layers.size()) return binding;
        if (layers[n].Type == BiomeNoiseLayer::kTypePerlin) binding.evaluator = perlin;
        else if (layers[n].Type == BiomeNoiseLayer::kTypeCellular) binding.evaluator = cellular;
        binding.arguments = HeightArgument{n};
    } else if (name.starts_with("Ratio(")) {
        bindNamed(name.substr(6), categories, &RatioValueOf<Context>);
    } else if (name.starts_with("BiomeFactor(")) {
        bindNamed(name.substr(12), biomes, &BiomeFactorValueOf<Context>);
    }
    return binding;
}

} // namespace

NoiseHeightCache::NoiseHeightCache() { values.fill(kNotComputed); }

// Points are stored row by row, i being the row. All start as not computed, since NoiseValue2D
// fills them on demand.
NoiseHeightGrid::NoiseHeightGrid(uint64_t rows, uint64_t columns)
    : sizeI(rows), sizeJ(columns), values(rows * columns, kNotComputed) {}

double& NoiseHeightGrid::At(int64_t i, int64_t j) {
    // The context's builder sizes the grid for every point its columns read.
    assert(i >= originI && j >= originJ && static_cast<uint64_t>(i - originI) < sizeI &&
           static_cast<uint64_t>(j - originJ) < sizeJ);
    // Must come before the clamps, whose upper bound would be -1 for a size of 0. The scratch
    // value is reset on every call, so a caller reads 0 rather than an earlier write and has
    // nothing to compute; being per thread, it is not shared.
    if (values.empty()) {
        static thread_local double scratch;
        scratch = 0.0;
        return scratch;
    }
    const uint64_t ci = static_cast<uint64_t>(std::clamp<int64_t>(i - originI, 0, static_cast<int64_t>(sizeI) - 1));
    const uint64_t cj = static_cast<uint64_t>(std::clamp<int64_t>(j - originJ, 0, static_cast<int64_t>(sizeJ) - 1));
    return values[ci * sizeJ + cj];
}

// Keeps the values derived from the size in step with it, so change Size only through here, and
// never to 0. A size of 4096 gives an EdgeFraction of 0.9375 and an OctaveAngleStep of 1 radian.
// Coarse samples already stored are not cleared.
void Biome_t::Context_t::SetSize(double size) {
    Size = size;
    InverseHalfSize = 2.0 / size;
    AnglePerCell = std::numbers::pi / size;
    EdgeFraction = 1.0 - 256.0 / size;
    SizePer256 = size / 256.0;
    OctaveAngleStep = 4096.0 / size;
}

// Walks a circle of radius r in the noise's x-y plane, with the latitude along its third axis.
// Angles a full turn apart reach the same point, so the noise has no seam where the planet closes.
// Each octave starts a further `step` around the circle, and its scale multiplies the frequency
// and divides the amplitude.
double SampleWrappedNoise(const PerlinNoise3D& noise, double angle, double step, double e, double r) {
    double sum = 0.0;
    for (int32_t k = 0; k < noise.octaves; ++k) {
        const double phi = static_cast<double>(k) * step + angle;
        const double scale = PeriodicOctaveScale(k);
        sum += noise.perlin3D->Noise(std::cos(phi) * r * noise.frequencyX * scale, std::sin(phi) * r * noise.frequencyY * scale,
                                     e * (std::numbers::pi / 2.0) * noise.frequencyZ * scale) *
               (noise.amplitude / scale);
    }
    return sum;
}

// Height of a crater of radius 1 at distance d from its centre: about -0.175 in the middle, 0 at
// 0.7, a rim peak of about 0.0556 at 0.8, and 0 again at 1. Both pieces meet at 0 at 0.7, because
// 1.041 * 0.7^5 = 0.17496087; changing one constant alone makes a step there.
double PlanetCraterProfile(double d) {
    if (d < 0.7)
        return 1.041 * std::pow(d, 5) - 0.17496087;
    const double q = -0.6666666666666667 - (d - 1.0) * 3.3333333333333335;
    return 0.375 * (0.14814814814814814 - q * q - q * q * q);
}

// Applies the craters in list order, each one overriding or blending with the result so far, so
// reordering them changes the terrain where they overlap.
double CraterValue(Biome_t::Context_t* c, const std::tuple<uint64_t>&) {
    const double x = static_cast<double>(c->OriginX + c->X), z = static_cast<double>(c->OriginZ + c->Z);
    const double half = static_cast<double>(c->HalfCircumference), period = 2.0 * half;
    double f = 0.0;
    for (const HeightCrater& crater : c->Craters) {
        double dx = crater.X - x;
        // Takes the shorter way around the planet: with a half-circumference of 1000, a distance
        // of 1900 becomes -100. Only one period is corrected, so the raw distance must not exceed
        // three half-circumferences.
        if (dx > half) dx -= period;
        else if (-dx > half) dx += period;
        const double dz = crater.Z - z;
        const double m = std::sqrt(dx * dx + dz * dz) / crater.Radius;
        if (m > 1.0) continue;
        // The inner bowl replaces whatever earlier craters left here.
        if (m < 0.7) {
            f = crater.Radius * PlanetCraterProfile(m) + crater.Depth;
            continue;
        }
        // From 0.8 outwards the profile is held at its peak; the blend below brings the height
        // down instead.
        const double w0 = m < 0.8 ? PlanetCraterProfile(m) : 0.0555555555525;
        const double rim = crater.Radius * w0 + crater.Depth;
        const double t = (m - 0.7) / 0.3;
        // A smooth weight for the height from before this crater: 0 at m = 0.7, 0.5 at 0.85 and 1
        // at the edge, so no step appears at either end. With Radius 100, Depth 5 and f = 0, m =
        // 0.85 gives a rim of about 10.56 and a result of about 5.28.
        const double w = -0.125 * t * (10.0 * t * t - 15.0 * t - 3.0);
        f = (f - rim) * w + rim;
    }
    return f;
}

Biome_t::HeightFormula_t::VariableBinding_t ResolveHeightVariable(std::string_view name,
                                                                 const std::vector<BiomeNoiseLayer>& layers,
                                                                 const Biome_t::FormulaNames_t& categories,
                                                                 const Biome_t::FormulaNames_t& biomes) {
    using Binding = Biome_t::HeightFormula_t::VariableBinding_t;
    // Only the exact name: a longer one ("Craters") is a typo to report, not a crater.
    if (name == "Crater") return Binding{HeightArgument{0}, &CraterValue};
    return ResolveSharedHeightVariable<Binding, Context3D>(name, layers, categories, biomes, &NoiseValue, &CellularValue);
}

Biome_t::HeightFormula2D_t::VariableBinding_t ResolveHeightVariable2D(std::string_view name,
                                                                     const std::vector<BiomeNoiseLayer>& layers,
                                                                     const Biome_t::FormulaNames_t& categories,
                                                                     const Biome_t::FormulaNames_t& biomes) {
    using Binding = Biome_t::HeightFormula2D_t::VariableBinding_t;
    // There is no crater evaluator for flat landscapes, so "Crater" comes back without an
    // evaluator here.
    return ResolveSharedHeightVariable<Binding, Context2D>(name, layers, categories, biomes, &NoiseValue2D,
                                                           &CellularValue2D);
}

std::unique_ptr<Biome_t::HeightFormula_t> Biome_t::GetHeightFormula(const FormulaNames_t& categories,
                                                                    const FormulaNames_t& biomes) const {
    return HeightFormula_t::Compile(HeightFormula, {}, [&](std::string_view name) {
        return ResolveHeightVariable(name, NoiseLayers, categories, biomes);
    });
}

std::unique_ptr<Biome_t::HeightFormula2D_t> Biome_t::GetHeightFormula2D(const FormulaNames_t& categories,
                                                                        const FormulaNames_t& biomes) const {
    return HeightFormula2D_t::Compile(HeightFormula, {}, [&](std::string_view name) {
        return ResolveHeightVariable2D(name, NoiseLayers, categories, biomes);
    });
}

// Overwrites only the limits whose attributes are present, so the caller must fill in the defaults
// first.
void ReadHeightLimits(pugi::xml_node element, HeightLimits_t& limits) {
    for (const pugi::xml_attribute attribute : element.attributes()) {
        const std::string_view name = attribute.name();
        if (name == "MinHeight")
            limits.minHeight = attribute.as_int();
        else if (name == "MaxHeight")
            limits.maxHeight = attribute.as_int();
        else if (name == "MaxGradient")
            limits.maxGradient = attribute.as_uint();
    }
}

namespace {

// A uniform integer in [lo, hi] from 32-bit draws: the high half of the 64-bit product of a draw
// and the range size, redrawn while the low half falls in the biased zone. Written out here so
// that every build draws the same heights from the same seed.
int64_t PlacementUniformDraw(std::mt19937& engine, int64_t lo, int64_t hi) {
    // Needs lo <= hi. For 10 to 12 the range is 3, and a draw of 2^31 gives a product whose high
    // half is 1, hence 11. Even a range of one value uses up a draw.
    const uint64_t range = static_cast<uint64_t>(hi - lo) + 1;
    assert(range <= (uint64_t{1} << 32));
    uint64_t product = uint64_t{static_cast<uint32_t>(engine())} * range;
    // The threshold is always below the range, so this test skips the division for most draws.
    // With a range of 3 the threshold is 1, and only a low half of 0 is redrawn.
    if (static_cast<uint32_t>(product) < range) {
        const uint32_t threshold = static_cast<uint32_t>((uint64_t{1} << 32) % range);
        while (static_cast<uint32_t>(product) < threshold)
            product = uint64_t{static_cast<uint32_t>(engine())} * range;
    }
    return lo + static_cast<int64_t>(product >> 32);
}

} // namespace

// The result is 64-bit and not clamped: it can fall below 0 or exceed 65535, which the caller must
// expect. Placement on the ground leaves the engine untouched, while the other modes advance it.
int64_t PickPlacementHeight(const BiomePointOfInterest& type, uint16_t ground, uint16_t lower, uint16_t upper,
                            std::mt19937& engine) {
    if (type.PlacementMode == BiomePointOfInterest::kPlaceOnGround)
        return ground;
    // Sorting the two offsets keeps the range valid when they are given the wrong way round.
    // Offsets 5 and 20 with both heights at 100 give 80 to 95 below and 105 to 120 above.
    const int64_t nearOffset = std::min(type.MinOffsetToGround, type.MaxOffsetToGround);
    const int64_t farOffset = std::max(type.MinOffsetToGround, type.MaxOffsetToGround);
    if (type.PlacementMode == BiomePointOfInterest::kPlaceBelow)
        return PlacementUniformDraw(engine, int64_t{lower} - farOffset, int64_t{lower} - nearOffset);
    return PlacementUniformDraw(engine, int64_t{upper} + nearOffset, int64_t{upper} + farOffset);
}
