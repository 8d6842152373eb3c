/*
 * Turns the cells of a chunk, fed section by section from the bottom up, into per-column lists of
 * open spans and liquid spans, measured in sixteenths of a cell. AddSection cuts the columns into
 * runs of equal cells, itself or through AddUniformSection, and the runs go to AddRun, which
 * opens, extends and closes spans. What is still open lives in the scratch vector between calls,
 * so a span can cross section borders. Finish must come last: it ends the open spans and gives the
 * collected lists to the copy.
 */
#include "terrain/ColumnSpanBuilder.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "terrain/BlockData.h"
#include "terrain/TerrainChunk.h"
#include "terrain/TerrainColumnIndex.h"
#include "terrain/TerrainGeneration.h"
#include "terrain/TerrainRecords.h"
#include "terrain/TerrainSection.h"

TerrainRecords::ColumnSpanBuilder::ColumnSpanBuilder(PhaseChunkContainer_t& copy, std::vector<uint32_t>& scratch)
    : copy_(copy) {
    // One vector serves three tables of 16384 entries each, and the pointers set below point into
    // it, so the caller must not resize or reuse it before Finish has run.
    scratch.assign(3 * kColumns, kNone);
    openFrom_ = scratch.data();
    liquid_ = scratch.data() + kColumns;
    openLiquid_ = scratch.data() + 2 * kColumns;
    copy.walkableSpans.Clear();
    copy.liquidSpans.Clear();
}

void TerrainRecords::ColumnSpanBuilder::AddRun(size_t column, uint32_t level, uint32_t count, uint32_t filled,
                                               uint32_t value) {
    uint32_t& from = openFrom_[column];
    auto addSpan = [&](uint32_t low, uint32_t high) {
        spans_.push_back({low, high});
        spanColumns_.push_back(uint32_t(column));
    };
    // Runs of a column must come bottom to top without gaps, since the open span ends right below
    // this run. With 100 open, a run at level 160 of 2 cells, each 8 sixteenths full, stores
    // 100-159, opens 168, then stores 168-175 and leaves 184 open.
    if (filled != 0 && from != kNone) {
        addSpan(from, level - 1);
        from = kNone;
    }
    if (filled < 16 && from == kNone)
        from = level + filled;
    // A partly filled cell closes the span the one below it opened and opens its own.
    if (filled != 0 && filled < 16)
        for (uint32_t i = 1; i < count; ++i) {
            const uint32_t at = level + 16 * i;
            addSpan(from, at - 1);
            from = at + filled;
        }

    uint32_t& liquid = liquid_[column];
    const bool isLiquid = TerrainBlock::GetKind(value) == TerrainBlock::KindLiquid;
    // The shifted bits and the trailing 1 cannot equal kNone; low bits 3 give 3 * 4096 + 1 =
    // 12289. Liquids with the same low five bits continue one entry even if their other bits
    // differ.
    const uint32_t marker = ((value & 31) << 12) | 1;
    if (liquid != kNone && (!isLiquid || liquid != marker)) {
        entries_[openLiquid_[column]].high = level - 1;
        liquid = kNone;
    }
    const uint32_t top = level + 16 * (count - 1) + 15;
    if (isLiquid && liquid == kNone) {
        // The index is kept, not a pointer, because entries_ may reallocate as it grows.
        openLiquid_[column] = uint32_t(entries_.size());
        entries_.push_back({level, top, marker, {}});
        entryColumns_.push_back(uint32_t(column));
        liquid = marker;
    } else if (isLiquid) {
        entries_[openLiquid_[column]].high = top;
    }
}

