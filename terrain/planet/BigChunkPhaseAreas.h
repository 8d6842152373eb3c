#pragma once
// The phase areas of a big chunk: where its objects differ by phase, and which objects show in
// which phase. Values; the big-chunk data keeps them per big chunk (PlanetBigChunks).
#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

/// One entry of a phase area: which objects of which big chunk show in the phase `name`.
struct BigChunkPhaseEntry {
    /// Bit 4: the objects lie in the big chunk at offset (bits 2-3 - 1, bits 0-1 - 1) from the
    /// area's big chunk.
    uint8_t flags = 0;
    std::string name;
    uint64_t firstObject = 0;
    uint64_t objectCount = 0;
    friend bool operator==(const BigChunkPhaseEntry&, const BigChunkPhaseEntry&) = default;
};

/// An area of a big chunk whose objects differ by phase: its boxes (x, z, size x, size z in
/// absolute cells) and its entries by key.
struct BigChunkPhaseArea {
    std::vector<std::array<int64_t, 4>> boxes;
    std::map<uint64_t, std::vector<BigChunkPhaseEntry>> entries;
};
