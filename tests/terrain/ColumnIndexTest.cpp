#include <gtest/gtest.h>

#include <algorithm>
#include <span>

#include "terrain/TerrainChunk.h"
#include "terrain/TerrainColumnIndex.h"
#include "tests/terrain/FlatTerrain.h"
#include "tests/terrain/TestItem.h"

void PrintTo(const Terrain::ColumnEntry_t& e, std::ostream* out) {
    *out << e.low << "-" << e.high << " marker " << std::hex << e.liquidMarker << " records";
    for (const Terrain::ContactRecord_t& r : e.records)
        *out << " {" << r.flags << std::dec << " d " << int(r.dx) << "," << int(r.dy) << "," << int(r.dz) << " size "
             << int(r.sizeX) << "," << int(r.sizeY) << "," << int(r.sizeZ) << std::hex << "}";
    *out << std::dec;
}

namespace column_index_test {
namespace {

using Span = Terrain::ColumnSpan_t;
using Entry = Terrain::ColumnEntry_t;
using Record = Terrain::ContactRecord_t;
using Box = Terrain::ModelDesc_t::CollisionBox_t;

std::string Text(std::span<const Span> spans) {
    std::string out;
    for (const Span& s : spans)
        out += std::to_string(s.low) + "-" + std::to_string(s.high) + " ";
    return out;
}

/// A model record of a voxel model one cell in each direction, with an item.
Terrain::ModelDesc_t OneCellModel() {
    Terrain::ModelDesc_t desc;
    desc.model = SharedPointer<VoxelModel_t>(new VoxelModel_t);
    desc.model->Extents = {0.25, 0.25, 0.25};
    desc.item = TestItem(900, Item::TypeModel);
    return desc;
}

/// A phase copy of chunk (0, 0) with empty columns.
struct ColumnIndex : ::testing::Test {
    FlatTerrain terrain{true};
    Terrain::PhaseChunkContainer_t copy;
    std::vector<Span>& Spans(int x, int z) { return copy.walkableSpans.Edit(size_t(x * 128 + z)); }
    std::vector<Entry>& Entries(int x, int z) { return copy.liquidSpans.Edit(size_t(x * 128 + z)); }
};

} // namespace

TEST(ColumnSpans, FreeingAndBlockingLevels) {
    struct Step { uint32_t level; bool free; const char* want; };
    struct Case { std::vector<Span> start; std::vector<Step> steps; };
    const std::vector<Case> cases{
        {{}, {{100, true, "100-100 "}, {101, true, "100-101 "}, {99, true, "99-101 "}, {100, true, "99-101 "}}},
        {{{0, 65535}}, {{50, false, "0-49 51-65535 "}, {0, false, "1-49 51-65535 "}, {65535, false, "1-49 51-65534 "},
                        {50, true, "1-65534 "}}},
        {{{0, 199}}, {{200, true, "0-200 "}, {300, false, "0-200 "}}},
        {{{5, 5}, {7, 9}}, {{5, false, "7-9 "}, {8, false, "7-7 9-9 "}, {3, true, "3-3 7-7 9-9 "}}},
    };
    for (const Case& c : cases) {
        std::vector<Span> spans = c.start;
        for (const Step& s : c.steps) {
            TerrainRecords::SetColumnLevelFree(spans, s.level, s.free);
            EXPECT_EQ(Text(spans), s.want) << s.level << (s.free ? " freed" : " blocked");
        }
    }
}

TEST(ColumnEntries, SplittingKeepsTheOldDataAndMovesDyToEachPartsFirstCell) {
    const std::vector<Record> old{{0x10, 1, 2, 3, 4, 5, 6}};
    std::vector<Entry> entries{{16, 63, 0, old}}; // three cells, dy of cell 1
    TerrainRecords::SetColumnLevelEntry(entries, 40, 0x2001, {});
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0], (Entry{16, 39, 0, old}));
    EXPECT_EQ(entries[1], (Entry{40, 40, 0x2001, {}}));
    std::vector<Record> raised = old;
    raised[0].dy = 3; // the upper part starts in cell 2
    EXPECT_EQ(entries[2], (Entry{41, 63, 0, raised}));

    // A level without data is cut out; the part above again refers to its own first cell.
    TerrainRecords::SetColumnLevelEntry(entries, 48, 0, {{0, 1, 9, 3, 4, 5, 6}});
    ASSERT_EQ(entries.size(), 4u);
    EXPECT_EQ(entries[2], (Entry{41, 47, 0, raised}));
    raised[0].dy = 4;
    EXPECT_EQ(entries[3], (Entry{49, 63, 0, raised}));

    // The same data given for the gap, relative to its own cell, joins both sides again.
    TerrainRecords::SetColumnLevelEntry(entries, 48, 0, {{0x10, 1, 4, 3, 4, 5, 6}});
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[2], (Entry{41, 63, 0, std::vector<Record>{{0x10, 1, 3, 3, 4, 5, 6}}}));

    // New data at the low end of an entry: the entry shrinks, and its records follow its low.
    TerrainRecords::SetColumnLevelEntry(entries, 41, 0x3001, {});
    ASSERT_EQ(entries.size(), 4u);
    EXPECT_EQ(entries[2], (Entry{41, 41, 0x3001, {}}));
    EXPECT_EQ(entries[3], (Entry{42, 63, 0, std::vector<Record>{{0x10, 1, 3, 3, 4, 5, 6}}}));
    EXPECT_EQ(Terrain::PhaseChunkContainer_t().GetColumnEntriesInRange(0, 0, 0, 65535).size(), 0u);
}

