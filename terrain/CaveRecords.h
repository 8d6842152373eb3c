#pragma once
// The cave ellipsoids of a terrain's big chunks, gathered per chunk into the sections they
// reach, as the chunk answer sends them to clients (terrain/TerrainWithCaves.h collects them).
#include <array>
#include <cstdint>
#include <map>
#include <vector>

#include "core/Vector.h"

class Terrain;

/// One ellipsoid of a big chunk's cave tunnel: its position in world units (x, z; y in blocks
/// of 64 units) with a packed quarter-unit fraction (bits 20-29 x, 10-19 y, 0-9 z, 30-31 flags,
/// bit 30 marking a liquid-filled cave), its kind (the liquid id) and its radii in quarter
/// units. The big chunk's ".objects" file saves it, the chunk answer sends it. The generation
/// steps keep the boxes of their objects in the same compact form.
struct CaveSegment {
    int64_t x = 0, z = 0;
    uint8_t yBlock = 0;
    uint8_t kind = 0;
    uint32_t fraction = 0;
    uint8_t radiusX = 0, radiusY = 0, radiusZ = 0;

    /// The centre in units: (x, 64 x yBlock, z) plus the quarter-unit fractions, less 64 each.
    VECTOR3<double> GetCentre() const {
        auto quarter = [this](int shift) { return double(fraction >> shift & 0x3FF) * 0.25 - 64.0; };
        return {double(x) + quarter(20), double(yBlock) * 64.0 + quarter(10), double(z) + quarter(0)};
    }
    /// The radii in units.
    VECTOR3<float> GetHalfExtents() const { return {radiusX * 0.25f, radiusY * 0.25f, radiusZ * 0.25f}; }
    /// Bit 30 of the fraction word (a liquid-filled cave).
    bool GetFlag() const { return (fraction >> 30 & 1) != 0; }
    /// The cells the box covers, widened by one cell on every side, with the centre taken the
    /// short way round from `reference` (units): minimum cell x, y, z, then size x, y, z.
    std::array<int64_t, 6> GetCellBox(const Terrain& terrain, const VECTOR3<double>& reference) const;
};

/// One cave of a big chunk: its segments and whether the cave step made it (1) or a file gave
/// it (0).
struct CaveGroup {
    std::vector<CaveSegment> segments;
    uint8_t referenced = 0;
};

/// A cave as one section of a chunk sees it: the position relative to the section in quarter
/// units offset by 64 units (bits 20-29 x, 10-19 y, 0-9 z) with the big chunk's flag bits.
struct ChunkCave_t {
    int64_t chunkX = 0, chunkZ = 0;
    uint8_t section = 0;
    uint8_t kind = 0;
    uint32_t packed = 0;
    uint8_t radiusX = 0, radiusY = 0, radiusZ = 0;
};

/// Per section of a chunk: cave kind → the caves of that kind.
using ChunkSectionCaves = std::array<std::map<uint8_t, std::vector<ChunkCave_t>>, 32>;
