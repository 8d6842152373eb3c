// The model-variation queue of a phase copy and its processing: the variation values of the
// models at queued cells are recomputed from the cells around them, and with them their
// collision boxes and the column index of the cells they cover.
#include "terrain/Terrain.h"

// --- the model-variation queue ---

void Terrain::PhaseChunkContainer_t::AddToModelVariationQueue(const Terrain& terrain, const Cell_t& cell) {
    const Cell_t wrapped = terrain.WrapCell(cell);
    const VECTOR2<int64_t> column = terrain.WrapCell2D(wrapped.x, wrapped.z);
    if (ChunkKeyOfWrappedColumn(column.x, column.y) != key)
        return;
    if (variationQueued.insert(wrapped).second)
        variationQueue.push_back(wrapped);
}

