// The liquid and cover rules of the world tick (terrain/LiquidFlow.h).
#include "terrain/LiquidFlow.h"

#include <algorithm>

// Builds a liquid value of n units, capped at 16, on top of old's remaining bits; n = 16 stores 15
// in the level bits. With n = 0 and extra set, the single unit is stored as level 1 without the
// extra flag, the same as n = 1. With neither, the result is replacement's content with old's cell
// bits.
LiquidFlow::Value_t LiquidFlow::MakeLiquidValue(Value_t old, uint32_t n, bool extra, Value_t replacement) {
    n = n > 16 ? 16 : n;
    if (n == 0 && !extra)
        return (replacement & ~kCellBits) | (old & kCellBits);
    const uint32_t level = n == 0 ? 0 : ((n - 1) & 15) << 5;
    return 0x40000000u | level | (extra && n > 0 ? kExtraUnit : 0) | (old & 0x1FFFF61Fu);
}

namespace LiquidFlow {
namespace {

constexpr uint32_t kLevelBits = 0x1E0;
constexpr uint32_t kStateBits = 0x1FE000; // bits 13-20
// The flow state sits in bits 9 and 12, outside kStateBits, so clearing kStateBits leaves it
// alone.
constexpr uint32_t kFlowBits = 0x1200;

constexpr bool Empty(Value_t v) { return v < 0x20000000u; }
constexpr uint32_t Kind(Value_t v) { return v >> 29; }
constexpr uint32_t State(Value_t v) { return v & kFlowBits; }
constexpr bool AnyLiquid(Value_t v) { return Kind(v) == 2; }
// Inert liquid is not Liquid but still Blocked, so Firm counts it as ground.
constexpr bool Liquid(Value_t v) { return AnyLiquid(v) && State(v) != kInert; }
constexpr bool Partial(Value_t v) { return Kind(v) == 5 && (v & kLevelBits) != kLevelBits; }
constexpr bool Blocked(Value_t v) { return !Empty(v) && !Partial(v); }
constexpr bool Firm(Value_t v) { return Blocked(v) && !Liquid(v); }
constexpr bool Source(Value_t v) { return (v & kSourceFlag) != 0; }
constexpr bool Extra(Value_t v) { return (v & kExtraUnit) != 0; }
/// `v`'s content with the cell bits of `cell`.
constexpr Value_t WithCellBits(Value_t v, Value_t cell) { return (v & ~kCellBits) | (cell & kCellBits); }
/// The cell emptied: only its own bits stay.
constexpr Value_t Emptied(Value_t v) { return v & kCellBits; }
// level must be 1 to 16; 0 would wrap to 16.
constexpr Value_t WithLevel(Value_t v, uint32_t level) { return (v & ~kLevelBits) | (((level - 1) & 15) << 5); }

/// The feeding order of the horizontal step: -x, +x, +z, -z.
constexpr int kFeedOrder[4] = {0, 1, 3, 2};

// Works on its own copy of the cells. LiquidStep decides the new value of H and may queue changes
// to the cells around it; CoverStep then moves partial layers down. Run moves the changes out, so
// an object serves one run.
class Rules {
public:
    explicit Rules(const Cells_t& cells) : c_(cells) {}

    std::vector<Change_t> Run() {
        const Value_t H = c_.H;
        bool fedFromSide = false;
        for (Value_t n : c_.N)
            fedFromSide = fedFromSide || Liquid(n);
        if (Liquid(H) || ((Empty(H) || Partial(H)) && (fedFromSide || Liquid(c_.U)))) {
            const Value_t out = LiquidStep();
            if (out != H)
                Queue(Self, out);
        }
        // Runs after the liquid step and sees its result: if H was just emptied by pouring down, a
        // partial layer above falls into it in the same run.
        CoverStep();
        return std::move(changes_);
    }

private:
    // Mirrors changes to H, its side neighbours and the cells above and below into the copy, so
    // later reads see them. The list can hold two changes for one cell, as when both steps change
    // H, so it must be applied in order.
    void Queue(uint8_t cell, Value_t value) {
        changes_.push_back({cell, value});
        if (cell == Self)
            c_.H = value;
        else if (cell == Above)
            c_.U = value;
        else if (cell == Below)
            c_.D = value;
        else if (cell >= Neighbour && cell < BelowNeighbour)
            c_.N[cell - Neighbour] = value;
    }

