/*
 * Caches the height and biome block of each big chunk and takes the big chunk through loading,
 * generation steps and unloading. Load makes the object, has the block computed and raises the
 * stage to what the side files already cover; GenerateStep then runs the step bodies and raises
 * the progress others wait on. The per-big-chunk lists sit in maps shared by the whole planet, so
 * Publish and Unload change them under all 64 data stripes together. The cached block has its own
 * mutex, and its strong count keeps it alive while a caller still uses it.
 */
#include "terrain/planet/BigPlanetChunk.h"

#include <algorithm>
#include <array>
#include <exception>
#include <memory>

#include "core/MemoryRelease.h"
#include "core/Log.h"
#include "core/MathHelpers.h"
#include "terrain/NpcSpawnRecord.h"
#include "terrain/Terrain.h"
#include "terrain/TerrainRecords.h"
#include "terrain/planet/BigChunkSideFiles.h"

// --- the generated-data cache ---

uint16_t GeneratedData::MostFrequentBiome(std::span<uint16_t> ids) {
    // Sorted, the longest run is the most frequent index, and the first such run the lowest.
    std::sort(ids.begin(), ids.end());
    // Reads the first entry without a check, so `ids` must not be empty.
    uint16_t best = ids[0];
    size_t bestRun = 0;
    for (size_t i = 0; i < ids.size();) {
        size_t j = i;
        while (j < ids.size() && ids[j] == ids[i])
            ++j;
        // The strict comparison settles ties: 7, 3, 7, 3, 5 sorts to 3, 3, 5, 7, 7, the run of 3
        // sets bestRun to 2, and the equally long run of 7 does not replace it, so the result is
        // 3.
        if (j - i > bestRun) {
            bestRun = j - i;
            best = ids[i];
        }
        i = j;
    }
    return best;
}

// Works one strip of tiles at a time: first the height extremes, then the biome indices. The
// caller must hold the big chunk's cacheMutex, as GetGeneratedData does, because the tile arrays
// are written after the block already exists.
void GeneratedData::SummariseTiles() {
    for (size_t tx = 0; tx < kTilesPerSide; ++tx) {
        uint16_t* tiles = &tileMinHeight[tx * kTilesPerSide];
        uint16_t* highs = &tileMaxHeight[tx * kTilesPerSide];
        std::fill(tiles, tiles + kTilesPerSide, uint16_t(0xFFFF));
        std::fill(highs, highs + kTilesPerSide, uint16_t(0));
        // Row by row along z, so that the reads run through memory in order.
        for (size_t x = tx * kTileCells; x < (tx + 1) * kTileCells; ++x) {
            // The height array has a border of one cell on each side, so cell (x, 0) lies one row
            // and one column further in; the border itself takes no part in the tile extremes.
            const uint16_t* row = &height[(x + 1) * kHeightSide + 1];
            for (size_t tz = 0; tz < kTilesPerSide; ++tz)
                for (size_t z = 0; z < kTileCells; ++z) {
                    tiles[tz] = std::min(tiles[tz], row[tz * kTileCells + z]);
                    highs[tz] = std::max(highs[tz], row[tz * kTileCells + z]);
                }
        }
        std::array<uint16_t, kTileCells * kTileCells> ids;
        for (size_t tz = 0; tz < kTilesPerSide; ++tz) {
            size_t n = 0;
            for (size_t x = tx * kTileCells; x < (tx + 1) * kTileCells; ++x)
                for (size_t z = tz * kTileCells; z < (tz + 1) * kTileCells; ++z)
                    ids[n++] = biome[x * kSide + z];
            uint16_t main = ids[0], top = ids[0];
            // A tile with a single biome, where `main` and `top` are already right, skips the
            // sort.
            if (std::any_of(ids.begin(), ids.end(), [&](uint16_t id) { return id != ids[0]; })) {
                main = MostFrequentBiome(ids);
                // Relies on MostFrequentBiome having sorted `ids` in place: the last entry is then
                // the highest index. Reading it before that call would give an arbitrary cell's
                // biome.
                top = ids.back();
            }
            tileMainBiome[tx * kTilesPerSide + tz] = main;
            tileTopBiome[tx * kTilesPerSide + tz] = top;
        }
    }
}

SharedPointer<GeneratedData> BigPlanetChunk_t::GetGeneratedData(bool tiles) {
    LOCK guard(cacheMutex);
    PlanetBigChunkHost& host = planet_.GetHost();
    if (!generatedData_) {
        // Computed under cacheMutex: a second caller for this big chunk waits and shares it.
        SharedPointer<GeneratedData> block(new GeneratedData);
        // Fills a local block first. If the computation throws, generatedData_ stays null and the
        // next caller starts afresh instead of finding a half-filled block.
        host.ComputeGeneratedData(origin, *block);
        generatedData_ = block;
    }
    // The summary is made on demand, so a big chunk that is only loaded does not pay for it. A
    // block computed again after a release starts with the flag false and is summarised anew.
    if (tiles && !generatedData_->tilesSummarised) {
        generatedData_->SummariseTiles();
        generatedData_->tilesSummarised = true;
    }
    // Stamped at each hand-out, so the idle time runs from the latest request and not from the
    // computation.
    generatedData_->lastUse = host.GetCacheClock();
    return generatedData_;
}

