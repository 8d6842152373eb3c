/*
 * Fills a planet chunk in two stages that meet in its ChunkContainerPlanet_t. Build runs first:
 * under the chunk's data stripe it takes the phase entries and object records of the nine
 * surrounding big chunks, has BuildVariants combine the entries into variants, and sorts the
 * records of each variant into vertical slices. Landscape providers that some object needs are
 * flagged and appended to slice 0. BuildColumnData runs later over the big chunk's height and
 * biome arrays and picks those flagged providers up again to lay their landscapes, so it depends
 * on the lists Build left. Positions are in cells of half a world unit, while chunk keys are in
 * world units, hence the many factors of 2.
 */
#include "terrain/planet/PlanetChunkContent.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include "core/Host.h"
#include "core/Log.h"
#include "core/MathHelpers.h"
#include "terrain/planet/BigPlanetChunk.h"
#include "terrain/planet/ChunkPreparation.h"
#include "terrain/planet/PlanetColumnScratch.h"
#include "terrain/planet/PlanetTerrain.h"

namespace PlanetChunkContent {

namespace {

constexpr uint32_t kStandsOnLandscape = TerrainObjectGenerateInfo::kStandsOnLandscapeFlag;
// Build sets this on its own copies of provider records once an object of the variant stands on
// them; PrepareLandscapes skips records without it.
constexpr uint32_t kProviderNeeded = TerrainObjectGenerateInfo::kProviderNeededFlag;
// Bits 5-6 hold the x offset and bits 7-8 the z offset in big chunks, both stored plus 1.
constexpr uint32_t kLandscapeOffsetBits = 0xFu << 5;
// Stands in the variant of a chunk that no phase area reaches, so that the chunk still has one
// variant to hang its objects on.
constexpr uint64_t kNoPhaseKey = ~uint64_t(0);

/// The big chunk `offset` (the phase entry's bits 0-3) points at from `key`.
Terrain::ChunkKey_t PhaseEntryBigChunk(const Terrain& terrain, const Terrain::ChunkKey_t& key, uint8_t offset) {
    // Bits 2-3 give x and bits 0-1 give z, both stored plus 1: 5 (binary 0101) is the big chunk
    // itself, 9 (binary 1001) its neighbour 512 further in x.
    return terrain.WrapBigChunkKey(
        {key.x + 512 * (int64_t(offset >> 2 & 3) - 1), key.y + 512 * (int64_t(offset & 3) - 1)});
}

/// The landscape of a record of big chunk `k` seen from the chunk's big chunk `home`: offsets in
/// big chunks, or none when it lies farther than one big chunk away.
std::optional<std::array<int64_t, 2>> LandscapeOffset(const Terrain& terrain, const Terrain::ChunkKey_t& home,
                                                      const Terrain::ChunkKey_t& k, uint32_t flags) {
    // The flag word counts from the record's own big chunk, so its offset is added to k first and
    // the sum is then measured from home. With home at 0 and k.x at 512, a stored x of 0 (offset
    // -1) gives cell 0 and offset 0; a stored x of 2 gives cell 2048, which is too far.
    const int64_t lx = 2 * k.x + 1024 * (int64_t(flags >> 5 & 3) - 1);
    const int64_t lz = 2 * k.y + 1024 * (int64_t(flags >> 7 & 3) - 1);
    const VECTOR2<int64_t> d = terrain.GetCellDifference2D({2 * home.x, 2 * home.y}, {lx, lz});
    // Offsets beyond one big chunk would not fit the two bits per axis that WithLandscapeOffset
    // writes.
    if (std::abs(d.x) > 1024 || std::abs(d.y) > 1024)
        return std::nullopt;
    return std::array<int64_t, 2>{d.x / 1024, d.y / 1024};
}

// Replaces the two offset fields and keeps the other bits, including the landscape number from bit
// 9 up. Expects offsets from -1 to 1: (1, -1) is stored as 2 and 0, which sets bit 6 alone.
uint32_t WithLandscapeOffset(uint32_t flags, const std::array<int64_t, 2>& offset) {
    return (flags & ~kLandscapeOffsetBits) | uint32_t(offset[0] + 1) << 5 | uint32_t(offset[1] + 1) << 7;
}

/// The landscapes of the providers listed in slice 0 of each variant (those some object of the
/// variant stands on), each key once, by the thread's objects over the chunk's `ground`.
void PrepareLandscapes(const Terrain& terrain, QueueThreadMemory_t& memory, ChunkContainerPlanet_t& content,
                       const PlanetSectionGround_t& ground, const Terrain::ChunkKey_t& key) {
    // The chunk's first cell; provider positions are measured from here.
    const VECTOR2<int64_t> first{2 * key.x, 2 * key.y};
    for (const auto& [variant, slices] : content.variantObjects)
        for (const ChunkContainerPlanet_t::SliceObject_t& listed : slices[0]) {
            const TerrainObjectGenerateInfo& record = listed.record;
            if (!(record.flags & kProviderNeeded))
                continue;
            const ChunkContainerPlanet_t::LandscapeKey_t landscape = LandscapeKeyOf(record.flags);
            // Variants can share a landscape: the first provider that delivers a map for the key
            // serves them all. After a failed PrepareChunk nothing is stored, so a later listing
            // of the same key tries again.
            if (content.landscapeMaps.contains(landscape))
                continue;
            // A provider keeps the position its own big chunk gave it, which may lie across the seam.
            const VECTOR2<int64_t> d = terrain.GetCellDifference2D(first, {record.position.x, record.position.z});
            ChunkPreparation_t map;
            // The x and z passed are relative to the chunk, but y stays absolute, as the ground's
            // base row is 0.
            if (Host<PlanetChunkObjectsHost>::Get().PrepareChunk(memory, ground, {d.x, record.position.y, d.y}, record, map))
                content.landscapeMaps.emplace(landscape, std::move(map));
        }
}

} // namespace

// Objects and providers are matched by this key, so both flag words must first be rebased to the
// same big chunk. Flags of 1728 (3 << 9, 1 << 7, 2 << 5) give (1, 0, 3).
ChunkContainerPlanet_t::LandscapeKey_t LandscapeKeyOf(uint32_t flags) {
    return {int64_t(flags >> 5 & 3) - 1, int64_t(flags >> 7 & 3) - 1, int64_t(flags >> 9 & 0x7FFF)};
}

std::array<Terrain::ChunkKey_t, 9> NineKeys(const Terrain& terrain, const Terrain::ChunkKey_t& chunk) {
    const Terrain::ChunkKey_t big = terrain.GetBigChunkKey(chunk);
    std::array<Terrain::ChunkKey_t, 9> keys{};
    size_t i = 0;
    // The order is part of the result: the middle key, index 4, is the chunk's own big chunk, and
    // Build lists objects and settles duplicate providers in this order.
    for (int64_t dx = -1; dx <= 1; ++dx)
        for (int64_t dz = -1; dz <= 1; ++dz)
            keys[i++] = terrain.WrapBigChunkKey({big.x + 512 * dx, big.y + 512 * dz});
    return keys;
}

std::vector<ChunkContainerPlanet_t::PhaseVariant_t>
BuildVariants(const Terrain& terrain, const Terrain::ChunkKey_t& chunk,
              const std::map<Terrain::ChunkKey_t, std::vector<BigChunkPhaseArea>>& areas,
              const std::vector<Terrain::ChunkKey_t>& withObjects, std::map<Terrain::ChunkKey_t, PhaseMap_t>& phaseMaps) {
    // Creates an empty map for each key, so that Build can look up any of them with at() and the
    // search below fails just for big chunks without objects.
    for (const Terrain::ChunkKey_t& k : withObjects)
        phaseMaps[k];
    const VECTOR2<int64_t> first{2 * chunk.x, 2 * chunk.y};
    // Per overlapping area (by its first entry key), per entry key, the entries the chunk's
    // object lists take.
    std::map<uint64_t, PhaseMap_t> taken;
    for (const Terrain::ChunkKey_t& areaChunk : NineKeys(terrain, chunk)) {
        const auto found = areas.find(areaChunk);
        if (found == areas.end())
            continue;
        for (const BigChunkPhaseArea& area : found->second) {
            // A box is its minimum x and z, then its size, in cells. Touching edges do not count:
            // a box starting 128 cells after the chunk's first cell is outside, as is one starting
            // at -10 with a size of 10.
            const bool overlaps = std::any_of(area.boxes.begin(), area.boxes.end(), [&](const std::array<int64_t, 4>& box) {
                const VECTOR2<int64_t> d = terrain.GetCellDifference2D(first, {box[0], box[1]});
                return d.x < 128 && d.y < 128 && d.x + box[2] > 0 && d.y + box[3] > 0;
            });
            if (!overlaps || area.entries.empty())
                continue;
            // The first key identifies the area across big chunks: parts found under different big
            // chunks that share it are merged into one set of lists. The check for empty entries
            // above is what allows begin() to be read.
            const uint64_t a = area.entries.begin()->first;
            for (const auto& [e, entries] : area.entries) {
                // Creates the list even if no entry below is taken, so that an area whose lists
                // all stay empty is still seen and ends up among the fixed ones.
                std::vector<BigChunkPhaseEntry>& list = taken[a][e];
                for (const BigChunkPhaseEntry& entry : entries) {
                    if (!(entry.flags & 0x10))
                        continue;
                    // The entry may point at a neighbour of the big chunk that holds the area;
                    // without objects there, it cannot change what the chunk contains.
                    const auto target = phaseMaps.find(PhaseEntryBigChunk(terrain, areaChunk, entry.flags));
                    if (target == phaseMaps.end())
                        continue;
                    // The entry is stored twice: by area to find out which keys differ, and by
                    // target big chunk for the name lookup in Build.
                    list.push_back(entry);
                    target->second[e].push_back(entry);
                }
            }
        }
    }

    // Areas without any taken entry are fixed; the others offer runs of keys with equal lists.
    std::vector<std::vector<uint64_t>> fixed;
    std::vector<std::vector<std::vector<uint64_t>>> groups;
    for (const auto& [a, byKey] : taken) {
        // An area whose keys all took nothing looks the same in any phase, so its keys become one
        // element shared by the variants instead of multiplying their number.
        const bool none = std::all_of(byKey.begin(), byKey.end(), [](const auto& entry) { return entry.second.empty(); });
        if (none) {
            std::vector<uint64_t> keys;
            for (const auto& entry : byKey)
                keys.push_back(entry.first);
            fixed.push_back(std::move(keys));
            continue;
        }
        std::vector<std::vector<uint64_t>>& alternatives = groups.emplace_back();
        const std::vector<BigChunkPhaseEntry>* previous = nullptr;
        for (const auto& [e, list] : byKey) {
            // Compares with the preceding key alone, so equal lists apart from each other stay
            // separate. Keys 3, 4 and 9 with lists L, L and M give {3, 4} and {9}; lists L, M, L
            // would give three alternatives.
            if (!previous || *previous != list)
                alternatives.emplace_back();
            alternatives.back().push_back(e);
            previous = &list;
        }
    }

    std::vector<ChunkContainerPlanet_t::PhaseVariant_t> variants;
    // With nothing to choose between, the fixed areas make up a single variant.
    if (groups.empty()) {
        if (!fixed.empty())
            variants.push_back(fixed);
    } else {
        // Every combination, the last group varying fastest, up to the cap: each variant is a
        // phase copy of the chunk, and the count is a product over the areas that overlap it.
        std::vector<size_t> choice(groups.size(), 0);
        for (;;) {
            // Reached just when a further combination is due, so exactly kMaxPhaseVariants
            // combinations end below without the warning.
            if (variants.size() == kMaxPhaseVariants) {
                uint64_t combinations = 1;
                // The product sticks at UINT64_MAX instead of overflowing. The division is sound
                // because a group has at least one alternative, which keeps combinations at 1 or
                // more.
                for (const auto& alternatives : groups)
                    combinations = alternatives.size() > UINT64_MAX / combinations ? UINT64_MAX
                                                                                    : combinations * alternatives.size();
                Log(LOGFILE_ERROR, LOG_WARNING, "The phase areas over chunk (", chunk.x, ", ", chunk.y, ") combine to ",
                    combinations, " phase variants; only the first ", kMaxPhaseVariants, " are built.");
                break;
            }
            ChunkContainerPlanet_t::PhaseVariant_t& variant = variants.emplace_back();
            for (size_t g = 0; g < groups.size(); ++g)
                variant.push_back(groups[g][choice[g]]);
            variant.insert(variant.end(), fixed.begin(), fixed.end());
            size_t g = groups.size();
            // Counts like an odometer: a digit that reaches its group's size returns to 0 and
            // carries to the left. With sizes 2 and 3, (0, 2) becomes (1, 0); after (1, 2) the
            // carry runs off the front, g is 0 and the loop ends.
            while (g > 0 && ++choice[g - 1] == groups[g - 1].size())
                choice[--g] = 0;
            if (g == 0)
                break;
        }
    }
    if (variants.empty())
        variants.push_back({{kNoPhaseKey}});
    return variants;
}

void Build(TerrainWithCaves& terrain, PlanetBigChunks& data, QueueThreadMemory_t& memory, Terrain::ChunkContainer_t& chunk,
           std::span<Terrain::BigChunkContainer_t* const> around, const Terrain::ChunkKey_t& key) {
    auto* content = new ChunkContainerPlanet_t;
    // The chunk takes ownership here, before the content is filled; the raw pointer is for use
    // within this function.
    chunk.content = SharedPointer<Terrain::ChunkContainerBase_t>(content);
    const Terrain::ChunkKey_t home = terrain.GetBigChunkKey(key);
    const VECTOR2<int64_t> first{2 * key.x, 2 * key.y};
    // Held until the function returns, since the object lists and phase areas are read by
    // reference all the way through the variant loop.
    LOCK guard(data.dataStripes[PlanetBigChunks::GetDataStripe(key)]);

    terrain.CollectChunkCaves(key, content->tunnelGroups);
    for (Terrain::BigChunkContainer_t* record : around)
        if (const BigPlanetChunk_t* big = PlanetBigChunks::Get(record))
            for (const auto& [position, poi] : big->generatedPoIs)
                content->pointsOfInterest.push_back(poi);

    const std::array<Terrain::ChunkKey_t, 9> keys = NineKeys(terrain, key);
    std::vector<Terrain::ChunkKey_t> withObjects;
    for (const Terrain::ChunkKey_t& k : keys)
        if (data.bigChunkObjects.contains(k))
            withObjects.push_back(k);
    std::map<Terrain::ChunkKey_t, PhaseMap_t> phaseMaps;
    content->phaseVariants = BuildVariants(terrain, key, data.phaseAreas, withObjects, phaseMaps);

    // The middle of a chunk 64 units wide and 2048 units high.
    const VECTOR3<double> centre{double(key.x) + 32, 1024, double(key.y) + 32};
    for (uint64_t p = 0; p < content->phaseVariants.size(); ++p) {
        const ChunkContainerPlanet_t::PhaseVariant_t& variant = content->phaseVariants[p];
        std::array<ChunkContainerPlanet_t::SliceList_t, ChunkContainerPlanet_t::kSlices>& slices =
            content->variantObjects[p];
        // Gathered afresh for each variant because the needed flag depends on its objects, and
        // over all big chunks before any object is listed, because an object may stand on a
        // provider from a big chunk that comes later.
        std::map<ChunkContainerPlanet_t::LandscapeKey_t, TerrainObjectGenerateInfo> providers;
        for (const Terrain::ChunkKey_t& k : withObjects)
            for (const TerrainObjectGenerateInfo& record : data.bigChunkObjects.at(k)) {
                if (!record.ProvidesLandscape())
                    continue;
                const auto offset = LandscapeOffset(terrain, home, k, record.flags);
                if (!offset)
                    continue;
                TerrainObjectGenerateInfo provider = record;
                provider.flags = WithLandscapeOffset(record.flags, *offset);
                // If two records give the same key, the first in big-chunk order stays.
                providers.try_emplace(LandscapeKeyOf(provider.flags), std::move(provider));
            }

        for (const Terrain::ChunkKey_t& k : withObjects) {
            const PhaseMap_t& phases = phaseMaps.at(k);
            std::map<uint64_t, std::string> names;
            for (const std::vector<uint64_t>& element : variant) {
                // The keys of one element took equal lists from their area, so the first key is
                // looked up for the whole element.
                const auto entries = element.empty() ? phases.end() : phases.find(element.front());
                if (entries == phases.end())
                    continue;
                for (const BigChunkPhaseEntry& entry : entries->second)
                    for (uint64_t i = entry.firstObject; i < entry.firstObject + entry.objectCount; ++i)
                        names.try_emplace(i, entry.name);
            }
            const std::vector<TerrainObjectGenerateInfo>& objects = data.bigChunkObjects.at(k);
            for (uint64_t index = 0; index < objects.size(); ++index) {
                const TerrainObjectGenerateInfo& record = objects[index];
                // Sizes are in cells of half a unit, so a quarter of the size is half the extent
                // in units: 40 cells are 20 units, half of which is 10.
                const VECTOR3<double> half{double(record.size.x) * 0.25, double(record.size.y) * 0.25,
                                           double(record.size.z) * 0.25};
                const VECTOR3<double> at{double(record.position.x) * 0.5 + half.x,
                                         double(record.position.y) * 0.5 + half.y,
                                         double(record.position.z) * 0.5 + half.z};
                const VECTOR3<double> d = terrain.GetPositionDifference(centre, at);
                // Keeps objects whose bounds come within 1.5 units of the chunk sideways, or 1
                // unit vertically. With a half extent of 10 in x, the centre must lie less than
                // 43.5 units from the chunk's.
                if (!(std::fabs(d.x) < half.x + 1 + 32.5 && std::fabs(d.y) < half.y + 1 + 1024 &&
                      std::fabs(d.z) < half.z + 1 + 32.5))
                    continue;
                ChunkContainerPlanet_t::SliceObject_t listed;
                listed.record = record;
                if (const auto name = names.find(index); name != names.end())
                    listed.phaseName = name->second;
                if (record.flags & kStandsOnLandscape) {
                    // Rewrites the offset as seen from the chunk's own big chunk, the form in
                    // which the providers are keyed. A landscape too far away leaves the record's
                    // flags as they were and marks no provider.
                    if (const auto offset = LandscapeOffset(terrain, home, k, record.flags)) {
                        listed.record.flags = WithLandscapeOffset(record.flags, *offset);
                        if (const auto provider = providers.find(LandscapeKeyOf(listed.record.flags));
                            provider != providers.end())
                            provider->second.flags |= kProviderNeeded;
                    }
                }
                // Moves the copy next to this chunk even if the record lies across the seam, so
                // its coordinates may leave the planet's range. Later code can then subtract the
                // chunk's first cell directly.
                const VECTOR2<int64_t> moved = terrain.GetCellDifference2D(first, {record.position.x, record.position.z});
                listed.record.position.x = first.x + moved.x;
                listed.record.position.z = first.y + moved.y;
                const double bottom = double(record.position.y) * 0.5, top = bottom + double(record.size.y) * 0.5;
                // Every slice's copy of the record appends the same boxes: they are asked once.
                std::optional<std::vector<std::array<int64_t, 6>>> boxes;
                for (size_t s = 0; s < ChunkContainerPlanet_t::kSlices; ++s) {
                    const double low = 64.0 * double(s);
                    // Slices are 64 units high and take objects up to 1.5 units beyond their
                    // edges. An object from 60 to 63 goes into slice 0 and, as 63 + 1.5 exceeds
                    // 64, into slice 1 too.
                    if (!(top + 1.5 > low && low + 64 > bottom - 1.5))
                        continue;
                    slices[s].push_back(listed);
                    if (!boxes) {
                        // Needs the moved position set above: the boxes come back in absolute
                        // cells around it, and the subtraction makes x and z relative to the chunk
                        // while y stays absolute.
                        boxes = Host<PlanetChunkObjectsHost>::Get().GetNoSpawnBoxes(memory, listed.record);
                        for (std::array<int64_t, 6>& box : *boxes) {
                            box[0] -= first.x;
                            box[3] -= first.x;
                            box[2] -= first.y;
                            box[5] -= first.y;
                        }
                    }
                    content->noSpawnBoxes.insert(content->noSpawnBoxes.end(), boxes->begin(), boxes->end());
                }
            }
        }
        // Needed providers go into slice 0 whatever their height, because PrepareLandscapes
        // searches that slice alone. Their position is still the stored one, not moved next to the
        // chunk.
        for (const auto& [landscape, provider] : providers)
            if (provider.flags & kProviderNeeded)
                slices[0].push_back({provider, -1, {}});
    }

    const uint32_t index = PlanetBigChunks::GetChunkIndex(key);
    // Links to this chunk's list inside its own big chunk instead of copying it; the link stays
    // unset if that big chunk is not among those given.
    for (Terrain::BigChunkContainer_t* record : around)
        if (record && record->key == home)
            if (const BigPlanetChunk_t* big = PlanetBigChunks::Get(record))
                content->modelListLink = &big->chunkModelLists[index];
}

PlanetSectionGround_t GroundOf(const PlanetTerrain& planet, const GeneratedData& data, const Terrain::ChunkKey_t& home,
                               const Terrain::ChunkKey_t& key, int64_t baseRow) {
    PlanetSectionGround_t ground;
    ground.baseRow = baseRow;
    ground.heights = data.height.data();
    ground.biomes = data.biome.data();
    // The added 1 steps over the one-cell border of the height array, so the first chunk of a big
    // chunk has offset 1 and the next one 129. Expects home to be the chunk's own big chunk, as
    // the difference is not wrapped and must not be negative.
    ground.offsetX = uint64_t(2 * (key.x - home.x) + 1);
    ground.offsetZ = uint64_t(2 * (key.y - home.y) + 1);
    ground.biomeList = &planet.GetBiomeBases();
    return ground;
}

void BuildColumnData(const PlanetTerrain& planet, QueueThreadMemory_t& memory, ChunkContainerPlanet_t& content,
                     const GeneratedData& data, const Terrain::ChunkKey_t& home, const Terrain::ChunkKey_t& key,
                     PlanetColumnScratch_t& scratch) {
    constexpr int64_t kSide = ChunkContainerPlanet_t::kSide;
    const PlanetType& type = planet.GetPlanetType();
    const int64_t ox = 2 * (key.x - home.x), oz = 2 * (key.y - home.y);
    // Takes columns relative to the chunk. Null covers both an index beyond the type's list and a
    // node without a biome, and the callers below handle it.
    auto biomeOf = [&](int64_t x, int64_t z) -> const Biome_t* {
        const uint16_t index = data.Biome(size_t(ox + x), size_t(oz + z));
        return index < type.Biomes.size() ? type.Biomes[index].Biome : nullptr;
    };

    for (int64_t x = 0; x < kSide; ++x)
        for (int64_t z = 0; z < kSide; ++z) {
            const size_t i = size_t(x * kSide + z);
            const int32_t h = data.Height(ox + x, oz + z);
            int32_t slope = 0, lowest = h;
            // Neighbours at -1 or one past the last column fall on the height array's border, so
            // edge columns need no special case. For a height of 100 with neighbours 97, 101, 104
            // and 100, the slope is 4 and the drop to the lowest is 3.
            for (const int32_t n : {int32_t(data.Height(ox + x - 1, oz + z)), int32_t(data.Height(ox + x + 1, oz + z)),
                                    int32_t(data.Height(ox + x, oz + z - 1)), int32_t(data.Height(ox + x, oz + z + 1))}) {
                slope = std::max(slope, std::abs(h - n));
                lowest = std::min(lowest, n);
            }
            // Seeded by the column's index within the chunk, so the result does not depend on the
            // order of work. Index 0 is raised to 1 because an xorshift generator with a zero
            // state yields nothing but zeros.
            XOrShift_RNG_64 rng(std::max<uint64_t>(i, 1));
            rng.Discard(5);
            // The scratch is reused from chunk to chunk, so a column without a biome has to be
            // emptied too.
            LayerThicknesses& layers = scratch.layers[i];
            if (const Biome_t* biome = biomeOf(x, z))
                biome->ComputeLayerThicknesses(rng, int16_t(uint16_t(h - type.GroundHeight)), uint32_t(slope),
                                               uint32_t(h - lowest), layers);
            else
                layers.thickness.clear(), layers.Total = 0;
        }

    // Reads the variant lists, so Build must have filled the content before.
    PrepareLandscapes(planet, memory, content, GroundOf(planet, data, home, key, 0), key);

    const double size = double(planet.GetSize());
    const double temperature = double(planet.GetTemperature());
    // The surface is size cells deep in z, which is size / 2 units; chunks before or beyond it lie
    // past the poles.
    const bool outside = key.y < 0 || double(key.y) >= size / 2;
    if (type.GeneratorVersion >= 1) {
        // Past the poles the biome of the chunk's first column stands for the whole chunk.
        const Biome_t* single = outside ? biomeOf(0, 0) : nullptr;
        for (int64_t x = 0; x < kSide; ++x)
            for (int64_t z = 0; z < kSide; ++z) {
                const Biome_t* biome = outside ? single : biomeOf(x, z);
                content.temperatureOffsets[size_t(x * kSide + z)] =
                    biome ? double(biome->TemperatureCentre) - temperature : 0.0;
            }
    } else if (outside) {
        content.temperatureOffsets.fill(0.0);
    } else {
        constexpr double kPi = 3.141592653589793;
        const PerlinNoise2D& noise = planet.GetNoiseSet().noiseE;
        for (int64_t x = 0; x < kSide; ++x) {
            // The angle makes one full turn over 2 x size cells, the planet's width. The noise
            // depends on x alone and shifts the whole column of temperatures along z.
            const double w = noise.GetPeriodic(double(2 * key.x + x) / size * kPi, 128.0 / size);
            for (int64_t z = 0; z < kSide; ++z) {
                // The angle runs from 0 at one pole to pi at the other. With no shift and a size
                // of 8192, row 4096 gives about pi / 2 and an offset near 70, while rows near 0
                // give almost 0.
                double v = (double(2 * key.y + z) + 0.5) / size * kPi + w;
                // A full turn leaves the sine as it is; angles shifted past a pole have a negative
                // sine, which the maximum below turns into 0.
                if (v < 0)
                    v += 2 * kPi;
                content.temperatureOffsets[size_t(x * kSide + z)] = 70.0 * std::max(0.0, FastSin(v));
            }
        }
    }

    for (int64_t x = 0; x < kSide; ++x)
        for (int64_t z = 0; z < kSide; ++z) {
            const Biome_t* biome = biomeOf(x, z);
            // The pick is made from absolute cell coordinates and the surface height, not from the
            // position within the chunk; columns without a biome get block 0.
            content.coverBlocks[size_t(x * kSide + z)] =
                biome ? PickWeightedMaterial(biome->CoverMaterials, 2 * key.x + x, data.Height(ox + x, oz + z),
                                             2 * key.y + z)
                      : 0;
        }
}

} // namespace PlanetChunkContent
