#pragma once
#include <array>
#include <cstdint>

#include "core/Vector.h"

/// An absolute universe position: three signed 128-bit fixed-point coordinates (8 fractional
/// bits). Packets send it as its sector and its position inside the sector.
// Stand-in (subsystem 16): until the universe is built: what the packets need; the universe gives
// it its arithmetic. Kept in core/ because the packets and the universe both use it.
struct UniversePosition_t {
    __int128 x = 0, y = 0, z = 0;

    /// Each coordinate shifted right by 63 bits.
    VECTOR3<int64_t> GetSector() const { return {int64_t(x >> 63), int64_t(y >> 63), int64_t(z >> 63)}; }
    /// Each coordinate's less significant 64-bit word with its top bit cleared.
    VECTOR3<uint64_t> GetPositionInSector() const {
        constexpr uint64_t kLow63 = ~(uint64_t(1) << 63);
        return {uint64_t(x) & kLow63, uint64_t(y) & kLow63, uint64_t(z) & kLow63};
    }
    /// The position sector × 2^63 + offset per axis: GetSector and GetPositionInSector put
    /// together again (stored rows keep a position as these two parts).
    static UniversePosition_t FromSectorAndOffset(const VECTOR3<int64_t>& sector, const VECTOR3<uint64_t>& offset) {
        // Shifted as an unsigned value, so that a negative sector cannot overflow; the result
        // fits 128 bits for every sector.
        auto axis = [](int64_t s, uint64_t o) {
            return __int128((unsigned __int128)(__int128)s << 63) + __int128(o);
        };
        return {axis(sector.x, offset.x), axis(sector.y, offset.y), axis(sector.z, offset.z)};
    }
};

/// One 256-bit signed fixed-point axis: four 64-bit words, most significant first.
using Int256_t = std::array<uint64_t, 4>;

/// The axis as a double before scaling: each word split into pieces of 24, 24 and 16 bits that
/// convert exactly, added in a fixed order (so the result is the same on every machine).
double Int256ToDouble(const Int256_t& v);
/// An integral double as 256 bits, exact modulo 2^256.
Int256_t DoubleToInt256(double x);
/// a + b, carries from the least significant word up; wraps at 2^256.
Int256_t Int256Add(const Int256_t& a, const Int256_t& b);
/// a - b, borrows through all four words; wraps at 2^256.
Int256_t Int256Subtract(const Int256_t& a, const Int256_t& b);
/// v × t in quad precision (113-bit significand), rounded to the nearest integer with halves
/// away from zero. An infinite or NaN product gives 0; beyond the 256-bit range the most
/// significant word saturates at the largest or smallest signed 64-bit value.
Int256_t Int256MultiplyByDouble(const Int256_t& v, double t);

/// A high-precision universe position: three 256-bit coordinates as twelve 64-bit words, most
/// significant word first per coordinate; packets write the twelve words in that order. Each
/// coordinate is a signed fixed-point number with 136 fractional bits.
// Stand-in (subsystem 16): until the universe is built: the words as the packets carry them and the
// arithmetic the scripts use; the conversions to sectors come with the universe.
struct UniversePositionHighPrecision_t {
    std::array<uint64_t, 12> words{};

    template <class F> auto Fields(F&& f) { return f(words); }
    bool operator==(const UniversePositionHighPrecision_t&) const = default;

    /// Axis 0 (x), 1 (y) or 2 (z).
    Int256_t Axis(int axis) const;
    void SetAxis(int axis, const Int256_t& value);

    /// Per axis round(v × 2^136), halves away from zero; NaN, infinities and values too large
    /// for a double once scaled give 0.
    static UniversePositionHighPrecision_t FromVECTOR3(const VECTOR3<double>& v);
    /// Per axis Int256ToDouble × 2^-136.
    VECTOR3<double> ToVECTOR3() const;
    /// a + b and a - b per axis, exactly.
    static UniversePositionHighPrecision_t Add(const UniversePositionHighPrecision_t& a,
                                               const UniversePositionHighPrecision_t& b);
    static UniversePositionHighPrecision_t Subtract(const UniversePositionHighPrecision_t& a,
                                                    const UniversePositionHighPrecision_t& b);
    /// a + (b - a) × t per axis: the difference exact, its product with t in quad precision
    /// (Int256MultiplyByDouble), the sum exact.
    static UniversePositionHighPrecision_t Interpolate(const UniversePositionHighPrecision_t& a,
                                                       const UniversePositionHighPrecision_t& b, double t);
};

/// The space location key of free space: a position that refers to no space object.
inline constexpr SpaceLocationKey kFreeSpaceKey{{INT64_MAX, INT64_MAX, INT64_MAX}, UINT64_MAX};
