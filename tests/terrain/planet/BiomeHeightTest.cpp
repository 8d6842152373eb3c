/*
 * Tests how a biome's ground height is worked out and how points of interest get theirs. Names in
 * a height formula are bound to evaluators, the formula is compiled, and it is then run against a
 * context holding craters, noise, ratios and biome counts. CraterValue is also called directly,
 * first against the arithmetic of its profile and then as a hash over a grid. Many expectations
 * are exact doubles or fixed random draws, so reordered arithmetic or an extra draw can fail them.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <set>

#include <pugixml.hpp>

#include "terrain/planet/BiomeHeight.h"

namespace {

// Layers 0 and 4 keep the default type, which binds in both forms; layer 3 exists but must not
// bind. With five layers, index 5 is the first one out of range.
std::vector<BiomeNoiseLayer> HeightTestLayers() {
    std::vector<BiomeNoiseLayer> layers(5);
    layers[1].Type = BiomeNoiseLayer::kTypeCellular;
    layers[3].Type = 7; // a type no generator knows
    return layers;
}

TEST(BiomeHeight, WhichNamesBindInEachForm) {
    const std::vector<BiomeNoiseLayer> layers = HeightTestLayers();
    const Biome_t::FormulaNames_t categories = {{"Warm", 3}};
    const Biome_t::FormulaNames_t biomes = {{"Forest", 1}};
    // `argument` is what a bound name resolves to: the layer index for Noise, the mapped id for
    // Ratio and BiomeFactor. It is not compared for names that do not bind.
    struct Case { const char* name; bool planet; bool flat; uint64_t argument; };
    for (const Case& c : std::initializer_list<Case>{{"Noise(0)", true, true, 0},
                                                     {"Noise(4)", true, true, 4},
                                                     {"Noise(1)", true, true, 1},
                                                     {"Noise(5)", false, false, 0},
                                                     {"Noise(3)", false, false, 0},
                                                     {"Noise(x)", false, false, 0},
                                                     {"Ratio('Warm')", true, true, 3},
                                                     {"Ratio(\"Warm\")", true, true, 3},
                                                     {"Ratio('Cold')", false, false, 0},
                                                     {"BiomeFactor('Forest')", true, true, 1},
                                                     {"BiomeFactor('Desert')", false, false, 0},
                                                     {"Crater", true, false, 0},
                                                     {"Craters", false, false, 0},
                                                     {"Height", false, false, 0}}) {
        const auto planet = ResolveHeightVariable(c.name, layers, categories, biomes);
        const auto flat = ResolveHeightVariable2D(c.name, layers, categories, biomes);
        EXPECT_EQ(planet.evaluator != nullptr, c.planet) << c.name;
        EXPECT_EQ(flat.evaluator != nullptr, c.flat) << c.name;
        if (c.planet) {
            EXPECT_EQ(std::get<0>(planet.arguments), c.argument) << c.name;
        }
    }
}

// Evaluates the craters at a column `distance` along x from (1000, 500). The column is a whole
// number, so a fractional distance would be cut off.
double CraterAt(const std::vector<HeightCrater>& craters, double distance) {
    Biome_t::Context_t context;
    context.HalfCircumference = 100000;
    context.Craters = craters;
    context.X = static_cast<int64_t>(1000 + distance);
    context.Z = 500;
    return CraterValue(&context, {0});
}

TEST(BiomeHeight, CraterBowlAndRim) {
    // Centre x, centre z, radius, depth. With s = distance / radius the bowl is radius * (1.041 *
    // s^5 - 0.17496087) + depth: about 5.76 at s = 0.5. At s = 0.7 the bracket is zero, as 1.041 *
    // 0.16807 = 0.17496087, which leaves 20.
    const HeightCrater crater{1000.0, 500.0, 100.0, 20.0};
    EXPECT_DOUBLE_EQ(CraterAt({crater}, 0), 100.0 * -0.17496087 + 20.0);
    EXPECT_DOUBLE_EQ(CraterAt({crater}, 50), 100.0 * (1.041 * std::pow(0.5, 5) - 0.17496087) + 20.0);
    // Bowl and rim meet at 0.7 radius at the crater's depth; at 0.8 the rim height (a radius
    // eighteenth above the depth) is blended with the ground outside (0 here) by w(t = 1/3).
    EXPECT_NEAR(CraterAt({crater}, 70), 20.0, 1e-6);
    // t runs from 0 at 0.7 radius to 1 at the edge. Here w is about 0.287 and the height about
    // 25.56 * 0.713 = 18.22; at t = 1 the polynomial gives w = 1, so the rim fades out completely.
    const double rim = 100.0 / 18.0 + 20.0, t = 1.0 / 3.0, w = -0.125 * t * (10 * t * t - 15 * t - 3);
    EXPECT_NEAR(CraterAt({crater}, 80), rim - rim * w, 1e-6);
    // At the edge the crater gives way to what lies outside it; beyond it, nothing.
    EXPECT_NEAR(CraterAt({crater}, 100), 0.0, 1e-9);
    EXPECT_EQ(CraterAt({crater}, 101), 0.0);
    EXPECT_EQ(CraterAt({}, 0), 0.0);
    // Inside the bowl of a later crater, that crater alone decides.
    const HeightCrater later{1010.0, 500.0, 100.0, -5.0};
    EXPECT_DOUBLE_EQ(CraterAt({crater, later}, 10), 100.0 * -0.17496087 - 5.0);
    // Across the wrap of the x axis.
    Biome_t::Context_t wrapped;
    // x repeats after 2000, so columns 1995 and 5 are 10 apart. Without the wrap the distance
    // would be 1990, far outside the radius.
    wrapped.HalfCircumference = 1000;
    wrapped.Craters = {{5.0, 0.0, 100.0, 20.0}};
    wrapped.X = 1995;
    EXPECT_DOUBLE_EQ(CraterValue(&wrapped, {0}), CraterAt({crater}, 10));
}

// The profile's constants are those the worlds were made with (-0.6666666666666667, one unit in
// the last place from -2/3, and repeated products in the rim, not pow): a change in the last bits
// moves ground heights. The bit patterns over a grid of columns through two overlapping craters,
// their bowls, rims and the ground beyond, are pinned.
TEST(BiomeHeight, CraterProfileIsPinnedOverAGridOfColumns) {
    Biome_t::Context_t context;
    context.HalfCircumference = 100000;
    context.Craters = {{1000.25, 500.75, 100.0, 20.0}, {1037.5, 530.0, 61.5, -4.25}};
    uint64_t hash = 14695981039346656037u; // FNV-1a over the values' bytes, x outer, z inner
    for (int64_t x = 880; x <= 1130; x += 3)
        for (int64_t z = 380; z <= 630; z += 3) {
            context.X = x;
            context.Z = z;
            const double value = CraterValue(&context, {0});
            // Hashing the bits, low byte first through shifts, catches a change in the last place
            // and does not depend on the machine's byte order.
            uint64_t bits = 0;
            std::memcpy(&bits, &value, sizeof bits);
            for (int byte = 0; byte < 8; ++byte)
                hash = (hash ^ ((bits >> (8 * byte)) & 0xFF)) * 1099511628211u;
        }
    EXPECT_EQ(hash, 0xf9411e3d79e095a3u) << std::hex << hash;
}

TEST(BiomeHeight, CompiledFormulaReadsRatiosBiomeCountsAndNoise) {
    Biome_t biome;
    biome.NoiseLayers = HeightTestLayers();
    biome.HeightFormula = "{Ratio('Warm')} * 2 + {BiomeFactor('Forest')} + {Noise(0)}";
    // The maps turn the names into 3 and 1, the keys the context below uses. The compiled formula
    // does not follow later changes to HeightFormula, which is overwritten next while `formula` is
    // still evaluated further down.
    const auto formula = biome.GetHeightFormula({{"Warm", 3}}, {{"Forest", 1}});
    ASSERT_NE(formula, nullptr);
    biome.HeightFormula = "{Crater} + 1";
    EXPECT_NE(biome.GetHeightFormula({}, {}), nullptr);
    // One name without a flat form makes the whole flat formula null.
    EXPECT_EQ(biome.GetHeightFormula2D({}, {}), nullptr);

    std::mt19937 engine(7);
    const auto table = std::make_unique<Perlin3D>(engine);
    PerlinNoise3D noise;
    noise.octaves = 3;
    noise.amplitude = 10.0;
    noise.frequencyX = noise.frequencyY = noise.frequencyZ = 4.0;
    noise.perlin = noise.perlin2D = noise.perlin3D = table.get();

    Biome_t::Context_t context;
    context.SetSize(4096.0);
    context.HalfCircumference = 4096;
    context.LayerNoise.resize(5);
    context.LayerNoise[0] = {&noise, &noise};
    context.CategoryRatios.Insert(3, 0.25);
    // 289 is 17 by 17, a neighbourhood of biome 1 alone, so its factor is 1. Without noise the
    // formula gives 0.25 * 2 + 1 = 1.5, hence any other value shows that the noise was added.
    context.BiomeCounts.Insert(1, 289);
    context.OriginX = 1024;
    context.OriginZ = 1000;
    context.X = 13;
    context.Z = 21;
    const double withNoise = formula->Evaluate(&context);
    EXPECT_NE(withNoise, 1.5);
    // At the pole the noise is 0: the formula gives the ratio and the whole-neighbourhood factor.
    context.OriginZ = 4096 - 21;
    // The context is reused at a new origin, so values cached for the old one are dropped before
    // evaluating again.
    context.CoarseCaches.clear();
    EXPECT_EQ(formula->Evaluate(&context), 0.25 * 2 + 1.0);
}

TEST(BiomeHeight, FlatGridReadsAreBoundsChecked) {
    NoiseHeightGrid grid(4, 3);
    grid.At(3, 2) = 7.0;
    EXPECT_EQ(grid.values.back(), 7.0);
#ifdef NDEBUG
    // Release builds clamp a read outside the grid to its edge.
    EXPECT_EQ(grid.At(9, 9), 7.0);
#endif
}

// x = 4 is one past the last column. Release builds skip this because the read is clamped there
// and nothing would die.
TEST(BiomeHeightDeathTest, FlatGridReadOutsideAssertsInDebug) {
#ifndef NDEBUG
    NoiseHeightGrid grid(4, 3);
    EXPECT_DEATH(grid.At(4, 0), "");
#else
    GTEST_SKIP() << "bounds are clamped in release builds";
#endif
}

TEST(BiomeHeight, ReadHeightLimitsOverwritesOnlyWhatTheElementNames) {
    struct Case { const char* xml; int32_t minHeight; int32_t maxHeight; uint32_t maxGradient; };
    // Distinct start values show which fields were left alone. An attribute that is present but
    // empty or not a number sets 0 instead of keeping the old limit; 0x and 0X both mark hex, and
    // the last of two equal attributes wins.
    const HeightLimits_t start{-5, 5, 9};
    for (const Case& c : std::initializer_list<Case>{
             {"<biome MaxHeight='0x40'/>", -5, 64, 9},
             {"<biome MinHeight=' -20' MaxGradient='0X1f'/>", -20, 5, 31},
             {"<biome MinHeight='' MaxHeight='abc' MaxGradient=''/>", 0, 0, 0},
             {"<biome Name='MinHeight' Height='3'/>", -5, 5, 9},
             {"<biome MaxHeight='1' MaxHeight='2'/>", -5, 2, 9}}) {
        pugi::xml_document document;
        ASSERT_TRUE(document.load_string(c.xml)) << c.xml;
        HeightLimits_t limits = start;
        ReadHeightLimits(document.first_child(), limits);
        EXPECT_EQ(limits.minHeight, c.minHeight) << c.xml;
        EXPECT_EQ(limits.maxHeight, c.maxHeight) << c.xml;
        EXPECT_EQ(limits.maxGradient, c.maxGradient) << c.xml;
    }
    const HeightLimits_t none;
    EXPECT_EQ(none.minHeight, INT32_MIN);
    EXPECT_EQ(none.maxHeight, INT32_MAX);
    EXPECT_EQ(none.maxGradient, UINT32_MAX);
}

BiomePointOfInterest PlacementType(int32_t mode, uint16_t minOffset, uint16_t maxOffset) {
    BiomePointOfInterest type;
    type.PlacementMode = mode;
    type.MinOffsetToGround = minOffset;
    type.MaxOffsetToGround = maxOffset;
    return type;
}

TEST(BiomeHeight, PlacementHeightRanges) {
    // ground 50, lower 100, upper 200; every value of the range must come out within 600 draws.
    struct Case { int32_t mode; uint16_t minOffset, maxOffset; int64_t lo, hi; };
    // kPlaceBelow subtracts the offset from `lower`: 100 - 10 to 100 - 5, with the offsets in
    // either order, and 103 gives -3, so heights must be signed. Modes 2 and -1 add it to `upper`,
    // up to 200 + 65535.
    for (const Case& c : std::initializer_list<Case>{{BiomePointOfInterest::kPlaceBelow, 5, 10, 90, 95},
                                                     {BiomePointOfInterest::kPlaceBelow, 10, 5, 90, 95},
                                                     {BiomePointOfInterest::kPlaceBelow, 103, 103, -3, -3},
                                                     {2, 3, 3, 203, 203},
                                                     {-1, 0, 4, 200, 204},
                                                     {2, 0, 65535, 200, 65735}}) {
        std::mt19937 engine(7);
        const BiomePointOfInterest type = PlacementType(c.mode, c.minOffset, c.maxOffset);
        std::set<int64_t> seen;
        for (int i = 0; i < 600; ++i) {
            const int64_t h = PickPlacementHeight(type, 50, 100, 200, engine);
            ASSERT_GE(h, c.lo) << c.mode << " " << c.minOffset << " " << c.maxOffset;
            ASSERT_LE(h, c.hi) << c.mode << " " << c.minOffset << " " << c.maxOffset;
            seen.insert(h);
        }
        // Small ranges must be hit in full, both ends included. 600 draws cannot cover the 65536
        // heights of the last case, so just its bounds are checked.
        if (c.hi - c.lo < 10) {
            EXPECT_EQ(seen.size(), size_t(c.hi - c.lo + 1)) << c.mode << " " << c.minOffset;
        }
    }
}

TEST(BiomeHeight, PlacementHeightDrawsArePinned) {
    std::mt19937 engine; // seed 5489: 3499211612, 581869302, 3890346734, ...
    const std::mt19937 untouched = engine;
    // Placing on the ground takes no draw; one taken here would shift the heights pinned below.
    EXPECT_EQ(PickPlacementHeight(PlacementType(BiomePointOfInterest::kPlaceOnGround, 5, 10), 77, 100, 200, engine), 77);
    EXPECT_EQ(engine, untouched);
    // The high 32 bits of draw × 6 over 90 .. 95.
    const BiomePointOfInterest below = PlacementType(BiomePointOfInterest::kPlaceBelow, 5, 10);
    // Draws are scaled by multiplication, not by a remainder: 3499211612 * 6 / 2^32 is about 4.89,
    // so 90 + 4. The next two give 0.81 and 5.43, hence 90 and 95, with one draw per call.
    EXPECT_EQ(PickPlacementHeight(below, 0, 100, 0, engine), 94);
    EXPECT_EQ(PickPlacementHeight(below, 0, 100, 0, engine), 90);
    EXPECT_EQ(PickPlacementHeight(below, 0, 100, 0, engine), 95);
}

TEST(BiomeHeight, Lerp) {
    struct Case { double a, b, t, want; };
    // t is not clamped: 1.5 runs past b to 2 + 4 * 1.5 = 8.
    for (const Case& c : std::initializer_list<Case>{{2, 6, 0.25, 3}, {2, 6, 0, 2}, {2, 6, 1, 6}, {6, 2, 0.25, 5},
                                                     {2, 6, 1.5, 8}, {-4, 4, 0.5, 0}})
        EXPECT_EQ(Lerp(c.a, c.b, c.t), c.want) << c.a << " " << c.b << " " << c.t;
}

} // namespace
