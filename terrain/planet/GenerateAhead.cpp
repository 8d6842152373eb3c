/*
 * Grows a planet's generated area one big chunk at a time. FinishTick gathers the big chunks under
 * the viewed chunks and queues a job, which calls GenerateFirstMissing and stops at the first big
 * chunk it gets started. Tick and job share running_ under mutex_: a terrain is entered before its
 * job is queued and removed when the search ends.
 */
#include "terrain/planet/GenerateAhead.h"

#include "core/JobManager.h"
#include "core/Settings.h"
#include "terrain/planet/PlanetTerrain.h"

namespace {
constexpr int64_t kBigChunk = 512;
constexpr int64_t kRings = 16;
} // namespace

void GenerateAheadPass::FinishTick(Terrain& terrain, const NpcTickSnapshot_t& snapshot, TIME, uint64_t tickNumber) {
    if (!ServerSettings::Config().generateWorldAhead || (tickNumber & 0xFF) != 0)
        return;
    auto* planet = dynamic_cast<PlanetTerrain*>(&terrain);
    if (!planet)
        return;
    std::set<TerrainRecords::ChunkKey_t> keys;
    for (const auto& [key, chunk] : snapshot.chunks)
        if (chunk.viewed)
            keys.insert(terrain.GetBigChunkKey(key.x));
    if (keys.empty())
        return;
    // The job captures this strong handle, which keeps the terrain, and so the raw planet pointer
    // into it, alive until the job has run.
    SharedPointer<Terrain> held = terrain.self.Lock();
    if (!held)
        return;
    {
        std::lock_guard lock(mutex_);
        if (!running_.insert(&terrain).second)
            return;
    }
    JobManager::AddNewJob(EQueuePriority::Background, SharedPointer<QueueJob>(new QueueJobLambda([this, held, planet, keys] {
        GenerateFirstMissing(*planet, keys);
        std::lock_guard lock(mutex_);
        running_.erase(held.get());
    })));
}

bool GenerateAheadPass::GenerateFirstMissing(PlanetTerrain& planet, const std::set<TerrainRecords::ChunkKey_t>& keys) {
    for (const TerrainRecords::ChunkKey_t& p : keys)
        for (int64_t r = 1; r <= kRings; ++r) {
            const int64_t d = kBigChunk * r;
            // The four candidates walk the four sides of the ring together. For r = 1, d is 512
            // and n takes -512, 0 and 512: 12 candidates for 8 big chunks, as each corner comes up
            // twice.
            for (int64_t n = -d; n <= d; n += kBigChunk)
                for (const TerrainRecords::ChunkKey_t candidate : {TerrainRecords::ChunkKey_t{p.x + n, p.y - d},
                                                                    TerrainRecords::ChunkKey_t{p.x - d, p.y + n},
                                                                    TerrainRecords::ChunkKey_t{p.x + n, p.y + d},
                                                                    TerrainRecords::ChunkKey_t{p.x + d, p.y + n}}) {
                    const TerrainRecords::ChunkKey_t wrapped = planet.WrapBigChunkKey(candidate);
                    // The column test comes first, so a key that fails it never starts a
                    // generation.
                    if (planet.IsValidColumn(wrapped.x * 2, wrapped.y * 2) && planet.PregenerateBigChunk(wrapped))
                        return true;
                }
        }
    return false;
}
