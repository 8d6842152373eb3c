#pragma once
// Building the open and liquid spans of a phase copy's columns from its generated sections.
#include <cstdint>
#include <vector>

#include "terrain/TerrainColumnIndex.h"
#include "terrain/TerrainRecords.h"

/// Builds the open and liquid spans of every column of a phase copy from its sections, bottom
/// to top, one finished section at a time. A section stored as one value per brick enters its
/// columns as runs of equal cells; any other section is read row by row, and a row equal to the
/// one below it costs one comparison. Used by one thread at a time; the copy and the scratch
/// stay the caller's.
class TerrainRecords::ColumnSpanBuilder {
public:
    /// Clears the copy's spans. `scratch` holds the open state of each column between sections;
    /// a worker passes the same vector for every chunk so it is allocated once.
    ColumnSpanBuilder(PhaseChunkContainer_t& copy, std::vector<uint32_t>& scratch);

    /// Adds the 128 heights of a finished section at `baseHeight` (in cells): its cells, and as
    /// full the cells where `modelMarks` (128^3 in buffer order, or null for none) is non-zero.
    void AddSection(const FullChunk_t& cells, int64_t baseHeight, const uint8_t* modelMarks);

    /// Ends the spans still open at the top of the world and stores every column's spans in the copy.
    void Finish();

private:
    static constexpr size_t kColumns = 128 * 128;
    static constexpr uint32_t kNone = UINT32_MAX;

    /// `count` cells of one value upward from `level` (in sixteenths of a cell), each `filled`
    /// sixteenths full from its bottom: the spans as if each cell were added alone.
    void AddRun(size_t column, uint32_t level, uint32_t count, uint32_t filled, uint32_t value);
    void AddUniformSection(const FullChunk_t& cells, uint32_t baseLevel);

    PhaseChunkContainer_t& copy_;
    uint32_t* openFrom_;    // per column: the level where its open span began, or kNone
    uint32_t* liquid_;      // per column: the marker of its open liquid span, or kNone
    uint32_t* openLiquid_;  // per column with an open liquid span: its place in entries_
    // The spans and entries in the order they end, each with its column; Finish groups them.
    std::vector<ColumnSpan_t> spans_;
    std::vector<uint32_t> spanColumns_;
    std::vector<ColumnEntry_t> entries_;
    std::vector<uint32_t> entryColumns_;
};
