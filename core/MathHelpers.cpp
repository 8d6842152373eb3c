#include "core/MathHelpers.h"

#include <cassert>

int64_t PositiveModulo(int64_t a, int64_t b) {
    assert(b > 0);
    int64_t r = a % b;
    return r < 0 ? r + b : r;
}

uint64_t BinomialCoefficient(uint64_t n, uint64_t k) {
    if (k > n)
        return 1;
    uint64_t r = k < n - k ? k : n - k;
    uint64_t m = n - r;
    // After step i the running value is C(m + i, i), so every division is exact, and the
    // values only grow towards the result: once one leaves 64 bits the result does too.
    unsigned __int128 value = 1;
    for (uint64_t i = 1; i <= r; ++i) {
        value = value * (m + i) / i;
        if (value > UINT64_MAX)
            return UINT64_MAX;
    }
    return uint64_t(value);
}

double Clamp(double value, double min, double max) {
    double v = value > min ? value : min;
    return max > v ? v : max;
}

double FastSin(double x) {
    constexpr double kHalfPi = 1.5707963267948966;
    constexpr double kPi = 3.141592653589793;
    constexpr double kThreeHalfPi = 4.71238898038469;
    constexpr double A = 0.5792344313404719;
    constexpr double B = 0.11073981636184083;
    auto p = [](double t) { return 1.0 - A * t * t + B * t * t * t; };
    if (x < kHalfPi)
        return p(kHalfPi - x);
    if (x < kPi)
        return p(x - kHalfPi);
    if (x < kThreeHalfPi)
        return -p(kThreeHalfPi - x);
    return -p(x - kThreeHalfPi);
}
