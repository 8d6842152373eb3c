#include "terrain/Terrain.h"
#include "terrain/planet/PlacedBoxIndex.h"

#include <algorithm>
#include <limits>

namespace {

using Container_t = Terrain::BigChunkContainer_t;
using Region_t = Terrain::BigChunkRegion_t;
using Lists_t = Terrain::BigChunkRegionLists_t;

/// Heights beyond 16 bits cannot be filed; a query or box reaching further is cut there.
constexpr int64_t kLowestBucketY = std::numeric_limits<int16_t>::min();
constexpr int64_t kHighestBucketY = std::numeric_limits<int16_t>::max() & ~int64_t(31);

/// Calls visit(container, bucket key, position relative to the container's first cell) for every
/// bucket of the box inside the `span` x `span` cells from `origin` (x outer, then y, then z).
/// `containerAt(bx, bz)` names the container of a bucket (null: skip). Buckets beyond 16-bit
/// heights are cut off, so an absurd size never makes a long walk.
template <class ContainerAt, class Visit>
void ForEachPlacedBucket(const Terrain& terrain, const VECTOR2<int64_t>& origin, int64_t span, const PlacedCell_t& position,
                         const PlacedCell_t& size, ContainerAt containerAt, Visit visit) {
    if (size.x <= 0 || size.y <= 0 || size.z <= 0)
        return;
    const VECTOR2<int64_t> rel = terrain.GetCellDifference2D(origin, {position.x, position.z});
    auto range = [](int64_t from, int64_t extent, int64_t low, int64_t high) {
        // Saturating: sizes come from generation code, but an absurd one must not overflow.
        // (A negative start cannot overflow the sum, and max - from would overflow for it.)
        const int64_t last = from >= 0 && extent > std::numeric_limits<int64_t>::max() - from
                                 ? std::numeric_limits<int64_t>::max()
                                 : from + extent - 1;
        return std::pair{std::max(from & ~int64_t(31), low), std::min(last & ~int64_t(31), high)};
    };
    const auto [x0, x1] = range(rel.x, size.x, 0, span - 32);
    const auto [y0, y1] = range(position.y, size.y, kLowestBucketY, kHighestBucketY);
    const auto [z0, z1] = range(rel.y, size.z, 0, span - 32);
    for (int64_t bx = x0; bx <= x1; bx += 32)
        for (int64_t by = y0; by <= y1; by += 32)
            for (int64_t bz = z0; bz <= z1; bz += 32) {
                auto* container = containerAt(bx, bz);
                if (!container)
                    continue;
                const VECTOR2<int64_t> local =
                    terrain.GetCellDifference2D({2 * container->key.x, 2 * container->key.y}, {position.x, position.z});
                visit(*container, Container_t::RegionBucket_t{bx % 1024, by, bz % 1024}, PlacedCell_t{local.x, position.y, local.y});
            }
}

template <class Visit>
void ForEachBlockBucket(const Terrain& terrain, BigChunkBlock_t block, const PlacedCell_t& position, const PlacedCell_t& size,
                        Visit visit) {
    if (block.size() != 9 || !block[4])
        return;
    const VECTOR2<int64_t> origin{2 * block[4]->key.x - 1024, 2 * block[4]->key.y - 1024};
    ForEachPlacedBucket(
        terrain, origin, 3072, position, size,
        [&](int64_t bx, int64_t bz) { return block[size_t((bz / 1024) * 3 + bx / 1024)]; }, visit);
}

bool RegionOverlaps(const Region_t& region, const PlacedCell_t& local, const PlacedCell_t& size) {
    return PlacedBoxesOverlap(local.x, size.x, region.position[0], region.size[0]) &&
           PlacedBoxesOverlap(local.y, size.y, region.position[1], region.size[1]) &&
           PlacedBoxesOverlap(local.z, size.z, region.position[2], region.size[2]);
}

bool SamePlace(const Region_t& region, const PlacedCell_t& local, const PlacedCell_t& size) {
    return region.position == std::array<int16_t, 3>{int16_t(local.x), int16_t(local.y), int16_t(local.z)} &&
           region.size == std::array<int16_t, 3>{int16_t(size.x), int16_t(size.y), int16_t(size.z)};
}

Region_t MakeRegion(uint64_t mask, const PlacedCell_t& local, const PlacedCell_t& size) {
    return {mask, {int16_t(size.x), int16_t(size.y), int16_t(size.z)}, {int16_t(local.x), int16_t(local.y), int16_t(local.z)}};
}

/// The common-layer lists of a bucket's tag entry, or null.
template <class TagEntry>
auto* CommonLayer(TagEntry& layers) {
    auto found = layers.find(kCommonLayer);
    return found == layers.end() ? nullptr : &found->second;
}

} // namespace

