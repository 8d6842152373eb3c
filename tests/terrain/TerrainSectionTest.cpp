/*
 * Checks how a section of 128 x 128 x 128 cells is stored in 256 bricks of 32 x 8 x 32 cells and
 * read back. A brick whose cells are of one kind becomes a list of runs, a mixed one is kept
 * dense, and a section of one value keeps no bricks. Encoded carries a test through the steps:
 * fill the buffer, encode it, copy the dense bricks in, index them. The lookups are then compared
 * with the cells written, also after a brick is made dense or its runs are changed by hand.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <tuple>

#include "terrain/TerrainGeneration.h"
#include "terrain/TerrainRecords.h"
#include "terrain/TerrainSection.h"

namespace {

using LocalCell_t = TerrainRecords::LocalCell_t;

/// A generation buffer and a section to encode it into.
struct Encoded {
    // Held on the heap, as the buffer covers over two million cells.
    std::unique_ptr<TerrainRecords::FullChunk_t> cells = std::make_unique<TerrainRecords::FullChunk_t>();
    std::unique_ptr<TerrainRecords::Section_t> section = std::make_unique<TerrainRecords::Section_t>();
    std::vector<TerrainRecords::DenseBrick_t> pool;

    uint32_t& At(int x, int y, int z) { return cells->cells[TerrainRecords::FullChunk_t::IndexOf(Cell(x, y, z))]; }
    static LocalCell_t Cell(int x, int y, int z) { return {uint8_t(x), uint8_t(y), uint8_t(z)}; }

    void Encode(bool uniform) {
        TerrainRecords::EncodeSection(*section, pool, *cells, uniform);
        // EncodeSection leaves the dense bricks in the pool and their number in the section. They
        // have to be copied before the index is built, because the index refers to slots of the
        // section's own list.
        section->denseBricks.assign(pool.begin(), pool.begin() + section->denseBrickCount);
        TerrainRecords::BuildDenseBrickIndex(*section);
    }
    uint32_t Exact(int x, int y, int z) const {
        TerrainRecords::CellLookup_t found = TerrainRecords::LookupCellExact(*section, Cell(x, y, z));
        // A missing cell gives a value that no test writes, so it cannot be mistaken for air,
        // which is 0.
        return found.value ? *found.value : 0xDEADBEEF;
    }
};

} // namespace

// Bricks are numbered with z fastest, then y, then x: 64 * (x / 32) + 4 * (y / 8) + z / 32. Cell
// (0, 127, 0) is in row 15 of bricks, so its index is 60.
TEST(SectionStorage, BrickIndexAndOriginAtTheCorners) {
    struct Case {
        LocalCell_t cell;
        uint8_t brick;
        LocalCell_t origin;
    };
    for (const Case& c : std::initializer_list<Case>{
             {{0, 0, 0}, 0, {0, 0, 0}},          {{31, 7, 31}, 0, {0, 0, 0}},
             {{0, 0, 32}, 1, {0, 0, 32}},        {{0, 0, 127}, 3, {0, 0, 96}},
             {{0, 8, 0}, 4, {0, 8, 0}},          {{0, 127, 0}, 60, {0, 120, 0}},
             {{32, 0, 0}, 64, {32, 0, 0}},       {{127, 0, 0}, 192, {96, 0, 0}},
             {{127, 127, 127}, 255, {96, 120, 96}}, {{96, 120, 96}, 255, {96, 120, 96}}}) {
        EXPECT_EQ(TerrainRecords::BrickIndexOf(c.cell), c.brick) << int(c.cell.x) << "," << int(c.cell.y) << "," << int(c.cell.z);
        EXPECT_EQ(TerrainRecords::BrickOriginOf(c.brick), c.origin) << int(c.brick);
    }
    // The origin of a brick has to lead back to the same brick for every index, not only for the
    // corners above.
    for (int b = 0; b < 256; ++b)
        ASSERT_EQ(TerrainRecords::BrickIndexOf(TerrainRecords::BrickOriginOf(uint8_t(b))), b);
    // Within a brick the cell index is 256 * x + 32 * y + z, taken from the brick's origin: 31 *
    // 256 + 7 * 32 + 31 = 8191, the last cell.
    EXPECT_EQ(TerrainRecords::GetCellIndexInBrick({31, 7, 31}), 8191u);
    EXPECT_EQ(TerrainRecords::GetCellIndexInBrick({33, 0, 0}), 256u); // x outermost
    EXPECT_EQ(TerrainRecords::GetCellIndexInBrick({0, 9, 0}), 32u);
}

TEST(SectionStorage, SameKindBricksBecomeRunsAndMixedOnesDense) {
    Encoded e;
    // Brick 0: air whose low bits differ in two places: three runs, represented by its first cell.
    e.At(0, 0, 0) = 5;
    e.At(0, 0, 1) = 0;
    e.At(10, 3, 7) = 9;
    // Brick 1 (z 32..63): solid, one cell carrying the model bit: dense.
    for (int x = 0; x < 32; ++x)
        for (int y = 0; y < 8; ++y)
            for (int z = 32; z < 64; ++z)
                e.At(x, y, z) = 0x20000001;
    // The bit 0x08000000 makes this cell a different kind from its neighbours, and one such cell
    // is enough to make the brick dense.
    e.At(5, 5, 40) = 0x28000001;
    // Brick 255: solid ids alternating along z: one kind, many runs.
    for (int x = 96; x < 128; ++x)
        for (int y = 120; y < 128; ++y)
            for (int z = 96; z < 128; ++z)
                e.At(x, y, z) = 0x20000000u | uint32_t(z & 1);
    e.Encode(false);

    const TerrainRecords::Section_t& s = *e.section;
    EXPECT_EQ(s.BrickValue(0), 5u);
    // Cell (10, 3, 7) has index 2663, so the runs are 1, 2662, 1 and 5528 cells long, together
    // 8192.
    EXPECT_EQ(s.BrickRuns(0).Size(), 4u); // 5, 0 ..., 9, 0 ...
    // A dense brick has a marker in place of a representative value, and no runs.
    EXPECT_EQ(s.BrickValue(1), 0xE0000000u);
    EXPECT_EQ(s.BrickRuns(1).Size(), 0u);
    ASSERT_EQ(s.denseBrickCount, 1);
    EXPECT_EQ(s.denseBricks[s.DenseSlot(1)].brickIndex, 1);
    EXPECT_EQ(s.BrickValue(255), 0x20000000u);
    // Neighbouring cells differ along z, so each run is one cell long. Many runs alone do not make
    // a brick dense.
    EXPECT_EQ(s.BrickRuns(255).Size(), 32u * 8 * 32);

    // Exact lookups give every cell back; quick ones only the representative of a run brick.
    for (auto [x, y, z, want] : std::initializer_list<std::tuple<int, int, int, uint32_t>>{
             {0, 0, 0, 5}, {0, 0, 1, 0}, {10, 3, 7, 9}, {10, 3, 8, 0}, {31, 7, 31, 0}, {5, 5, 40, 0x28000001},
             {5, 5, 41, 0x20000001}, {127, 127, 127, 0x20000001}, {100, 121, 98, 0x20000000}, {64, 64, 64, 0}})
        EXPECT_EQ(e.Exact(x, y, z), want) << x << "," << y << "," << z;
    TerrainRecords::CellLookup_t quick = TerrainRecords::LookupCellQuick(s, {10, 3, 7});
    EXPECT_FALSE(quick.exact);
    // The cell holds 9, but the quick lookup answers with the brick's first cell, 5, and says that
    // the value is not exact.
    EXPECT_EQ(*quick.value, 5u);
    quick = TerrainRecords::LookupCellQuick(s, {5, 5, 40});
    EXPECT_TRUE(quick.exact);
    EXPECT_EQ(*quick.value, 0x28000001u);
}

TEST(SectionStorage, UniformSectionsReadOnlyTheFirstCellOfEachBrick) {
    Encoded e;
    // Not the first cell of its brick, so the uniform scan does not see it and the lookup below
    // gives 0.
    e.At(1, 1, 1) = 0x28000000; // would make brick 0 dense in a full scan
    // The first cell of brick 69 (64 + 4 + 1). Its value is taken for the whole brick, one run of
    // 8192 cells.
    e.At(32, 8, 32) = 0x20000003;
    e.Encode(true);
    EXPECT_EQ(e.section->denseBrickCount, 0);
    for (int b = 0; b < 256; ++b) {
        ASSERT_EQ(e.section->BrickRuns(uint8_t(b)).Size(), 1u) << b;
        ASSERT_EQ(e.section->BrickRuns(uint8_t(b)).first.count, 8192) << b;
    }
    EXPECT_EQ(e.Exact(1, 1, 1), 0u);
    EXPECT_EQ(e.Exact(33, 9, 33), 0x20000003u); // brick 69 is its first cell throughout
}

TEST(SectionStorage, AOneValueSectionKeepsNoBricksUntilOneIsMadeDense) {
    // Scanned or taken as uniform, a section of one value throughout keeps no brick storage.
    for (const bool uniform : {false, true}) {
        // Created anew for each pass, so the first encoding leaves no bricks behind for the
        // second.
        Encoded e;
        std::fill(e.cells->cells.begin(), e.cells->cells.end(), 0x20000004u);
        e.Encode(uniform);
        EXPECT_EQ(e.section->bricks, nullptr) << uniform;
        EXPECT_EQ(e.section->denseBrickCount, 0);
        for (auto [x, y, z] : std::initializer_list<std::tuple<int, int, int>>{{0, 0, 0}, {127, 127, 127}, {40, 9, 70}}) {
            EXPECT_EQ(e.Exact(x, y, z), 0x20000004u) << uniform;
            EXPECT_EQ(*TerrainRecords::LookupCellQuick(*e.section, Encoded::Cell(x, y, z)).value, 0x20000004u);
            const TerrainRecords::ColumnRun_t run = TerrainRecords::LookupColumnRun(*e.section, Encoded::Cell(x, y, z));
            ASSERT_NE(run.value, nullptr);
            EXPECT_EQ(*run.value, 0x20000004u);
            // The column is followed upwards only to the edge of the brick: y 0 gives 8 rows, y 9
            // gives 7 and y 127 gives 1.
            EXPECT_EQ(run.rows, uint32_t(8 - (y & 7)));
        }
    }
    // An edit gives the section bricks of its own; the other bricks keep the value.
    Encoded e;
    std::fill(e.cells->cells.begin(), e.cells->cells.end(), 0x20000004u);
    e.Encode(false);
    uint32_t* cells = TerrainRecords::MakeBrickDense(*e.section, 69);
    ASSERT_NE(e.section->bricks, nullptr);
    // Writing through the returned pointer changes the brick in the section itself. The index here
    // is 256 + 32 + 1 = 289.
    cells[TerrainRecords::GetCellIndexInBrick({33, 9, 33})] = 0;
    EXPECT_EQ(e.Exact(33, 9, 33), 0u);
    EXPECT_EQ(e.Exact(33, 9, 34), 0x20000004u);
    EXPECT_EQ(e.Exact(0, 0, 0), 0x20000004u);
    EXPECT_EQ(e.section->BrickValue(69), TerrainBlock::kDenseBrickMarker);
    // Brick 68 lies beside 69 along z. It must have received the section's value as a full run
    // when the bricks were created.
    EXPECT_EQ(e.section->BrickValue(68), 0x20000004u);
    EXPECT_EQ(e.section->BrickRuns(68).first.count, 8192);
    // A section never encoded reads as no run at all, as before it had storage.
    const TerrainRecords::Section_t fresh;
    EXPECT_EQ(TerrainRecords::LookupCellExact(fresh, {1, 2, 3}).value, nullptr);
    // The quick lookup still gives a value to read, 0, where the exact one has none. Callers of
    // the exact lookup have to check for null.
    EXPECT_EQ(*TerrainRecords::LookupCellQuick(fresh, {1, 2, 3}).value, 0u);
}

TEST(SectionStorage, EveryBrickDense) {
    Encoded e;
    for (int b = 0; b < 256; ++b) {
        LocalCell_t o = TerrainRecords::BrickOriginOf(uint8_t(b));
        // One marked cell among air makes each brick mixed. The brick number in the low bits shows
        // up any brick that is read from the wrong slot.
        e.At(o.x + 1, o.y + 1, o.z + 1) = 0x08000000u | uint32_t(b);
    }
    e.Encode(false);
    // 256 does not fit in a uint8_t, so the count needs a wider type than the brick index.
    ASSERT_EQ(e.section->denseBrickCount, 256);
    for (int b = 0; b < 256; ++b) {
        LocalCell_t o = TerrainRecords::BrickOriginOf(uint8_t(b));
        ASSERT_EQ(e.section->denseBricks[e.section->DenseSlot(uint8_t(b))].brickIndex, b);
        ASSERT_EQ(e.Exact(o.x + 1, o.y + 1, o.z + 1), 0x08000000u | uint32_t(b));
    }
}

TEST(SectionStorage, DenseIndexEntriesThatNameNoSlotAreNotRead) {
    Encoded e;
    e.At(0, 0, 0) = 7;
    e.Encode(false);
    ASSERT_EQ(e.section->denseBrickCount, 0);
    // With no dense brick the index is not consulted at all.
    e.section->EditBricks().denseIndex.fill(200);
    EXPECT_EQ(*TerrainRecords::LookupCellQuick(*e.section, {3, 3, 3}).value, 7u);
    EXPECT_EQ(*TerrainRecords::LookupCellExact(*e.section, {0, 0, 1}).value, 0u);
    // A count that disagrees with the slots present never reads beyond them.
    e.section->denseBrickCount = 5;
    EXPECT_EQ(*TerrainRecords::LookupCellExact(*e.section, {0, 0, 0}).value, 7u);
    EXPECT_FALSE(TerrainRecords::LookupCellQuick(*e.section, {0, 0, 0}).exact);
}

TEST(SectionStorage, RunsOutsideTheBrickAreNotFound) {
    TerrainRecords::RunList_t runs;
    runs.Append({1, 100});
    // 100 + 8092 = 8192, so the two runs cover the brick exactly. Index 99 is the last cell of the
    // first run and 8192 the first one past the end.
    runs.Append({2, 8092});
    EXPECT_EQ(TerrainRecords::FindRun(runs, 0)->value, 1u);
    EXPECT_EQ(TerrainRecords::FindRun(runs, 99)->value, 1u);
    EXPECT_EQ(TerrainRecords::FindRun(runs, 100)->value, 2u);
    EXPECT_EQ(TerrainRecords::FindRun(runs, 8191)->value, 2u);
    EXPECT_EQ(TerrainRecords::FindRun(runs, 8192), nullptr);
    EXPECT_EQ(TerrainRecords::FindRun(TerrainRecords::RunList_t{}, 0), nullptr);

    // Empty runs cover nothing and hide nothing behind them.
    TerrainRecords::RunList_t sparse;
    // Value 2 covers the indices 0 to 4 and value 4 covers 5 to 7. The empty runs stand before,
    // between and after them.
    for (auto [value, count] : {std::pair{1u, 0}, {2u, 5}, {3u, 0}, {4u, 3}, {5u, 0}})
        sparse.Append({value, uint16_t(count)});
    for (auto [index, want] : std::initializer_list<std::pair<uint64_t, uint32_t>>{{0, 2}, {4, 2}, {5, 4}, {7, 4}})
        EXPECT_EQ(TerrainRecords::FindRun(sparse, index)->value, want) << index;
    EXPECT_EQ(TerrainRecords::FindRun(sparse, 8), nullptr);
}

TEST(SectionStorage, MakingABrickDenseKeepsItsCells) {
    Encoded e;
    for (int z = 0; z < 32; ++z)
        e.At(2, 3, z) = uint32_t(z); // air with low bits: one kind, several runs
    e.Encode(false);
    ASSERT_EQ(e.section->denseBrickCount, 0);
    // The runs are spread out into single cells. Here there are 33: 609 zeros, the values 1 to 31,
    // then 7552 zeros.
    uint32_t* cells = TerrainRecords::MakeBrickDense(*e.section, 0);
    EXPECT_EQ(TerrainRecords::MakeBrickDense(*e.section, 0), cells); // a second call finds the same brick
    EXPECT_EQ(e.section->denseBrickCount, 1);
    EXPECT_EQ(e.section->BrickValue(0), 0xE0000000u);
    for (int z = 0; z < 32; ++z)
        ASSERT_EQ(e.Exact(2, 3, z), uint32_t(z)) << z;
    EXPECT_EQ(e.Exact(31, 7, 31), 0u);
    // The solid value would not fit a one-kind brick of air, but a dense brick takes any value in
    // place.
    cells[TerrainRecords::GetCellIndexInBrick({4, 4, 4})] = 0x60000001;
    EXPECT_EQ(e.Exact(4, 4, 4), 0x60000001u);
}

TEST(SectionStorage, ColumnRunsNameTheCellsAboveThatShareTheirValue) {
    Encoded e;
    for (int x = 0; x < 128; ++x)
        for (int y = 0; y < 128; ++y)
            for (int z = 0; z < 128; ++z) {
                uint32_t value = 0;
                if (x < 32)
                    value = 0x20000000u | uint32_t(y / 3); // one kind, runs of three rows
                else if (x < 64)
                    value = (x + y + z) % 3 ? 0x20000001u : 0; // mixed kinds: dense bricks
                else if (x < 96)
                    value = 0x40000000u | uint32_t((y * 7) % 5); // runs that change every row
                // Four bands along x: long runs, dense bricks, runs that end with every row, and
                // plain air from x 96 on.
                e.At(x, y, z) = value;
            }
    e.Encode(false);
    // A brick whose runs leave cells uncovered (empty runs among them).
    const uint8_t sparse = TerrainRecords::BrickIndexOf({96, 8, 0});
    // The old runs must go first, or the appended ones would lie behind a full brick and never be
    // reached. The new ones cover 1110 of 8192 cells.
    e.section->EditBricks().runs[sparse].Clear();
    for (auto [value, count] : {std::pair{1u, 0}, {2u, 40}, {3u, 0}, {4u, 70}, {5u, 1000}})
        e.section->EditBricks().runs[sparse].Append({value, uint16_t(count)});
    for (int x : {0, 5, 31, 33, 40, 70, 95, 96, 100})
        for (int z : {0, 1, 2, 31, 64, 127})
            for (int y = 0; y < 128; ++y) {
                const TerrainRecords::ColumnRun_t run =
                    TerrainRecords::LookupColumnRun(*e.section, Encoded::Cell(x, y, z));
                const uint32_t* exact = TerrainRecords::LookupCellExact(*e.section, Encoded::Cell(x, y, z)).value;
                // Compares the addresses, not only the values: both lookups must name the same
                // stored run or cell, or both find nothing.
                ASSERT_EQ(run.value, exact) << x << "," << y << "," << z;
                if (!exact)
                    continue;
                ASSERT_GE(run.rows, 1u);
                ASSERT_LE(run.rows, uint32_t(8 - (y & 7))) << "within the brick";
                // Each row claimed must lead to the same address. In a dense brick every cell has
                // its own, so only one row can be claimed there. A count that is too small passes
                // this loop, which is why the two checks at the end name exact numbers.
                for (uint32_t k = 1; k < run.rows; ++k)
                    ASSERT_EQ(TerrainRecords::LookupCellExact(*e.section, Encoded::Cell(x, y + int(k), z)).value, exact)
                        << x << "," << y << "+" << k << "," << z;
            }
    // Runs that reach far name all the rows of their brick; a run ending within the column names
    // the rows it covers.
    EXPECT_EQ(TerrainRecords::LookupColumnRun(*e.section, Encoded::Cell(100, 0, 0)).rows, 8u);
    // y / 3 is 0 for the rows 0 to 2 and becomes 1 at row 3, so the run ends after three rows.
    EXPECT_EQ(TerrainRecords::LookupColumnRun(*e.section, Encoded::Cell(0, 0, 0)).rows, 3u);
}