void TerrainRecords::ColumnSpanBuilder::AddUniformSection(const FullChunk_t& cells, uint32_t baseLevel) {
    // One value per brick: the 16 bricks above each other in a 32 x 32 block of columns make the
    // same runs in each of its columns.
    struct Run_t {
        uint32_t value, filled, start, count;
    };
    for (uint32_t bx = 0; bx < 4; ++bx)
        for (uint32_t bz = 0; bz < 4; ++bz) {
            std::array<Run_t, 16> runs;
            size_t runCount = 0;
            for (uint32_t layer = 0; layer < 16; ++layer) {
                const uint32_t value = cells.cells[FullChunk_t::IndexOf(TerrainRecords::BrickOriginOf(uint8_t(bx * 64 + layer * 4 + bz)))];
                // Layers of equal value merge, so a brick column of one value costs each of its
                // 1024 cell columns a single AddRun call with count 128.
                if (runCount > 0 && runs[runCount - 1].value == value)
                    runs[runCount - 1].count += 8;
                else
                    runs[runCount++] = {value, TerrainRecords::FilledLevels(value), layer * 8, 8};
            }
            for (uint32_t x = bx * 32; x < bx * 32 + 32; ++x)
                for (uint32_t z = bz * 32; z < bz * 32 + 32; ++z)
                    for (size_t r = 0; r < runCount; ++r)
                        AddRun(size_t(x) * 128 + z, baseLevel + runs[r].start * 16, runs[r].count, runs[r].filled,
                               runs[r].value);
        }
}

void TerrainRecords::ColumnSpanBuilder::AddSection(const FullChunk_t& cells, int64_t baseHeight,
                                                   const uint8_t* modelMarks) {
    const uint32_t baseLevel = uint32_t(baseHeight) * 16;
    // Marks are set per cell, so a section with marks takes the row path even when its values are
    // uniform.
    if (cells.uniform && !modelMarks) {
        AddUniformSection(cells, baseLevel);
        return;
    }
    const uint32_t* values = cells.uniform ? nullptr : cells.cells.data();
    // The run of equal cells each column of one x slab has open: its value, mark and first
    // height. The cells of one height lie along z, so the slab is read in memory order.
    std::array<uint32_t, 128> runValue;
    std::array<uint8_t, 128> runMark;
    std::array<uint32_t, 128> runStart;
    std::array<uint32_t, 128> row;
    std::array<uint8_t, 128> rowMark{};
    auto flush = [&](uint32_t x, uint32_t z, uint32_t end) {
        // A marked cell counts as full whatever its value, but the value still goes on to AddRun,
        // so liquid in it keeps its liquid span.
        const uint32_t filled = runMark[z] ? 16 : TerrainRecords::FilledLevels(runValue[z]);
        AddRun(size_t(x) * 128 + z, baseLevel + runStart[z] * 16, end - runStart[z], filled, runValue[z]);
    };
    for (uint32_t x = 0; x < 128; ++x) {
        for (uint32_t y = 0; y < 128; ++y) {
            const size_t base = size_t(x) * 16384 + size_t(y) * 128;
            if (values) {
                std::memcpy(row.data(), values + base, sizeof(row));
            } else {
                for (uint32_t z = 0; z < 128; ++z)
                    row[z] = TerrainRecords::GeneratedCellOf(cells, {uint8_t(x), uint8_t(y), uint8_t(z)});
            }
            if (modelMarks)
                std::memcpy(rowMark.data(), modelMarks + base, sizeof(rowMark));
            if (y == 0) {
                runValue = row;
                runMark = rowMark;
                runStart.fill(0);
                continue;
            }
            if (row == runValue && rowMark == runMark)
                continue;
            for (uint32_t z = 0; z < 128; ++z)
                if (row[z] != runValue[z] || rowMark[z] != runMark[z]) {
                    // The run is flushed before its state is overwritten; one from height 10 up to
                    // 14 becomes 4 cells at baseLevel + 160.
                    flush(x, z, y);
                    runValue[z] = row[z];
                    runMark[z] = rowMark[z];
                    runStart[z] = y;
                }
        }
        for (uint32_t z = 0; z < 128; ++z)
            flush(x, z, 128);
    }
}

void TerrainRecords::ColumnSpanBuilder::Finish() {
    for (size_t column = 0; column < kColumns; ++column) {
        if (openFrom_[column] != kNone) {
            // 0xFFFF is the last sixteenth of cell 4095 (4095 * 16 + 15).
            spans_.push_back({openFrom_[column], 0xFFFF});
            spanColumns_.push_back(uint32_t(column));
        }
        if (liquid_[column] != kNone)
            entries_[openLiquid_[column]].high = 0xFFFF;
    }
    copy_.walkableSpans.AssignAll(std::move(spans_), spanColumns_);
    copy_.liquidSpans.AssignAll(std::move(entries_), entryColumns_);
}