void AddPlacedBox(const Terrain& terrain, BigChunkBlock_t block, const PlacedCell_t& position, const PlacedCell_t& size,
                  uint64_t mask, uint64_t tag, uint64_t layer, const PlacedBoxKey_t& key) {
    ForEachBlockBucket(terrain, block, position, size, [&](Container_t& c, const auto& bucket, const PlacedCell_t& local) {
        Lists_t& lists = c.placedRegions[bucket][tag][layer];
        if (key == kPlainBox)
            lists.plain.push_back(MakeRegion(mask, local, size));
        else
            lists.referenced.push_back({key, MakeRegion(mask, local, size)});
    });
}

void AddPlacedBoxToBigChunk(const Terrain& terrain, Container_t& container, const PlacedCell_t& position,
                            const PlacedCell_t& size, uint64_t mask) {
    ForEachPlacedBucket(
        terrain, {2 * container.key.x, 2 * container.key.y}, 1024, position, size,
        [&](int64_t, int64_t) { return &container; },
        [&](Container_t& c, const auto& bucket, const PlacedCell_t& local) {
            c.placedRegions[bucket][kAnyOwner][kCommonLayer].plain.push_back(MakeRegion(mask, local, size));
        });
}

bool IntersectsPlacedBoxes(const Terrain& terrain, BigChunkBlock_t block, const PlacedCell_t& position,
                           const PlacedCell_t& size, uint64_t mask, const std::set<uint64_t>& ignoredTags, bool plainOnly) {
    bool found = false;
    ForEachBlockBucket(terrain, block, position, size, [&](Container_t& c, const auto& bucket, const PlacedCell_t& local) {
        if (found)
            return;
        const auto b = c.placedRegions.find(bucket);
        if (b == c.placedRegions.end())
            return;
        for (auto& [tag, layers] : b->second) {
            if (ignoredTags.count(tag))
                continue;
            const Lists_t* lists = CommonLayer(layers);
            if (!lists)
                continue;
            for (const Region_t& region : lists->plain)
                if ((region.kindMask & mask) && RegionOverlaps(region, local, size))
                    found = true;
            if (!plainOnly)
                for (const auto& keyed : lists->referenced)
                    if ((keyed.region.kindMask & mask) && RegionOverlaps(keyed.region, local, size))
                        found = true;
            if (found)
                return;
        }
    });
    return found;
}

bool IntersectsPlacedBoxesInBigChunk(const Terrain& terrain, const Container_t& container, const PlacedCell_t& position,
                                     const PlacedCell_t& size, const std::set<uint64_t>& ignoredTags) {
    bool found = false;
    ForEachPlacedBucket(
        terrain, {2 * container.key.x, 2 * container.key.y}, 1024, position, size,
        [&](int64_t, int64_t) { return &container; },
        [&](const Container_t& c, const auto& bucket, const PlacedCell_t& local) {
            const auto b = c.placedRegions.find(bucket);
            if (found || b == c.placedRegions.end())
                return;
            for (const auto& [tag, layers] : b->second) {
                const Lists_t* lists = ignoredTags.count(tag) ? nullptr : CommonLayer(layers);
                if (!lists)
                    continue;
                for (const Region_t& region : lists->plain)
                    found = found || ((region.kindMask & 0x10) && RegionOverlaps(region, local, size));
            }
        });
    return found;
}

