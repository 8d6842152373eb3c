/*
 * Keeps the boxes of a generation attempt in a map of 32-cell buckets and answers whether a new
 * box would collide with them. Every position is first turned into an offset from the grid origin,
 * which a child takes from its parent, so entries of a whole chain of grids compare and merge
 * without conversion. Tentative boxes go into a child, move up the parent chain by merging, and
 * are finally written from the root into the big chunks, which empties the root.
 */
#include "terrain/Terrain.h"
#include "terrain/planet/PlacementGrid.h"
#include "terrain/planet/BigChunkRegions.h"

#include <algorithm>
#include <tuple>
#include <utility>

// Without nine elements and a centre the grid keeps origin (0, 0) and no big chunks, so Intersects
// sees only entries and CommitToBigChunks returns at once. The other eight pointers are copied
// unchecked. The origin derives from the centre key: key.x 5120 gives 2 * 5120 - 1024 = 9216.
PlacementGrid_t::PlacementGrid_t(const Terrain& terrain, BigChunkBlock_t containers) : terrain_(&terrain) {
    if (containers.size() == 9 && containers[4]) {
        std::copy(containers.begin(), containers.end(), containers_.begin());
        hasContainers_ = true;
        origin_ = {2 * containers[4]->key.x - 1024, 2 * containers[4]->key.y - 1024};
    }
}

namespace {
thread_local uint64_t t_fullGridCopies = 0;
thread_local uint64_t t_intersectsCalls = 0;
}

PlacementGrid_t::PlacementGrid_t(const PlacementGrid_t& other)
    : skipReferenced(other.skipReferenced), terrain_(other.terrain_), containers_(other.containers_),
      hasContainers_(other.hasContainers_), origin_(other.origin_), entries_(other.entries_), parent_(other.parent_) {
    ++t_fullGridCopies;
}

// Goes through the copy constructor so that an assignment counts as one full copy; the move that
// follows is not counted.
PlacementGrid_t& PlacementGrid_t::operator=(const PlacementGrid_t& other) {
    if (this != &other) {
        PlacementGrid_t copy(other);
        *this = std::move(copy);
    }
    return *this;
}

uint64_t PlacementGrid_t::FullCopiesOnThisThread() { return t_fullGridCopies; }
uint64_t PlacementGrid_t::IntersectsCallsOnThisThread() { return t_intersectsCalls; }

// The child holds the parent's address, so the parent must stay where it is while the child is
// used. The skip flag is taken now; a later change in the parent does not reach the child.
PlacementGrid_t PlacementGrid_t::ChildOf(const PlacementGrid_t& parent) {
    PlacementGrid_t child;
    child.terrain_ = parent.terrain_;
    child.origin_ = parent.origin_;
    child.skipReferenced = parent.skipReferenced;
    child.parent_ = &parent;
    return child;
}

PlacementGrid_t PlacementGrid_t::Fresh(const Terrain& terrain, VECTOR2<int64_t> origin) {
    PlacementGrid_t grid;
    grid.terrain_ = &terrain;
    grid.origin_ = origin;
    return grid;
}

// Has both big chunks and a parent; the parent is what makes CommitToBigChunks turn it away.
PlacementGrid_t PlacementGrid_t::LayerOver(const PlacementGrid_t& base) {
    PlacementGrid_t layer = ChildOf(base);
    layer.containers_ = base.containers_;
    layer.hasContainers_ = base.hasContainers_;
    return layer;
}

// Moves the contents, so no full copy is counted. Children point at the objects, not the contents:
// a child of `a` sees what `b` held afterwards. Neither grid may be the other's parent, or it
// would end up as its own.
void PlacementGrid_t::Swap(PlacementGrid_t& a, PlacementGrid_t& b) { std::swap(a, b); }

PlacedCell_t PlacementGrid_t::Relative(const PlacedCell_t& position) const {
    const VECTOR2<int64_t> d = terrain_->GetCellDifference2D(origin_, {position.x, position.z});
    return {d.x, position.y, d.y};
}

template <class Visit>
void PlacementGrid_t::ForEachCoveredBucket(const PlacedCell_t& relative, const PlacedCell_t& size, Visit visit) {
    if (size.x <= 0 || size.y <= 0 || size.z <= 0)
        return;
    // Boxes come from generation code; a box beyond any planet is cut to keep the walk short.
    static constexpr int64_t kReach = int64_t(1) << 24;
    // The mask rounds down for negative values too: -5 goes to bucket -32, not 0.
    auto clampLow = [](int64_t v) { return std::max(v & ~int64_t(31), -kReach); };
    // Finds the bucket of the last cell inside the box, hence the -1: from 30 with extent 4 the
    // last cell is 33, so buckets 0 and 32 are walked, while from 0 with extent 32 only bucket 0
    // is. Start and extent are limited before the addition so that it cannot overflow.
    auto clampHigh = [](int64_t from, int64_t extent) {
        return std::min((std::clamp(from, -kReach, kReach) + std::min(extent, 2 * kReach) - 1) & ~int64_t(31), kReach);
    };
    for (int64_t x = clampLow(relative.x); x <= clampHigh(relative.x, size.x); x += 32)
        for (int64_t y = clampLow(relative.y); y <= clampHigh(relative.y, size.y); y += 32)
            for (int64_t z = clampLow(relative.z); z <= clampHigh(relative.z, size.z); z += 32)
                if (!visit(PlacedCell_t{x, y, z}))
                    return;
}

