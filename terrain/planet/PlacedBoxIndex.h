#pragma once
// The placed-box index of big chunks: the boxes generation committed for good, filed in every
// 32-cell bucket they touch of each big chunk's placedRegions (TerrainRecords::BigChunkContainer_t,
// each box stored once a big chunk),
// under a tag (the owner) and a layer (the sub key; all ones is the common layer). Queries span
// the 3 x 3 big chunks around a centre (element 4; element row x 3 + column, rows along z),
// positions in cells taken the short way round the planet (Terrain::GetCellDifference2D).
// Parts of a box outside the 3 x 3 block are cut off. Takes no lock: the caller holds the
// stripes of the block (the generation step that owns it).
#include <array>
#include <cstdint>
#include <set>
#include <span>
#include <utility>
#include <vector>

#include "core/Vector.h"
#include "terrain/BigChunk.h"
#include "terrain/TerrainRecords.h"

class Terrain;

using PlacedCell_t = VECTOR3<int64_t>;
/// The object a keyed box refers to; all -1 for a plain box.
using PlacedBoxKey_t = std::array<int64_t, 3>;
using BigChunkBlock_t = std::span<TerrainRecords::BigChunkContainer_t* const>;

/// A box a placed object occupies (cells), as the generation steps get it from the terrain
/// objects: its kind bits are entered as a region's kind mask, its collision mask is what it may
/// not meet.
struct PlacedObjectBox_t {
    VECTOR3<int64_t> position{0, 0, 0};
    VECTOR3<int64_t> size{0, 0, 0};
    uint64_t kindBits = 0;
    uint64_t collisionMask = 0;
    friend bool operator==(const PlacedObjectBox_t&, const PlacedObjectBox_t&) = default;
};

inline constexpr PlacedBoxKey_t kPlainBox{-1, -1, -1};
inline constexpr uint64_t kCommonLayer = ~uint64_t(0);
inline constexpr uint64_t kAnyOwner = ~uint64_t(0);

/// Files the box in every bucket of the block it touches: a plain box when `key` is kPlainBox,
/// else a keyed one. Positions and sizes are stored in 16 bits relative to each big chunk.
void AddPlacedBox(const Terrain& terrain, BigChunkBlock_t block, const PlacedCell_t& position, const PlacedCell_t& size,
                  uint64_t mask, uint64_t tag, uint64_t layer, const PlacedBoxKey_t& key = kPlainBox);
/// Files a plain box of the common tag and layer in the buckets of `container` alone.
void AddPlacedBoxToBigChunk(const Terrain& terrain, TerrainRecords::BigChunkContainer_t& container, const PlacedCell_t& position,
                            const PlacedCell_t& size, uint64_t mask);
/// Whether a box of the common layer whose mask shares a bit with `mask`, filed under a tag not
/// in `ignoredTags`, overlaps the query (keyed boxes too unless `plainOnly`).
bool IntersectsPlacedBoxes(const Terrain& terrain, BigChunkBlock_t block, const PlacedCell_t& position,
                           const PlacedCell_t& size, uint64_t mask, const std::set<uint64_t>& ignoredTags, bool plainOnly);
/// Whether a plain box with mask bit 0x10 filed in `container` overlaps the query.
bool IntersectsPlacedBoxesInBigChunk(const Terrain& terrain, const TerrainRecords::BigChunkContainer_t& container,
                                     const PlacedCell_t& position, const PlacedCell_t& size,
                                     const std::set<uint64_t>& ignoredTags);
/// The boxes (absolute wrapped position, size) of the common layer that overlap the query and
/// share a mask bit: with kAnyOwner every tag's plain and keyed boxes, else the plain boxes of
/// the common tag and of `owner`. Each box once.
std::set<std::pair<PlacedCell_t, PlacedCell_t>> CollectPlacedBoxes(const Terrain& terrain, BigChunkBlock_t block,
                                                                    const PlacedCell_t& position, const PlacedCell_t& size,
                                                                    uint64_t mask, uint64_t owner);
/// The keys of keyed boxes of the common layer overlapping the query whose third value is not
/// -1: those with a third value >= 0 when `nonNegative`, < 0 when `negative`.
std::set<PlacedBoxKey_t> CollectKeyedBoxes(const Terrain& terrain, BigChunkBlock_t block, const PlacedCell_t& position,
                                           const PlacedCell_t& size, bool nonNegative, bool negative);
/// Removes the boxes of the common layer with this position and size: plain ones (any mask)
/// for kPlainBox, else the keyed ones with `key`. The others keep their order.
void RemovePlacedBox(const Terrain& terrain, BigChunkBlock_t block, const PlacedCell_t& position, const PlacedCell_t& size,
                     const PlacedBoxKey_t& key);
/// Gives the keyed boxes of the common layer with this position, size and `oldKey` the key `newKey`.
void ReKeyPlacedBox(const Terrain& terrain, BigChunkBlock_t block, const PlacedCell_t& position, const PlacedCell_t& size,
                    const PlacedBoxKey_t& oldKey, const PlacedBoxKey_t& newKey);

/// One filing of a box, as ListPlacedRegions gives it: the bucket (cell rounded down to 32, x and
/// z relative to the big chunk), tag, layer, whether it was filed with a reference and which
/// (kPlainBox for a plain box), and the box relative to the big chunk.
struct PlacedRegionRow_t {
    TerrainRecords::BigChunkContainer_t::RegionBucket_t bucket{};
    uint64_t tag = 0;
    uint64_t layer = 0;
    bool referenced = false;
    PlacedBoxKey_t reference = kPlainBox;
    TerrainRecords::BigChunkRegion_t region;
    friend bool operator==(const PlacedRegionRow_t&, const PlacedRegionRow_t&) = default;
};
/// Every filing of the big chunk: by bucket (x, y, z), tag and layer, plain boxes before
/// referenced ones, each bucket's in filing order.
std::vector<PlacedRegionRow_t> ListPlacedRegions(const TerrainRecords::BigChunkContainer_t& container);

/// Whether [a, a + sa) and [b, b + sb) overlap (boxes that only touch do not).
constexpr bool PlacedBoxesOverlap(int64_t a, int64_t sa, int64_t b, int64_t sb) {
    const int64_t d = 2 * (a - b) + sa - sb;
    return (d < 0 ? -d : d) < sa + sb;
}
