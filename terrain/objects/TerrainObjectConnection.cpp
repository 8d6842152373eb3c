// Connection pieces: attaching by a start entry, stretching to the ground, re-fitting, the
// connection points along the slices and the terrain effects over their length.
#include "terrain/objects/TerrainObjectKinds.h"

// Stand-in (subsystem 14): the piece never attaches yet; waits for the connection-piece placement.
bool TerrainObjectConnection::TryGenerate(const TryGenerateArgs_t&, std::vector<TerrainObjectGenerateInfo>&) const {
    return false;
}

bool TerrainObjectConnection::AcceptsPlacement(Terrain*, const TerrainObjectGenerator*, const HeightMap*,
                                               const BiomeMap*, uint64_t, uint64_t,
                                               TerrainObjectGenerateInfo&) const {
    return false;
}

// Stand-in (subsystem 14): adds no effect yet; waits for the connection-piece effects.
void TerrainObjectConnection::Generate(TerrainRecords::FullChunk_t&, const ChunkHeightMap&, const VECTOR3<int64_t>&,
                                       const VECTOR3<int64_t>&, uint64_t, uint32_t, const CoverMaterialBlock_t*,
                                       const std::string&) const {}

std::vector<ConnectionPoint_t> TerrainObjectConnection::GetSliceConnections(const VECTOR3<int64_t>&,
                                                                            const VECTOR3<int64_t>&, uint64_t,
                                                                            std::vector<VECTOR3<int64_t>>*) const {
    return {};
}
