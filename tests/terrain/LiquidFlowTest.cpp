// The liquid and cover rules of the world tick, cell by cell: falling, levelling, spreading one
// level lower, drying up, two sources making a third, cover layers falling and merging.
#include <gtest/gtest.h>

#include "terrain/LiquidFlow.h"

namespace {

using namespace LiquidFlow;

constexpr Value_t kAirCell = 0;
constexpr Value_t kStone = 0x20000001;
constexpr Value_t kModelBit = 0x08000000;

// The level sits from bit 5 upward as level - 1, so levels 1 to 16 become 0 to 15. Level 0 must
// not be passed: the unsigned subtraction would wrap and fill the upper bits. Water(5,
// kSpreading), for example, holds 4 << 5 = 0x80 beside id 2.
Value_t Water(uint32_t level, uint32_t state, bool extra = false, bool source = false, uint32_t id = 2) {
    return 0x40000000u | id | ((level - 1) << 5) | state | (extra ? kExtraUnit : 0) | (source ? kSourceFlag : 0);
}
// Uses the level layout of Water under another type tag, so Cover(3, 10) holds 9 << 5. The same
// limit applies: the level must be at least 1.
Value_t Cover(uint32_t id, uint32_t level) { return 0xA0000000u | id | ((level - 1) << 5); }

/// A cell on stone with stone around it, unless a case says otherwise.
Cells_t Around(Value_t h, Value_t u = kAirCell, Value_t d = kStone) {
    // All four sides and the cells under them start as stone, so nothing enters or leaves sideways
    // and a case shows the effect of just the cells it opens.
    Cells_t c;
    c.H = h, c.U = u, c.D = d;
    for (int i = 0; i < 4; ++i)
        c.N[i] = kStone, c.Dn[i] = kStone;
    return c;
}
// Takes the cells by value and returns them, so calls can be nested to open several sides. The
// cell below the neighbour matters because a spreading liquid feeds sideways only from firm
// ground; the stone default gives it that.
Cells_t WithNeighbour(Cells_t c, int i, Value_t n, Value_t below = kStone) {
    c.N[i] = n, c.Dn[i] = below;
    return c;
}

// A change names a side cell as Neighbour plus its index in N, so these follow the index order
// used by WithNeighbour.
constexpr uint8_t kMinusX = Neighbour + 0, kPlusX = Neighbour + 1, kMinusZ = Neighbour + 2;

} // namespace

TEST(LiquidFlow, MakeLiquidValueKeepsTheFlowBitsAndClampsTheLevel) {
    struct Case {
        Value_t old;
        uint32_t n;
        bool extra;
        Value_t replacement;
        Value_t want;
    };
    // Every flag is set at the start, so a lost one shows. The extra unit is the exception: it
    // follows the argument, not the old value. With n = 0 the replacement keeps the model bit
    // alone, and n = 40 is cut to level 16, stored as 15.
    const Value_t old = Water(5, kLevelling, true, true) | 0x00012000 | kModelBit;
    for (const Case& c : std::initializer_list<Case>{
             {old, 9, false, 0, 0x40000000u | 2 | (8u << 5) | kLevelling | kSourceFlag | 0x00012000 | kModelBit},
             {old, 16, true, 0, 0x40000000u | 2 | (15u << 5) | kLevelling | kSourceFlag | kExtraUnit | 0x00012000 | kModelBit},
             {old, 0, true, 0, 0x40000000u | 2 | kLevelling | kSourceFlag | 0x00012000 | kModelBit}, // level 1, no extra
             {old, 0, false, kStone, kStone | kModelBit},                                          // the replacement
             {old, 40, false, 0, 0x40000000u | 2 | (15u << 5) | kLevelling | kSourceFlag | 0x00012000 | kModelBit},
         })
        EXPECT_EQ(MakeLiquidValue(c.old, c.n, c.extra, c.replacement), c.want) << c.n;
}