void BigPlanetChunk_t::ReleaseCache() {
    LOCK guard(cacheMutex, 0);
    if (!guard)
        return;
    // A strong count of 1 means that only this member still refers to the block. New holders get
    // their copy under cacheMutex, which is held here, so the count cannot rise between the test
    // and the release.
    if (generatedData_ && generatedData_.GetStrongCount() == 1 &&
        (planet_.GetHost().GetCacheClock() - generatedData_->lastUse).ticks >= kCacheIdleTicks) {
        generatedData_.Release();
        MemoryRelease::NoteReleased();
    }
}

// Keeps an existing block from being freed but does not compute one: with nothing cached the
// result is null. It leaves lastUse alone, so holding a block does not restart its idle time.
std::shared_ptr<const void> BigPlanetChunk_t::HoldCache() {
    LOCK guard(cacheMutex);
    if (!generatedData_)
        return nullptr;
    // The copy in the deleter is a holder like any step's: ReleaseCache leaves the block alone
    // until it is gone.
    return std::shared_ptr<const void>(generatedData_.get(), [held = generatedData_](const void*) {});
}

bool BigPlanetChunk_t::HasGeneratedData() {
    LOCK guard(cacheMutex);
    return bool(generatedData_);
}

// --- the planet's big-chunk operations ---

uint32_t PlanetBigChunks::GetDataStripe(const ChunkKey_t& chunk) {
    // The Euclidean modulo keeps negative coordinates in range: for chunk (-64, 128), x / 64 is -1
    // and gives 7, z gives 2, and the stripe is 7 * 8 + 2 = 58.
    return uint32_t(PositiveModulo(chunk.x / 64, 8) * 8 + PositiveModulo(chunk.y / 64, 8));
}

std::array<MutexBase*, 64> PlanetBigChunks::AllDataStripes() {
    std::array<MutexBase*, 64> all{};
    for (size_t i = 0; i < all.size(); ++i)
        all[i] = &dataStripes[i];
    return all;
}

// The static cast holds because Load puts a BigPlanetChunk_t into the container. A null container
// and one not yet loaded both give null.
BigPlanetChunk_t* PlanetBigChunks::Get(const Container_t* container) {
    return container ? static_cast<BigPlanetChunk_t*>(container->bigChunk.get()) : nullptr;
}

const std::vector<CaveGroup>* PlanetBigChunks::FindCaves(const ChunkKey_t& origin) const {
    const auto found = caves.find(origin);
    return found == caves.end() ? nullptr : &found->second;
}

std::string PlanetBigChunks::GetSideFilePath(const ChunkKey_t& origin, const char* suffix) const {
    return terrain_.GetSaveFolder(Terrain::kOpenWorld) + TerrainRecords::GetBigChunkFileName(origin) + suffix;
}

void PlanetBigChunks::GenerateStep(Block_t around, QueueThreadMemory_t& memory, Block_t wide, uint8_t flags,
                                   uint32_t step) {
    // Entry 4 is the centre of the row-major 3 x 3 block. A call turned away here leaves the
    // progress unchanged, unlike a step that throws.
    if (!(flags & 0x2) || around.size() != 9 || !around[4])
        return;
    Container_t& centre = *around[4];
    if (flags & 0x4) {
        // As for the steps below: whatever escapes the final step ends it here, and the progress
        // still rises so that nobody waits forever.
        try {
            // Without a full 5 x 5 block the quests are skipped, yet the progress below still
            // becomes 1.
            if (wide.size() == 25)
                GenerateBigChunkContainerQuests(around, wide, memory, flags);
        } catch (const std::exception& e) {
            Log(LOGFILE_ERROR, LOG_WARNING, "Big chunk (", centre.key.x, ", ", centre.key.y, "): the final step failed: ",
                e.what());
        } catch (...) {
            Log(LOGFILE_ERROR, LOG_WARNING, "Big chunk (", centre.key.x, ", ", centre.key.y, "): the final step failed.");
        }
        centre.RaiseProgress(1.0f);
        return;
    }
    // Also keeps the index into kStepProgress within its five entries.
    if (step >= uint32_t(kStepCount))
        return;
    // A step runs inside a worker job that others wait on: whatever it throws past its own
    // per-object guards ends the step here, and the progress still rises so nobody waits forever.
    try {
        switch (step) {
        case 0: GenerateStep0(around, memory, flags); break;
        case 1: GenerateStep1(around, memory, flags); break;
        case 2: GenerateStep2(around, wide, memory, flags); break;
        case 3: GenerateStep3(around, memory, flags); break;
        default: GenerateStep4(around, memory, flags); break;
        }
    } catch (const std::exception& e) {
        Log(LOGFILE_ERROR, LOG_WARNING, "Big chunk (", centre.key.x, ", ", centre.key.y, "): generation step ", step,
            " failed: ", e.what());
    } catch (...) {
        Log(LOGFILE_ERROR, LOG_WARNING, "Big chunk (", centre.key.x, ", ", centre.key.y, "): generation step ", step,
            " failed.");
    }
    centre.RaiseProgress(kStepProgress[step]);
}

