// Step 0 of a big chunk: its caves, made once per big-chunk object from the planet's seed words
// and the big chunk's coordinates (so a reloaded big chunk gets the same caves again), and the
// regions of everything the big chunk holds filed in its 3 x 3 block so that later steps place
// nothing into them. The regions live in memory only, hence the step runs after every load.
#include "terrain/planet/PlanetTerrain.h"

#include "core/Host.h"
#include "terrain/planet/BigChunkBlockMaps.h"
#include "terrain/planet/BigChunkObjectsHost.h"
#include "terrain/planet/BigChunkRegions.h"
#include "terrain/planet/BigChunkStepRandom.h"

namespace {

constexpr uint64_t kQuestSiteKind = 0x4;
constexpr uint64_t kCaveKind = 0x100;

/// Files the regions of the placed objects, the quest sites and the caves of the big chunk at
/// `key` in the block.
void FileRegions(const PlanetTerrain& planet, PlanetBigChunks::Block_t around, QueueThreadMemory_t& memory,
                 const TerrainRecords::ChunkKey_t& key, const std::vector<TerrainObjectGenerateInfo>& objects,
                 const std::vector<BigChunkQuestRecord>& quests, const std::vector<CaveGroup>& caves) {
    std::vector<BigChunkObjectsHost::Region_t> regions;
    int64_t referenced = 0;
    for (const TerrainObjectGenerateInfo& record : objects) {
        // The index counts every referenced record, found or not, as the object list's readers do.
        const PlacedBoxKey_t reference = record.GetFlagBit1() ? PlacedBoxKey_t{key.x, key.y, referenced++} : kPlainBox;
        regions.clear();
        bool found = false;
        RunObjectAttempt(record.objectId, "filing its regions", [&] {
            found = Host<BigChunkObjectsHost>::Get().GetPlacedRegions(memory, record, regions);
        });
        if (!found)
            continue;
        for (const BigChunkObjectsHost::Region_t& region : regions)
            AddBigChunkRegion(planet, around, region.position, region.size, region.kindMask, kAnyOwner, kCommonLayer,
                              reference);
    }
    for (const BigChunkQuestRecord& quest : quests)
        AddBigChunkRegion(planet, around, quest.position,
                          {int64_t(quest.extent[0]), int64_t(quest.extent[1]), int64_t(quest.extent[2])}, kQuestSiteKind,
                          kAnyOwner, kCommonLayer);
    const VECTOR3<double> origin{double(key.x), 0.0, double(key.y)};
    for (size_t g = 0; g < caves.size(); ++g) {
        const PlacedBoxKey_t reference = caves[g].referenced ? CaveRegionReference(key.x, key.y, g) : kPlainBox;
        for (const CaveSegment& segment : caves[g].segments) {
            const std::array<int64_t, 6> box = segment.GetCellBox(planet, origin);
            AddBigChunkRegion(planet, around, {box[0], box[1], box[2]}, {box[3], box[4], box[5]}, kCaveKind, kAnyOwner,
                              kCommonLayer, reference);
        }
    }
}

} // namespace

void PlanetTerrain::GenerateBigChunkContainerStep0(StepBlock_t around, QueueThreadMemory_t& memory, uint8_t /*flags*/) {
    if (around.size() != 9 || !around[4])
        return;
    BigPlanetChunk_t* big = PlanetBigChunks::Get(around[4]);
    if (!big || big->caveStepDone)
        return;
    const ChunkKey_t key = around[4]->key;
    PlanetBigChunks& data = bigChunkData_;

    // The lists are worked on outside the stripes; readers meanwhile see them empty.
    std::vector<TerrainObjectGenerateInfo> objects;
    std::vector<CaveGroup> caves;
    std::vector<BigChunkQuestRecord> quests;
    {
        MULTILOCK guard(data.AllDataStripes());
        objects.swap(data.bigChunkObjects[key]);
        caves.swap(data.caves[key]);
        quests.swap(big->questRecords);
    }

    const BigChunkBlockMaps maps(around);
    std::mt19937 engine = MakeBigChunkEngine(seeds_, key);
    const uint32_t caveCount = 5 + UniformBelow(engine, 6);
    for (uint32_t i = 0; i < caveCount; ++i) {
        const int64_t dz = UniformBelow(engine, 1024);
        const int64_t dx = UniformBelow(engine, 1024);
        const int64_t x = 2 * key.x + dx, z = 2 * key.y + dz;
        const uint64_t length = (uint32_t(engine()) & 0x7FF) + 32;
        const uint64_t branches = length >> 8;
        int32_t liquid = -1;
        std::vector<CaveSegment> segments;
        if (!GenerateCaveTunnel(maps.heights, maps.biomes, {x, int64_t(maps.heights.GetHeight(x, z)), z}, length, branches,
                                true, engine, segments, liquid))
            continue;
        if (liquid != -1)
            for (CaveSegment& segment : segments) {
                segment.kind = uint8_t(liquid & 0x1F);
                segment.fraction |= uint32_t(1) << 30;
            }
        caves.push_back({std::move(segments), 1});
    }

    FileRegions(*this, around, memory, key, objects, quests, caves);
    big->caveStepDone = 1;

    {
        MULTILOCK guard(data.AllDataStripes());
        if (!objects.empty())
            data.bigChunkObjects[key].swap(objects);
        if (!caves.empty())
            data.caves[key].swap(caves);
        if (!quests.empty())
            big->questRecords.swap(quests);
    }
    // What the places held meanwhile (nothing, normally) is freed here, outside the stripes.
}