TEST(LiquidFlow, LiquidRules) {
    struct Case {
        const char* name;
        Cells_t cells;
        // The vectors are compared element by element, so the order of the changes is part of the
        // expectation, not just their content.
        std::vector<Change_t> want;
    };
    const Value_t still16 = Water(16, kStill);
    // A cell's amount is its level plus one for the extra unit, so it holds at most 17. In the 33
    // unit case 17 + 16 are split as 17 below and 16 above; with 34 both cells are full and no
    // change is reported. The model bit belongs to the cell: it stays when liquid arrives or
    // vanishes.
    const std::initializer_list<Case> cases{
        {"pours down into the liquid below", Around(Water(5, kLevelling), kAirCell, Water(4, kLevelling)),
         {{Below, Water(9, kLevelling)}, {Self, kAirCell}}},
        {"takes what falls from above", Around(Water(4, kLevelling), Water(5, kLevelling)),
         {{Above, kAirCell}, {Self, Water(9, kLevelling)}}},
        {"33 units: 17 below, 16 stay", Around(Water(16, kLevelling, true), kAirCell, Water(16, kLevelling)),
         {{Below, Water(16, kLevelling, true)}, {Self, Water(16, kLevelling)}}},
        {"34 units: both keep 17", Around(Water(16, kLevelling, true), kAirCell, Water(16, kLevelling, true)), {}},
        {"falls whole into air", Around(kAirCell | kModelBit, Water(6, kLevelling)),
         {{Above, kAirCell}, {Self, Water(6, kLevelling) | kModelBit}}},
        {"a column under still liquid is full", Around(Water(3, kSpreading), Water(5, kStill)), {{Self, Water(16, kStill)}}},
        {"still neighbour fills the cell", WithNeighbour(Around(kAirCell), 0, still16), {{Self, still16}}},
        {"spreads one level lower", WithNeighbour(Around(kAirCell), 1, Water(5, kSpreading)), {{Self, Water(4, kSpreading)}}},
        {"level 1 spreads nothing", WithNeighbour(Around(kAirCell), 1, Water(1, kSpreading)), {}},
        {"dries up one level", Around(Water(3, kSpreading)), {{Self, Water(2, kSpreading)}}},
        {"vanishes at level 1", Around(Water(1, kSpreading) | kModelBit), {{Self, kModelBit}}},
        {"a source keeps its level", Around(Water(3, kSpreading, false, true)), {}},
        {"two sources make a third",
         WithNeighbour(WithNeighbour(Around(kAirCell), 0, Water(8, kSpreading, false, true, 3)), 1,
                       Water(8, kSpreading, false, true, 4)),
         {{Self, Water(8, kSpreading, false, true, 3)}}},
        {"one source spreads as a plain cell", WithNeighbour(Around(kAirCell), 0, Water(8, kSpreading, false, true)),
         {{Self, Water(7, kSpreading)}}},
        {"an inert liquid never moves", Around(Water(4, kInert)), {}},
        {"an inert liquid is firm ground to a neighbour",
         WithNeighbour(Around(kAirCell, kAirCell, kAirCell), 0, Water(6, kSpreading), Water(4, kInert)),
         {{Self, Water(5, kSpreading)}}},
        {"no feeding over open ground",
         WithNeighbour(Around(kAirCell, kAirCell, kAirCell), 0, Water(6, kSpreading), kAirCell), {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ApplyRules(c.cells), c.want) << c.name;
}

TEST(LiquidFlow, LevellingSharesUnitsWithoutLosingAny) {
    // 9 + 9 + 8 levelling units around an empty cell: 26 over four, the remainder as extra units
    // to the first neighbours in the order -x, +x, -z, +z.
    Cells_t c = Around(kAirCell);
    // The +z side stays stone and takes no part, which leaves four sharers with the empty cell: 26
    // / 4 = 6, remainder 2.
    c = WithNeighbour(c, 0, Water(9, kLevelling));
    c = WithNeighbour(c, 1, Water(9, kLevelling));
    c = WithNeighbour(c, 2, Water(8, kLevelling));
    const std::vector<Change_t> changes = ApplyRules(c);
    const std::vector<Change_t> want{{kMinusX, Water(6, kLevelling, true)},
                                     {kPlusX, Water(6, kLevelling, true)},
                                     {kMinusZ, Water(6, kLevelling)},
                                     {Self, Water(6, kLevelling)}};
    EXPECT_EQ(changes, want);
    // Adding up the changes gives the full amount only because all four sharing cells change here;
    // an unchanged cell would be absent from the list.
    uint32_t total = 0;
    for (const Change_t& change : changes)
        total += Amount(change.value);
    EXPECT_EQ(total, 26u);
}

TEST(LiquidFlow, CoverRules) {
    struct Case {
        const char* name;
        Cells_t cells;
        std::vector<Change_t> want;
    };
    // A layer holds at most 16. Levels 9 + 10 make 19, so 16 stay below and 3 remain above; 4 + 5
    // fit whole and leave air. Merging needs equal ids, and a full layer does not even fall into
    // air. Unlike falling liquid, the receiving cell is reported before the one above.
    for (const Case& c : std::initializer_list<Case>{
             {"falls into air", Around(kAirCell | kModelBit, Cover(3, 10)),
              {{Self, Cover(3, 10) | kModelBit}, {Above, kAirCell}}},
             {"merges into a partial layer", Around(Cover(3, 9), Cover(3, 10)), {{Self, Cover(3, 16)}, {Above, Cover(3, 3)}}},
             {"merges whole", Around(Cover(3, 4), Cover(3, 5)), {{Self, Cover(3, 9)}, {Above, kAirCell}}},
             {"another block stays", Around(Cover(4, 9), Cover(3, 10)), {}},
             {"a full layer stays", Around(kAirCell, Cover(3, 16)), {}},
             {"stone below stays", Around(kStone, Cover(3, 5)), {}},
         })
        EXPECT_EQ(ApplyRules(c.cells), c.want) << c.name;
}
