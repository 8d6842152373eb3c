// Step 3 of a planet big chunk: the layouts of its points of interest with their runtime records
// and terrain globals, and the footprints of its biome decorations.
#include <array>
#include <cmath>
#include <random>
#include <set>

#include "core/Host.h"
#include "core/Log.h"
#include "core/Random.h"
#include "terrain/BigChunk.h"
#include "terrain/Terrain.h"
#include "terrain/TerrainGlobals.h"
#include "terrain/planet/BigChunkBlockMaps.h"
#include "terrain/planet/BigChunkRegions.h"
#include "terrain/planet/BigChunkStepRandom.h"
#include "terrain/planet/BigChunkSideFiles.h"
#include "terrain/planet/Biome.h"
#include "terrain/planet/GeneratedPoI.h"
#include "terrain/planet/HeightMaps.h"
#include "terrain/planet/PlanetTerrain.h"
#include "terrain/planet/PoILayoutHost.h"

namespace {

using Container_t = TerrainRecords::BigChunkContainer_t;
using ChunkKey_t = TerrainRecords::ChunkKey_t;
using Box_t = PlanetPoILayoutHost::Box_t;

constexpr uint32_t kPoITypeCode = 6;
/// The kind of the regions in which nothing may spawn.

/// A draw in [0, 1] from a 64-bit output.
double UnitDraw(uint64_t draw) { return std::min(1.0, std::max(0.0, double(draw) * 0x1p-64)); }

/// One run of the layout branch: the objects it keeps and the regions still to be entered.
class LayoutRun {
public:
    LayoutRun(PlanetTerrain& planet, PlanetTerrain::StepBlock_t around, QueueThreadMemory_t& memory,
              PlanetPoILayoutHost& host, std::vector<TerrainObjectGenerateInfo>& objects)
        : planet_(planet), around_(around), memory_(memory), host_(host), objects_(objects) {}

    /// Appends `o` to the object list unless its template is unknown, it leaves the planet's z
    /// range or one of its boxes meets a region taken in the block; its boxes then wait in the
    /// pending list, so objects of one layout are not tested against each other.
    void Keep(const TerrainObjectGenerateInfo& o) {
        if (!host_.GetTypeID(memory_, o.objectId))
            return;
        if (o.position.z < 0 || o.position.z + o.size.z >= int64_t(planet_.GetSize()))
            return;
        const std::vector<Box_t> boxes = host_.GetAABBs(memory_, o);
        constexpr bool kSkipReferenced = false;
        for (const Box_t& box : boxes)
            if (IntersectsBigChunkRegions(planet_, around_, box.position, box.size, box.collisionMask, {}, kSkipReferenced))
                return;
        objects_.push_back(o);
        for (const Box_t& box : boxes)
            pending_.push_back({box.position, box.size, box.kindBits});
        for (const Box_t& box : host_.GetNoSpawnAABBs(memory_, o))
            pending_.push_back({box.position, box.size, kNoSpawnKind});
    }

    /// Enters the pending regions into the block and empties the list.
    void EnterPending() {
        for (const Pending_t& p : pending_)
            AddBigChunkRegion(planet_, around_, p.position, p.size, p.kind, kAnyOwner, kCommonLayer);
        pending_.clear();
    }

private:
    struct Pending_t {
        VECTOR3<int64_t> position, size;
        uint64_t kind = 0;
    };
    PlanetTerrain& planet_;
    PlanetTerrain::StepBlock_t around_;
    QueueThreadMemory_t& memory_;
    PlanetPoILayoutHost& host_;
    std::vector<TerrainObjectGenerateInfo>& objects_;
    std::vector<Pending_t> pending_;
};

/// Prepares the point of interest's objects and files its runtime record under `position` (a
/// position already filed keeps its first record).
void CreateRecord(PlanetTerrain& planet, QueueThreadMemory_t& memory, PlanetPoILayoutHost& host, BigPlanetChunk_t& big,
                  const BigChunkBlockMaps& maps, uint64_t objectId, const VECTOR3<int64_t>& position,
                  std::span<TerrainObjectGenerateInfo> objects) {
    host.PlacePoIForBigChunk(memory, objectId, position, objects, maps.heights);
    SharedPointer<GeneratedPoI> record =
        host.CreateGeneratedPoI(memory, objectId, planet, position, objects, maps.heights, maps.biomes);
    if (record)
        big.generatedPoIs.try_emplace(position, std::move(record));
}

/// Hands the terrain globals of every runtime record of the big chunk to the terrain.
void AddGlobals(PlanetTerrain& planet, const BigPlanetChunk_t& big) {
    std::vector<SharedPointer<TerrainRecords::Globals>> globals;
    for (const auto& [position, record] : big.generatedPoIs)
        if (SharedPointer<TerrainRecords::Globals> made = record->CreateGlobals(planet))
            globals.push_back(std::move(made));
    for (const SharedPointer<TerrainRecords::Globals>& record : globals)
        planet.AddGlobal(record);
}

} // namespace