    Value_t LiquidStep() {
        const Value_t H = c_.H, U = c_.U, D = c_.D;
        // Open means H takes nothing from above: U is not flowing liquid, or H is already full and
        // both have a non-zero flow state.
        const bool open =
            !Liquid(U) || (State(U) != 0 && Liquid(H) && State(H) != 0 && BaseLevel(H) == 16);
        if (open) {
            if (Liquid(D) && State(H) == kLevelling) {
                // Pour down: the cell below takes what it can hold.
                const uint32_t total = Amount(D) + Amount(H);
                // D fills first: 10 + 9 = 19 units give D 16 and leave H 3. The extra unit comes
                // into use only above 32, when both cells are full.
                const Value_t below =
                    MakeLiquidValue((D & ~kSpreading) | kLevelling, std::min(total, 16u), total > 32, 0);
                const uint32_t rest = total - Amount(below);
                if (below != D)
                    Queue(Below, below);
                return rest == 0 ? Emptied(H) : MakeLiquidValue(H, std::min(rest, 16u), rest > 16, 0);
            }
            return Horizontal();
        }
        // The same sharing seen from the lower cell: H fills first and U keeps the rest.
        if (State(U) == kLevelling && AnyLiquid(H)) {
            const uint32_t total = Amount(U) + Amount(H);
            const Value_t self =
                MakeLiquidValue((H & ~kSpreading) | kLevelling, std::min(total, 16u), total > 32, 0);
            const uint32_t rest = total - Amount(self);
            const Value_t above = rest == 0 ? Emptied(U) : MakeLiquidValue(U, std::min(rest, 16u), rest > 16, 0);
            if (above != U)
                Queue(Above, above);
            return self;
        }
        // The unit an empty cell holds as its extra flag is counted in: 16 above and 1 here give H
        // 16 and leave U 1.
        if (State(U) == kLevelling && Empty(H) && Extra(H)) {
            const uint32_t total = Amount(U) + 1;
            const Value_t above = total > 16 ? MakeLiquidValue(U, total - 16, false, 0) : Emptied(U);
            if (above != U)
                Queue(Above, above);
            return MakeLiquidValue(H | kLevelling, std::min(total, 16u), false, 0);
        }
        if (State(U) == kLevelling) {
            // The liquid above moves down whole.
            if ((U & ~kCellBits) != 0)
                Queue(Above, Emptied(U));
            return WithCellBits(U, H);
        }
        // Under still or spreading liquid the column is full.
        return WithCellBits(WithLevel(U & ~kStateBits, 16), H);
    }

    Value_t Horizontal() {
        const Value_t H = c_.H, D = c_.D;
        Value_t out = Emptied(H);
        uint32_t top = 0;
        bool feeds[4] = {false, false, false, false};
        for (int i : kFeedOrder) {
            const Value_t n = c_.N[i], d = c_.Dn[i];
            if (!Liquid(n))
                continue;
            // A neighbour on firm ground feeds H. Otherwise D must be blocked, and then a still
            // neighbour feeds; any other needs a D that is not still liquid and levelling liquid
            // under itself, the only blocked d left once Firm(d) has failed.
            const bool fed =
                Firm(d) || (Blocked(D) && (State(n) == kStill || (!(Liquid(D) && State(D) == kStill) && Blocked(d) &&
                                                                   (!Liquid(d) || State(d) == kLevelling))));
            if (!fed)
                continue;
            feeds[i] = true;
            // The last feeder in kFeedOrder decides the content taken over.
            out = WithCellBits(n, out);
            top = std::max(top, BaseLevel(n));
        }
        if (top == 0) {
            if (!Liquid(H))
                return H;
            const Value_t cleared = H & ~(kLevelBits | kStateBits);
            const uint32_t base = BaseLevel(H);
            // Spreading liquid without a feeder, a source flag or liquid above dries up one level
            // per run: 5 becomes 4, and 1 becomes empty.
            if (State(H) == kSpreading && !Source(H) && !Liquid(c_.U))
                return base == 1 ? Emptied(H) : WithLevel(cleared, base - 1);
            return WithLevel(cleared, base);
        }
        bool anyStill = false, allLevelling = true;
        for (int i = 0; i < 4; ++i) {
            if (!feeds[i])
                continue;
            anyStill = anyStill || State(c_.N[i]) == kStill;
            allLevelling = allLevelling && State(c_.N[i]) == kLevelling;
        }
        // Liquid in H never rises here: at level 10 beside still liquid of 16 it stays at 10,
        // while an empty H takes 16.
        if (anyStill)
            return WithLevel(out, std::min(Liquid(H) ? BaseLevel(H) : 16u, top));
        if (allLevelling)
            return Level(out, feeds);
        return Spread(feeds);
    }

