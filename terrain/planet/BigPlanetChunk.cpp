#include "terrain/planet/BigPlanetChunk.h"

#include <memory>

#include "terrain/NpcSpawnRecord.h"
#include "terrain/planet/BigChunkSideFiles.h"

// --- the generated-data cache ---

SharedPointer<GeneratedData> BigPlanetChunk_t::GetGeneratedData() {
    LOCK guard(cacheMutex);
    PlanetBigChunkHost& host = planet_.GetHost();
    if (!generatedData_) {
        // Computed under cacheMutex: a second caller for this big chunk waits and shares it.
        SharedPointer<GeneratedData> block(new GeneratedData);
        host.ComputeGeneratedData(origin, *block);
        generatedData_ = block;
    }
    generatedData_->lastUse = host.GetCacheClock();
    return generatedData_;
}

void BigPlanetChunk_t::ReleaseCache() {
    LOCK guard(cacheMutex, 0);
    if (!guard)
        return;
    if (generatedData_ && generatedData_.GetStrongCount() == 1 &&
        (planet_.GetHost().GetCacheClock() - generatedData_->lastUse).ticks >= kCacheIdleTicks)
        generatedData_.Release();
}

bool BigPlanetChunk_t::HasGeneratedData() {
    LOCK guard(cacheMutex);
    return bool(generatedData_);
}

// --- the planet's big-chunk operations ---

uint32_t PlanetBigChunks::GetDataStripe(const ChunkKey_t& chunk) {
    auto position = [](int64_t units) {
        const int64_t m = (units / 64) % 8;
        return uint32_t(m < 0 ? m + 8 : m);
    };
    return position(chunk.x) * 8 + position(chunk.y);
}

BigPlanetChunk_t* PlanetBigChunks::Get(const Container_t* container) {
    return container ? static_cast<BigPlanetChunk_t*>(container->bigChunk.get()) : nullptr;
}

std::string PlanetBigChunks::GetSideFilePath(const ChunkKey_t& origin, const char* suffix) const {
    return terrain_.GetSaveFolder(Terrain::kOpenWorld) + Terrain::GetBigChunkFileName(origin) + suffix;
}

void PlanetBigChunks::GenerateStep(Block_t around, QueueThreadMemory_t& memory, Block_t wide, uint8_t flags,
                                   uint32_t step) {
    if (!(flags & 0x2) || around.size() != 9 || !around[4])
        return;
    Container_t& centre = *around[4];
    if (flags & 0x4) {
        if (wide.size() == 25)
            GenerateBigChunkContainerQuests(around, wide, memory, flags);
        centre.RaiseProgress(1.0f);
        return;
    }
    switch (step) {
    case 0: GenerateStep0(around, memory, flags); break;
    case 1: GenerateStep1(around, memory, flags); break;
    case 2: GenerateStep2(around, wide, memory, flags); break;
    case 3: GenerateStep3(around, memory, flags); break;
    case 4: GenerateStep4(around, memory, flags); break;
    default: return;
    }
    centre.RaiseProgress(kStepProgress[step]);
}

void PlanetBigChunks::Load(Container_t& container, QueueThreadMemory_t& /*memory*/, uint8_t flags) {
    if (!container.bigChunk)
        container.bigChunk = std::make_unique<BigPlanetChunk_t>(container.key, *this);
    BigPlanetChunk_t& big = *Get(&container);
    const ChunkKey_t origin = container.key;
    if (big.stage.load() == kStageConstructed) {
        big.GetGeneratedData();
        // Big chunks beyond the planet's z extent need no generation.
        if (origin.y < 0 || origin.y >= host_.GetPlanetSizeCells() / 2)
            big.RaiseStep(kStageQuestsRead);
        big.RaiseStep(kStageLoaded);
    }

    std::vector<CaveGroup> readCaves;
    std::vector<TerrainObjectGenerateInfo> readObjects;
    if (!big.HasReachedStep(kStagePaths)) {
        BigChunkSideFiles::ObjectsRead_t read =
            BigChunkSideFiles::ReadObjects(terrain_, origin, GetSideFilePath(origin, BigChunkSideFiles::kObjectsSuffix));
        container.flaggedObjectCount += read.flaggedObjects;
        if (const uint32_t stage = read.StandsForStage())
            big.RaiseStep(stage);
        readCaves = std::move(read.caves);
        readObjects = std::move(read.objects);
    }
    // The quest records of ".quests" (stage 5 within the request's 5 x 5 block) are read once
    // their records are built; until then a big chunk stays at stage 5 and its final step runs.
    (void)flags;
    Publish(origin, readCaves, readObjects);
}

void PlanetBigChunks::Publish(const ChunkKey_t& origin, std::vector<CaveGroup>& readCaves,
                              std::vector<TerrainObjectGenerateInfo>& readObjects) {
    if (readCaves.empty() && readObjects.empty())
        return;
    std::array<MutexBase*, 64> all{};
    for (size_t i = 0; i < all.size(); ++i)
        all[i] = &dataStripes[i];
    MULTILOCK guard(all);
    if (!readCaves.empty())
        caves[origin].swap(readCaves);
    if (!readObjects.empty())
        bigChunkObjects[origin].swap(readObjects);
    // The previous lists are freed outside the stripes by the callers' locals going away.
}

uint8_t PlanetBigChunks::AreNeighboursReady(Block_t around) {
    auto stageOf = [](const Container_t* container) {
        const BigPlanetChunk_t* big = Get(container);
        return big ? big->stage.load() : uint32_t(kStageConstructed);
    };
    if (around.size() != 9 || stageOf(around[4]) < kStageQuestsRead)
        return 255;
    for (const Container_t* container : around)
        if (stageOf(container) < kStageObjects)
            return 255;
    return 1;
}

void PlanetBigChunks::Unload(const ChunkKey_t& origin) {
    std::vector<BigChunkPath> paths;
    std::vector<TerrainObjectGenerateInfo> objects;
    std::vector<CaveGroup> groups;
    {
        std::array<MutexBase*, 64> all{};
        for (size_t i = 0; i < all.size(); ++i)
            all[i] = &dataStripes[i];
        MULTILOCK guard(all);
        paths.swap(pathsByBigChunk[origin]);
        objects.swap(bigChunkObjects[origin]);
        groups.swap(caves[origin]);
    }
}
