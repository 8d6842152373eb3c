/*
 * Checks the noises and craters that PlanetNoiseSet derives from seed words, a planet size, a
 * generator version and a list of biomes. Repeatability is tested by filling two sets from equal
 * input and comparing them exactly; version 0 gives neither craters nor biome noises, version 1
 * gives both. The static helpers that split octaves and size cellular grids, and the crater
 * profile, are checked directly.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "terrain/planet/PlanetNoiseSet.h"

namespace {

const std::vector<uint32_t> kSeedWords{11, 22, 33, 44};

Biome_t BiomeWithLayers(std::vector<BiomeNoiseLayer> layers) {
    Biome_t biome;
    biome.NoiseLayers = std::move(layers);
    return biome;
}

TEST(PlanetNoiseSet, DefaultSetRepeatsForEqualSeedsAndDiffersOtherwise) {
    PlanetNoiseSet a, b, c;
    a.Initialize(kSeedWords, 8192, 0, {});
    b.Initialize(kSeedWords, 8192, 0, {});
    c.Initialize(std::vector<uint32_t>{11, 22, 33, 45}, 8192, 0, {});
    ASSERT_EQ(a.noiseTable2D.size(), 1024u * 1024u);
    EXPECT_EQ(a.noiseTable2D, b.noiseTable2D);
    EXPECT_NE(a.noiseTable2D, c.noiseTable2D);
    EXPECT_TRUE(a.craters.empty()) << "no craters in version 0";
    for (double angle : {0.1, 1.7, 4.0}) {
        EXPECT_EQ(SampleWrappedNoise(a.noiseA, angle, 0.5, 0.2, 1.0), SampleWrappedNoise(b.noiseA, angle, 0.5, 0.2, 1.0));
        EXPECT_EQ(SampleWrappedNoise(a.noiseCFine, angle, 0.5, 0.2, 1.0),
                  SampleWrappedNoise(b.noiseCFine, angle, 0.5, 0.2, 1.0));
        EXPECT_EQ(a.noiseE.Get(angle, 0.3), b.noiseE.Get(angle, 0.3));
    }
    // The frequencies come from the size in single precision: 4S / 2^16 and 4S / 2^15.
    EXPECT_EQ(a.noiseA.octaves, 10);
    // With S = 8192, 4 * 8192 / 65536 = 0.5 for noiseA and 4 * 8192 / 32768 = 1 for noiseC. The
    // fine part carries on after ten octaves: frequency 0.5 * 2^10 = 512, amplitude 200 / 2^10.
    EXPECT_DOUBLE_EQ(a.noiseA.frequencyX, 0.5);
    EXPECT_DOUBLE_EQ(a.noiseAFine.frequencyX, 512.0);
    EXPECT_DOUBLE_EQ(a.noiseAFine.amplitude, 200.0 / 1024.0);
    EXPECT_DOUBLE_EQ(a.noiseC.frequencyX, 1.0);
    EXPECT_EQ(a.biomePerlins[0], nullptr) << "version 0 builds no biome noises";
}

TEST(PlanetNoiseSet, PerlinSplitsAndCellularGrids) {
    struct Case {
        uint32_t octaves, waveLength;
        int coarseOctaves, fineOctaves; // -1: that part is empty
        double fineAmplitude;
    };
    // A part without octaves comes back null, checked as -1. Of 5 octaves at wavelength 2, three
    // go to the coarse part and two to the fine one, whose amplitude starts at 1 / 2^3 after three
    // halvings. Without a coarse part it starts at 1.
    for (const Case& c : std::initializer_list<Case>{{3, 1, -1, 3, 1.0}, {3, 16, 3, -1, 0}, {5, 2, 3, 2, 1.0 / 8},
                                                     {4, 8, 4, -1, 0}, {4, 4, 3, 1, 1.0 / 8}, {2, 0, -1, 2, 1.0}}) {
        const PlanetNoiseSet::SplitNoise_t split = PlanetNoiseSet::SplitPerlinNoise(nullptr, c.octaves, c.waveLength, 4096);
        EXPECT_EQ(split.first ? split.first->octaves : -1, c.coarseOctaves) << c.octaves << "/" << c.waveLength;
        EXPECT_EQ(split.second ? split.second->octaves : -1, c.fineOctaves) << c.octaves << "/" << c.waveLength;
        if (split.second) {
            EXPECT_DOUBLE_EQ(split.second->amplitude, c.fineAmplitude) << c.octaves << "/" << c.waveLength;
        }
    }
    // Frequency (2S) / s / 2^m: the coarse part keeps all octaves' base, the fine one its own.
    const auto split = PlanetNoiseSet::SplitPerlinNoise(nullptr, 5, 2, 4096);
    // With 2S = 8192 the coarse part starts at 8192 / 2 / 32 = 128; three doublings later the fine
    // part starts at 1024, so the two join without a gap.
    EXPECT_DOUBLE_EQ(split.first->frequencyX, 8192.0 / 2 / 32);
    EXPECT_DOUBLE_EQ(split.second->frequencyX, 8192.0 / 2 / 4);

    EXPECT_EQ(PlanetNoiseSet::CellularGridCells(3, 4), 64u);
    EXPECT_EQ(PlanetNoiseSet::CellularGridCells(8, 64), 1u) << "at least one cell";
    EXPECT_EQ(PlanetNoiseSet::CellularGridCells(1, 0), 1024u) << "a zero wavelength reads as 1, no division by zero";
}

TEST(PlanetNoiseSet, BiomeNoisesAndCratersRepeatForEqualSeeds) {
    const Biome_t hills = BiomeWithLayers({{5, 2, 1, BiomeNoiseLayer::kTypePerlin}, {3, 4, 9, BiomeNoiseLayer::kTypeCellular},
                                           {2, 2, 0, 7 /* unknown type */}});
    const Biome_t plain = BiomeWithLayers({});
    // The same biome is listed twice, yet its layers must be filed once under its pointer: the
    // size checked below is 3, not 6.
    const std::vector<const Biome_t*> biomes{&hills, &plain, &hills};
    PlanetNoiseSet a, b;
    a.Initialize(kSeedWords, 4096, 1, biomes);
    b.Initialize(kSeedWords, 4096, 1, biomes);
    ASSERT_EQ(a.biomePerlinNoises.at(&hills).size(), 3u);
    EXPECT_TRUE(a.biomePerlinNoises.at(&plain).empty());
    const auto& [coarse, fine] = a.biomePerlinNoises.at(&hills)[0];
    ASSERT_TRUE(coarse && fine);
    EXPECT_EQ(coarse->perlin3D, a.biomePerlins[1].get()) << "the table of seed & 7";
    ASSERT_NE(a.biomeCellularNoises.at(&hills)[1], nullptr);
    EXPECT_EQ(a.biomeCellularNoises.at(&hills)[0], nullptr);
    EXPECT_EQ(a.biomeCellularNoises.at(&hills)[2], nullptr);
    for (double u : {0.1, 0.5, 0.93})
        EXPECT_EQ(a.biomeCellularNoises.at(&hills)[1]->Get(u, 1 - u), b.biomeCellularNoises.at(&hills)[1]->Get(u, 1 - u));
    EXPECT_EQ(SampleWrappedNoise(*coarse, 1.0, 0.5, 0.1, 1.0),
              SampleWrappedNoise(*b.biomePerlinNoises.at(&hills)[0].first, 1.0, 0.5, 0.1, 1.0));

    // S = 4096: 128 craters, radii falling from 1000 to 50, centres inside their margins.
    ASSERT_EQ(a.craters.size(), 128u);
    EXPECT_DOUBLE_EQ(a.craters.front().Radius, 1000.0);
    EXPECT_DOUBLE_EQ(a.craters.back().Radius, 50.0);
    EXPECT_EQ(a.craters.front().Depth, 0.0) << "the first crater has nothing to sit in";
    bool nested = false;
    for (size_t i = 0; i < a.craters.size(); ++i) {
        const PlanetCrater& c = a.craters[i];
        EXPECT_EQ(c.X, b.craters[i].X);
        EXPECT_EQ(c.Z, b.craters[i].Z);
        EXPECT_EQ(c.Depth, b.craters[i].Depth);
        EXPECT_GE(c.X, 0.0);
        EXPECT_LE(c.X, 8191.0);
        // A centre keeps the crater's radius plus 64 from either pole: at radius 1000 it lies
        // between 1064 and 3032. The 1e-9 absorbs rounding. Along x just the range 0 to 2S - 1 =
        // 8191 is asked.
        EXPECT_GE(c.Z, c.Radius + 64 - 1e-9);
        EXPECT_LE(c.Z, 4096 - c.Radius - 64 + 1e-9);
        EXPECT_LE(c.Depth, 0.0);
        if (i > 0) {
            EXPECT_LE(c.Radius, a.craters[i - 1].Radius);
        }
        nested = nested || c.Depth < 0;
    }
    EXPECT_TRUE(nested) << "with 128 craters on a small planet some sit in older bowls";
}

