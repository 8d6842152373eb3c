#include "core/CellularNoise2D.h"

#include <gtest/gtest.h>

#include <cmath>

TEST(CellularNoise2D, ZeroAtAFeaturePoint) {
    // The first two outputs of the engine place the feature point of cell (0, 0) of octave 0.
    std::mt19937 probe(77);
    double ox = double(probe()) / 4294967295.0 * 0.5;
    double oy = double(probe()) / 4294967295.0 * 0.5;

    std::mt19937 engine(77);
    CellularNoise2D noise(engine, 4, 1);
    EXPECT_NEAR(noise.Get(ox / 4, oy / 4), 0.0, 1e-12);
    EXPECT_GT(noise.Get(ox / 4 + 0.01, oy / 4), 0.0);
}

TEST(CellularNoise2D, TilesWithPeriodOne) {
    std::mt19937 engine(5);
    CellularNoise2D noise(engine, 3, 3);
    // Dyadic points keep the shifted coordinates exact, so both sides must agree bit for bit.
    for (double x : {0.0, 0.125, 0.5, 0.9375})
        for (double y : {0.0, 0.25, 0.75}) {
            double v = noise.Get(x, y);
            EXPECT_EQ(noise.Get(x - 1, y), v) << x << " " << y;
            EXPECT_EQ(noise.Get(x, y - 2), v) << x << " " << y;
            // Distances are at most the diagonal of a cell; octave k adds at most 0.5^k of it.
            EXPECT_GE(v, 0.0);
            EXPECT_LE(v, std::sqrt(2.0) * 1.75);
        }
    // Across the seam the noise is continuous.
    EXPECT_NEAR(noise.Get(0.999999, 0.3), noise.Get(0.0, 0.3), 1e-4);
}

TEST(CellularNoise2D, OctavesAddWithHalvingWeights) {
    std::mt19937 a(11), b(11);
    CellularNoise2D one(a, 2, 1);
    CellularNoise2D two(b, 2, 2); // same first table, then a second at twice the resolution
    double base = one.Get(0.3, 0.6);
    double both = two.Get(0.3, 0.6);
    EXPECT_GT(both, base);
    EXPECT_LE(both - base, 0.5 * std::sqrt(2.0));

    two.Clear();
    EXPECT_EQ(two.Get(0.3, 0.6), 0.0);
}