TEST_F(ColumnIndex, CellValuesFreeAndBlockTheirLevels) {
    struct Case { uint32_t value; const char* spans; uint32_t marker; };
    // Cell height 2 holds levels 32 to 47; the column is free from 0 up before the update.
    for (const Case& c : std::initializer_list<Case>{
             {0x00000000, "0-65535 ", 0},
             {0x00001000, "0-31 48-65535 ", 0},                    // air that blocks
             {0x40000065, "0-65535 ", (5u << 12) | 1},              // a liquid is free, marked
             {0x40001265, "0-31 48-65535 ", (5u << 12) | 1},        // bits 9 and 12: it blocks
             {0xA0000000 | (2u << 5), "0-31 35-65535 ", 0},         // cover of level 3
             {0xA0000000 | (15u << 5), "0-31 48-65535 ", 0},        // full cover
             {0x20000001, "0-31 48-65535 ", 0}}) {
        Spans(3, 4) = {{0, 65535}};
        Entries(3, 4).clear();
        copy.UpdateColumnIndexAtCell(terrain, 3, 2, 4, c.value, {});
        EXPECT_EQ(Text(Spans(3, 4)), c.spans) << std::hex << c.value;
        if (c.marker) {
            EXPECT_EQ(Entries(3, 4), (std::vector<Entry>{{32, 47, c.marker, {}}})) << std::hex << c.value;
        } else {
            EXPECT_TRUE(Entries(3, 4).empty()) << std::hex << c.value;
        }
        EXPECT_EQ(copy.FindColumnSpan(3, 4, 33).has_value(), std::string(c.spans) == "0-65535 ") << std::hex << c.value;
    }
}

TEST_F(ColumnIndex, AModelWithoutBoxesBlocksEveryCellItReferences) {
    // A model two cells high anchored at cell (5, 10, 6) of the chunk.
    Terrain::ModelDesc_t desc = OneCellModel();
    desc.model->Extents = {0.25, 0.5, 0.25};
    copy.modelsSnapshot.emplace(ModelPosition(5, 10, 6, 0), desc);
    Spans(5, 6) = {{0, 65535}};
    copy.UpdateColumnIndexAtCell(terrain, 5, 10, 6, TerrainBlock::kModelFlag, std::vector<Terrain::ModelIndexEntry_t>{{0, 0, 0}});
    copy.UpdateColumnIndexAtCell(terrain, 5, 11, 6, TerrainBlock::kModelFlag,
                                 std::vector<Terrain::ModelIndexEntry_t>{{0x000100, 0, 0}});
    EXPECT_EQ(Text(Spans(5, 6)), "0-159 192-65535 ");
    // Filling every cell, it touches no face: its records carry no flags, so no entry is kept.
    EXPECT_TRUE(Entries(5, 6).empty());
    // An index entry whose model is not in the table, or an inline one, takes no part.
    Spans(5, 7) = {{0, 65535}};
    copy.UpdateColumnIndexAtCell(terrain, 5, 10, 7, 0, std::vector<Terrain::ModelIndexEntry_t>{{0x000002, 0, 0}, {0x80000000, 0, 0}});
    EXPECT_EQ(Text(Spans(5, 7)), "0-65535 ");
}

