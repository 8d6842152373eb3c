// Underground landscapes: the shared registry of their shapes, where a landscape fits under the
// surface, its boxes and access points, the maps it hands to generation, and its blocks.
#include "terrain/objects/UndergroundLandscape.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/Log.h"
#include "core/Random.h"
#include "core/Time.h"
#include "terrain/TerrainGeneration.h"
#include "terrain/TerrainHandle.h"
#include "terrain/objects/TerrainObjectPoIs.h"
#include "terrain/planet/BiomeIdentifiers.h"
#include "terrain/planet/HeightMaps.h"
#include "terrain/planet/NoiseCaches.h"
#include "terrain/planet/PlantScatter.h"

int64_t LandscapeCache_t::Cavity(size_t at) const {
    return int64_t(std::pow(density[at], 0.33) * double(thicknessScale));
}

// --- the registry ---

std::shared_ptr<const LandscapeCache_t> LandscapeCacheRegistry_t::Get(const Key_t& key, const Build_t& build,
                                                                      int64_t now) {
    std::unique_lock<std::mutex> held(lock_);
    auto [entry, inserted] = entries_.try_emplace(key);
    if (!inserted) {
        const std::shared_ptr<Slot_t> slot = entry->second;
        done_.wait(held, [&] { return slot->done; });
        if (slot->cache)
            slot->cache->lastUse.exchange(now);
        return slot->cache;
    }
    const std::shared_ptr<Slot_t> slot = std::make_shared<Slot_t>();
    entry->second = slot;
    held.unlock();

    // Built without the lock: other landscapes' callers and sweeps go on meanwhile.
    std::shared_ptr<LandscapeCache_t> built;
    std::string failure = "its shape could not be built";
    try {
        built = build();
    } catch (const std::exception& e) {
        built.reset();
        failure = e.what();
    }
    if (built)
        built->lastUse.exchange(now);

    held.lock();
    slot->cache = built;
    slot->done = true;
    bool report = false;
    if (!built) {
        // A failed build leaves no entry: waiters get nothing, the next request tries again.
        const auto listed = entries_.find(key);
        if (listed != entries_.end() && listed->second == slot)
            entries_.erase(listed);
        report = reported_.insert(key).second;
    }
    held.unlock();
    done_.notify_all();
    if (report)
        Log(LOGFILE_ERROR, LOG_ERROR, "Underground landscape ", key.first, " with seed ", key.second,
            " places nothing: ", failure, ".");
    return built;
}

bool LandscapeCacheRegistry_t::Sweep(int64_t now) {
    std::unique_lock<std::mutex> held(lock_, std::try_to_lock);
    if (!held.owns_lock())
        return false;
    for (auto entry = entries_.begin(); entry != entries_.end();) {
        const Slot_t& slot = *entry->second;
        if (slot.done && slot.cache && now - slot.cache->lastUse.load() >= kIdleTicks)
            entry = entries_.erase(entry);
        else
            ++entry;
    }
    return true;
}

size_t LandscapeCacheRegistry_t::Count() {
    std::lock_guard<std::mutex> held(lock_);
    return entries_.size();
}

LandscapeCacheRegistry_t& LandscapeCacheRegistry_t::Process() {
    static LandscapeCacheRegistry_t registry;
    return registry;
}

// --- the template's operations ---

namespace {

using Objects_t = std::vector<TerrainObjectGenerateInfo>;
constexpr uint32_t kProviderMark = 0xB0;
constexpr uint32_t kLiquidSurface = 0x400015C0, kLiquidBelow = 0x400015E0, kCover = 0xA0000060;

/// The square of a landscape of side `n` around the anchor.
VECTOR2<int64_t> SquareOrigin(const PoIPosition_t& anchor, int64_t n) { return {anchor.x - n / 2, anchor.z - n / 2}; }

} // namespace

uint64_t TerrainObjectUndergroundLandscape::GetDiameter(uint64_t seed) const {
    std::mt19937_64 engine = CreateSeededRandomEngine(seed);
    return uint64_t(2 * RandomRealInRange(engine, diameterMin, diameterMax));
}

