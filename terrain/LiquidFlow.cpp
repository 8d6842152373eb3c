// The liquid and cover rules of the world tick (terrain/LiquidFlow.h).
#include "terrain/LiquidFlow.h"

LiquidFlow::Value_t LiquidFlow::MakeLiquidValue(Value_t old, uint32_t n, bool extra, Value_t replacement) {
    n = n > 16 ? 16 : n;
    if (n == 0 && !extra)
        return (replacement & ~kCellBits) | (old & kCellBits);
    const uint32_t level = n == 0 ? 0 : ((n - 1) & 15) << 5;
    return 0x40000000u | level | (extra && n > 0 ? kExtraUnit : 0) | (old & 0x1FFFF61Fu);
}

std::vector<LiquidFlow::Change_t> LiquidFlow::ApplyRules(const Cells_t&) { return {}; }
