#pragma once
// What the 16 flag bits of an equipment stack make of it: level, required level, quality band,
// and the base values that price, stats and durability scale from.
//   bits 0-2  bonus tier      bits 3-5 level offset (3-10 with bit 12)   bits 6-11 level band
//   bit 12    high-level band bits 13-14 upgrade rank                     bit 15 bound
#include <algorithm>
#include <cmath>
#include <cstdint>

namespace EquipmentMath {

/// A non-negative double truncated to an integer of type U: NaN and negatives give 0, values
/// beyond the type its largest value.
template <class U>
constexpr U ClampTrunc(double value) {
    if (!(value > 0.0))
        return 0;
    constexpr double limit = double(U(~U{0})) + 1.0; // 2^bits, exact in a double
    return value >= limit ? U(~U{0}) : U(value);
}
constexpr uint64_t ToU64(double value) { return ClampTrunc<uint64_t>(value); }
constexpr uint32_t ToU32(double value) { return ClampTrunc<uint32_t>(value); }

constexpr bool HighLevelBand(uint16_t flags) { return (flags & 0x1000) != 0; }

constexpr uint32_t LevelBase(uint16_t flags) {
    return HighLevelBand(flags) ? 49 + ((flags >> 4) & 0x7F) : ((flags >> 6) & 0x3F) + ((flags >> 4) & 3);
}

/// 5 × (level base + 3 × upgrade rank + bonus tier + 1).
constexpr uint32_t ItemLevel(uint16_t flags) {
    return 5 * (LevelBase(flags) + 3 * ((flags >> 13) & 3) + (flags & 7) + 1);
}

/// The required character level of the flags alone (installed upgrades may raise it).
constexpr uint32_t RequiredLevel(uint16_t flags) { return HighLevelBand(flags) ? 50 : ((flags >> 6) & 0x3F) + 1; }

/// The quality of a piece that has stats: Common, Rare, Epic or Legendary by its item level
/// against the level band's threshold.
constexpr uint32_t Quality(uint16_t flags) {
    const uint32_t level = ItemLevel(flags);
    const uint32_t threshold = HighLevelBand(flags) ? 275 : 5 * ((flags >> 6) & 0x3F) + 30;
    if (level >= threshold + 50)
        return 5;
    if (level >= threshold)
        return 4;
    if (level + 20 >= threshold)
        return 3;
    return 2;
}

/// trunc(100 × 1.015^(L − 1)).
inline uint32_t BaseValue(uint16_t flags) { return ToU32(100.0 * std::pow(1.015, double(ItemLevel(flags)) - 1.0)); }

/// trunc(200 × 1.015^(max(L, 250) − 250)): durability grows only above item level 250.
inline uint32_t DurabilityBase(uint16_t flags) {
    return ToU32(200.0 * std::pow(1.015, double(std::max<uint32_t>(ItemLevel(flags), 250) - 250)));
}

} // namespace EquipmentMath