void PlanetTerrain::GenerateBigChunkContainerStep3(StepBlock_t around, QueueThreadMemory_t& memory, uint8_t flags) {
    if (!(flags & 0x20) || around.size() != 9 || !around[4])
        return;
    Container_t& centre = *around[4];
    BigPlanetChunk_t* big = PlanetBigChunks::Get(&centre);
    if (!big)
        return;
    const bool layOut = !big->HasReachedStep(kStageLayouts);
    if (!layOut && big->poisCreated)
        return;
    PlanetBigChunks& data = GetBigChunkData();
    const ChunkKey_t origin = centre.key;
    // The terrain objects are asked only when there is a point of interest: a planet whose
    // biomes place none needs no layouts (nor their host).
    const auto layoutHost = [](const std::vector<BigChunkPoI>& pois) {
        return pois.empty() ? nullptr : &Host<PlanetPoILayoutHost>::Get();
    };

    if (!layOut) {
        // Restoring after a restart: the records come back from the saved lists, nothing is laid
        // out again. The list is copied, not moved out, so that a chunk built meanwhile from this
        // big chunk still finds its objects.
        std::vector<TerrainObjectGenerateInfo> objects;
        std::vector<BigChunkPoI> pois;
        {
            MULTILOCK guard(data.AllDataStripes());
            if (const auto found = data.bigChunkObjects.find(origin); found != data.bigChunkObjects.end())
                objects = found->second;
            pois = big->pois;
        }
        const BigChunkBlockMaps maps(around);
        if (PlanetPoILayoutHost* host = layoutHost(pois)) {
            for (const BigChunkPoI& record : pois) {
                if (host->GetTypeID(memory, record.objectId) != kPoITypeCode)
                    continue;
                if (record.firstObject > objects.size() || record.objectCount > objects.size() - record.firstObject) {
                    Log(LOGFILE_ERROR, LOG_WARNING, "Point of interest ", record.objectId, " of big chunk ",
                        TerrainRecords::GetBigChunkFileName(origin), " names objects beyond its big chunk's list; it is left out.");
                    continue;
                }
                CreateRecord(*this, memory, *host, *big, maps, record.objectId, record.position,
                             std::span(objects).subspan(size_t(record.firstObject), size_t(record.objectCount)));
            }
        }
        ScatterBiomeDecorations(centre, maps.heights);
        AddGlobals(*this, *big);
        MULTILOCK guard(data.AllDataStripes());
        data.bigChunkObjects[origin] = std::move(objects);
        big->poisCreated = 1;
        return;
    }

    // The paths of the 5 x 5 block, the centre's objects so far and its points of interest.
    std::vector<BigChunkPath> paths;
    std::vector<TerrainObjectGenerateInfo> objects;
    std::vector<BigChunkPoI> pois;
    {
        std::array<ChunkKey_t, 25> keys{};
        for (int64_t dx = -2; dx <= 2; ++dx)
            for (int64_t dz = -2; dz <= 2; ++dz)
                keys[size_t((dx + 2) * 5 + dz + 2)] = WrapBigChunkKey({origin.x + 512 * dx, origin.y + 512 * dz});
        MULTILOCK guard(data.AllDataStripes());
        for (const ChunkKey_t& key : keys)
            if (const auto found = data.pathsByBigChunk.find(key); found != data.pathsByBigChunk.end())
                paths.insert(paths.end(), found->second.begin(), found->second.end());
        if (const auto found = data.bigChunkObjects.find(origin); found != data.bigChunkObjects.end())
            objects = found->second;
        pois = big->pois;
    }
    const BigChunkBlockMaps maps(around);
    std::mt19937 engine = MakeBigChunkEngine(GetSeedWords(), origin);

    std::vector<BigChunkPoI> added;
    if (PlanetPoILayoutHost* host = layoutHost(pois)) {
        LayoutRun run(*this, around, memory, *host, objects);
        for (BigChunkPoI& s : pois) {
            s.firstObject = objects.size();
            s.objectCount = 0;
            if (host->GetTypeID(memory, s.objectId) != kPoITypeCode)
                continue;
            PlanetPoILayoutHost::LayoutRequest_t request;
            request.terrain = this;
            request.heights = &maps.heights;
            request.biomes = &maps.biomes;
            request.paths = paths;
            request.position = s.position;
            request.seed = uint32_t(engine());
            request.bigChunkOrigin = {origin.x * 2, origin.y * 2};
            request.flaggedObjects = &centre.flaggedObjectCount;
            request.block = around;
            PlanetPoILayoutHost::Layout_t layout = host->GenerateLayout(memory, s.objectId, request);
            if (layout.laidOut) {
                for (const TerrainObjectGenerateInfo& o : layout.objects)
                    run.Keep(o);
                s.objectCount = objects.size() - s.firstObject;
                // A contained point of interest sits at its parent's x and z, below it at -1 - i.
                for (size_t i = 0; i < layout.nested.size(); ++i) {
                    const PlanetPoILayoutHost::Nested_t& e = layout.nested[i];
                    if (host->GetTypeID(memory, e.objectId) != kPoITypeCode)
                        continue;
                    BigChunkPoI r;
                    r.objectId = e.objectId;
                    r.position = {s.position.x, -1 - int64_t(i), s.position.z};
                    r.firstObject = objects.size();
                    for (const TerrainObjectGenerateInfo& o : e.objects)
                        run.Keep(o);
                    r.objectCount = objects.size() - r.firstObject;
                    CreateRecord(*this, memory, *host, *big, maps, r.objectId, r.position,
                                 std::span(objects).subspan(size_t(r.firstObject), size_t(r.objectCount)));
                    added.push_back(r);
                }
                run.EnterPending();
            }
            CreateRecord(*this, memory, *host, *big, maps, s.objectId, s.position,
                         std::span(objects).subspan(size_t(s.firstObject), size_t(s.objectCount)));
        }
    }
    big->poisCreated = 1;
    ScatterBiomeDecorations(centre, maps.heights);

    // A failed write leaves the previous file; the lists below are committed all the same.
    BigChunkSideFiles::WriteObjects(*this, origin, objects, {}, data.GetSideFilePath(origin, BigChunkSideFiles::kObjectsSuffix),
                                    BigChunkSideFiles::kWrittenByStep3);
    pois.insert(pois.end(), added.begin(), added.end());
    BigChunkSideFiles::WritePoIs(pois, data.GetSideFilePath(origin, BigChunkSideFiles::kPoISuffix));
    AddGlobals(*this, *big);
    {
        MULTILOCK guard(data.AllDataStripes());
        data.bigChunkObjects[origin] = std::move(objects);
        big->pois = std::move(pois);
    }
    big->RaiseStep(kStageLayouts);
}