std::shared_ptr<const LandscapeCache_t> TerrainObjectUndergroundLandscape::GetCache(uint64_t seed) const {
    const int64_t now = TIME::Now().ticks;
    return LandscapeCacheRegistry_t::Process().Get(
        {ID, seed},
        [&] {
            auto cache = std::make_shared<LandscapeCache_t>();
            cache->size = uint32_t(GetDiameter(seed));
            cache->thicknessScale = cache->size / 4;
            cache->lastUse = now;
            return BuildLandscapeShape(*this, seed, *cache) ? cache : nullptr;
        },
        now);
}

void TerrainObjectUndergroundLandscape::SweepCaches() { LandscapeCacheRegistry_t::Process().Sweep(TIME::Now().ticks); }

TerrainObjectUndergroundLandscape::Fit_t TerrainObjectUndergroundLandscape::FitToSurface(const HeightMap& heights,
                                                                                      int64_t x0, int64_t z0,
                                                                                      const Cache_t& cache) const {
    const int64_t n = cache.size;
    int64_t margin = 65535;
    for (int64_t x = 0; x < n; ++x)
        for (int64_t z = 0; z < n; ++z) {
            if (!heights.ContainsCell(x0 + x, z0 + z) || heights.IsEmptyAt(x0 + x, z0 + z))
                return {};
            const size_t at = size_t(z * n + x);
            if (!(cache.density[at] > 0))
                continue;
            const int64_t v = int64_t(heights.GetHeight(x0 + x, z0 + z)) - distanceToSurface -
                              int64_t(cache.heights[at]) - cache.Cavity(at) - 2;
            margin = std::min(margin, v);
        }
    if (margin < 0)
        return {};
    const uint16_t base = extendDown ? 0 : uint16_t(margin);
    return {base, uint16_t(cache.maxTop + margin - base)};
}

bool TerrainObjectUndergroundLandscape::GenerateLayout(const PoILayoutArgs_t& args) const {
    if (args.heights == nullptr || args.placed == nullptr)
        return false;
    const std::shared_ptr<const Cache_t> cache = GetCache(args.seed);
    if (!cache)
        return false;
    const int64_t n = cache->size;
    const VECTOR2<int64_t> origin = SquareOrigin(args.anchor, n);
    const Fit_t fit = FitToSurface(*args.heights, origin.x, origin.y, *cache);
    int32_t unnumbered = 0;
    int32_t& counter = args.islandCounter ? *args.islandCounter : unnumbered;
    const int32_t index = counter++;
    TerrainObjectGenerateInfo placed;
    placed.instanceWord = args.seed;
    placed.objectId = ID;
    placed.position = {origin.x, fit.base, origin.y};
    placed.size = {n, fit.height, n};
    placed.flags = (uint32_t(index) & 0x7FFF) << 9 | kProviderMark;
    args.placed->push_back(placed);
    return true;
}

std::vector<TerrainObject::AABB_t> TerrainObjectUndergroundLandscape::GetAccessPoints(const HeightMap& heights,
                                                                                     const PoIPosition_t& anchor,
                                                                                     uint64_t seed) const {
    const std::shared_ptr<const Cache_t> cache = GetCache(seed);
    if (!cache)
        return {};
    const int64_t n = cache->size;
    const VECTOR2<int64_t> origin = SquareOrigin(anchor, n);
    const Fit_t fit = FitToSurface(heights, origin.x, origin.y, *cache);
    return {AABB_t{{origin.x, fit.base, origin.y}, {n, fit.height, n}, 0, 0}};
}

