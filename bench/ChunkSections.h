#pragma once
// The 32 sections of one chunk generated bottom up as the chunk pipeline links them: section i
// into buffer i & 1, over the one below it in the other buffer.
#include <array>
#include <cstdint>
#include <memory>

#include "terrain/TerrainGeneration.h"
#include "terrain/TerrainRecords.h"

struct QueueThreadMemory_t;

namespace bench {

/// Generates the sections of chunk `key` (already built into `chunk`) with `terrain` and calls
/// `finish(index, buffer, hasContent)` with each. The number of sections with content.
template <class TerrainT, class Finish>
int GenerateChunkSections(TerrainT& terrain, QueueThreadMemory_t& memory, typename TerrainT::GenerationWorkspace_t& workspace,
                          std::array<std::unique_ptr<TerrainRecords::FullChunk_t>, 2>& buffers,
                          typename TerrainT::ChunkContainer_t& chunk, const TerrainRecords::ChunkKey_t& key, Finish finish) {
    int withContent = 0;
    for (int64_t i = 0; i < 32; ++i) {
        TerrainRecords::FullChunk_t& buffer = *buffers[size_t(i & 1)];
        buffer.below = i > 0 ? buffers[size_t((i + 1) & 1)].get() : nullptr;
        buffer.origin = {key.x, 64 * i, key.y};
        buffer.modelIndex.clear();
        buffer.models.clear();
        buffer.cellsToReexamine.clear();
        const bool hasContent = terrain.GenerateFullChunk(memory, workspace, buffer, buffer.origin, chunk, 0, i == 0);
        withContent += hasContent;
        finish(i, buffer, hasContent);
    }
    return withContent;
}

} // namespace bench
