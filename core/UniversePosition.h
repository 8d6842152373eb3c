#pragma once
#include <array>
#include <cstdint>

#include "core/Vector.h"

/// An absolute universe position: three signed 128-bit fixed-point coordinates (8 fractional
/// bits). Packets send it as its sector and its position inside the sector.
// Least implementation until the universe is built: what the packets need; the universe gives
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
};

/// A high-precision universe position: three 256-bit coordinates as twelve 64-bit words, most
/// significant word first per coordinate; packets write the twelve words in that order.
// Least implementation until the universe is built: the words as the packets carry them.
struct UniversePositionHighPrecision_t {
    std::array<uint64_t, 12> words{};

    template <class F> auto Fields(F&& f) { return f(words); }
    bool operator==(const UniversePositionHighPrecision_t&) const = default;
};