TEST_F(ColumnIndex, BoxesCoverLevelsAndTouchFaces) {
    // A slab over the lower quarter of the anchor cell, in the first state only; the second
    // state has a thin wall on the cell's high-x face.
    Terrain::ModelDesc_t desc = OneCellModel();
    desc.state = (1ull << 37); // one more cell in x
    desc.customCollision = {true, true, false};
    desc.collisionBoxes[0] = {Box{"", {0.5f, 0.125f, 0.5f}, {0.0f, 0.0f, 0.0f}, false},
                              Box{"", {0.5f, 0.5f, 0.5f}, {0.0f, 0.0f, 0.0f}, true}}; // disabled
    desc.collisionBoxes[1] = {Box{"", {0.5f, 0.5f, 0.5f}, {0.49f, 0.0f, 0.0f}, false}};
    auto item = TestItem(901, Item::TypeModel);
    static_cast<ItemModel&>(*item).activationFlags = ItemModel::kActivationByPlayers;
    desc.item = item;
    Spans(0, 0) = {{0, 65535}};
    const std::vector<Terrain::ColumnModel_t> models{{&desc, {0, 0, 0}}};
    copy.UpdateColumnLevels(terrain, 0, 0, 0, TerrainBlock::kModelFlag, models);
    EXPECT_EQ(Text(Spans(0, 0)), "4-65535 ") << "levels 0 to 3 lie inside the slab";
    // Levels 0-3 are covered by the first state only. The wall stays outside the cover margin
    // of the cell's centre; it touches the high-x face (0x200) and, running the cell's whole
    // depth, both z faces (0x400, 0x800).
    const uint32_t wall = 0x4 | 0x200 | 0x400 | 0x800;
    const std::vector<Entry> want{{0, 3, 0, {{wall | 0x2, 0, 0, 0, 2, 1, 1}}}, {4, 15, 0, {{wall, 0, 0, 0, 2, 1, 1}}}};
    EXPECT_EQ(Entries(0, 0), want);
    EXPECT_EQ(copy.GetColumnEntriesInRange(0, 0, 3, 4), want);
    EXPECT_EQ(copy.GetColumnEntriesInRange(0, 0, 4, 3).size(), 0u);

    // A model that cannot be activated has one collision state, which the second repeats: nothing differs,
    // and the slab touches no face of the cell (it covers it).
    static_cast<ItemModel&>(*item).activationFlags = 0;
    copy.UpdateColumnLevels(terrain, 0, 0, 0, TerrainBlock::kModelFlag, models);
    EXPECT_TRUE(Entries(0, 0).empty());
    EXPECT_EQ(Text(Spans(0, 0)), "4-65535 ");

    // The neighbouring cell in x sees the slab's edge on its low-x face.
    copy.walkableSpans.Assign(128, {{0, 65535}});
    copy.UpdateColumnLevels(terrain, 1, 0, 0, TerrainBlock::kModelFlag, models);
    EXPECT_EQ(Text(copy.walkableSpans[128]), "0-65535 ");
    EXPECT_EQ(copy.liquidSpans.Copy(128), (std::vector<Entry>{{0, 3, 0, {{0x10 | 0x100, 1, 0, 0, 2, 1, 1}}}}));
}

