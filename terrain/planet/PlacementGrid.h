#pragma once
// The record of the boxes one generation step has occupied in a 3 x 3 block of big chunks:
// a box may only be placed where it collides with nothing there. Entries sit in 32-cell
// buckets under a tag and a layer (all ones: the common layer) with a kind mask: a query sees
// only entries that share a mask bit with it. A root grid also consults the big chunks' placed
// regions (terrain/planet/PlacedBoxIndex.h); a child grid collects one attempt's tentative
// boxes, sees its ancestors' entries and is merged into an ancestor when the attempt succeeds.
// A grid belongs to the one generation job that uses it and takes no lock; the terrain, the
// big chunks and the parent are borrowed and must outlive it.
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <vector>

#include "terrain/planet/PlacedBoxIndex.h"
#include "terrain/TerrainRecords.h"

class Terrain;

class PlacementGrid_t {
public:
    using Tags_t = std::set<uint64_t>;
    struct Entry_t {
        uint64_t kindMask = 0;
        PlacedCell_t size{0, 0, 0};
        PlacedCell_t position{0, 0, 0}; ///< x and z relative to the grid origin, y absolute
        friend bool operator==(const Entry_t&, const Entry_t&) = default;
    };
    /// bucket (relative x, y, relative z rounded down to 32) -> tag -> layer -> entries.
    using Entries_t = std::map<PlacedCell_t, std::map<uint64_t, std::map<uint64_t, std::vector<Entry_t>>>>;

    /// A root grid over the 3 x 3 block `containers` (element 4 the centre, rows along z).
    PlacementGrid_t(const Terrain& terrain, BigChunkBlock_t containers);
    /// A child of `parent`: no big chunks, the parent's origin and skip flag, no entries.
    static PlacementGrid_t ChildOf(const PlacementGrid_t& parent);
    /// A full copy (entries, flag and parent): a pass over every entry, counted per thread.
    PlacementGrid_t(const PlacementGrid_t& other);
    PlacementGrid_t& operator=(const PlacementGrid_t& other);
    PlacementGrid_t(PlacementGrid_t&&) noexcept = default;
    PlacementGrid_t& operator=(PlacementGrid_t&&) noexcept = default;
    /// How many full copies the calling thread has made so far.
    static uint64_t FullCopiesOnThisThread();
    /// How many Intersects tests the calling thread has asked so far.
    static uint64_t IntersectsCallsOnThisThread();
    /// A root grid with no big chunks and no entries, its origin at `origin` (cells).
    static PlacementGrid_t Fresh(const Terrain& terrain, VECTOR2<int64_t> origin);
    /// A child of `base` that also consults base's big chunks: it answers Intersects as a full copy
    /// of `base` would, without copying base's entries. Its own entries reach `base` only through
    /// MergeIntoParent; it is never committed itself.
    static PlacementGrid_t LayerOver(const PlacementGrid_t& base);

    /// Exchanges the complete contents of two grids (a backup put back after a failed attempt).
    static void Swap(PlacementGrid_t& a, PlacementGrid_t& b);

    /// Records the box once per covered bucket and per tag; an empty tag set records nothing.
    void Add(const PlacedCell_t& position, const PlacedCell_t& size, uint64_t kindMask, const Tags_t& tags,
             uint64_t layer = kCommonLayer);
    void AddWithTag(const PlacedCell_t& position, const PlacedCell_t& size, uint64_t kindMask, uint64_t tag) {
        Add(position, size, kindMask, Tags_t{tag}, kCommonLayer);
    }
    /// Whether the box collides: with the big chunks' common-layer regions (a root grid; their
    /// keyed regions unless `skipReferenced`, else the grid's own flag), then with the entries of
    /// this grid and its ancestors in `layer` under tags not ignored.
    bool Intersects(const PlacedCell_t& position, const PlacedCell_t& size, uint64_t kindMask, const Tags_t& ignoredTags,
                    std::optional<bool> skipReferenced = std::nullopt, uint64_t layer = kCommonLayer) const;
    /// Appends the entries of `child` and of every grid between it and `ancestor` to `ancestor`.
    static void MergeIntoParent(const PlacementGrid_t* child, PlacementGrid_t* ancestor);
    /// Writes a root grid's entries into the big chunks' placed regions (tags remapped through
    /// `tagRemap`), each distinct box once, and empties the grid. A child grid is left unchanged.
    static void CommitToBigChunks(PlacementGrid_t& grid, const std::map<uint64_t, uint64_t>& tagRemap);

    const Entries_t& GetEntries() const { return entries_; }
    const PlacementGrid_t* GetParent() const { return parent_; }

    /// The default of Intersects' skipReferenced: false in a root grid, inherited by children.
    bool skipReferenced = false;

private:
    PlacementGrid_t() = default;
    /// The box relative to the grid origin: x and z the short way round, y as it is.
    PlacedCell_t Relative(const PlacedCell_t& position) const;
    template <class Visit>
    static void ForEachCoveredBucket(const PlacedCell_t& relative, const PlacedCell_t& size, Visit visit);

    const Terrain* terrain_ = nullptr;
    std::array<TerrainRecords::BigChunkContainer_t*, 9> containers_{};
    bool hasContainers_ = false;
    VECTOR2<int64_t> origin_{0, 0};
    Entries_t entries_;
    const PlacementGrid_t* parent_ = nullptr;
};
