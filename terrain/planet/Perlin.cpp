#include "terrain/planet/Perlin.h"

#include <cmath>

namespace {

constexpr double kComponentStep = 1.0 / 1024.0;
constexpr double kDomainShift = 1048576.0;

double DrawGradientComponent(std::mt19937& engine) {
    const uint32_t d = static_cast<uint32_t>(engine());
    return static_cast<double>(static_cast<int32_t>(d & 0x7FF) - 1024) * kComponentStep;
}

// Per axis: the two lattice indices around the coordinate, the offsets to them and the fade.
struct PerlinAxis {
    int b0, b1;
    double r0, r1, s;
};

inline PerlinAxis SetUpPerlinAxis(double c) {
    const double t = c + kDomainShift;
    const int n = static_cast<int>(t);
    PerlinAxis a;
    a.b0 = n & Perlin::kMask;
    a.b1 = (a.b0 + 1) & Perlin::kMask;
    a.r0 = t - static_cast<double>(n);
    a.r1 = a.r0 - 1.0;
    a.s = a.r0 * a.r0 * (3.0 - 2.0 * a.r0);
    return a;
}

inline double PerlinLerp(double s, double a, double b) { return a + s * (b - a); }

// Evaluates a table of D-component gradients: corner c takes b1 on axis k when bit k of c is
// set. The corner's gradient index nests the permutation over the first D - 1 axes and adds the
// last axis's index (over both axes in 2D, over the one axis in 1D). Every loop is unrolled
// whole: the indices and corner values then stay in registers, where as arrays each blend level
// waited on the stores of the one before. The operations and their order are the same.
template <int D>
inline double EvaluatePerlin(const int32_t* perm, const double (*gradients)[D], const PerlinAxis* axes) {
    constexpr int kCorners = 1 << D;
    // The nested permutation lookups share their prefixes: level k holds the lookups over
    // axes 0..k for every combination of those axes' choices (bit k of a corner: axis k).
    int index[kCorners];
    index[0] = perm[axes[0].b0];
    index[1] = perm[axes[0].b1];
    constexpr int kNested = D <= 2 ? D : D - 1;
    #pragma GCC unroll 64
    for (int k = 1; k < kNested; ++k) {
        const int half = 1 << k;
        #pragma GCC unroll 64
        for (int c = half - 1; c >= 0; --c) {
            index[c + half] = perm[index[c] + axes[k].b1];
            index[c] = perm[index[c] + axes[k].b0];
        }
    }
    if constexpr (D >= 3) {
        constexpr int half = 1 << (D - 1);
        #pragma GCC unroll 64
        for (int c = 0; c < half; ++c) {
            index[c + half] = index[c] + axes[D - 1].b1;
            index[c] += axes[D - 1].b0;
        }
    }
    double values[kCorners];
    #pragma GCC unroll 64
    for (int c = 0; c < kCorners; ++c) {
        const double* g = gradients[index[c]];
        double dot = g[0] * ((c & 1) ? axes[0].r1 : axes[0].r0);
        #pragma GCC unroll 64
        for (int k = 1; k < D; ++k) dot += g[k] * ((c >> k & 1) ? axes[k].r1 : axes[k].r0);
        values[c] = dot;
    }
    int count = kCorners;
    #pragma GCC unroll 64
    for (int k = 0; k < D; ++k) {
        count >>= 1;
        #pragma GCC unroll 64
        for (int i = 0; i < count; ++i) values[i] = PerlinLerp(axes[k].s, values[2 * i], values[2 * i + 1]);
    }
    return values[0];
}

} // namespace

void Perlin::DrawGradients(std::mt19937& engine, double* table, int dims) {
    for (int i = 0; i < kLattice; ++i) {
        double* g = table + i * dims;
        for (int k = 0; k < dims; ++k) g[k] = DrawGradientComponent(engine);
        double sum = 0.0;
        for (int k = 0; k < dims; ++k) sum += g[k] * g[k];
        // A drawn all-zero gradient stays zero: it contributes nothing instead of NaN.
        if (sum == 0.0) continue;
        const double scale = 1.0 / std::sqrt(sum);
        for (int k = 0; k < dims; ++k) g[k] *= scale;
    }
    for (int k = 0; k <= kLattice + 1; ++k)
        for (int j = 0; j < dims; ++j) table[(kLattice + k) * dims + j] = table[k * dims + j];
}

Perlin::Perlin(std::mt19937& engine) {
    for (int i = 0; i < kLattice; ++i) {
        permutation[i] = i;
        gradient1[i] = DrawGradientComponent(engine);
    }
    for (int k = kLattice - 1; k >= 1; --k) {
        const int j = static_cast<int>(static_cast<uint32_t>(engine()) & kMask);
        const int32_t swap = permutation[k];
        permutation[k] = permutation[j];
        permutation[j] = swap;
    }
    for (int k = 0; k <= kLattice + 1; ++k) {
        permutation[kLattice + k] = permutation[k];
        gradient1[kLattice + k] = gradient1[k];
    }
}

Perlin2D::Perlin2D(std::mt19937& engine) : Perlin(engine) { DrawGradients(engine, &gradient2[0][0], 2); }
Perlin3D::Perlin3D(std::mt19937& engine) : Perlin2D(engine) { DrawGradients(engine, &gradient3[0][0], 3); }
Perlin4D::Perlin4D(std::mt19937& engine) : Perlin3D(engine) { DrawGradients(engine, &gradient4[0][0], 4); }
Perlin5D::Perlin5D(std::mt19937& engine) : Perlin4D(engine) { DrawGradients(engine, &gradient5[0][0], 5); }
Perlin6D::Perlin6D(std::mt19937& engine) : Perlin5D(engine) { DrawGradients(engine, &gradient6[0][0], 6); }

double Perlin::Noise(double x) const {
    const PerlinAxis a = SetUpPerlinAxis(x);
    const double u = a.r0 * gradient1[permutation[a.b0]];
    const double v = a.r1 * gradient1[permutation[a.b1]];
    return PerlinLerp(a.s, u, v);
}

double Perlin2D::Noise(double x, double y) const {
    const PerlinAxis axes[2] = {SetUpPerlinAxis(x), SetUpPerlinAxis(y)};
    return EvaluatePerlin<2>(permutation, gradient2, axes);
}

double Perlin3D::Noise(double x, double y, double z) const {
    const PerlinAxis axes[3] = {SetUpPerlinAxis(x), SetUpPerlinAxis(y), SetUpPerlinAxis(z)};
    return EvaluatePerlin<3>(permutation, gradient3, axes);
}

double Perlin4D::Noise(double x, double y, double z, double w) const {
    const PerlinAxis axes[4] = {SetUpPerlinAxis(x), SetUpPerlinAxis(y), SetUpPerlinAxis(z), SetUpPerlinAxis(w)};
    return EvaluatePerlin<4>(permutation, gradient4, axes);
}

double Perlin6D::Noise(double x, double y, double z, double w, double v, double u) const {
    const PerlinAxis axes[6] = {SetUpPerlinAxis(x), SetUpPerlinAxis(y), SetUpPerlinAxis(z),
                                SetUpPerlinAxis(w), SetUpPerlinAxis(v), SetUpPerlinAxis(u)};
    return EvaluatePerlin<6>(permutation, gradient6, axes);
}