TEST(ColumnIndexLoad, AnUpdateWithTheSameValuesKeepsTheSpansBuiltAtLoad) {
    FlatTerrain terrain(true);
    Terrain::ChunkContainer_t* chunk = terrain.GetChunk({0, 0}, {.load = true, .requireComplete = true});
    Terrain::PhaseChunkContainer_t& copy = chunk->phaseCopies.at(0);
    for (int x : {1, 8})
        for (int z : {1, 8}) {
            const std::vector<Span> spans = copy.GetColumnSpansInRange(uint16_t(x), uint16_t(z), 0, 65535);
            const std::vector<Entry> entries = copy.GetColumnEntriesInRange(uint16_t(x), uint16_t(z), 0, 65535);
            for (int y = 0; y < 4096; ++y)
                copy.UpdateColumnIndexAtCell(terrain, uint16_t(x), uint16_t(y), uint16_t(z),
                                             FlatTerrain::Generated(x, y, z), {});
            EXPECT_EQ(copy.walkableSpans.Copy(size_t(x * 128 + z)), spans) << x << "," << z;
            EXPECT_EQ(copy.liquidSpans.Copy(size_t(x * 128 + z)), entries) << x << "," << z;
        }
    // A cover block on top of the liquid at (1, 44, 1) shortens the open span above it.
    copy.UpdateColumnIndexAtCell(terrain, 1, 44, 1, 0xA0000000 | (4u << 5), {});
    EXPECT_EQ(Text(copy.GetColumnSpansInRange(1, 1, 0, 65535)), "640-703 709-65535 ");
    EXPECT_EQ(Text(copy.GetColumnSpansInRange(1, 1, 700, 708)), "640-703 ");
    EXPECT_EQ(copy.FindColumnSpan(1, 1, 705), std::nullopt);
    EXPECT_EQ(copy.FindColumnSpan(1, 1, 709), (Span{709, 65535}));
}

// The flat column table gives every column the same items as one list per column would, through
// a build, in-place changes, columns that change their length (past the point where they are
// folded back into the flat arrays) and edits; built of scattered lists, of one list that every
// column holds (an empty chunk), or of one list around a block of varied ones (a ship's
// interior), which the table keeps shared.
TEST(ColumnTable, AnswersAsOneListPerColumn) {
    for (const int build : {0, 1, 2}) {
        SCOPED_TRACE(build == 0 ? "scattered lists" : build == 1 ? "one list for every column" : "a varied block");
        constexpr size_t kColumns = ColumnTable<Span>::kColumns;
        std::vector<std::vector<Span>> want(kColumns);
        ColumnTable<Span> table;
        auto expectSame = [&](const char* step) {
            for (size_t column = 0; column < kColumns; ++column)
                if (!std::ranges::equal(table[column], want[column])) {
                    ADD_FAILURE() << step << ": column " << column << " has " << table[column].size() << " items, "
                                  << want[column].size() << " wanted";
                    return;
                }
        };
        expectSame("empty");

        uint32_t state = 12345;
        auto next = [&state](uint32_t bound) {
            state = state * 1103515245u + 12345u;
            return (state >> 8) % bound;
        };
        // Built in the order a section pass ends spans: columns interleaved, each in level order.
        std::vector<Span> items;
        std::vector<uint32_t> columnOf;
        for (uint32_t level = 0; level < 4; ++level)
            for (uint32_t column = 0; column < kColumns; ++column) {
                const bool varied = build == 0 || (build == 2 && column % 128 < 20 && column / 128 < 30);
                if (varied ? next(3) != 0 : level < 2) {
                    items.push_back({level * 100 + (varied ? column % 7 : 0), level * 100 + 50});
                    columnOf.push_back(column);
                    want[column].push_back(items.back());
                }
            }
        table.AssignAll(items, columnOf);
        expectSame("built");

        for (uint32_t round = 0; round < 3000; ++round) {
            const size_t column = next(uint32_t(kColumns));
            std::vector<Span> changed = want[column];
            // Mostly the same length (a level freed inside a span), else one span more or fewer.
            const uint32_t kind = next(4);
            if (kind == 0)
                changed.push_back({9000 + round, 9001 + round});
            else if (kind == 1 && !changed.empty())
                changed.pop_back();
            else
                for (Span& span : changed)
                    ++span.high;
            want[column] = changed;
            table.Assign(column, std::move(changed));
            ASSERT_TRUE(std::ranges::equal(table[column], want[column])) << "round " << round;
        }
        expectSame("after the changes");

        table.Edit(5).push_back({70000, 70001});
        want[5].push_back({70000, 70001});
        expectSame("after an edit");
        table.Clear();
        for (std::vector<Span>& column : want)
            column.clear();
        expectSame("cleared");
    }
}

}  // namespace column_index_test
