#pragma once
#include <array>
#include <cstdint>

#include "core/Vector.h"

struct UniversePositionHighPrecision_t;

/// An absolute universe position: three signed 128-bit fixed-point coordinates (8 fractional
/// bits, so one step is 1/256 of a unit). Packets and rows keep it as its sector and its offset
/// inside the sector. All arithmetic wraps modulo 2^128; nothing detects overflow. A plain
/// value: no lock, copy freely.
struct UniversePosition_t {
    __int128 x = 0, y = 0, z = 0;

    friend bool operator==(const UniversePosition_t&, const UniversePosition_t&) = default;

    void Clear() { x = y = z = 0; }

    /// Per axis round(v × 256), halves away from zero, exact modulo 2^128; NaN and infinities
    /// give 0 on their axis only.
    static UniversePosition_t FromVECTOR3(const VECTOR3<double>& v);

    /// floor(axis / 2^63) per axis: negative positions lie in negative sectors.
    VECTOR3<int64_t> GetSectorCoordinates() const {
        return {int64_t(x >> 63), int64_t(y >> 63), int64_t(z >> 63)};
    }
    /// Each axis' least significant word with its top bit cleared: 0 <= offset < 2^63.
    VECTOR3<uint64_t> GetSectorOffset() const {
        constexpr uint64_t kLow63 = ~(uint64_t(1) << 63);
        return {uint64_t(x) & kLow63, uint64_t(y) & kLow63, uint64_t(z) & kLow63};
    }
    /// The names the stored rows and packets use for the two halves.
    VECTOR3<int64_t> GetSector() const { return GetSectorCoordinates(); }
    VECTOR3<uint64_t> GetPositionInSector() const { return GetSectorOffset(); }

    /// sector × 2^63 + offset per axis, the sector sign-extended and the offset zero-extended:
    /// GetSectorCoordinates and GetSectorOffset put together again for every offset below 2^63.
    static UniversePosition_t FromSectorAndOffset(const VECTOR3<int64_t>& sector, const VECTOR3<uint64_t>& offset) {
        // Shifted as an unsigned value, so that a negative sector cannot overflow.
        auto axis = [](int64_t s, uint64_t o) {
            return __int128(((unsigned __int128)(__int128)s << 63) + o);
        };
        return {axis(sector.x, offset.x), axis(sector.y, offset.y), axis(sector.z, offset.z)};
    }

    /// a + b and a - b per axis, wrapping modulo 2^128.
    static UniversePosition_t Add(const UniversePosition_t& a, const UniversePosition_t& b) {
        return {Wrap(a.x, b.x, 1), Wrap(a.y, b.y, 1), Wrap(a.z, b.z, 1)};
    }
    static void AddInPlace(UniversePosition_t& a, const UniversePosition_t& b) { a = Add(a, b); }
    static UniversePosition_t Subtract(const UniversePosition_t& a, const UniversePosition_t& b) {
        return {Wrap(a.x, b.x, -1), Wrap(a.y, b.y, -1), Wrap(a.z, b.z, -1)};
    }

    /// Each axis sign-extended to 256 bits and shifted left by 128 (the fraction words 0).
    UniversePositionHighPrecision_t ToHighPrecision() const;

    /// Strict order of ordered cell maps: x, then y, then z, each as a signed 128-bit number.
    static bool Less(const UniversePosition_t& a, const UniversePosition_t& b) {
        if (a.x != b.x)
            return a.x < b.x;
        if (a.y != b.y)
            return a.y < b.y;
        return a.z < b.z;
    }

    /// x² + y², then + z², of the axes in units (Int128ToDouble × 2^-8); meant for differences.
    double GetLengthSquared() const;

private:
    static __int128 Wrap(__int128 a, __int128 b, int sign) {
        unsigned __int128 ua = (unsigned __int128)a, ub = (unsigned __int128)b;
        return __int128(sign > 0 ? ua + ub : ua - ub);
    }
};

/// An integral double as 128 bits, exact modulo 2^128: the magnitude cut into four 32-bit
/// pieces in double arithmetic, negated afterwards for a negative value. NaN and infinities give 0.
__int128 DoubleToInt128(double x);
/// A 128-bit value as a double: each word cut into pieces of 24, 24 and 16 bits that convert
/// exactly, added in a fixed order (so the result is the same on every machine, bit for bit,
/// even where one rounding of the whole value would differ).
double Int128ToDouble(__int128 v);
/// v × factor in quad precision (113-bit significand), rounded to the nearest integer with
/// halves away from zero: the low word is the product modulo 2^64, the high word its floor
/// divided by 2^64, saturated at the largest or smallest signed 64-bit value. An infinite or
/// NaN product gives 0.
__int128 MultiplyFixed128ByDouble(__int128 v, double factor);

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
/// coordinate is a signed fixed-point number with 136 fractional bits: the ordinary axis times
/// 2^128 plus a finer fraction. Arithmetic wraps modulo 2^256. A plain value without a lock.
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

    void Clear() { words.fill(0); }
    /// (sector × 2^63 + offset) × 2^128 per axis.
    static UniversePositionHighPrecision_t FromSectorAndOffset(const VECTOR3<int64_t>& sector,
                                                               const VECTOR3<uint64_t>& offset);
    /// The two most significant words of each axis: floor(axis / 2^128), so a fraction below
    /// one 1/256 step rounds toward minus infinity.
    UniversePosition_t ToUniversePosition() const;
    VECTOR3<int64_t> GetSectorCoordinates() const { return ToUniversePosition().GetSectorCoordinates(); }
    VECTOR3<uint64_t> GetSectorOffset() const { return ToUniversePosition().GetSectorOffset(); }
    /// x² + y², then + z², of the axes in units (Int256ToDouble × 2^-136).
    double GetLengthSquared() const;
    /// a + b and a - b per axis, exactly.
    static UniversePositionHighPrecision_t Add(const UniversePositionHighPrecision_t& a,
                                               const UniversePositionHighPrecision_t& b);
    static UniversePositionHighPrecision_t Subtract(const UniversePositionHighPrecision_t& a,
                                                    const UniversePositionHighPrecision_t& b);
    static void AddInPlace(UniversePositionHighPrecision_t& a, const UniversePositionHighPrecision_t& b) {
        a = Add(a, b);
    }
    /// a - b as a new value (the name the course code uses for Subtract).
    static UniversePositionHighPrecision_t Difference(const UniversePositionHighPrecision_t& a,
                                                      const UniversePositionHighPrecision_t& b) {
        return Subtract(a, b);
    }
    /// a + (b - a) × t per axis: the difference exact, its product with t in quad precision
    /// (Int256MultiplyByDouble), the sum exact.
    static UniversePositionHighPrecision_t Interpolate(const UniversePositionHighPrecision_t& a,
                                                       const UniversePositionHighPrecision_t& b, double t);
};

/// The space location key of free space: a position that refers to no space object.
inline constexpr SpaceLocationKey kFreeSpaceKey = kFreeSpaceLocationKey;

/// The cell (three values 0..127) of an in-sector offset: offset >> 56 per axis.
inline VECTOR3<uint8_t> GetSectorCell(const VECTOR3<uint64_t>& offset) {
    return {uint8_t(offset.x >> 56), uint8_t(offset.y >> 56), uint8_t(offset.z >> 56)};
}