std::set<std::pair<PlacedCell_t, PlacedCell_t>> CollectPlacedBoxes(const Terrain& terrain, BigChunkBlock_t block,
                                                                    const PlacedCell_t& position, const PlacedCell_t& size,
                                                                    uint64_t mask, uint64_t owner) {
    std::set<std::pair<PlacedCell_t, PlacedCell_t>> result;
    ForEachBlockBucket(terrain, block, position, size, [&](Container_t& c, const auto& bucket, const PlacedCell_t& local) {
        const auto b = c.placedRegions.find(bucket);
        if (b == c.placedRegions.end())
            return;
        auto take = [&](const Region_t& region) {
            if (!(region.kindMask & mask) || !RegionOverlaps(region, local, size))
                return;
            const Terrain::Cell_t cell = terrain.WrapCell(
                {2 * c.key.x + region.position[0], region.position[1], 2 * c.key.y + region.position[2]});
            result.insert({{cell.x, cell.y, cell.z}, {region.size[0], region.size[1], region.size[2]}});
        };
        for (auto& [tag, layers] : b->second) {
            if (owner != kAnyOwner && tag != kAnyOwner && tag != owner)
                continue;
            const Lists_t* lists = CommonLayer(layers);
            if (!lists)
                continue;
            for (const Region_t& region : lists->plain)
                take(region);
            if (owner == kAnyOwner)
                for (const auto& keyed : lists->referenced)
                    take(keyed.region);
        }
    });
    return result;
}

std::set<PlacedBoxKey_t> CollectKeyedBoxes(const Terrain& terrain, BigChunkBlock_t block, const PlacedCell_t& position,
                                           const PlacedCell_t& size, bool nonNegative, bool negative) {
    std::set<PlacedBoxKey_t> keys;
    ForEachBlockBucket(terrain, block, position, size, [&](Container_t& c, const auto& bucket, const PlacedCell_t& local) {
        const auto b = c.placedRegions.find(bucket);
        if (b == c.placedRegions.end())
            return;
        for (auto& [tag, layers] : b->second)
            if (const Lists_t* lists = CommonLayer(layers))
                for (const auto& keyed : lists->referenced) {
                    const int64_t third = keyed.reference[2];
                    if (third != -1 && (third >= 0 ? nonNegative : negative) && RegionOverlaps(keyed.region, local, size))
                        keys.insert(keyed.reference);
                }
    });
    return keys;
}

void RemovePlacedBox(const Terrain& terrain, BigChunkBlock_t block, const PlacedCell_t& position, const PlacedCell_t& size,
                     const PlacedBoxKey_t& key) {
    ForEachBlockBucket(terrain, block, position, size, [&](Container_t& c, const auto& bucket, const PlacedCell_t& local) {
        const auto b = c.placedRegions.find(bucket);
        if (b == c.placedRegions.end())
            return;
        for (auto& [tag, layers] : b->second) {
            Lists_t* lists = CommonLayer(layers);
            if (!lists)
                continue;
            if (key == kPlainBox)
                std::erase_if(lists->plain, [&](const Region_t& r) { return SamePlace(r, local, size); });
            else
                std::erase_if(lists->referenced,
                              [&](const auto& r) { return r.reference == key && SamePlace(r.region, local, size); });
        }
    });
}

void ReKeyPlacedBox(const Terrain& terrain, BigChunkBlock_t block, const PlacedCell_t& position, const PlacedCell_t& size,
                    const PlacedBoxKey_t& oldKey, const PlacedBoxKey_t& newKey) {
    ForEachBlockBucket(terrain, block, position, size, [&](Container_t& c, const auto& bucket, const PlacedCell_t& local) {
        const auto b = c.placedRegions.find(bucket);
        if (b == c.placedRegions.end())
            return;
        for (auto& [tag, layers] : b->second)
            if (Lists_t* lists = CommonLayer(layers))
                for (auto& keyed : lists->referenced)
                    if (keyed.reference == oldKey && SamePlace(keyed.region, local, size))
                        keyed.reference = newKey;
    });
}
