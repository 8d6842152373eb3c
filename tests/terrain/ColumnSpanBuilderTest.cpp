/*
 * Feeds the same synthetic sections to ColumnSpanBuilder and to a deliberately simple cell-by-cell
 * pass, and expects equal open spans and liquid entries in all 128 × 128 columns. Fill writes one
 * section into a shared buffer with optional marks, and both sides read that before the next
 * section overwrites it. Sections go in from the bottom up, because spans carry over section
 * borders, and Finish must follow the last one to close what is still open. Levels are sixteenths
 * of a cell, so cell height y covers levels y * 16 to y * 16 + 15.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "terrain/BlockData.h"
#include "terrain/ColumnSpanBuilder.h"
#include "terrain/TerrainChunk.h"
#include "terrain/TerrainColumnIndex.h"
#include "terrain/TerrainGeneration.h"
#include "terrain/TerrainRecords.h"
#include "terrain/TerrainSection.h"

namespace column_span_builder_test {
namespace {

using Copy = TerrainRecords::PhaseChunkContainer_t;
using Buffer = TerrainRecords::FullChunk_t;

/// The plain pass: every cell of every column, one at a time. The builder must give its spans.
class ReferenceSpans {
public:
    // Keeps only a reference to `copy`, which must outlive this object and start with empty
    // columns, since spans are appended to what is there.
    explicit ReferenceSpans(Copy& copy) : copy_(copy), openFrom_(kColumns, kNone), liquid_(kColumns, kNone) {}

    // Call with rising, adjoining base heights: the state of each column carries on from the
    // section below. With a base of 128, the first cell starts at level 2048.
    void AddSection(const Buffer& cells, int64_t baseHeight, const std::vector<uint8_t>& marks) {
        // The marks through a plain pointer: two million cells a section, under the sanitizers.
        const uint8_t* marked = marks.empty() ? nullptr : marks.data();
        // Height has to be the innermost, rising loop, as AddCell ends a span at the level just
        // below the cell it is given.
        for (uint32_t x = 0; x < 128; ++x)
            for (uint32_t z = 0; z < 128; ++z)
                for (uint32_t y = 0; y < 128; ++y) {
                    const TerrainRecords::LocalCell_t local{uint8_t(x), uint8_t(y), uint8_t(z)};
                    // Read through the accessor, not from `cells` directly: in a uniform buffer
                    // only the first cell of each brick holds a real value.
                    const uint32_t value = TerrainRecords::GeneratedCellOf(cells, local);
                    // A mark makes the cell full whatever it holds, but the value is still passed
                    // on, so marked water blocks and keeps its liquid entry.
                    const uint32_t filled = marked && marked[Buffer::IndexOf(local)] ? 16 : TerrainRecords::FilledLevels(value);
                    AddCell(size_t(x) * 128 + z, uint32_t(baseHeight + y) * 16, filled, value);
                }
    }
    void Finish() {
        // Whatever is still open runs on to level 65535, so a case may stop feeding sections early
        // and still describe the whole column above.
        for (size_t column = 0; column < kColumns; ++column) {
            if (openFrom_[column] != kNone)
                copy_.walkableSpans.Edit(column).push_back({openFrom_[column], 0xFFFF});
            if (liquid_[column] != kNone)
                copy_.liquidSpans.Edit(column).back().high = 0xFFFF;
        }
    }

private:
    static constexpr size_t kColumns = 128 * 128;
    static constexpr uint32_t kNone = UINT32_MAX;

    // A partly filled cell both ends a span and starts one. Five filled levels at level 560 end
    // the open span at 559 and begin the next at 565.
    void AddCell(size_t column, uint32_t level, uint32_t filled, uint32_t value) {
        uint32_t& from = openFrom_[column];
        if (filled != 0 && from != kNone) {
            copy_.walkableSpans.Edit(column).push_back({from, level - 1});
            from = kNone;
        }
        if (filled < 16 && from == kNone)
            from = level + filled;
        uint32_t& liquid = liquid_[column];
        const bool isLiquid = TerrainBlock::GetKind(value) == TerrainBlock::KindLiquid;
        // Only the low five bits tell liquids apart: kWater and kFlowingWater both give 0x2001 and
        // share one entry, while kLava gives 0x5001 and splits it.
        const uint32_t marker = ((value & 31) << 12) | 1;
        if (liquid != kNone && (!isLiquid || liquid != marker)) {
            copy_.liquidSpans.Edit(column).back().high = level - 1;
            liquid = kNone;
        }
        if (isLiquid && liquid == kNone) {
            copy_.liquidSpans.Edit(column).push_back({level, level + 15, marker, {}});
            liquid = marker;
        } else if (isLiquid) {
            copy_.liquidSpans.Edit(column).back().high = level + 15;
        }
    }

    Copy& copy_;
    // First level of each column's unfinished open span, or kNone while the column is blocked.
    std::vector<uint32_t> openFrom_;
    // Marker of each column's unfinished liquid entry, which is then the last one in its list, or
    // kNone.
    std::vector<uint32_t> liquid_;
};

constexpr uint32_t kAir = 0;
constexpr uint32_t kMarkedAir = 0x1000;           // air that counts as full
constexpr uint32_t kStone = 0x20000001;
constexpr uint32_t kOtherStone = 0x20000002;
constexpr uint32_t kWater = 0x40001202;           // still: full
constexpr uint32_t kFlowingWater = 0x40000062;    // open
constexpr uint32_t kLava = 0x40001205;            // another liquid id
constexpr uint32_t kLowCover = 0xA0000000 | (4 << 5); // five sixteenths
constexpr uint32_t kFullCover = 0xA00001E3;

// Depends on nothing but its arguments, so the terrain is the same on each run and a failure can
// be repeated.
uint32_t Hash(uint32_t a, uint32_t b, uint32_t c) {
    uint32_t h = a * 0x9E3779B1u ^ (b + 0x7F4A7C15u) * 0x85EBCA77u ^ (c + 0x165667B1u) * 0xC2B2AE3Du;
    h ^= h >> 15;
    h *= 0x2C1B3C6Du;
    return h ^ (h >> 12);
}

/// What one section holds: cells by (x, y within the section, z, section index), and for a
/// uniform section the value of each brick instead.
enum class Shape { Air, Solid, Sea, Flat, Hilly, Cave, Models, Bricks, MarkedBricks };

/// Fills `buffer` and `marks` (cleared or left empty) with the section `index` of that shape.
void Fill(Shape shape, int32_t index, Buffer& buffer, std::vector<uint8_t>& marks) {
    marks.clear();
    buffer.uniform = shape == Shape::Air || shape == Shape::Solid || shape == Shape::Bricks || shape == Shape::MarkedBricks;
    auto cell = [&](uint32_t x, uint32_t y, uint32_t z) -> uint32_t& { return buffer.cells[Buffer::IndexOf({uint8_t(x), uint8_t(y), uint8_t(z)})]; };
    if (buffer.uniform) {
        // A uniform buffer holds only each brick's first cell: the rest is left as noise the
        // builder must not read.
        for (size_t i = 0; i < buffer.cells.size(); ++i)
            buffer.cells[i] = (i * 2654435761u) & 1 ? kStone : kFlowingWater;
        const uint32_t choices[] = {kAir, kStone, kWater, kFlowingWater, kLava, kLowCover, kMarkedAir, kStone};
        for (uint32_t brick = 0; brick < 256; ++brick) {
            const TerrainRecords::LocalCell_t o = TerrainRecords::BrickOriginOf(uint8_t(brick));
            uint32_t value = shape == Shape::Air ? kAir : shape == Shape::Solid ? kStone : choices[Hash(brick, uint32_t(index), 7) % 8];
            // Whole brick columns of one value make runs that span several bricks.
            if ((shape == Shape::Bricks || shape == Shape::MarkedBricks) && (brick & 3) == 1)
                value = (o.y < 64) ? kStone : kAir;
            cell(o.x, o.y, o.z) = value;
        }
        // Marks every third cell of a single column, so the builder has to break up brick-sized
        // runs there. Over air, cells 1 and 2 stay open between the marked cells 0 and 3.
        if (shape == Shape::MarkedBricks) {
            marks.assign(Buffer::kCellCount, 0);
            for (uint32_t y = 0; y < 128; ++y)
                marks[Buffer::IndexOf({40, uint8_t(y), 70})] = uint8_t(y % 3 == 0);
        }
        return;
    }
    const int64_t base = int64_t(index) * 128;
    for (uint32_t x = 0; x < 128; ++x)
        for (uint32_t z = 0; z < 128; ++z) {
            // Hilly ground lies between 60 and 199 and so crosses a section border. The 4096 is
            // above every section used here, leaving solid rock for the caves to be cut from.
            const int64_t ground = shape == Shape::Flat ? 120
                                 : shape == Shape::Hilly ? 60 + int64_t(Hash(x / 5, z / 7, 1) % 140)
                                 : shape == Shape::Sea ? 40 + int64_t((x + z) % 30)
                                                       : 4096;
            for (uint32_t y = 0; y < 128; ++y) {
                // In the sea at x = 0, z = 0, stone ends at height 39, water fills 40 to 89, lava
                // 90 to 98 and flowing water 99. That gives three liquid entries, and one open
                // span from level 1584.
                const int64_t h = base + y;
                uint32_t v = kAir;
                if (h < ground - 1)
                    v = (Hash(x, uint32_t(h), z) % 11 == 0) ? kOtherStone : kStone;
                else if (h == ground - 1)
                    v = shape == Shape::Sea ? kStone : (x + z) % 3 ? kLowCover : kFullCover;
                else if (shape == Shape::Sea && h < 100)
                    v = h < 90 ? kWater : h == 99 ? kFlowingWater : (x % 7 ? kWater : kLava);
                if (shape == Shape::Cave) {
                    // Tunnels, some half full of water, pockets of lava.
                    const uint32_t r = Hash(x / 9, y / 6, z / 9);
                    if (r % 4 == 0)
                        v = (y % 6 < 2 && r % 8 == 0) ? kWater : kAir;
                    else if (r % 23 == 1)
                        v = kLava;
                }
                cell(x, y, z) = v;
            }
        }
    if (shape == Shape::Models) {
        // Models standing on the ground cover air, stone and water cells.
        marks.assign(Buffer::kCellCount, 0);
        for (uint32_t m = 0; m < 40; ++m) {
            // The moduli keep each 3 by 6 by 2 box inside the section: the highest cell reached is
            // 125 in x, 124 in y and z.
            const uint32_t x0 = Hash(m, 1, 2) % 124, z0 = Hash(m, 3, 4) % 124, y0 = Hash(m, 5, 6) % 120;
            for (uint32_t x = x0; x < x0 + 3; ++x)
                for (uint32_t y = y0; y < y0 + 6; ++y)
                    for (uint32_t z = z0; z < z0 + 2; ++z)
                        marks[Buffer::IndexOf({uint8_t(x), uint8_t(y), uint8_t(z)})] = 1;
        }
        for (uint32_t x = 0; x < 128; ++x)
            for (uint32_t z = 0; z < 128; ++z)
                for (uint32_t y = 0; y < 128; ++y)
                    cell(x, y, z) = y < 30 ? kStone : y < 35 ? kWater : y == 35 ? kLowCover : kAir;
    }
}

// Stops at the first differing column, so one mistake does not report thousands. The failure is
// not fatal, and later cases still run.
void ExpectSameSpans(const Copy& want, const Copy& got, const char* name) {
    for (size_t column = 0; column < 128 * 128; ++column) {
        if (!std::ranges::equal(want.walkableSpans[column], got.walkableSpans[column]) ||
            !std::ranges::equal(want.liquidSpans[column], got.liquidSpans[column])) {
            ADD_FAILURE() << name << ": column " << column / 128 << "," << column % 128 << " differs ("
                          << want.walkableSpans[column].size() << " open spans, " << got.walkableSpans[column].size()
                          << " built; " << want.liquidSpans[column].size() << " liquid entries, "
                          << got.liquidSpans[column].size() << " built)";
            return;
        }
    }
}

TEST(ColumnSpanBuilder, SameSpansAsTheCellByCellPass) {
    using S = Shape;
    // Six sections reach every shape above the ground; the empty chunk goes to the top.
    struct Case {
        const char* name;
        std::function<Shape(int32_t)> section;
        int32_t sections = 6;
    };
    const Case cases[] = {
        {"empty", [](int32_t) { return S::Air; }, TerrainRecords::kSectionCount},
        {"solid to the top", [](int32_t) { return S::Solid; }},
        {"flat", [](int32_t i) { return i == 0 ? S::Flat : S::Air; }},
        {"hilly", [](int32_t i) { return i < 2 ? S::Hilly : S::Air; }},
        {"caves under hills", [](int32_t i) { return i < 3 ? S::Cave : i == 3 ? S::Hilly : S::Air; }},
        {"sea", [](int32_t i) { return i == 0 ? S::Sea : S::Air; }},
        {"models", [](int32_t i) { return i == 0 ? S::Solid : i == 1 ? S::Models : S::Air; }},
        {"uniform bricks", [](int32_t i) { return i % 3 == 0 ? S::Bricks : i % 3 == 1 ? S::Solid : S::Air; }},
        {"marked uniform bricks", [](int32_t i) { return i == 5 ? S::MarkedBricks : i < 5 ? S::Cave : S::Air; }},
    };
    auto buffer = std::make_unique<Buffer>();
    std::vector<uint8_t> marks;
    std::vector<uint32_t> scratch;
    // Shared by all cases while `want` is new for each, so leftovers show: the empty case leaves a
    // full-height span in every column, and the solid case after it expects none.
    Copy built;
    for (const Case& c : cases) {
        Copy want;
        ReferenceSpans reference(want);
        // The same builder scratch and copy serve every case, as a worker's do chunk after chunk.
        TerrainRecords::ColumnSpanBuilder builder(built, scratch);
        for (int32_t i = 0; i < c.sections; ++i) {
            Fill(c.section(i), i, *buffer, marks);
            reference.AddSection(*buffer, int64_t(i) * 128, marks);
            builder.AddSection(*buffer, int64_t(i) * 128, marks.empty() ? nullptr : marks.data());
        }
        reference.Finish();
        builder.Finish();
        ExpectSameSpans(want, built, c.name);
    }
}

} // namespace

}  // namespace column_span_builder_test
