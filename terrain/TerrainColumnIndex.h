#pragma once
// The records of a phase copy's column index: per cell column (x, z) the open spans and the
// entries of what its levels touch, in sixteenths of a cell (a cell of height y holds levels
// 16 y to 16 y + 15).
#include <cstdint>
#include <vector>

#include "terrain/TerrainRecords.h"

/// An open span of a column, in sixteenths of a cell, both ends inclusive.
struct TerrainRecords::ColumnSpan_t {
    uint32_t low = 0;
    uint32_t high = 0;
    friend constexpr bool operator==(const ColumnSpan_t&, const ColumnSpan_t&) = default;
};
/// What the levels of a column run touch: a liquid marker ((liquid id & 31) x 4096 + 1, bit 0
/// set for liquid) and contact records of models.
/// flags: 0x2 the model blocks the level in one collision state only; 0x4 it has a second
/// state; 0x10, 0x20, 0x40, 0x80 a box of the first state touches the cell's low-x, high-x,
/// low-z, high-z face; 0x100 to 0x800 the same for the second state. dx, dy, dz: the offset
/// from the model's anchor to the cell of the entry's `low`; size: the model's footprint.
struct TerrainRecords::ContactRecord_t {
    uint32_t flags = 0;
    uint8_t dx = 0, dy = 0, dz = 0;
    uint8_t sizeX = 0, sizeY = 0, sizeZ = 0;
    friend constexpr bool operator==(const ContactRecord_t&, const ContactRecord_t&) = default;
};
struct TerrainRecords::ColumnEntry_t {
    uint32_t low = 0;
    uint32_t high = 0;
    uint32_t liquidMarker = 0;
    std::vector<ContactRecord_t> records;
    friend bool operator==(const ColumnEntry_t&, const ColumnEntry_t&) = default;
};
/// A model that takes part in the column index update of a cell: its record and its anchor cell.
struct TerrainRecords::ColumnModel_t {
    const ModelDesc_t* desc = nullptr;
    Cell_t anchor;
};

namespace TerrainRecords {

// --- the levels of a column ---
/// Frees (or blocks) one level of a column's spans, keeping them sorted and maximal.
void SetColumnLevelFree(std::vector<ColumnSpan_t>& spans, uint32_t level, bool free);
/// Gives one level of a column the liquid marker and contact records (dy relative to the
/// level's cell); a level without data (marker 0, every record's flags 0) leaves the entries.
/// Equal data of neighbouring levels shares one entry, whose records' dy refer to the cell of
/// its `low`.
void SetColumnLevelEntry(std::vector<ColumnEntry_t>& entries, uint32_t level, uint32_t marker,
                         const std::vector<ContactRecord_t>& records);

} // namespace TerrainRecords
