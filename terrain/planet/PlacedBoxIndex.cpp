/*
 * Keeps an index of axis-aligned boxes in each big chunk and answers which of them a query box
 * meets. A big chunk is cut into 32 x 32 cell columns, each a list of filings sorted by 32-cell
 * height bucket; a filing names a stored box, and the box names its owner record. Adding,
 * querying, removing and re-keying all walk the same columns through ForEachPlacedColumn. A box is
 * filed in every bucket it touches, so a walk can meet it several times and the collecting
 * functions gather into sets. Box and owner records are only ever appended here, which keeps the
 * indices in filings and boxes valid.
 */
#include "terrain/Terrain.h"
#include "terrain/planet/PlacedBoxIndex.h"

#include <algorithm>
#include <limits>
#include <tuple>
#include <vector>

namespace {

using Container_t = Terrain::BigChunkContainer_t;
using Region_t = Terrain::BigChunkRegion_t;
using Regions_t = Terrain::BigChunkPlacedRegions_t;
using Owner_t = Regions_t::Owner_t;
using Filing_t = Regions_t::Filing_t;

/// Heights beyond 16 bits cannot be filed; a query or box reaching further is cut there.
constexpr int64_t kLowestBucketY = std::numeric_limits<int16_t>::min();
// Rounded down to the start of a bucket: 32767 becomes 32736. The lowest height, -32768, is
// already a multiple of 32.
constexpr int64_t kHighestBucketY = std::numeric_limits<int16_t>::max() & ~int64_t(31);

/// The buckets of one 32 x 32 cell column of a big chunk that a box touches: the column's index
/// and its lowest and highest bucket (cell y / 32).
struct ColumnSpan_t {
    // Column x index times 32 plus column z index, 0 to 1023.
    size_t column = 0;
    int16_t low = 0, high = 0;
};

/// Calls visit(container, column span, position relative to the container's first cell) for every
/// column of the box inside the `span` x `span` cells from `origin` (x outer, then z).
/// `containerAt(bx, bz)` names the container of a column (null: skip). Buckets beyond 16-bit
/// heights are cut off, so an absurd size never makes a long walk.
template <class ContainerAt, class Visit>
void ForEachPlacedColumn(const Terrain& terrain, const VECTOR2<int64_t>& origin, int64_t span, const PlacedCell_t& position,
                         const PlacedCell_t& size, ContainerAt containerAt, Visit visit) {
    // A box without volume touches no column, so it is neither filed nor found.
    if (size.x <= 0 || size.y <= 0 || size.z <= 0)
        return;
    const VECTOR2<int64_t> rel = terrain.GetCellDifference2D(origin, {position.x, position.z});
    auto range = [](int64_t from, int64_t extent, int64_t low, int64_t high) {
        // Saturating: sizes come from generation code, but an absurd one must not overflow.
        // (A negative start cannot overflow the sum, and max - from would overflow for it.)
        const int64_t last = from >= 0 && extent > std::numeric_limits<int64_t>::max() - from
                                 ? std::numeric_limits<int64_t>::max()
                                 : from + extent - 1;
        // Masking rounds down to a multiple of 32, for negative values too (-5 becomes -32). A
        // start of 30 with extent 4 ends at cell 33 and gives 0 to 32, two steps. A box wholly
        // outside the limits gives a first value above the last, so nothing is walked.
        return std::pair{std::max(from & ~int64_t(31), low), std::min(last & ~int64_t(31), high)};
    };
    const auto [x0, x1] = range(rel.x, size.x, 0, span - 32);
    const auto [y0, y1] = range(position.y, size.y, kLowestBucketY, kHighestBucketY);
    const auto [z0, z1] = range(rel.y, size.z, 0, span - 32);
    // The whole box lies beyond the heights that can be filed; visitors rely on low not exceeding
    // high.
    if (y0 > y1)
        return;
    for (int64_t bx = x0; bx <= x1; bx += 32)
        for (int64_t bz = z0; bz <= z1; bz += 32) {
            auto* container = containerAt(bx, bz);
            if (!container)
                continue;
            // Measured again from this container's own corner, because stored positions are
            // relative to the big chunk that holds them. Keys count in units of two cells, hence
            // the doubling.
            const VECTOR2<int64_t> local =
                terrain.GetCellDifference2D({2 * container->key.x, 2 * container->key.y}, {position.x, position.z});
            // For bx = 1088 and bz = 96 the column is 2 * 32 + 3 = 67, in the second big chunk
            // along x.
            visit(*container, ColumnSpan_t{size_t((bx % 1024) / 32 * 32 + (bz % 1024) / 32), int16_t(y0 / 32), int16_t(y1 / 32)},
                  PlacedCell_t{local.x, position.y, local.y});
        }
}

template <class Visit>
void ForEachBlockColumn(const Terrain& terrain, BigChunkBlock_t block, const PlacedCell_t& position, const PlacedCell_t& size,
                        Visit visit) {
    // The block is a 3 x 3 group of big chunks with the middle one at index 4. The middle one
    // gives the origin, so without it the call does nothing; any other may be null and is passed
    // over.
    if (block.size() != 9 || !block[4])
        return;
    const VECTOR2<int64_t> origin{2 * block[4]->key.x - 1024, 2 * block[4]->key.y - 1024};
    // The block is indexed with z as the row: bx = 2112 and bz = 1024 give entry 1 * 3 + 2 = 5.
    ForEachPlacedColumn(
        terrain, origin, 3072, position, size,
        [&](int64_t bx, int64_t bz) { return block[size_t((bz / 1024) * 3 + bx / 1024)]; }, visit);
}

/// The filings of the span's buckets, lowest bucket first; each bucket's in filing order.
template <class Regions>
auto FilingsIn(Regions& regions, const ColumnSpan_t& span) {
    using Iterator = decltype(regions.columns[0].begin());
    // Columns are allocated with the first box, so an untouched big chunk has none to index; two
    // value-initialised iterators compare equal and make an empty range.
    if (regions.columns.empty())
        return std::pair<Iterator, Iterator>{};
    auto& column = regions.columns[span.column];
    // Both searches need the column sorted by bucketY, which BoxFiler's insertion maintains.
    const auto first = std::lower_bound(column.begin(), column.end(), span.low,
                                        [](const Filing_t& f, int16_t y) { return f.bucketY < y; });
    const auto last = std::upper_bound(first, column.end(), span.high,
                                       [](int16_t y, const Filing_t& f) { return y < f.bucketY; });
    return std::pair{first, last};
}

using StoredBox_t = Regions_t::Box_t;

// Both positions must be relative to the same big chunk; `local` from the column walk is.
bool BoxOverlaps(const StoredBox_t& box, const PlacedCell_t& local, const PlacedCell_t& size) {
    return PlacedBoxesOverlap(local.x, size.x, box.position[0], box.size[0]) &&
           PlacedBoxesOverlap(local.y, size.y, box.position[1], box.size[1]) &&
           PlacedBoxesOverlap(local.z, size.z, box.position[2], box.size[2]);
}

// Compares after the same narrowing to 16 bits that MakeBox applies, so a box matches the values
// it was stored with.
bool SamePlace(const StoredBox_t& box, const PlacedCell_t& local, const PlacedCell_t& size) {
    return box.position == std::array<int16_t, 3>{int16_t(local.x), int16_t(local.y), int16_t(local.z)} &&
           box.size == std::array<int16_t, 3>{int16_t(size.x), int16_t(size.y), int16_t(size.z)};
}

StoredBox_t MakeBox(const PlacedCell_t& local, const PlacedCell_t& size, uint32_t owner) {
    return {{int16_t(size.x), int16_t(size.y), int16_t(size.z)}, {int16_t(local.x), int16_t(local.y), int16_t(local.z)}, owner};
}

/// The index of `owner` among the big chunk's owners, added when none of the last few is it
/// (the boxes of one object are filed one after another, and most of one kind).
uint32_t OwnerIndex(Regions_t& regions, const Owner_t& owner) {
    constexpr size_t kLooked = 8;
    const size_t n = regions.owners.size();
    // Looks at the last eight owners only: with 20 stored, entries 19 down to 12. An equal owner
    // further back is stored again, so two indices may stand for equal owners; compare owners by
    // content, not by index.
    for (size_t i = n; i > 0 && i + kLooked > n; --i)
        if (regions.owners[i - 1] == owner)
            return uint32_t(i - 1);
    regions.owners.push_back(owner);
    return uint32_t(n);
}

/// Files one box in the span's buckets of `container`: the box is stored once a call and big
/// chunk (its position relative to the big chunk is the same in each of its buckets).
class BoxFiler {
public:
    BoxFiler(const PlacedCell_t& size, const Owner_t& owner) : size_(size), owner_(owner) {}
    void operator()(Container_t& container, const ColumnSpan_t& span, const PlacedCell_t& local) {
        Regions_t& regions = container.placedRegions;
        uint32_t box = 0;
        // The walk reaches a big chunk once per column; from the second column on, the box already
        // stored there is reused.
        const auto made = std::find_if(made_.begin(), made_.begin() + count_, [&](const auto& m) { return m.first == &container; });
        if (made != made_.begin() + count_) {
            box = made->second;
        } else {
            const uint32_t owner = OwnerIndex(regions, owner_);
            box = uint32_t(regions.boxes.size());
            regions.boxes.push_back(MakeBox(local, size_, owner));
            // A block has nine big chunks, so there is room to remember each one.
            if (count_ < made_.size())
                made_[count_++] = {&container, box};
        }
        if (regions.columns.empty())
            regions.columns.resize(Regions_t::kColumns);
        auto& column = regions.columns[span.column];
        for (int32_t y = span.low; y <= span.high; ++y) {
            // Inserting behind the equal entries keeps the column sorted and each bucket in filing
            // order.
            const auto at = std::upper_bound(column.begin(), column.end(), int16_t(y),
                                             [](int16_t v, const Filing_t& f) { return v < f.bucketY; });
            column.insert(at, Filing_t{int16_t(y), box});
        }
    }

private:
    PlacedCell_t size_;
    Owner_t owner_;
    // The big chunks already served by this call, each with the index of its stored box.
    std::array<std::pair<const Container_t*, uint32_t>, 9> made_{};
    size_t count_ = 0;
};

} // namespace

