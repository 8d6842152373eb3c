/*
 * Files, queries, relabels and removes the occupied boxes of big chunks by forwarding to the
 * placed-box index, and runs single object attempts behind an exception barrier. Adding is the one
 * box call with a check of its own, on the size of the box. The functions keep no state: the boxes
 * live in the block the caller passes in.
 */
#include "terrain/planet/BigChunkRegions.h"

#include <exception>
#include <limits>
#include <string>

#include "core/Log.h"

namespace {

bool Fits16Bits(int64_t value) {
    return value >= std::numeric_limits<int16_t>::min() && value <= std::numeric_limits<int16_t>::max();
}

} // namespace

void AddBigChunkRegion(const Terrain& terrain, BigChunkBlock_t block, const PlacedCell_t& position, const PlacedCell_t& size,
                       uint64_t kindMask, uint64_t tag, uint64_t layer, const PlacedBoxKey_t& reference) {
    // Each side is tested on its own and the position is not tested: a side of 32767 is filed, one
    // of 32768 drops the whole box. The caller gets no result, so the log line is the sole trace.
    if (!Fits16Bits(size.x) || !Fits16Bits(size.y) || !Fits16Bits(size.z)) {
        // Narrowed, it would be stored as a different box and refuse or admit the wrong places.
        Log(LOGFILE_ERROR, LOG_WARNING, "A region of size (", size.x, ", ", size.y, ", ", size.z, ") at (", position.x,
            ", ", position.y, ", ", position.z, ") is too large to be filed and is skipped.");
        return;
    }
    AddPlacedBox(terrain, block, position, size, kindMask, tag, layer, reference);
}

bool IntersectsBigChunkRegions(const Terrain& terrain, BigChunkBlock_t block, const PlacedCell_t& position,
                               const PlacedCell_t& size, uint64_t kindMask, const std::set<uint64_t>& ignoredTags,
                               bool skipReferenced) {
    return IntersectsPlacedBoxes(terrain, block, position, size, kindMask, ignoredTags, skipReferenced);
}

std::set<std::pair<PlacedCell_t, PlacedCell_t>> CollectBigChunkRegions(const Terrain& terrain, BigChunkBlock_t block,
                                                                        const PlacedCell_t& position, const PlacedCell_t& size,
                                                                        uint64_t kindMask, uint64_t tag) {
    return CollectPlacedBoxes(terrain, block, position, size, kindMask, tag);
}

std::set<PlacedBoxKey_t> FindBigChunkRegionReferences(const Terrain& terrain, BigChunkBlock_t block,
                                                      const PlacedCell_t& position, const PlacedCell_t& size, bool objects,
                                                      bool caves) {
    return CollectKeyedBoxes(terrain, block, position, size, objects, caves);
}

void RelabelBigChunkRegions(const Terrain& terrain, BigChunkBlock_t block, const PlacedCell_t& position,
                            const PlacedCell_t& size, const PlacedBoxKey_t& oldReference,
                            const PlacedBoxKey_t& newReference) {
    ReKeyPlacedBox(terrain, block, position, size, oldReference, newReference);
}

void RemoveBigChunkRegions(const Terrain& terrain, BigChunkBlock_t block, const PlacedCell_t& position,
                           const PlacedCell_t& size, const PlacedBoxKey_t& reference) {
    RemovePlacedBox(terrain, block, position, size, reference);
}

// Returns true when the attempt ran to its end, whatever it achieved; its own outcome has to leave
// through what it captured. Nothing is rolled back here, so changes made before a throw stay for
// the caller to deal with.
bool RunObjectAttempt(uint64_t objectId, const char* what, FunctionRef<void()> attempt) {
    try {
        attempt();
        return true;
    } catch (const std::exception& e) {
        Log(LOGFILE_ERROR, LOG_WARNING, "Terrain object ", objectId, ": ", what, " failed: ", e.what());
    } catch (...) {
        // Reached for thrown values not derived from std::exception, which carry no message to
        // log.
        Log(LOGFILE_ERROR, LOG_WARNING, "Terrain object ", objectId, ": ", what, " failed.");
    }
    return false;
}