void PlacementGrid_t::Add(const PlacedCell_t& position, const PlacedCell_t& size, uint64_t kindMask, const Tags_t& tags,
                          uint64_t layer) {
    if (tags.empty())
        return;
    const PlacedCell_t relative = Relative(position);
    ForEachCoveredBucket(relative, size, [&](const PlacedCell_t& bucket) {
        // Each bucket gets the whole box, not the part inside it. Two overlapping boxes share a
        // cell and so a bucket, which is why a query need only look in the buckets it covers
        // itself.
        auto& byTag = entries_[bucket];
        for (uint64_t tag : tags)
            byTag[tag][layer].push_back({kindMask, size, relative});
        return true;
    });
}

bool PlacementGrid_t::Intersects(const PlacedCell_t& position, const PlacedCell_t& size, uint64_t kindMask,
                                 const Tags_t& ignoredTags, std::optional<bool> skip, uint64_t layer) const {
    ++t_intersectsCalls;
    // The big chunks are asked for their common layer whatever `layer` is, and only through this
    // grid's own containers, never an ancestor's. An explicit `skip` of false overrides a flag
    // that is true.
    if (hasContainers_ && IntersectsPlacedBoxes(*terrain_, containers_, position, size, kindMask, ignoredTags,
                                                skip.value_or(skipReferenced)))
        return true;
    const PlacedCell_t relative = Relative(position);
    bool found = false;
    ForEachCoveredBucket(relative, size, [&](const PlacedCell_t& bucket) {
        for (const PlacementGrid_t* grid = this; grid && !found; grid = grid->parent_) {
            const auto b = grid->entries_.find(bucket);
            if (b == grid->entries_.end())
                continue;
            for (const auto& [tag, layers] : b->second) {
                if (ignoredTags.count(tag))
                    continue;
                const auto list = layers.find(layer);
                if (list == layers.end())
                    continue;
                // Boxes that only touch are no collision: with x 0 and 32, both 32 wide, the
                // doubled distance 64 is not below 64; at x 31 it is 62 and they overlap. A zero
                // kind mask matches no entry.
                for (const Entry_t& entry : list->second)
                    if ((entry.kindMask & kindMask) && PlacedBoxesOverlap(relative.x, size.x, entry.position.x, entry.size.x) &&
                        PlacedBoxesOverlap(relative.y, size.y, entry.position.y, entry.size.y) &&
                        PlacedBoxesOverlap(relative.z, size.z, entry.position.z, entry.size.z)) {
                        found = true;
                        break;
                    }
                if (found)
                    break;
            }
        }
        return !found;
    });
    return found;
}

void PlacementGrid_t::MergeIntoParent(const PlacementGrid_t* child, PlacementGrid_t* ancestor) {
    // The child's entries come first, then those of each grid above it. `ancestor` must be in the
    // chain, or the walk runs on to the root. The sources keep their entries, so merging twice
    // stores them twice.
    for (const PlacementGrid_t* grid = child; grid && grid != ancestor; grid = grid->parent_)
        for (const auto& [bucket, byTag] : grid->entries_)
            for (const auto& [tag, layers] : byTag)
                for (const auto& [layer, list] : layers) {
                    std::vector<Entry_t>& target = ancestor->entries_[bucket][tag][layer];
                    target.insert(target.end(), list.begin(), list.end());
                }
}

void PlacementGrid_t::CommitToBigChunks(PlacementGrid_t& grid, const std::map<uint64_t, uint64_t>& tagRemap) {
    if (!grid.hasContainers_ || grid.parent_ != nullptr)
        return;
    // An entry is stored once per bucket it covers; the big chunks get each box once.
    std::set<std::tuple<uint64_t, PlacedCell_t, PlacedCell_t, uint64_t, uint64_t>> written;
    for (const auto& [bucket, byTag] : grid.entries_)
        for (const auto& [tag, layers] : byTag) {
            // The remap is a single lookup, not followed further: with 5 to 6 and 6 to 7, tag 5
            // ends as 6.
            const auto remapped = tagRemap.find(tag);
            const uint64_t finalTag = remapped == tagRemap.end() ? tag : remapped->second;
            for (const auto& [layer, list] : layers)
                for (const Entry_t& entry : list) {
                    // Comparing the final tag also joins boxes whose tags were mapped together:
                    // the same box under 5 and 6, both remapped to 9, is written once.
                    if (!written.insert({entry.kindMask, entry.size, entry.position, layer, finalTag}).second)
                        continue;
                    const PlacedCell_t absolute{grid.origin_.x + entry.position.x, entry.position.y,
                                                grid.origin_.y + entry.position.z};
                    AddBigChunkRegion(*grid.terrain_, grid.containers_, absolute, entry.size, entry.kindMask, finalTag, layer);
                }
        }
    // Without this a second commit would write the same boxes again, as `written` lasts for one
    // call only.
    grid.entries_.clear();
}
