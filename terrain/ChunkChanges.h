#pragma once
// What the normalisation of a chunk's change lists (Terrain::NormalizeChunkChanges,
// Terrain::CompactChangeList) reports about its own work.
#include <cstdint>

namespace ChunkChanges {

/// The cells the normalisation has visited since the process started, counting a cell of the
/// coarse grid that the box edges of a large list cut its section into as one: a save's work
/// follows the number of boxes, not their volume. Safe from any thread.
uint64_t GetCellsVisited();

} // namespace ChunkChanges
