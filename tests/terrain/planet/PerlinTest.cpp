#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <numbers>
#include <random>

#include "terrain/planet/Perlin.h"
#include "terrain/planet/PerlinNoise.h"

namespace {

// One 6D table set from an engine seeded with 7, shared by the tests (it is immutable).
const Perlin6D& SharedPerlin6D() {
    static const std::unique_ptr<Perlin6D> table = [] {
        std::mt19937 engine(7);
        return std::make_unique<Perlin6D>(engine);
    }();
    return *table;
}

// How many 32-bit draws building one table set takes from the engine.
template <class Table>
uint64_t DrawsToBuild() {
    std::mt19937 built(7);
    auto table = std::make_unique<Table>(built);
    std::mt19937 counted(7);
    for (uint64_t n = 0; n < 100000; ++n) {
        if (counted == built) return n;
        counted();
    }
    return 0;
}

TEST(Perlin, EachTableSetTakesItsNumberOfDraws) {
    EXPECT_EQ(DrawsToBuild<Perlin>(), 2047u);
    EXPECT_EQ(DrawsToBuild<Perlin2D>(), 4095u);
    EXPECT_EQ(DrawsToBuild<Perlin3D>(), 7167u);
    EXPECT_EQ(DrawsToBuild<Perlin4D>(), 11263u);
    EXPECT_EQ(DrawsToBuild<Perlin6D>(), 22527u);
}

// Values worked out by hand from the drawing and evaluation rules, for an engine seeded with 7;
// the client computes the same terrain, so they must match to the last bit.
TEST(Perlin, GoldenValuesInEveryDimension) {
    const Perlin6D& p = SharedPerlin6D();
    EXPECT_EQ(p.Noise(0.3), -0.17051015627374336);
    EXPECT_EQ(p.Noise(-17.75), 0.0962677001953125);
    EXPECT_EQ(p.Noise(1000.123), -0.039463508057777);
    EXPECT_EQ(p.Noise(0.3, 0.7), 0.4380534291622808);
    EXPECT_EQ(p.Noise(-5.25, 12.5), -0.18072724896688425);
    EXPECT_EQ(p.Noise(123.456, -78.9), 0.07046515391161878);
    EXPECT_EQ(p.Noise(0.3, 0.7, 0.1), 0.07633194981686181);
    EXPECT_EQ(p.Noise(-5.25, 12.5, 3.75), 0.13506932488136483);
    EXPECT_EQ(p.Noise(123.456, -78.9, 0.001), 0.1830613195211371);
    EXPECT_EQ(p.Noise(0.3, 0.7, 0.1, 0.9), 0.3133059040804588);
    EXPECT_EQ(p.Noise(-5.25, 12.5, 3.75, -0.5), 0.21340883308288874);
    EXPECT_EQ(p.Noise(0.3, 0.7, 0.1, 0.9, 0.5, 0.25), 0.11254093263585281);
    EXPECT_EQ(p.Noise(-5.25, 12.5, 3.75, -0.5, 7.125, 100.0625), -0.1447150577696851);
}

TEST(Perlin, SameEngineStateGivesTheSameTablesAndLowerDimensionsShareThem) {
    std::mt19937 engine(7);
    const auto again = std::make_unique<Perlin6D>(engine);
    const Perlin6D& p = SharedPerlin6D();
    EXPECT_EQ(0, std::memcmp(again->permutation, p.permutation, sizeof(p.permutation)));
    EXPECT_EQ(0, std::memcmp(again->gradient6, p.gradient6, sizeof(p.gradient6)));
    // A 4D set from the same seed is the first part of the 6D set.
    std::mt19937 engine4(7);
    const auto four = std::make_unique<Perlin4D>(engine4);
    EXPECT_EQ(four->Noise(1.5, 2.25, -3.125, 4.0625), p.Noise(1.5, 2.25, -3.125, 4.0625));
    // The copied tail repeats the head, so no index wraps.
    for (int k = 0; k <= Perlin::kLattice + 1; ++k) {
        ASSERT_EQ(p.permutation[Perlin::kLattice + k], p.permutation[k]) << k;
        ASSERT_EQ(p.gradient3[Perlin::kLattice + k][2], p.gradient3[k][2]) << k;
    }
}

TEST(Perlin, ZeroOnLatticePointsAndPeriodicIn1024) {
    const Perlin6D& p = SharedPerlin6D();
    for (double c : {-1048576.0, -3.0, 0.0, 1.0, 517.0, 1023.0, 2146435071.0}) {
        EXPECT_EQ(p.Noise(c), 0.0) << c;
        EXPECT_EQ(p.Noise(c, 2.0), 0.0) << c;
        EXPECT_EQ(p.Noise(c, 2.0, -7.0), 0.0) << c;
        EXPECT_EQ(p.Noise(c, 2.0, -7.0, 9.0), 0.0) << c;
        EXPECT_EQ(p.Noise(c, 2.0, -7.0, 9.0, 4.0, 11.0), 0.0) << c;
    }
    // Moving by 1024 keeps the fraction exact for these coordinates, so the values match bit
    // for bit.
    const double x = 3.375, y = -12.625, z = 40.5, w = 0.875, v = 9.25, u = -1.125;
    EXPECT_EQ(p.Noise(x), p.Noise(x + 1024));
    EXPECT_EQ(p.Noise(x, y), p.Noise(x, y - 1024));
    EXPECT_EQ(p.Noise(x, y, z), p.Noise(x, y, z + 1024));
    EXPECT_EQ(p.Noise(x, y, z, w), p.Noise(x, y, z, w + 1024));
    EXPECT_EQ(p.Noise(x, y, z, w, v, u), p.Noise(x + 1024, y, z, w, v, u + 1024));
    EXPECT_NE(p.Noise(x, y, z, w, v, u), 0.0);
}

TEST(Perlin, GradientsAreUnitLength) {
    const Perlin6D& p = SharedPerlin6D();
    for (int i = 0; i < Perlin::kLattice; ++i) {
        double sum = 0.0;
        for (double g : p.gradient6[i]) sum += g * g;
        ASSERT_NEAR(sum, 1.0, 1e-12) << i;
    }
}

TEST(PerlinNoise, OctaveSums) {
    const Perlin6D& p = SharedPerlin6D();
    PerlinNoise one;
    one.octaves = 4;
    one.frequencyX = 0.1;
    one.amplitude = 2.0;
    one.perlin = &p;
    EXPECT_EQ(one.Get(37.3), 0.09887576181356938);
    EXPECT_EQ(PerlinNoise2D(&p, 5, 0.05, 1.5).Get(37.3, -11.2), 0.22542400440171773);
    EXPECT_EQ(PerlinNoise2D(&p, 6, 1.5, 1.0).GetPeriodic(1.0, 0.17453292519943295), 0.6821784119364707);
    EXPECT_EQ(PerlinNoise4D(&p, 6, 1.0, 1.0).GetPeriodic(0.5, 0.17453292519943295, 2.0, 0.17453292519943295),
              -0.28664065886954465);

    // A single octave at frequency 1 and amplitude 1 is the plain noise.
    EXPECT_EQ(PerlinNoise2D(&p, 1, 1.0, 1.0).Get(5.3, -2.7), p.Noise(5.3, -2.7));
    // No octaves, or a negative count, give 0.
    for (int32_t octaves : {0, -3}) {
        one.octaves = octaves;
        EXPECT_EQ(one.Get(37.3), 0.0);
        EXPECT_EQ(PerlinNoise2D(&p, octaves, 1.0, 1.0).Get(0.3, 0.7), 0.0);
        EXPECT_EQ(PerlinNoise2D(&p, octaves, 1.0, 1.0).GetPeriodic(0.3, 0.1), 0.0);
        EXPECT_EQ(PerlinNoise4D(&p, octaves, 1.0, 1.0).GetPeriodic(0.3, 0.1, 0.2, 0.1), 0.0);
        EXPECT_EQ(PerlinNoise6D(&p, octaves, 1.0, 1.0).GetPeriodic(0.3, 0.1, 0.2, 0.1), 0.0);
    }
}

TEST(PerlinNoise, PeriodicSumsRepeatAfterAFullTurn) {
    const Perlin6D& p = SharedPerlin6D();
    constexpr double kTurn = 2.0 * std::numbers::pi;
    const PerlinNoise2D two(&p, 7, 3.0, 1.0);
    const PerlinNoise4D four(&p, 7, 3.0, 1.0);
    const PerlinNoise6D six(&p, 7, 3.0, 1.0);
    for (double angle : {0.0, 0.4, 2.9, 5.5}) {
        EXPECT_NEAR(two.GetPeriodic(angle, 0.2), two.GetPeriodic(angle + kTurn, 0.2), 1e-9) << angle;
        EXPECT_NEAR(four.GetPeriodic(angle, 0.2, 1.0, 0.3), four.GetPeriodic(angle + kTurn, 0.2, 1.0 - kTurn, 0.3), 1e-9);
        EXPECT_NEAR(six.GetPeriodic(angle, 1.0, 2.0, 0.2), six.GetPeriodic(angle, 1.0 + kTurn, 2.0, 0.2), 1e-9);
    }
    // Octaves 0 and 1 sample at the same scale: with step 0 the second octave repeats the first.
    EXPECT_EQ(PerlinNoise2D(&p, 2, 3.0, 1.0).GetPeriodic(0.7, 0.0), 2.0 * PerlinNoise2D(&p, 1, 3.0, 1.0).GetPeriodic(0.7, 0.0));
}

} // namespace