std::vector<TerrainObject::AABB_t> TerrainObjectUndergroundLandscape::GetAccessPoint(const HeightMap& heights,
                                                                                    const PoIPosition_t& anchor,
                                                                                    uint64_t seed) const {
    const std::shared_ptr<const Cache_t> cache = GetCache(seed);
    if (!cache)
        return {};
    const int64_t n = cache->size;
    const VECTOR2<int64_t> origin = SquareOrigin(anchor, n);
    const Fit_t fit = FitToSurface(heights, origin.x, origin.y, *cache);
    std::vector<AABB_t> boxes;
    for (int64_t x = 0; x < n; ++x)
        for (int64_t z = 0; z < n; ++z) {
            const size_t at = size_t(z * n + x);
            if (!(cache->density[at] > 0))
                continue;
            const int64_t t = cache->Cavity(at) + 2 + cache->heights[at];
            if (fit.base + t >= heights.GetHeight(origin.x + x, origin.y + z))
                boxes.push_back({{origin.x + x, fit.base, origin.y + z}, {1, t, 1}, 0, 0});
        }
    return boxes;
}

std::vector<TerrainObject::AABB_t> TerrainObjectUndergroundLandscape::GetAABBs(const VECTOR3<int64_t>& p,
                                                                              const VECTOR3<int64_t>& size,
                                                                              uint64_t seed) const {
    const std::shared_ptr<const Cache_t> cache = GetCache(seed);
    if (!cache)
        return TerrainObject::GetAABBs(p, size, seed);
    const int64_t n = cache->size;
    const auto top = [&](int64_t x, int64_t z) {
        const size_t at = size_t(z * n + x);
        return p.y + cache->heights[at] + cache->Cavity(at);
    };
    std::vector<AABB_t> boxes;
    for (int64_t x0 = 0; x0 < n; x0 += 4)
        for (int64_t z0 = 0; z0 < n; z0 += 4) {
            int64_t lo = std::numeric_limits<int64_t>::max(), hi = std::numeric_limits<int64_t>::min();
            for (int64_t x = x0; x < std::min(x0 + 4, n); ++x)
                for (int64_t z = z0; z < std::min(z0 + 4, n); ++z) {
                    int64_t around = -1;
                    for (int64_t i = std::max<int64_t>(x - 1, 0); i < std::min(x + 2, n); ++i)
                        for (int64_t j = std::max<int64_t>(z - 1, 0); j < std::min(z + 2, n); ++j)
                            if (cache->density[size_t(j * n + i)] > 0)
                                around = std::max(around, top(i, j));
                    int64_t v = 0;
                    if (cache->density[size_t(z * n + x)] > 0)
                        v = top(x, z);
                    else if (around < 0)
                        continue;
                    else
                        v = p.y;
                    lo = std::min(lo, v);
                    hi = std::max(hi, std::max(v, around) + 1);
                }
            if (lo < hi)
                boxes.push_back({{p.x + x0, lo, p.z + z0}, {4, hi - lo, 4}, 1, ~uint64_t(0)});
        }
    return boxes;
}

std::pair<std::shared_ptr<const HeightMap>, std::shared_ptr<const BiomeMap>>
TerrainObjectUndergroundLandscape::GetLandscapeMaps(const HeightMap& base, const TerrainObjectGenerateInfo& placed) const {
    const std::shared_ptr<const Cache_t> cache = GetCache(placed.instanceWord);
    if (!cache)
        return {nullptr, nullptr};
    const int64_t n = cache->size;
    const VECTOR3<int64_t>& p = placed.position;
    if (!base.HeightMap::ContainsArea(p.x, p.z, n, n))
        return {nullptr, nullptr};
    // The maps read the shape's arrays and keep the shape alive while they exist.
    std::shared_ptr<const std::vector<uint16_t>> heights(cache, &cache->heights);
    std::shared_ptr<const std::vector<const BiomeIdentifierSingle*>> biomes(cache, &cache->biomes);
    const uint16_t offset = uint16_t(p.y + placed.size.y - cache->maxTop);
    return {std::make_shared<TerrainObjectHeightMapEx>(base, p.x, p.z, n, n, std::move(heights),
                                                       HeightMap::kGroundLayer, offset),
            std::make_shared<TerrainObjectBiomeMapCached>(p.x, p.z, n, n, std::move(biomes))};
}

