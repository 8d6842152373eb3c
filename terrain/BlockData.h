#pragma once
// The 32-bit value of one terrain cell (`Terrain::BlockDataType`) and its accessors.
//
//   bits 29-31  kind: 0 air, 1 solid, 2 liquid, 3 transparent, 4 semiTransparent, 5 cover,
//               6 special; 7 never stands in a cell (it marks a dense brick of a section)
//   bit  28     sticky flag, kept by every edit of the cell
//   bit  27     model flag: a placed model covers the cell
//   bits 13-20  solid: an eight-bit value from the edit flags
//   bits 12, 9  liquid flow state (0, 0x200 or 0x1000; both set count as 0x1000)
//   bit  11     liquid: one more unit of amount; solid: set from the edit's face
//   bit  10     liquid: a further state bit of the world tick; solid: set from the edit's face
//   bits 5-8    liquid and cover: level - 1
//   bits 0-9    block id; its width depends on the kind (solid 10 bits, transparent 8, liquid,
//               cover and special 5)
// Two values are equal only when all 32 bits are: comparisons never mask the flags.
#include <cstdint>

namespace TerrainBlock {

using Value_t = uint32_t;

enum EKind : uint32_t {
    KindAir = 0,
    KindSolid = 1,
    KindLiquid = 2,
    KindTransparent = 3,
    KindSemiTransparent = 4,
    KindCover = 5,
    KindSpecial = 6,
    KindDenseMarker = 7,
};

inline constexpr uint32_t kKindShift = 29;
inline constexpr uint32_t kKindMask = 0xE0000000;
inline constexpr uint32_t kStickyFlag = 0x10000000;
inline constexpr uint32_t kModelFlag = 0x08000000;
/// The kind bits and the model bit: what every cell of a run-length brick shares.
inline constexpr uint32_t kKindAndModelMask = kKindMask | kModelFlag;
/// Marks a dense brick in a section's representative values.
inline constexpr uint32_t kDenseBrickMarker = 0xE0000000;

/// The value of every cell at or above the top of the world, and of every cell below the floor
/// of a terrain that is open below (ships and stations).
inline constexpr Value_t kAir = 0;
/// Solid block 0: cells below the floor of a planet, and cells of invalid columns in box scans.
inline constexpr Value_t kSolidFloor = 0x20000000;

constexpr uint32_t GetKind(Value_t v) { return v >> kKindShift; }
constexpr Value_t MakeKind(uint32_t kind) { return kind << kKindShift; }

/// value & 0x1200, both bits answered as 0x1000.
constexpr uint32_t GetLiquidFlow(Value_t v) {
    uint32_t flow = v & 0x1200;
    return flow == 0x1200 ? 0x1000 : flow;
}
constexpr bool GetLiquidBit10(Value_t v) { return (v >> 10) & 1; }
/// 1 to 17.
constexpr uint32_t GetLiquidAmount(Value_t v) { return ((v >> 5) & 15) + ((v >> 11) & 1) + 1; }
/// 1 to 16.
constexpr uint32_t GetLevel(Value_t v) { return ((v >> 5) & 15) + 1; }
constexpr bool IsPartialCover(Value_t v) { return GetKind(v) == KindCover && GetLevel(v) < 16; }
/// Bits 5-8 become level - 1 (taken modulo 16); the other bits stay.
constexpr void SetLevel(Value_t* v, uint32_t level) { *v = (*v & ~0x1E0u) | (((level - 1) & 15) << 5); }
constexpr uint32_t GetLowBits(Value_t v) { return v & 31; }
/// The cell becomes `n`, except that its model and sticky flags keep their state.
constexpr void AssignKeepingFlags(Value_t* v, Value_t n) {
    constexpr uint32_t kept = kStickyFlag | kModelFlag;
    *v = (n & ~kept) | (*v & kept);
}
constexpr bool IsFlowingLiquid(Value_t v) { return GetKind(v) == KindLiquid && (v & 0x1200) != 0x1200; }
/// Height in cells of a column model, from its model index anchor; 0 for any other anchor.
constexpr uint32_t GetColumnHeight(uint32_t anchor) { return (anchor >> 31) ? ((anchor >> 20) & 255) + 1 : 0; }

} // namespace TerrainBlock