// Files the box in every present big chunk of the block that it touches; parts outside the block
// or over a null entry are not filed. Any key other than kPlainBox marks the owner as referenced,
// which later decides which queries see it.
void AddPlacedBox(const Terrain& terrain, BigChunkBlock_t block, const PlacedCell_t& position, const PlacedCell_t& size,
                  uint64_t mask, uint64_t tag, uint64_t layer, const PlacedBoxKey_t& key) {
    const bool referenced = key != kPlainBox;
    ForEachBlockColumn(terrain, block, position, size, BoxFiler(size, Owner_t{mask, tag, layer, key, referenced}));
}

// Files the box in this big chunk alone, dropping the columns that reach outside it. The owner is
// plain, on the common layer and tagged kAnyOwner.
void AddPlacedBoxToBigChunk(const Terrain& terrain, Container_t& container, const PlacedCell_t& position,
                            const PlacedCell_t& size, uint64_t mask) {
    ForEachPlacedColumn(
        terrain, {2 * container.key.x, 2 * container.key.y}, 1024, position, size,
        [&](int64_t, int64_t) { return &container; },
        BoxFiler(size, Owner_t{mask, kAnyOwner, kCommonLayer, kPlainBox, false}));
}

// True when a box on the common layer shares at least one mask bit, overlaps the query and has a
// tag that is not ignored. With `plainOnly`, referenced boxes do not count either.
bool IntersectsPlacedBoxes(const Terrain& terrain, BigChunkBlock_t block, const PlacedCell_t& position,
                           const PlacedCell_t& size, uint64_t mask, const std::set<uint64_t>& ignoredTags, bool plainOnly) {
    bool found = false;
    ForEachBlockColumn(terrain, block, position, size, [&](Container_t& c, const ColumnSpan_t& span, const PlacedCell_t& local) {
        // The column walk cannot be broken off, so after a hit the remaining columns are passed
        // over here.
        if (found)
            return;
        const Regions_t& regions = c.placedRegions;
        const auto [first, last] = FilingsIn(regions, span);
        for (auto f = first; f != last && !found; ++f) {
            const StoredBox_t& box = regions.boxes[f->box];
            if (!BoxOverlaps(box, local, size))
                continue;
            const Owner_t& owner = regions.owners[box.owner];
            found = (owner.kindMask & mask) && owner.layer == kCommonLayer && !(plainOnly && owner.referenced) && !ignoredTags.count(owner.tag);
        }
    });
    return found;
}