void TerrainObjectUndergroundLandscape::PrepareChunk(const ChunkHeightMap&, const VECTOR3<int64_t>& p,
                                                     const VECTOR3<int64_t>& size, uint64_t seed,
                                                     ChunkPreparation_t& map) const {
    const std::shared_ptr<const Cache_t> cache = GetCache(seed);
    if (!cache)
        return;
    const int64_t n = cache->size;
    // The chunk's maps hold absolute heights: the floor of the box's landscape.
    const int64_t base = p.y + size.y - cache->maxTop;
    for (int64_t x = std::max<int64_t>(0, p.x); x < std::min<int64_t>(128, p.x + std::min(size.x, n)); ++x)
        for (int64_t z = std::max<int64_t>(0, p.z); z < std::min<int64_t>(128, p.z + std::min(size.z, n)); ++z) {
            const size_t at = size_t((z - p.z) * n + (x - p.x));
            if (!(cache->density[at] > 0))
                continue;
            map.heights[size_t(x * 128 + z)] = uint16_t(base + cache->heights[at]);
            map.biomeIndices[size_t(x * 128 + z)] = kNoPlanetBiome;
        }
    for (const UndergroundBiomeTable_t::Entry_t& entry : table.biomes)
        map.biomes.push_back(entry.biome->GetBiome());
}

