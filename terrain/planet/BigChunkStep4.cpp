// Step 4 of a planet big chunk: the terrain objects its biomes call for, scattered over the big
// chunk and over every landscape an earlier object of it brings, appended to its objects.
#include <algorithm>
#include <memory>
#include <random>
#include <vector>

#include "core/Host.h"
#include "core/Mutex.h"
#include "terrain/BigChunk.h"
#include "terrain/Terrain.h"
#include "terrain/planet/BigChunkBlockMaps.h"
#include "terrain/planet/BigChunkPlacementHost.h"
#include "terrain/planet/BigChunkRegions.h"
#include "terrain/planet/BigChunkSideFiles.h"
#include "terrain/planet/Biome.h"
#include "terrain/planet/PlanetTerrain.h"

namespace big_chunk_step4 {
namespace {

using ChunkKey_t = TerrainRecords::ChunkKey_t;
using Host_t = BigChunkPlacementHost;

/// The kind of the regions in which nothing may spawn.
/// Flag word bits of the objects this step makes: made by it, and made on a landscape.
constexpr uint32_t kScatteredFlag = 0x2;
// Contains kScatteredFlag's bit 0x2 as well, so the landscape case can assign this value to the
// area's flags instead of adding to them.
constexpr uint32_t kOnLandscapeFlags = 0x0A;
/// Bits 5 to 23: the landscape's big chunk and index.
constexpr uint32_t kLandscapeBits = 0x00FFFFE0;

/// Ground to scatter over: the block's own, or a landscape's.
struct LandscapeArea {
    // In key units, 512 to a big chunk; cell coordinates are twice as large.
    ChunkKey_t origin{0, 0};
    // -1 marks the block's own ground; 0 and above is a landscape's index, and the sign alone
    // selects the window, the flags and the empty-column test.
    int32_t index = -1;
    // Borrowed: these two point into the caller's block maps or into `owned`, which must live as
    // long as they are used.
    const HeightMap* heights = nullptr;
    const BiomeMap* biomes = nullptr;
    Host_t::LandscapeMaps_t owned;
};

/// The scatter generator of the big chunk at `origin`: the planet's seed words, then z and x / 512.
std::mt19937_64 ScatterEngine(const std::vector<uint32_t>& seedWords, const ChunkKey_t& origin) {
    // The same seed words and origin give the same sequence. The order of the words counts: origin
    // {1024, 512} appends 1, then 2, and swapping them would scatter differently.
    std::vector<uint32_t> words(seedWords);
    words.push_back(uint32_t(origin.y / 512));
    words.push_back(uint32_t(origin.x / 512));
    std::seed_seq sequence(words.begin(), words.end());
    return std::mt19937_64(sequence);
}

/// The entry of `objects` whose share of [0, 1] holds `u`, or null.
const BiomeBase_t::Object_t* PickObject(const std::vector<BiomeBase_t::Object_t>& objects, double u) {
    // Walks the running sum of the weights. With weights 0.2 and 0.3, u = 0.1 takes the first
    // entry, 0.4 the second and 0.6 none, so weights adding up to less than 1 leave a share of
    // attempts without an object. Both ends are inclusive, so a u on a boundary goes to the
    // earlier entry.
    double sum = 0.0;
    for (const BiomeBase_t::Object_t& entry : objects) {
        if (u >= sum && u <= sum + entry.weight)
            return &entry;
        sum += entry.weight;
    }
    return nullptr;
}

} // namespace
} // namespace big_chunk_step4

