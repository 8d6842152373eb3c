#pragma once
// The cell rules that tree trunks, crowns and caps share when they write a chunk or a sub-chunk
// map: logs over anything, leaves only into replaceable cells, cover on top, the cell map.
#include <cmath>
#include <cstdint>

#include "core/Matrix.h"
#include "core/Vector.h"
#include "terrain/objects/TerrainObjectTree.h"

namespace TreeWriting {

using Cell_t = VECTOR3<int64_t>;

inline constexpr double kTwoPi = 6.283185307179586;

inline VECTOR3<double> ToDouble(const Cell_t& c) { return {double(c.x), double(c.y), double(c.z)}; }

/// One 64-bit draw as a value in [min, max], clamped to the bounds.
inline double Uniform(uint64_t x, double min, double max) {
    double value = min + double(x) * 0x1p-64 * (max - min);
    if (!(value < max))
        value = max;
    if (!(min < value))
        value = min;
    return value;
}

inline VECTOR3<double> Column0(const MATRIX3& m) { return {m.m00, m.m10, m.m20}; }
inline VECTOR3<double> Column1(const MATRIX3& m) { return {m.m01, m.m11, m.m21}; }
inline VECTOR3<double> Column2(const MATRIX3& m) { return {m.m02, m.m12, m.m22}; }

inline Cell_t Round(const VECTOR3<double>& p) {
    return {int64_t(std::round(p.x)), int64_t(std::round(p.y)), int64_t(std::round(p.z))};
}
inline Cell_t Floor(const VECTOR3<double>& p) {
    return {int64_t(std::floor(p.x)), int64_t(std::floor(p.y)), int64_t(std::floor(p.z))};
}
inline Cell_t Ceil(const VECTOR3<double>& p) {
    return {int64_t(std::ceil(p.x)), int64_t(std::ceil(p.y)), int64_t(std::ceil(p.z))};
}

inline bool InChunk(const Cell_t& c) {
    return c.x >= 0 && c.x < 128 && c.y >= 0 && c.y < 128 && c.z >= 0 && c.z < 128;
}
/// Empty, liquid and cover cells (and the two kinds no block item has) give way to leaves.
inline bool IsReplaceable(uint32_t v) {
    const uint32_t kind = v & 0xE0000000u;
    return kind == 0 || kind == 0x40000000u || kind == 0xA0000000u || kind == 0xC0000000u || kind == 0xE0000000u;
}

/// Whether the target is one crowns can write: a sub-chunk map, or a chunk with its cover.
bool CanWrite(const TreeWriteTarget_t& target);
/// The cell of a chunk (inside it), or null.
uint32_t* ChunkCell(const TreeWriteTarget_t& target, const Cell_t& c);
/// Removes the models covering the cell (inside the chunk only).
void RemoveModels(const TreeWriteTarget_t& target, const Cell_t& c);
/// A crown's log cell: value 0 over anything, its models removed; recorded as a log.
void CrownLog(const TreeWriteTarget_t& target, const Cell_t& c, bool record);
/// A crown's leaf cell: its models removed, value 1 where replaceable; recorded as a leaf when new.
void CrownLeaf(const TreeWriteTarget_t& target, const Cell_t& c, bool record);
/// After a crown cell at `c`: the cell above loses its models and takes the column's cover
/// where replaceable; only inside the placement's columns when `inPlacementOnly`.
void CoverOnTop(const TreeWriteTarget_t& target, const Cell_t& c, bool inPlacementOnly);
/// Records `c` in the cell map: a log always, a leaf only when the cell is not there yet; nothing
/// once the map is full.
void Record(const TreeWriteTarget_t& target, const Cell_t& c, uint64_t kind);

} // namespace TreeWriting