// The single-chunk form, with a fixed choice: only plain boxes whose mask has bit 0x10 count.
// Parts of the query outside this big chunk are not looked at.
bool IntersectsPlacedBoxesInBigChunk(const Terrain& terrain, const Container_t& container, const PlacedCell_t& position,
                                     const PlacedCell_t& size, const std::set<uint64_t>& ignoredTags) {
    bool found = false;
    ForEachPlacedColumn(
        terrain, {2 * container.key.x, 2 * container.key.y}, 1024, position, size,
        [&](int64_t, int64_t) { return &container; },
        [&](const Container_t& c, const ColumnSpan_t& span, const PlacedCell_t& local) {
            const Regions_t& regions = c.placedRegions;
            const auto [first, last] = FilingsIn(regions, span);
            for (auto f = first; f != last && !found; ++f) {
                const StoredBox_t& box = regions.boxes[f->box];
                // Sharing a bucket is not enough: a bucket is 32 cells on a side, and box and
                // query may lie apart in it.
                if (!BoxOverlaps(box, local, size))
                    continue;
                const Owner_t& owner = regions.owners[box.owner];
                found = (owner.kindMask & 0x10) && owner.layer == kCommonLayer && !owner.referenced && !ignoredTags.count(owner.tag);
            }
        });
    return found;
}

