/*
 * Sets up a FlatTerrain that is given its own shared pointer and drops the tick events it files,
 * then serves complete open-world chunks and the concrete type behind the base pointer.
 */
#include "tests/terrain/NpcTickTerrain.h"

#include "terrain/Terrain.h"
#include "tests/terrain/FlatTerrain.h"

NpcTickTerrain_t::NpcTickTerrain_t(const std::string& folder) : terrain(new FlatTerrain(true, 0, folder)) {
    terrain->SetSelf(terrain);
    terrain->fileTickEvent = [](const SharedPointer<TickEvent>&, TIME) {};
}

TerrainRecords::ChunkContainer_t* NpcTickTerrain_t::Load(TerrainRecords::ChunkKey_t key) {
    return terrain->GetChunk(key, {.load = true, .requireComplete = true, .instanceId = Terrain::kOpenWorld});
}

FlatTerrain& NpcTickTerrain_t::Flat() const { return dynamic_cast<FlatTerrain&>(*terrain); }