void PlanetTerrain::ScatterBiomeDecorations(Container_t& container, const HeightMap& heights) const {
    const int64_t size = int64_t(size_);
    const std::vector<const BiomeBase_t*>& biomes = GetBiomeBases();
    const SharedPointer<GeneratedData> data = PlanetBigChunks::Get(&container)
                                                  ? PlanetBigChunks::Get(&container)->GetGeneratedData()
                                                  : SharedPointer<GeneratedData>();
    if (!data)
        return;
    const ChunkKey_t origin = container.key;
    for (int64_t x = origin.x; x < origin.x + 512; x += 64)
        for (int64_t z = origin.y; z < origin.y + 512; z += 64) {
            const uint64_t state = uint64_t(((z % size) + size) % size) << 32 | uint64_t(((x % size) + size) % size);
            XOrShift_RNG_64 random(state);
            for (int64_t a = 0; a < 128; ++a)
                for (int64_t b = 0; b < 128; ++b) {
                    const int64_t cx = x * 2 + 8 * (a % 16) + b / 16, cz = z * 2 + 8 * (b % 16) + a / 16;
                    const size_t lx = size_t(cx - origin.x * 2), lz = size_t(cz - origin.y * 2);
                    const uint16_t biomeIndex = data->Biome(lx, lz);
                    const BiomeBase_t* biome = biomeIndex < biomes.size() ? biomes[biomeIndex] : nullptr;
                    for (uint32_t count = 0;;) {
                        const double u = UnitDraw(random.Next());
                        const BiomeBase_t::Plant_t* picked = nullptr;
                        if (biome) {
                            double sum = 0.0;
                            for (const BiomeBase_t::Plant_t& plant : biome->Plants) {
                                if (u >= sum && u <= sum + plant.weight) {
                                    picked = &plant;
                                    break;
                                }
                                sum += plant.weight;
                            }
                        }
                        const double d = UnitDraw(random.Next());
                        const uint64_t r = random.Next();
                        if (!picked || !picked->item)
                            break;
                        // Read only for a plant that may stand: most cells draw none.
                        const VECTOR3<int64_t> position{cx, int64_t(heights.GetHeight(cx, cz)) + 1, cz};
                        if (!TryPlaceDecoration(picked->item, count != 0, position, d, r, GetGroundHeight(), container, heights))
                            break;
                        if (++count > 3)
                            break;
                    }
                }
        }
}
