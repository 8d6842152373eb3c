/*
 * Adds up octaves of lattice noise, either along straight axes or around circles. The straight
 * sums scale the coordinates once and double them per octave, while the periodic ones recompute
 * each octave's point from its angle. The table pointer is read only inside the loops, so a
 * default object without octaves returns 0 and never touches its null table.
 */
#include "terrain/planet/PerlinNoise.h"

#include <cmath>

double PerlinNoise::Get(double x) const {
    x *= frequencyX;
    double a = amplitude;
    double sum = 0.0;
    for (int32_t k = 0; k < octaves; ++k) {
        sum += perlin->Noise(x) * a;
        a *= 0.5;
        x *= 2.0;
    }
    return sum;
}

double PerlinNoise2D::Get(double x, double z) const {
    x *= frequencyX;
    z *= frequencyY;
    double a = amplitude;
    double sum = 0.0;
    for (int32_t k = 0; k < octaves; ++k) {
        sum += perlin2D->Noise(x, z) * a;
        a *= 0.5;
        x *= 2.0;
        z *= 2.0;
    }
    return sum;
}

double PerlinNoise2D::GetPeriodic(double angle, double step) const {
    double sum = 0.0;
    for (int32_t k = 0; k < octaves; ++k) {
        // The turn of k * step keeps the octaves from sampling the same direction at one angle.
        const double theta = static_cast<double>(k) * step + angle;
        const double scale = PeriodicOctaveScale(k);
        const double x = std::cos(theta) * frequencyX * scale;
        const double y = std::sin(theta) * frequencyY * scale;
        // Octaves 0 and 1 weigh the same: an amplitude of 8 gives weights 8, 8, 4, where Get gives
        // 8, 4, 2.
        sum += perlin2D->Noise(x, y) * (amplitude / scale);
    }
    return sum;
}

double PerlinNoise4D::GetPeriodic(double angleU, double stepU, double angleV, double stepV) const {
    double sum = 0.0;
    for (int32_t k = 0; k < octaves; ++k) {
        // Each angle has its own circle and turn, so either can go once around without moving the
        // other.
        const double theta = static_cast<double>(k) * stepU + angleU;
        const double phi = static_cast<double>(k) * stepV + angleV;
        const double scale = PeriodicOctaveScale(k);
        sum += perlin4D->Noise(std::cos(theta) * frequencyX * scale, std::sin(theta) * frequencyY * scale,
                               std::cos(phi) * frequencyZ * scale, std::sin(phi) * frequencyW * scale) *
               (amplitude / scale);
    }
    return sum;
}

double PerlinNoise6D::GetPeriodic(double angleA, double angleB, double angleC, double step) const {
    double sum = 0.0;
    for (int32_t k = 0; k < octaves; ++k) {
        // One turn serves all three circles.
        const double b = static_cast<double>(k) * step;
        const double scale = PeriodicOctaveScale(k);
        sum += perlin6D->Noise(frequencyX * std::cos(b + angleA) * scale, frequencyY * std::sin(b + angleA) * scale,
                               frequencyZ * std::cos(b + angleB) * scale, frequencyW * std::sin(b + angleB) * scale,
                               frequencyV * std::cos(b + angleC) * scale, frequencyU * std::sin(b + angleC) * scale) *
               (amplitude / scale);
    }
    return sum;
}
