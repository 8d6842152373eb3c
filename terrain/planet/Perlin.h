#pragma once
// Lattice gradient noise in one to six dimensions. A table set is drawn once from a 32-bit
// Mersenne Twister and is read-only afterwards, so any number of threads may evaluate it at
// once. The draws, their order and the arithmetic are shared with the game client: the same
// engine state must give bit-identical noise on every machine.
#include <cstdint>
#include <random>

/// Permutation and 1D gradients. Entries 1024..2049 repeat entries 0..1025 so that an index
/// table[i + b] or table[i + b + 1] with i, b <= 1023 never wraps. Always allocated on the heap
/// (the larger sets hold tens of thousands of doubles); immutable after construction.
class Perlin {
public:
    static constexpr int kLattice = 1024;
    static constexpr int kMask = 0x3FF;
    static constexpr int kTableSize = 2050;
    /// Smallest valid coordinate; valid ones are below 2146435072 (c + 1048576 fits an int32).
    static constexpr double kMinCoordinate = -1048576.0;
    static constexpr double kEndCoordinate = 2146435072.0;

    /// Draws the permutation and the 1D gradients from `engine` (2047 draws).
    explicit Perlin(std::mt19937& engine);
    virtual ~Perlin() = default;
    Perlin(const Perlin&) = delete;
    Perlin& operator=(const Perlin&) = delete;

    /// Noise at x; 0 at every integer, period 1024.
    double Noise(double x) const;

    int32_t permutation[kTableSize];
    double gradient1[kTableSize];

protected:
    /// Fills `count` gradients of `dims` components each, normalised, then the copied tail.
    static void DrawGradients(std::mt19937& engine, double* table, int dims);
};

class Perlin2D : public Perlin {
public:
    /// The base tables, then 1024 normalised 2D gradients (4095 draws in all).
    explicit Perlin2D(std::mt19937& engine);
    double Noise(double x, double y) const;
    using Perlin::Noise;

    double gradient2[kTableSize][2];
};

class Perlin3D : public Perlin2D {
public:
    /// 7167 draws in all.
    explicit Perlin3D(std::mt19937& engine);
    double Noise(double x, double y, double z) const;
    using Perlin2D::Noise;

    double gradient3[kTableSize][3];
};

class Perlin4D : public Perlin3D {
public:
    /// 11263 draws in all.
    explicit Perlin4D(std::mt19937& engine);
    double Noise(double x, double y, double z, double w) const;
    using Perlin3D::Noise;

    double gradient4[kTableSize][4];
};

/// Holds the 5D gradients only; they are drawn by Perlin6D, between the 4D and 6D tables, and
/// there is no 5D evaluation.
class Perlin5D : public Perlin4D {
public:
    double gradient5[kTableSize][5];

protected:
    explicit Perlin5D(std::mt19937& engine);
};

class Perlin6D : public Perlin5D {
public:
    /// 22527 draws in all.
    explicit Perlin6D(std::mt19937& engine);
    double Noise(double x, double y, double z, double w, double v, double u) const;
    using Perlin4D::Noise;

    double gradient6[kTableSize][6];
};
