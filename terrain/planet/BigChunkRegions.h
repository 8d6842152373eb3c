#pragma once
// The occupied regions of big chunks as the generation steps use them: every box a step places
// (a terrain object, a quest site, a cave segment, a decoration) is filed in the 3 x 3 block of
// big chunks around the big chunk being generated, so that later placements can be refused
// where they would collide. A region may carry a reference to what it belongs to: (big-chunk
// x, big-chunk z, index) with the index counting the referenced objects of that big chunk's
// object list, or 2^63 + the cave group's index for a cave. Stored in the placed-box index
// (terrain/planet/PlacedBoxIndex.h); none of these take a lock, the step's stripes guard them.
#include <cstdint>
#include <set>
#include <utility>

#include "core/FunctionRef.h"
#include "terrain/planet/PlacedBoxIndex.h"

class Terrain;

/// The reference of the regions of cave group `group` of the big chunk at `origin` (units).
inline PlacedBoxKey_t CaveRegionReference(int64_t originX, int64_t originZ, uint64_t group) {
    return {originX, originZ, int64_t((uint64_t(1) << 63) + group)};
}
/// Whether a region reference names a cave group rather than a placed object.
inline bool IsCaveRegionReference(const PlacedBoxKey_t& reference) { return reference[2] < -1; }

/// The region kind of boxes no creature may spawn in (structures, buildings, caves).
inline constexpr uint64_t kNoSpawnKind = 0x20;

/// Files the box (absolute cells) in every 32-cell bucket of the block it covers, under `tag`
/// and `layer`, with `reference` or none (kPlainBox). A box whose size does not fit 16 bits is
/// refused with a WARNING: it could not be stored as it is.
void AddBigChunkRegion(const Terrain& terrain, BigChunkBlock_t block, const PlacedCell_t& position, const PlacedCell_t& size,
                       uint64_t kindMask, uint64_t tag, uint64_t layer, const PlacedBoxKey_t& reference = kPlainBox);
/// Whether a common-layer region of the block sharing a bit with `kindMask`, under a tag not in
/// `ignoredTags`, overlaps the box; referenced regions are skipped with `skipReferenced`.
bool IntersectsBigChunkRegions(const Terrain& terrain, BigChunkBlock_t block, const PlacedCell_t& position,
                               const PlacedCell_t& size, uint64_t kindMask, const std::set<uint64_t>& ignoredTags,
                               bool skipReferenced);
/// The regions (wrapped absolute position, size) of the block overlapping the box and sharing a
/// bit with `kindMask`: every region with kAnyOwner as `tag`, else the plain ones of the common
/// tag and of `tag`.
std::set<std::pair<PlacedCell_t, PlacedCell_t>> CollectBigChunkRegions(const Terrain& terrain, BigChunkBlock_t block,
                                                                        const PlacedCell_t& position, const PlacedCell_t& size,
                                                                        uint64_t kindMask, uint64_t tag);
/// The references of the referenced common-layer regions overlapping the box: object
/// references with `objects`, cave references with `caves`.
std::set<PlacedBoxKey_t> FindBigChunkRegionReferences(const Terrain& terrain, BigChunkBlock_t block,
                                                      const PlacedCell_t& position, const PlacedCell_t& size, bool objects,
                                                      bool caves);
/// Gives the referenced regions with exactly this box and `oldReference` the new reference.
void RelabelBigChunkRegions(const Terrain& terrain, BigChunkBlock_t block, const PlacedCell_t& position,
                            const PlacedCell_t& size, const PlacedBoxKey_t& oldReference,
                            const PlacedBoxKey_t& newReference);
/// Removes the regions with exactly this box: the plain ones for kPlainBox, else those with
/// `reference`.
void RemoveBigChunkRegions(const Terrain& terrain, BigChunkBlock_t block, const PlacedCell_t& position,
                           const PlacedCell_t& size, const PlacedBoxKey_t& reference);

/// Runs one attempt of a generation step for the terrain object `objectId`. An exception from
/// the object (an empty candidate list, a layout that cannot be made) fails this attempt alone:
/// it is logged at WARNING with the object's ID and `what`, and false is returned so that the
/// step goes on with its next attempt.
bool RunObjectAttempt(uint64_t objectId, const char* what, FunctionRef<void()> attempt);