// Returns the position and size of each overlapping box on the common layer whose mask shares a
// bit with `mask`. Passing kAnyOwner as the owner lifts the limits on tag and reference.
std::set<std::pair<PlacedCell_t, PlacedCell_t>> CollectPlacedBoxes(const Terrain& terrain, BigChunkBlock_t block,
                                                                    const PlacedCell_t& position, const PlacedCell_t& size,
                                                                    uint64_t mask, uint64_t owner) {
    std::set<std::pair<PlacedCell_t, PlacedCell_t>> result;
    ForEachBlockColumn(terrain, block, position, size, [&](Container_t& c, const ColumnSpan_t& span, const PlacedCell_t& local) {
        const Regions_t& regions = c.placedRegions;
        const auto [first, last] = FilingsIn(regions, span);
        for (auto f = first; f != last; ++f) {
            const StoredBox_t& box = regions.boxes[f->box];
            if (!BoxOverlaps(box, local, size))
                continue;
            const Owner_t& filed = regions.owners[box.owner];
            if (!(filed.kindMask & mask) || filed.layer != kCommonLayer)
                continue;
            // Another owner sees only the plain boxes of the common tag and of its own.
            if (owner != kAnyOwner && (filed.referenced || (filed.tag != kAnyOwner && filed.tag != owner)))
                continue;
            // Back from chunk-relative to terrain cells, so that a box stored in two big chunks
            // gives equal entries and the set keeps one: 1000 cells past a corner at 0 and -24
            // from a corner at 1024 are both cell 1000.
            const Terrain::Cell_t cell = terrain.WrapCell(
                {2 * c.key.x + box.position[0], box.position[1], 2 * c.key.y + box.position[2]});
            result.insert({{cell.x, cell.y, cell.z}, {box.size[0], box.size[1], box.size[2]}});
        }
    });
    return result;
}

// Returns the keys of overlapping referenced boxes, chosen by the sign of the key's third number.
// Plain boxes and boxes on other layers are left out.
std::set<PlacedBoxKey_t> CollectKeyedBoxes(const Terrain& terrain, BigChunkBlock_t block, const PlacedCell_t& position,
                                           const PlacedCell_t& size, bool nonNegative, bool negative) {
    std::set<PlacedBoxKey_t> keys;
    ForEachBlockColumn(terrain, block, position, size, [&](Container_t& c, const ColumnSpan_t& span, const PlacedCell_t& local) {
        const Regions_t& regions = c.placedRegions;
        const auto [first, last] = FilingsIn(regions, span);
        for (auto f = first; f != last; ++f) {
            const StoredBox_t& box = regions.boxes[f->box];
            const Owner_t& filed = regions.owners[box.owner];
            if (!filed.referenced || filed.layer != kCommonLayer)
                continue;
            const int64_t third = filed.reference[2];
            // A third number of -1 is left out whatever the flags; -2 and below count as negative.
            // The overlap test comes last, after the cheaper ones.
            if (third != -1 && (third >= 0 ? nonNegative : negative) && BoxOverlaps(box, local, size))
                keys.insert(filed.reference);
        }
    });
    return keys;
}

// Takes a box out of the buckets it was filed in; position and size must match exactly, since an
// overlap does not count. A plain key removes every plain box at that place whatever its mask or
// tag, while another key removes only boxes filed under that key.
void RemovePlacedBox(const Terrain& terrain, BigChunkBlock_t block, const PlacedCell_t& position, const PlacedCell_t& size,
                     const PlacedBoxKey_t& key) {
    // The boxes stay stored (unreached) until the big chunk goes: removal is rare.
    const bool plain = key == kPlainBox;
    ForEachBlockColumn(terrain, block, position, size, [&](Container_t& c, const ColumnSpan_t& span, const PlacedCell_t& local) {
        Regions_t& regions = c.placedRegions;
        const auto [first, last] = FilingsIn(regions, span);
        const auto kept = std::remove_if(first, last, [&](const Filing_t& f) {
            const StoredBox_t& box = regions.boxes[f.box];
            const Owner_t& filed = regions.owners[box.owner];
            // For a plain key the second test demands an unreferenced owner, otherwise a
            // referenced one with the same key.
            return filed.layer == kCommonLayer && filed.referenced != plain && (plain || filed.reference == key) &&
                   SamePlace(box, local, size);
        });
        // Also keeps a big chunk without columns from being indexed, as its empty range leaves
        // `kept` equal to `last`.
        if (kept != last)
            regions.columns[span.column].erase(kept, last);
    });
}

