#include "world/npcs/pathfinding/SearchRegion.h"

#include <algorithm>

#include "terrain/Terrain.h"
#include "terrain/TerrainChunk.h"
#include "terrain/TerrainRecords.h"

namespace Pathfinding {

SearchRegion::SearchRegion(Terrain& terrain, int64_t loX, int64_t loZ, int64_t hiX, int64_t hiZ,
                           const Terrain::PhaseSet_t& phases, uint64_t instanceId)
    : terrain_(terrain), first_{(loX >> 7) * 64, (loZ >> 7) * 64}, last_{(hiX >> 7) * 64, (hiZ >> 7) * 64} {
    nx_ = last_.x >= first_.x ? uint64_t(last_.x - first_.x) / 64 + 1 : 0;
    nz_ = last_.y >= first_.y ? uint64_t(last_.y - first_.y) / 64 + 1 : 0;
    std::vector<Terrain::ChunkKey_t> keys;
    keys.reserve(nx_ * nz_);
    std::vector<SharedMutex*> stripes;
    stripes.reserve(nx_ * nz_);
    for (uint64_t ix = 0; ix < nx_; ++ix)
        for (uint64_t iz = 0; iz < nz_; ++iz) {
            const Terrain::ChunkKey_t key =
                terrain.WrapChunkKey({first_.x + int64_t(ix) * 64, first_.y + int64_t(iz) * 64});
            keys.push_back(key);
            stripes.push_back(&terrain.chunkBlockMutexes[TerrainRecords::GetChunkStripe(key)]);
        }
    std::sort(stripes.begin(), stripes.end());
    stripes.erase(std::unique(stripes.begin(), stripes.end()), stripes.end());
    lock_ = std::make_unique<SHAREDMULTILOCK>(std::span<SharedMutex* const>(stripes));

    table_.reserve(keys.size());
    for (const Terrain::ChunkKey_t& key : keys) {
        Terrain::ChunkContainer_t* chunk =
            terrain.GetChunk(key, {.load = false, .requireComplete = true, .instanceId = instanceId});
        table_.push_back(chunk ? chunk->GetPhaseCopy(phases) : nullptr);
    }
}

SearchRegion::~SearchRegion() = default;

const Terrain::PhaseChunkContainer_t* SearchRegion::Find(int64_t x, int64_t z) const {
    const Terrain::ChunkKey_t key = terrain_.GetChunkKeyOfCell(x, z);
    const VECTOR2<int64_t> d = terrain_.GetCellDifference2D({first_.x * 2, first_.y * 2}, {key.x * 2, key.y * 2});
    const uint64_t ix = uint64_t(d.x / 128);
    const uint64_t iz = uint64_t(d.y / 128);
    if (ix >= nx_ || iz >= nz_)
        return nullptr;
    return table_[ix * nz_ + iz];
}

} // namespace Pathfinding
