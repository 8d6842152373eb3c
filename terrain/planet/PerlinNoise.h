#pragma once
// Octave sums over the gradient noise of terrain/planet/Perlin.h: each octave doubles the
// frequency and halves the amplitude. The periodic sums place the points on circles so that a
// value repeats exactly with its angle (around the planet's wrapped x axis, across a tiled
// table). Objects are small, built by value, immutable once filled in, and safe to evaluate
// from any number of threads; they point at a table set they do not own, which must be at least
// of their dimension and outlive them.
#include <cstdint>

#include "terrain/planet/Perlin.h"

class PerlinNoise {
public:
    PerlinNoise() = default;
    /// Every axis of this and each derived level takes `frequency`.
    PerlinNoise(const Perlin* table, int32_t octaveCount, double frequency, double octaveAmplitude)
        : octaves(octaveCount), frequencyX(frequency), amplitude(octaveAmplitude), perlin(table) {}
    virtual ~PerlinNoise() = default;

    /// The 1D sum at x; 0 with no octaves.
    double Get(double x) const;

    int32_t octaves = 0;
    double frequencyX = 1.0;
    double amplitude = 1.0;
    const Perlin* perlin = nullptr;
};

class PerlinNoise2D : public PerlinNoise {
public:
    PerlinNoise2D() = default;
    PerlinNoise2D(const Perlin2D* table, int32_t octaves, double frequency, double amplitude)
        : PerlinNoise(table, octaves, frequency, amplitude), perlin2D(table), frequencyY(frequency) {}

    /// The 2D sum at (x, z); 0 with no octaves.
    double Get(double x, double z) const;
    using PerlinNoise::Get;
    /// A value periodic in `angle` with period 2π; each octave's circle is turned by `step`
    /// against the one before. 0 with no octaves.
    double GetPeriodic(double angle, double step) const;

    const Perlin2D* perlin2D = nullptr;
    double frequencyY = 1.0;
};

class PerlinNoise3D : public PerlinNoise2D {
public:
    PerlinNoise3D() = default;
    PerlinNoise3D(const Perlin3D* table, int32_t octaves, double frequency, double amplitude)
        : PerlinNoise2D(table, octaves, frequency, amplitude), perlin3D(table), frequencyZ(frequency) {}

    const Perlin3D* perlin3D = nullptr;
    double frequencyZ = 1.0;
};

class PerlinNoise4D : public PerlinNoise3D {
public:
    PerlinNoise4D() = default;
    PerlinNoise4D(const Perlin4D* table, int32_t octaves, double frequency, double amplitude)
        : PerlinNoise3D(table, octaves, frequency, amplitude), perlin4D(table), frequencyW(frequency) {}

    /// A value periodic in both angles with period 2π (a table of it tiles in both directions).
    double GetPeriodic(double angleU, double stepU, double angleV, double stepV) const;
    using PerlinNoise2D::GetPeriodic;

    const Perlin4D* perlin4D = nullptr;
    double frequencyW = 1.0;
};

class PerlinNoise5D : public PerlinNoise4D {
public:
    PerlinNoise5D() = default;
    PerlinNoise5D(const Perlin5D* table, int32_t octaves, double frequency, double amplitude)
        : PerlinNoise4D(table, octaves, frequency, amplitude), perlin5D(table), frequencyV(frequency) {}

    const Perlin5D* perlin5D = nullptr;
    double frequencyV = 1.0;
};

class PerlinNoise6D : public PerlinNoise5D {
public:
    PerlinNoise6D() = default;
    PerlinNoise6D(const Perlin6D* table, int32_t octaves, double frequency, double amplitude)
        : PerlinNoise5D(table, octaves, frequency, amplitude), perlin6D(table), frequencyU(frequency) {}

    /// A value periodic in all three angles with period 2π: the points lie on three circles,
    /// each octave turned by `step` (octaves 0 and 1 at the same scale). 0 with no octaves.
    double GetPeriodic(double angleA, double angleB, double angleC, double step) const;

    const Perlin6D* perlin6D = nullptr;
    double frequencyU = 1.0;
};

/// The scale of octave k of a periodic sum: 1 for octaves 0 and 1, then doubling.
inline double PeriodicOctaveScale(int32_t octave) { return octave < 2 ? 1.0 : static_cast<double>(uint64_t{1} << (octave - 1)); }