// Works on a copy of the centre's object list: collects the areas to scatter over, makes random
// attempts in each, enters the accepted boxes as regions at once so that later attempts collide
// with them, then writes and commits the longer list.
void PlanetTerrain::GenerateBigChunkContainerStep4(StepBlock_t around, QueueThreadMemory_t& memory, uint8_t flags) {
    using namespace big_chunk_step4;
    BigPlanetChunk_t* big = around.size() == 9 ? PlanetBigChunks::Get(around[4]) : nullptr;
    // A big chunk already at this stage is left alone; running again would append a second scatter
    // to its list.
    if (!big || big->stage.load() >= kStageObjects || !(flags & 0x20))
        return;
    PlanetBigChunks& data = GetBigChunkData();
    const ChunkKey_t centre = around[4]->key;
    LazyPlacementHost host;
    const BigChunkBlockMaps maps(around);
    std::mt19937_64 engine = ScatterEngine(GetSeedWords(), centre);

    std::vector<TerrainObjectGenerateInfo> objects;
    {
        // Held just for the copy, so the long scatter below runs without the stripes locked.
        MULTILOCK guard(data.AllDataStripes());
        if (const auto found = data.bigChunkObjects.find(centre); found != data.bigChunkObjects.end())
            objects = found->second;
    }

    const VECTOR2<int64_t> centreCell{centre.x * 2, centre.y * 2};
    std::vector<LandscapeArea> areas;
    areas.push_back({centre, -1, &maps.heights, &maps.biomes, {}});
    // Runs before anything is scattered, so objects added by this step bring no further areas.
    for (const TerrainObjectGenerateInfo& record : objects) {
        if (!record.ProvidesLandscape() || !host->GetTypeID(memory, record.objectId))
            continue;
        // Near the block, so that the landscape's maps lie over it.
        TerrainObjectGenerateInfo placed = record;
        // Only the copy `placed` is shifted; the record in the list keeps its own position.
        const VECTOR2<int64_t> d = GetCellDifference2D(centreCell, {record.position.x, record.position.z});
        placed.position.x = centreCell.x + d.x;
        placed.position.z = centreCell.y + d.y;
        Host_t::LandscapeMaps_t landscape = host->GetLandscapeMaps(memory, placed, maps.heights);
        if (!landscape.first || !landscape.second)
            continue;
        const std::array<int64_t, 3> reference = record.GetLandscapeReference();
        LandscapeArea area;
        // The reference counts big chunks from the centre: {1, 0, 3} with the centre at x = 512
        // gives origin x = 1024 and index 3.
        area.origin = {centre.x + 512 * reference[0], centre.y + 512 * reference[1]};
        area.index = int32_t(reference[2]);
        area.heights = landscape.first.get();
        area.biomes = landscape.second.get();
        // Moving the smart pointers leaves the maps where they are, so the raw pointers taken
        // above stay valid.
        area.owned = std::move(landscape);
        areas.push_back(std::move(area));
    }

    const int64_t planetCells = int64_t(GetSize());
    const int16_t ground = int16_t(GetGroundHeight());
    // Numbers the parts this step keeps, across all areas, so that each gets its own region
    // reference; it is not an index into `objects`.
    int64_t running = 0;
    for (const LandscapeArea& area : areas) {
        const bool onLandscape = area.index >= 0;
        // A landscape is scattered over the whole 3 x 3 block, 3072 cells a side from one big
        // chunk before the centre; the block's own ground over the centre's 1024 alone.
        const int64_t cornerX = onLandscape ? centreCell.x - 1024 : centreCell.x;
        const int64_t cornerZ = onLandscape ? centreCell.y - 1024 : centreCell.y;
        const int64_t limit = onLandscape ? 3072 : 1024;
        const HeightMap::Bounds_t bounds = area.heights->GetBounds();
        // Cuts the window to the map's bounds. A map reaching from 300 to 800 cells past the
        // corner gives start 300 and extent 500.
        const int64_t xStart = std::max<int64_t>(bounds.minX - cornerX, 0);
        const int64_t zStart = std::max<int64_t>(bounds.minZ - cornerZ, 0);
        const int64_t xExtent = std::min(limit, bounds.maxX - cornerX) - xStart;
        const int64_t zExtent = std::min(limit, bounds.maxZ - cornerZ) - zStart;
        // Also keeps the remainders below from dividing by zero.
        if (xExtent <= 0 || zExtent <= 0)
            continue;
        uint32_t areaFlags = kScatteredFlag;
        if (onLandscape) {
            const VECTOR2<int64_t> d = GetCellDifference2D(centreCell, {area.origin.x * 2, area.origin.y * 2});
            // Offsets of -1 to 1 big chunks are stored as 0 to 2 in two bits each, the index in
            // the 15 bits above. One big chunk lower in x, level in y, index 3: 0x0A | 0 << 5 | 1
            // << 7 | 3 << 9 = 0x68A.
            areaFlags = kOnLandscapeFlags | (uint32_t(d.x / 1024 + 1) & 3) << 5 | (uint32_t(d.y / 1024 + 1) & 3) << 7 |
                        (uint32_t(area.index) & 0x7FFF) << 9;
        }
        // One attempt per 64 columns: 16384 for a full 1024 x 1024 big chunk.
        const int64_t attempts = xExtent * zExtent / 64;
        for (int64_t attempt = 0; attempt < attempts; ++attempt) {
            // z is drawn before x, and a rejected attempt skips its remaining draws. Moving a draw
            // or a test therefore changes everything scattered after it.
            const int64_t z = cornerZ + zStart + int64_t(engine() % uint64_t(zExtent));
            const int64_t x = cornerX + xStart + int64_t(engine() % uint64_t(xExtent));
            const BiomeBase_t* biome = area.biomes->GetBiomeB(*this, x, z);
            if (!biome)
                continue;
            const double u = std::clamp(double(engine()) * 0x1p-64, 0.0, 1.0);
            const BiomeBase_t::Object_t* entry = PickObject(biome->Objects, u);
            if (!entry || !host->GetTypeID(memory, entry->objectId))
                continue;
            const uint16_t height = area.heights->GetHeight(x, z);
            // Limits are relative to the ground height and inclusive: with ground 100 and limits 0
            // to 50, heights 100 to 150 pass.
            const int32_t aboveGround = int32_t(int16_t(height)) - int32_t(ground);
            if (aboveGround < entry->minHeight || aboveGround > entry->maxHeight)
                continue;
            Host_t::Attempt_t request;
            request.terrain = this;
            request.heights = area.heights;
            request.biomes = area.biomes;
            request.position = {x, height, z};
            // The attempt gets a seed rather than the engine, so its own draws cannot shift later
            // attempts.
            request.seed = engine();
            request.block = around;
            std::vector<TerrainObjectGenerateInfo> made;
            bool placed = false;
            RunObjectAttempt(entry->objectId, "a biome object",
                             [&] { placed = host->TryGenerate(memory, entry->objectId, request, made); });
            if (!placed)
                continue;

            // Every part must fit, or the attempt leaves nothing behind.
            std::vector<std::vector<Host_t::Box_t>> boxes;
            bool fits = true;
            for (TerrainObjectGenerateInfo& o : made) {
                // A part larger than the block is no part this step can file.
                const bool sane = o.size.x >= 0 && o.size.z >= 0 && o.size.x <= 3072 && o.size.z <= 3072;
                // A part crossing either end of the z range is refused, not wrapped round.
                if (!sane || !host->GetTypeID(memory, o.objectId) || o.position.z < 0 ||
                    o.position.z + o.size.z >= planetCells) {
                    fits = false;
                    break;
                }
                // One entry per part, in step with `made`; the filing loop below pairs them by
                // index.
                boxes.push_back(host->GetAABBs(memory, o));
                for (const Host_t::Box_t& box : boxes.back())
                    if (IntersectsBigChunkRegions(*this, around, box.position, box.size, box.collisionMask, {}, false))
                        fits = false;
                // Only a landscape's own map has columns without ground.
                if (onLandscape && area.heights->IsObjectMap())
                    for (int64_t cx = o.position.x; cx < o.position.x + o.size.x && fits; ++cx)
                        for (int64_t cz = o.position.z; cz < o.position.z + o.size.z && fits; ++cz)
                            fits = !area.heights->IsEmptyAt(cx, cz);
                if (!fits)
                    break;
                // On a landscape, bits 5 to 23 are cleared first, or values already there would
                // mix with this area's reference.
                o.flags = onLandscape ? (o.flags & ~kLandscapeBits) | areaFlags : o.flags | areaFlags;
            }
            if (!fits)
                continue;
            // Regions are entered after the whole attempt has passed, so its parts are not tested
            // against one another.
            for (size_t i = 0; i < made.size(); ++i) {
                const TerrainObjectGenerateInfo& o = made[i];
                const PlacedBoxKey_t reference{centre.x, centre.y, running};
                for (const Host_t::Box_t& box : boxes[i])
                    AddBigChunkRegion(*this, around, box.position, box.size, box.kindBits, kCommonLayer, kCommonLayer,
                                      reference);
                for (const Host_t::Box_t& box : host->GetNoSpawnAABBs(memory, entry->objectId, o))
                    AddBigChunkRegion(*this, around, box.position, box.size, kNoSpawnKind, kCommonLayer, kCommonLayer,
                                      reference);
                objects.push_back(o);
                ++running;
            }
        }
    }

    // Must come before the swap, which leaves the previous list in `objects`.
    BigChunkSideFiles::WriteObjects(*this, centre, objects, {}, data.GetSideFilePath(centre, BigChunkSideFiles::kObjectsSuffix),
                                    0);
    {
        MULTILOCK guard(data.AllDataStripes());
        data.bigChunkObjects[centre].swap(objects);
    }
    // Raised last, once the new list is in place.
    big->RaiseStep(kStageObjects);
}