TEST(PlanetNoiseSet, LoneCraterIsTheLargestAndProfileMeetsItsEnds) {
    PlanetNoiseSet set;
    set.Initialize(kSeedWords, 400, 1, {});
    ASSERT_EQ(set.craters.size(), 1u);
    EXPECT_DOUBLE_EQ(set.craters[0].Radius, 1000.0);
    // Initialize runs again on the same set, so it has to drop the crater of the run before. The
    // counts agree with 128 * (S / 4096)^2 rounded down: about 1.22 for 400 and 0.9998 for 362.
    set.Initialize(kSeedWords, 362, 1, {});
    EXPECT_TRUE(set.craters.empty());

    // The bowl is below zero at 0 and back at zero at 0.7; a raised rim follows, with its top
    // between 0.75 and 0.85, and at 1 the profile ends at zero without a step.
    EXPECT_DOUBLE_EQ(PlanetCraterProfile(0.0), -0.17496087);
    EXPECT_NEAR(PlanetCraterProfile(0.7), 0.0, 1e-6);
    EXPECT_NEAR(PlanetCraterProfile(1.0), 0.0, 1e-12);
    EXPECT_GT(PlanetCraterProfile(0.8), PlanetCraterProfile(0.75));
    EXPECT_GT(PlanetCraterProfile(0.8), PlanetCraterProfile(0.85));
}

} // namespace
