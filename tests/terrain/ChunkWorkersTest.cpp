// Chunks initialised side by side on the worker threads come out as they do one at a time: the
// generation scratch a worker reuses carries nothing from one chunk into the next.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <map>

#include "core/JobManager.h"
#include "core/ServerState.h"
#include "terrain/TerrainChunk.h"
#include "terrain/TerrainColumnIndex.h"
#include "terrain/TerrainSection.h"
#include "tests/support/TempFolder.h"
#include "tests/terrain/FlatTerrain.h"

namespace chunk_workers_test {
namespace {

using Key = Terrain::ChunkKey_t;

/// What a complete chunk's phase copy holds: each section's storage and the column spans, as
/// bytes in a fixed order.
std::vector<uint32_t> Contents(const Terrain::PhaseChunkContainer_t& copy) {
    std::vector<uint32_t> out;
    for (const Terrain::Section_t& section : copy.sections) {
        for (int b = 0; b < Terrain::kBricksPerSection; ++b)
            out.push_back(section.BrickValue(uint8_t(b)));
        for (int b = 0; b < Terrain::kBricksPerSection; ++b) {
            const Terrain::RunList_t& runs = section.BrickRuns(uint8_t(b));
            out.push_back(uint32_t(runs.Size()));
            if (runs.inlineCount)
                out.insert(out.end(), {runs.first.value, runs.first.count});
            for (const Terrain::SectionRun_t& run : runs.more)
                out.insert(out.end(), {run.value, run.count});
        }
        for (const Terrain::DenseBrick_t& brick : section.denseBricks) {
            out.push_back(brick.brickIndex);
            out.insert(out.end(), std::begin(brick.cells), std::end(brick.cells));
        }
        std::vector<std::array<uint32_t, 5>> models;
        for (const auto& [local, entry] : section.modelIndex)
            models.push_back({local.x, local.y, local.z, entry.anchor, entry.modelIndexByte});
        std::sort(models.begin(), models.end());
        for (const auto& model : models)
            out.insert(out.end(), model.begin(), model.end());
    }
    for (size_t column = 0; column < copy.walkableSpans.size(); ++column) {
        out.push_back(uint32_t(copy.walkableSpans[column].size()));
        for (const Terrain::ColumnSpan_t& span : copy.walkableSpans[column])
            out.insert(out.end(), {span.low, span.high});
        for (const Terrain::ColumnEntry_t& entry : copy.liquidSpans[column])
            out.insert(out.end(), {entry.low, entry.high, entry.liquidMarker});
    }
    return out;
}

/// Loads the chunks complete, each by a job of its own on `workers` workers, and returns what
/// each holds.
std::map<Key, std::vector<uint32_t>> LoadOnWorkers(uint32_t workers, const std::vector<Key>& keys) {
    TempFolder folder;
    SharedPointer<FlatTerrain> terrain(new FlatTerrain(true, 0, folder.Path("")));
    terrain->SetSelf(SharedPointer<Terrain>(terrain));
    // Models in some sections of some chunks, at cells that differ per chunk: their marks must
    // not reach a later section or chunk on the same worker.
    terrain->decorate = [](Terrain::FullChunk_t& buffer) {
        const int64_t seed = buffer.origin.x / 64 * 7 + buffer.origin.z / 64 * 3 + buffer.origin.y / 64;
        if (seed % 3 == 0 || buffer.origin.y > 128)
            return;
        for (uint8_t i = 0; i < 6; ++i)
            buffer.modelIndex.emplace(Terrain::LocalCell_t{uint8_t((seed * 13 + i * 17) & 127), uint8_t(30 + i * 3),
                                                           uint8_t((seed * 5 + i * 29) & 127)},
                                      Terrain::ModelIndexEntry_t{uint32_t(i) << 8, 0, 0});
    };
    ServerState::usableProcessors.store(workers);
    EXPECT_TRUE(JobManager::Start(workers));
    std::vector<SharedPointer<QueueJob>> jobs;
    for (const Key& key : keys)
        jobs.push_back(SharedPointer<QueueJob>(new QueueJobLambda(
            [terrain, key] { terrain->GetChunk(key, {.load = true, .requireComplete = true}); })));
    for (const auto& job : jobs)
        JobManager::AddNewJob(EQueuePriority::Background, job);
    for (const auto& job : jobs)
        if (JobManager::WaitForJob(job) == EJobWait::MustHelp)
            JobManager::WaitForJobAndHelp(job);
    // A complete chunk queues a job that settles the column spans under its models to their
    // shapes; run what it has left here, so that both runs compare the settled chunks whether or
    // not the workers got to it first.
    for (const Key& key : keys)
        terrain->ProcessModelVariationQueue(key, 0);
    JobManager::Stop();
    std::map<Key, std::vector<uint32_t>> out;
    for (const Key& key : keys) {
        const Terrain::ChunkContainer_t* chunk = terrain->GetChunk(key, {.requireComplete = true});
        EXPECT_NE(chunk, nullptr);
        if (chunk)
            out[key] = Contents(chunk->phaseCopies.at(0));
    }
    return out;
}

TEST(ChunkWorkers, SameChunksWithOneAndFourWorkers) {
    std::vector<Key> keys;
    for (int64_t x = 0; x < 4; ++x)
        for (int64_t z = 0; z < 2; ++z)
            keys.push_back({x * 64, z * 64});
    const auto one = LoadOnWorkers(1, keys);
    const auto four = LoadOnWorkers(4, keys);
    ASSERT_EQ(one.size(), keys.size());
    for (const Key& key : keys)
        EXPECT_TRUE(one.at(key) == four.at(key)) << "chunk " << key.x << "," << key.y;
    EXPECT_FALSE(one.at(keys[0]) == one.at(keys[1])) << "the chunks differ, so a mix-up would show";
}

} // namespace

}  // namespace chunk_workers_test