// What one Load reads from the side files, gathered without the data stripes so that file reading
// does not hold up readers of the lists.
struct PlanetBigChunks::LoadRead_t {
    std::vector<CaveGroup> caves;
    std::vector<TerrainObjectGenerateInfo> objects;
    std::vector<BigChunkQuestRecord> questRecords;
    std::unordered_map<uint64_t, BigChunkQuestHub> questHubs;
    std::vector<BigChunkHubPlacement> hubPlacements;
};

void PlanetBigChunks::Load(Container_t& container, QueueThreadMemory_t& /*memory*/, uint8_t flags) {
    if (!container.bigChunk)
        container.bigChunk = std::make_unique<BigPlanetChunk_t>(container.key, *this);
    BigPlanetChunk_t& big = *Get(&container);
    const ChunkKey_t origin = container.key;
    // Runs once per object, since the stage leaves kStageConstructed here and cannot fall back. A
    // block freed later is computed again by GetGeneratedData when someone asks for it.
    if (big.stage.load() == kStageConstructed) {
        big.GetGeneratedData();
        // Big chunks beyond the planet's z extent need no generation.
        if (origin.y < 0 || origin.y >= host_.GetPlanetSizeCells() / 2)
            big.RaiseStep(kStageQuestsRead);
        // For a big chunk outside the z extent the stage is already 6, and RaiseStep ignores the
        // lower value. The extent test halves the size because origins are in units of two cells:
        // with 16384 cells, origins from z = 8192 on are outside.
        big.RaiseStep(kStageLoaded);
    }

    LoadRead_t read;
    if (!big.HasReachedStep(kStagePaths)) {
        BigChunkSideFiles::ObjectsRead_t objects =
            BigChunkSideFiles::ReadObjects(terrain_, origin, GetSideFilePath(origin, BigChunkSideFiles::kObjectsSuffix));
        container.flaggedObjectCount += objects.flaggedObjects;
        // Zero stands for no stage. A file that reaches stage 5 lets the quest test below succeed
        // within this same call.
        if (const uint32_t stage = objects.StandsForStage())
            big.RaiseStep(stage);
        read.caves = std::move(objects.caves);
        read.objects = std::move(objects.objects);
    }
    // Quests only matter to big chunks within the request's 5 x 5 block.
    if (big.stage.load() == kStageObjects && (flags & 0x20)) {
        BigChunkSideFiles::QuestsRead_t quests =
            BigChunkSideFiles::ReadQuests(GetSideFilePath(origin, BigChunkSideFiles::kQuestsSuffix));
        // Records of an incomplete file are still published, but the stage stays at 5, so a later
        // load with the flag reads the file again.
        if (quests.present && quests.complete)
            big.RaiseStep(kStageQuestsRead);
        read.questRecords = std::move(quests.records);
        read.questHubs = std::move(quests.hubs);
        read.hubPlacements = std::move(quests.placements);
    }
    Publish(big, read);
}

// Returns before taking the 64 locks when nothing was read. Otherwise it swaps, so the replaced
// lists end up in `read`, which belongs to Load and outlives the guard.
void PlanetBigChunks::Publish(BigPlanetChunk_t& big, LoadRead_t& read) {
    if (read.caves.empty() && read.objects.empty() && read.questRecords.empty() && read.questHubs.empty() &&
        read.hubPlacements.empty())
        return;
    MULTILOCK guard(AllDataStripes());
    if (!read.caves.empty())
        caves[big.origin].swap(read.caves);
    if (!read.objects.empty())
        bigChunkObjects[big.origin].swap(read.objects);
    if (!read.questRecords.empty())
        big.questRecords.swap(read.questRecords);
    if (!read.hubPlacements.empty())
        questHubPlacements[big.origin].swap(read.hubPlacements);
    if (!read.questHubs.empty())
        big.questHubs.swap(read.questHubs);
}

// A missing container or one without a big-chunk object counts as stage 0, so a single gap in the
// block gives 255.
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
    std::vector<CaveSegment> cleared;
    std::vector<BigChunkHubPlacement> placements;
    std::vector<BigChunkPhaseArea> areas;
    {
        // The locals are declared outside this scope so that they outlive the guard. Swapping with
        // empty vectors keeps the time under the stripes short, however long the lists are.
        MULTILOCK guard(AllDataStripes());
        paths.swap(pathsByBigChunk[origin]);
        objects.swap(bigChunkObjects[origin]);
        groups.swap(caves[origin]);
        cleared.swap(clearedCaves[origin]);
        placements.swap(questHubPlacements[origin]);
        areas.swap(phaseAreas[origin]);
    }
    // The lists are freed here, outside the stripes.
}