void ReKeyPlacedBox(const Terrain& terrain, BigChunkBlock_t block, const PlacedCell_t& position, const PlacedCell_t& size,
                    const PlacedBoxKey_t& oldKey, const PlacedBoxKey_t& newKey) {
    // A box is copied under its new key for the buckets visited; buckets the call does not reach
    // keep the old one. One copy per stored box and call.
    std::vector<std::tuple<const Container_t*, uint32_t, uint32_t>> copies;
    ForEachBlockColumn(terrain, block, position, size, [&](Container_t& c, const ColumnSpan_t& span, const PlacedCell_t& local) {
        Regions_t& regions = c.placedRegions;
        const auto [first, last] = FilingsIn(regions, span);
        for (auto f = first; f != last; ++f) {
            // Box and owner are copied, not referenced, because the appends below may reallocate
            // both vectors.
            const StoredBox_t box = regions.boxes[f->box];
            const Owner_t filed = regions.owners[box.owner];
            if (!filed.referenced || filed.layer != kCommonLayer || filed.reference != oldKey || !SamePlace(box, local, size))
                continue;
            // The same box turns up in several buckets; later filings are pointed at the copy
            // already made, so they go on sharing one record.
            const auto copy = std::find_if(copies.begin(), copies.end(), [&](const auto& t) {
                return std::get<0>(t) == &c && std::get<1>(t) == f->box;
            });
            if (copy != copies.end()) {
                f->box = std::get<2>(*copy);
                continue;
            }
            // Mask, tag and layer carry over; only the key changes. The owner record itself is not
            // edited, because other boxes may share it.
            Owner_t renamed = filed;
            renamed.reference = newKey;
            const uint32_t index = uint32_t(regions.boxes.size());
            regions.boxes.push_back({box.size, box.position, OwnerIndex(regions, renamed)});
            copies.emplace_back(&c, f->box, index);
            // Only the box index changes, not the bucket, so the column stays sorted and the
            // iterators of this loop stay valid.
            f->box = index;
        }
    });
}

// Lists one row per filing, not per box: a box that spans three buckets gives three rows.
std::vector<PlacedRegionRow_t> ListPlacedRegions(const TerrainRecords::BigChunkContainer_t& container) {
    const Regions_t& regions = container.placedRegions;
    struct Sorted_t {
        PlacedRegionRow_t row;
        size_t order;
    };
    std::vector<Sorted_t> sorted;
    for (size_t c = 0; c < regions.columns.size(); ++c)
        for (const Filing_t& f : regions.columns[c]) {
            const StoredBox_t& box = regions.boxes[f.box];
            const Owner_t& owner = regions.owners[box.owner];
            // The bucket is given by its lowest corner, relative to the big chunk: column 67 gives
            // x = 64 and z = 96, and bucketY -1 gives height -32.
            sorted.push_back({PlacedRegionRow_t{{int64_t(c / 32 * 32), int64_t(f.bucketY) * 32, int64_t(c % 32 * 32)},
                                                owner.tag, owner.layer, owner.referenced,
                                                owner.referenced ? owner.reference : kPlainBox,
                                                Region_t{owner.kindMask, box.size, box.position}},
                              sorted.size()});
        }
    // Ties are settled by the order in which the rows were gathered, which is filing order within
    // a bucket. std::sort alone does not keep equal rows in place, so without `order` their
    // sequence would be unspecified.
    std::sort(sorted.begin(), sorted.end(), [](const Sorted_t& a, const Sorted_t& b) {
        return std::tie(a.row.bucket, a.row.tag, a.row.layer, a.row.referenced, a.order) <
               std::tie(b.row.bucket, b.row.tag, b.row.layer, b.row.referenced, b.order);
    });
    std::vector<PlacedRegionRow_t> rows;
    rows.reserve(sorted.size());
    for (const Sorted_t& s : sorted)
        rows.push_back(s.row);
    return rows;
}
