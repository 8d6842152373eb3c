#pragma once
#include <cstdint>

/// a mod b brought into [0, b). Expects b > 0.
int64_t PositiveModulo(int64_t a, int64_t b);

/// n over k, exact whenever the result fits in 64 bits; 1 when k > n.
/// A result too large for 64 bits saturates at the largest 64-bit value.
uint64_t BinomialCoefficient(uint64_t n, uint64_t k);

/// a / b rounded up, for any a (no a + b - 1 that could wrap). Expects b != 0.
constexpr uint64_t DivideRoundUp(uint64_t a, uint64_t b) { return a / b + (a % b != 0 ? 1 : 0); }

/// value limited to [min, max]. Not-a-number gives min, or max when max is not above min.
double Clamp(double value, double min, double max);

/// min(max(value, lo), hi) on integers (hi wins when it is below lo).
constexpr int ClampInt(int value, int lo, int hi) {
    int atLeast = value < lo ? lo : value;
    return atLeast > hi ? hi : atLeast;
}

/// A cubic approximation of sin(x) for 0 <= x < 2*pi; error below 0.011,
/// exact 1 at pi/2 and -1 at 3*pi/2.
double FastSin(double x);

/// True when the two ordered sets (std::set<uint64_t> and the like) share an element.
/// One merge walk over both in ascending order.
template <class SetA, class SetB>
bool SetsIntersect(const SetA& a, const SetB& b) {
    auto i = a.begin();
    auto j = b.begin();
    while (i != a.end() && j != b.end()) {
        if (*i == *j)
            return true;
        if (*i < *j)
            ++i;
        else
            ++j;
    }
    return false;
}

/// x truncated toward zero. Not-a-number and values outside the 64-bit range give the
/// lowest 64-bit value, as the processor's own conversion does, instead of undefined behaviour.
constexpr int64_t TruncateToInt64(double x) {
    // Both bounds are exact doubles: -2^63 and 2^63.
    if (x >= -9223372036854775808.0 && x < 9223372036854775808.0)
        return int64_t(x);
    return INT64_MIN;
}
