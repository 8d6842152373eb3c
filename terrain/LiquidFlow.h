#pragma once
// The rules by which liquids and partial cover layers move between cells in the world tick. They
// work on the values of one cell and its neighbours (pending values where the tick queued one)
// and answer the changes to queue; they never write a cell themselves.
#include <cstdint>
#include <vector>

#include "terrain/TerrainRecords.h"

namespace LiquidFlow {

using Value_t = TerrainRecords::BlockDataType;

/// The cells the rules read around a cell X. The horizontal neighbours and the cells below them
/// are in the order -x, +x, -z, +z.
enum ECell : uint8_t { Self = 0, Above = 1, Below = 2, Neighbour = 3, BelowNeighbour = 7 };
inline constexpr int kCellCount = 11;
struct Cells_t {
    Value_t H = 0, U = 0, D = 0;
    Value_t N[4] = {0, 0, 0, 0};
    Value_t Dn[4] = {0, 0, 0, 0};
};
/// One change to queue: which cell (ECell, + direction for neighbours) and its new value.
struct Change_t {
    uint8_t cell = Self;
    Value_t value = 0;
    friend bool operator==(const Change_t&, const Change_t&) = default;
};

/// Liquid flow states (bits 9 and 12); both together make an inert liquid.
inline constexpr uint32_t kStill = 0;
inline constexpr uint32_t kLevelling = 0x200;
inline constexpr uint32_t kSpreading = 0x1000;
inline constexpr uint32_t kInert = 0x1200;
inline constexpr uint32_t kSourceFlag = 0x400;
inline constexpr uint32_t kExtraUnit = 0x800;
/// The bits that belong to the cell (sticky and model flags), not to what fills it.
inline constexpr uint32_t kCellBits = 0x18000000;

/// The amount of a liquid value, 1 to 17.
constexpr uint32_t Amount(Value_t v) { return ((v >> 5) & 15) + 1 + ((v >> 11) & 1); }
/// The base level of a liquid or cover value, 1 to 16.
constexpr uint32_t BaseLevel(Value_t v) { return ((v >> 5) & 15) + 1; }

/// The one way the rules build a liquid value: `old`'s id, flow state, source flag, bits 13-20
/// and cell bits with base level `n` and the extra unit when `extra` (n 0 with `extra` gives
/// base level 1 alone); for n 0 without `extra`, `replacement` with `old`'s cell bits. An `n`
/// above 16 is taken as 16.
Value_t MakeLiquidValue(Value_t old, uint32_t n, bool extra, Value_t replacement);

/// The liquid step, then the cover step, for X among `cells`: the changes in the order the
/// tick queues them. Nothing changes what is not listed.
std::vector<Change_t> ApplyRules(const Cells_t& cells);

} // namespace LiquidFlow