void TerrainObjectUndergroundLandscape::Generate(TerrainRecords::FullChunk_t& chunk, const ChunkHeightMap&,
                                                 const VECTOR3<int64_t>& p, const VECTOR3<int64_t>& size,
                                                 uint64_t seed, uint32_t, const CoverMaterialBlock_t*,
                                                 const std::string&) const {
    const std::shared_ptr<const Cache_t> cache = GetCache(seed);
    if (!cache)
        return;
    const int64_t n = cache->size;
    const int64_t bottom = 2 * chunk.origin.y;
    const int64_t base = p.y + size.y - cache->maxTop;
    const int64_t zero = base + bottom + cache->baseOffset;
    const std::shared_ptr<const std::vector<uint16_t>> values(cache, &cache->heights);
    const TerrainObjectHeightMapEx floors(EmptyWorldHeightMap(), p.x, p.z, n, n, values, HeightMap::kGroundLayer, 0);
    const auto cellAt = [&](int64_t x, int64_t y, int64_t z) -> uint32_t& {
        return chunk.cells[TerrainRecords::FullChunk_t::IndexOf({uint8_t(x), uint8_t(y), uint8_t(z)})];
    };
    const auto stored = [&](int64_t x, int64_t z) { return int64_t(cache->heights[size_t((z - p.z) * n + (x - p.x))]); };
    const int64_t xEnd = std::min<int64_t>(p.x + n, 128), zEnd = std::min<int64_t>(p.z + n, 128);
    for (int64_t x = std::max<int64_t>(p.x, 0); x < xEnd; ++x)
        for (int64_t z = std::max<int64_t>(p.z, 0); z < zEnd; ++z) {
            const size_t at = size_t((z - p.z) * n + (x - p.x));
            const BiomeIdentifierSingle* record = cache->biomes[at];
            if (!(cache->density[at] > 0) || record == nullptr)
                continue;
            const Biome_t& biome = record->GetFullBiome();
            const int64_t floor = base + stored(x, z), cavity = cache->Cavity(at);
            int64_t slope = 0, drop = 0;
            for (const auto& [nx, nz] : {std::pair{x - 1, z}, {x + 1, z}, {x, z - 1}, {x, z + 1}}) {
                if (nx < p.x || nx >= p.x + n || nz < p.z || nz >= p.z + n || stored(nx, nz) >= kNoLandscapeColumn)
                    continue;
                const int64_t h = base + stored(nx, nz);
                slope = std::max(slope, std::abs(h - floor));
                drop = std::max(drop, floor - h);
            }
            XOrShift_RNG_64 column{uint64_t(at)};
            column.Discard(5);
            LayerThicknesses layers;
            biome.ComputeLayerThicknesses(column, int16_t(floor + bottom - zero), uint32_t(slope), uint32_t(drop), layers);
            const int64_t ax = 2 * chunk.origin.x + x, az = 2 * chunk.origin.z + z;
            const uint32_t liquid = biome.LiquidBlock;
            for (int64_t y = std::max<int64_t>(p.y, 0); y < std::min<int64_t>(floor + cavity + 1, 128); ++y) {
                const int64_t absolute = y + bottom;
                if (y <= floor) {
                    const uint32_t v = biome.PickBlockMaterial(uint16_t(floor + bottom), uint16_t(absolute), ax, absolute,
                                                               az, layers, {});
                    if (v != 0)
                        cellAt(x, y, z) = v;
                    continue;
                }
                if (y >= floor + cavity)
                    continue;
                if (absolute <= zero && liquid != 0)
                    cellAt(x, y, z) = (absolute == zero ? kLiquidSurface : kLiquidBelow) | (liquid & 31);
                else
                    cellAt(x, y, z) = 0;
                if (y == floor + 1) {
                    const uint32_t material = PickWeightedMaterial(biome.CoverMaterials, ax, floor + bottom, az);
                    if (material != 0)
                        cellAt(x, y, z) = kCover | (material & 31);
                }
            }
        }

    if (chunk.terrain == nullptr)
        return;
    // What a plant asks of a column: the absolute cell just above the landscape's floor.
    const int64_t offset = base + 1 + bottom;
    const GroundHeightSource_t floorHeight = [&](uint8_t x, uint8_t z) -> uint16_t {
        if (!floors.ContainsCell(x, z) || floors.IsEmptyAt(x, z) ||
            !(cache->density[size_t((z - p.z) * n + (x - p.x))] > 0))
            return kNoGround;
        return uint16_t(floors.GetHeight(x, z) + offset);
    };
    for (int64_t x = std::max<int64_t>(p.x, 0); x < xEnd; ++x)
        for (int64_t z = std::max<int64_t>(p.z, 0); z < zEnd; ++z) {
            const size_t at = size_t((z - p.z) * n + (x - p.x));
            const BiomeIdentifierSingle* record = cache->biomes[at];
            if (!(cache->density[at] > 0) || record == nullptr)
                continue;
            const int64_t f = base + stored(x, z), cavity = cache->Cavity(at);
            if (!(f + 1 >= std::max<int64_t>(p.y, -128) && f + 1 < std::min<int64_t>(f + 1 + cavity, 128)))
                continue;
            const Biome_t& biome = record->GetFullBiome();
            XOrShift_RNG_64 state{uint64_t(at)};
            state.Discard(17);
            const double u = std::clamp(double(state.GetState()) * 0x1p-64, 0.0, 1.0);
            const BiomeBase_t::Plant_t* chosen = nullptr;
            double sum = 0;
            for (const BiomeBase_t::Plant_t& plant : biome.Plants) {
                if (sum <= u && u <= sum + plant.weight) {
                    chosen = &plant;
                    break;
                }
                sum += plant.weight;
            }
            const double w = std::clamp(double(state.Next()) * 0x1p-64, 0.0, 1.0);
            if (chosen == nullptr || !chosen->item)
                continue;
            uint64_t plantState = state.Next();
            PlantPlacement_t placement;
            placement.x = uint16_t(x & 255);
            placement.y = uint16_t(f + 1 + bottom);
            placement.z = uint16_t(z & 255);
            placement.allowedGround = &chosen->allowedGround;
            placement.randomState = &plantState;
            placement.u = w;
            placement.modelSeed = at == 0 ? 1 : at;
            placement.waterLevel = uint16_t(zero);
            placement.groundHeight = floorHeight;
            PlacePlantInChunk(*chunk.terrain, chosen->item, placement, chunk);
        }
}