    /// X and its levelling feeders share their units evenly, the remainder as extra units.
    Value_t Level(Value_t out, const bool (&feeds)[4]) {
        const Value_t H = c_.H;
        const bool selfTakesPart = Liquid(H) || Empty(H);
        const uint32_t own = Liquid(H) ? Amount(H) : (Empty(H) && Extra(H) ? 1 : 0);
        uint32_t count = 1, units = own;
        int32_t holders = selfTakesPart && Extra(H) ? 1 : 0;
        bool allHoldExtra = Liquid(H) && Extra(H);
        for (int i = 0; i < 4; ++i) {
            if (!feeds[i])
                continue;
            ++count;
            units += Amount(c_.N[i]);
            holders += Extra(c_.N[i]) ? 1 : 0;
            allHoldExtra = allHoldExtra && Extra(c_.N[i]);
        }
        // An empty H without an extra and one neighbour with 9 units give share 4 and remainder 1;
        // the neighbour ends with 4 and the extra, H with 4.
        uint32_t share = units / count;
        uint32_t remainder = units % count;
        // 17 each means 16 and an extra for every cell, hence the full count as remainder.
        if (share > 16) {
            share = 16;
            remainder = count;
        }
        if (share >= own && remainder == 0 && allHoldExtra)
            return H;
        // The number of cells that must still get an extra or, when negative, give theirs up.
        // Holders keep theirs where possible, which avoids needless changes.
        int32_t left = int32_t(remainder) - holders;
        for (int i = 0; i < 4; ++i) {
            if (!feeds[i])
                continue;
            const Value_t n = c_.N[i];
            bool extra = false;
            if (left >= 1) {
                extra = true;
                if (!Extra(n))
                    --left;
            } else if (left == 0) {
                extra = Extra(n);
            } else if (Extra(n)) {
                ++left;
            }
            const Value_t changed = MakeLiquidValue(n, share, extra, Emptied(n));
            if (changed != n)
                Queue(uint8_t(Neighbour + i), changed);
        }
        // Passing H as the replacement keeps its old content when the share is 0 and no extra
        // falls to it.
        return MakeLiquidValue(WithCellBits(out, H), share, left >= 1 || (left == 0 && Extra(H)), H);
    }

    /// A spreading neighbour flows in one level lower; two equal sources make a new one.
    Value_t Spread(const bool (&feeds)[4]) {
        const Value_t H = c_.H;
        uint32_t level[4] = {0, 0, 0, 0};
        uint32_t high = 0;
        for (int i = 0; i < 4; ++i) {
            if (feeds[i] && State(c_.N[i]) == kSpreading)
                level[i] = BaseLevel(c_.N[i]);
            high = std::max(high, level[i]);
        }
        if (Liquid(H) && Source(H) && BaseLevel(H) >= high)
            return H;
        if (Liquid(c_.U))
            return H;
        int sources = 0, firstSource = -1, first = -1;
        for (int i = 0; i < 4; ++i) {
            if (level[i] != high || high == 0)
                continue;
            if (first < 0)
                first = i;
            if (Source(c_.N[i])) {
                if (firstSource < 0)
                    firstSource = i;
                ++sources;
            }
        }
        // Only sources at the highest spreading level were counted, so a weaker source beside a
        // stronger one does not make a new one.
        if (sources >= 2)
            return WithCellBits(c_.N[firstSource], H);
        if (first < 0)
            return H;
        const Value_t n = c_.N[first];
        if (BaseLevel(n) == 1)
            return Emptied(H);
        // A neighbour at level 16 gives 15 here, without its source flag, so the flow thins out
        // with distance.
        return WithCellBits(WithLevel(n & ~(kSourceFlag | kStateBits), BaseLevel(n) - 1), H);
    }

    void CoverStep() {
        const Value_t H = c_.H, U = c_.U;
        if (!Partial(U))
            return;
        if (Empty(H)) {
            // The layer falls one cell.
            Queue(Self, WithCellBits(U, H));
            Queue(Above, Emptied(U));
            return;
        }
        if (!Partial(H) || (H & 31) != (U & 31))
            return;
        // 9 + 5 = 14 puts everything in H; 9 + 10 = 19 fills H to 16 and leaves 3 above.
        const uint32_t sum = BaseLevel(U) + BaseLevel(H);
        if (sum < 17) {
            Queue(Self, WithLevel(H, sum));
            Queue(Above, Emptied(U));
        } else {
            Queue(Self, WithLevel(H, 16));
            Queue(Above, WithLevel(U, sum - 16));
        }
    }

    Cells_t c_;
    std::vector<Change_t> changes_;
};

} // namespace
} // namespace LiquidFlow

// The caller's cells stay unchanged; an empty list means that nothing moved.
std::vector<LiquidFlow::Change_t> LiquidFlow::ApplyRules(const Cells_t& cells) { return Rules(cells).Run(); }
