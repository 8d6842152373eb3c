#pragma once
#include "terrain/TerrainHosts.h"
#include "terrain/TerrainRecords.h"

class Terrain;

// Chunks without NPCs, for tests of the terrain world: none is spawned or read back, no species
// or AI definition is known, and the NPC records of side files are kept as their bytes. The
// server installs WorldNpcs (world/npcs/NpcHosts.h). Test fakes derive from it and override
// only what they change.
class NoChunkNpcs : public ChunkNpcHost {
public:
    bool HasNpcs() const override { return false; }
    SharedPointer<ChunkNpc> CreateNpc(const SharedPointer<Terrain>&, TerrainRecords::ChunkContainer_t&,
                                      const NpcCreation_t&) override;
    SharedPointer<ChunkNpc> CreateTemporaryNpc(const SharedPointer<Terrain>&, TerrainRecords::ChunkContainer_t&,
                                               const NpcCreation_t&) override;
    SharedPointer<ChunkNpc> ReadNpc(const SharedPointer<Terrain>&, TerrainRecords::ChunkContainer_t&, Network::CBuffer_t&,
                                    uint32_t, uint64_t) override;
    std::optional<std::string> GetSpeciesName(uint64_t) const override { return std::nullopt; }
    ModelVariationValue GetRandomModelVariation(uint64_t, XOrShift_RNG_64&) const override { return {}; }
    std::optional<double> GetAiFactor(uint64_t) const override { return std::nullopt; }
};
