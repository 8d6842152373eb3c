#pragma once
// The chunks one path search may read: the chunk keys around its start and goal, their phase
// copies, the shared holds of their block stripes, and a copy of every column the search has
// read so far.
//
// The search reads a column's spans and entries once and keeps them, so that its node graph
// never points into a chunk: between its steps it may then let the stripes go for a moment
// (Pause), and a writer that waits for one of them gets in instead of waiting for the whole
// search. After a pause the chunks are looked up again; the columns read before keep what they
// held then.
#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "core/Mutex.h"
#include "terrain/TerrainColumnIndex.h"
#include "terrain/TerrainRecords.h"

class Terrain;

namespace Pathfinding {

/// A column entry as the search keeps it: its levels, liquid marker and the flag words of its
/// contact records.
struct RegionEntry_t {
    uint32_t low = 0;
    uint32_t high = 0;
    uint32_t liquidMarker = 0;
    uint32_t recordCount = 0;
    const uint32_t* recordFlags = nullptr;
    std::span<const uint32_t> Flags() const { return {recordFlags, recordCount}; }
};

/// The kept copy of one cell column of the region.
struct RegionColumn_t {
    const TerrainRecords::ColumnSpan_t* spans = nullptr;
    const RegionEntry_t* entries = nullptr;
    uint32_t spanCount = 0;
    uint32_t entryCount = 0;
    /// Index of the column's chunk in the region's table; kAbsent outside the region or for a
    /// chunk that was absent when the column was first read; kUnread before.
    int32_t chunk = kUnread;
    static constexpr int32_t kAbsent = -1;
    static constexpr int32_t kUnread = -2;
    /// Kept for the search that owns the region: its first node standing in this column (1 +
    /// the node's index in the search's own list), 0 for none.
    uint32_t firstNode = 0;
    /// Kept for that search too: the distance of a footprint here from its start-goal line, for
    /// a footprint at height `corridorCell` (cells; none yet while it is kNoCorridor; heights in
    /// cells are below 2^28).
    int32_t corridorCell = kNoCorridor;
    static constexpr int32_t kNoCorridor = INT32_MIN;
    /// And the distance of a footprint here at height `goalCell` (cells) from the search's goal.
    int32_t goalCell = kNoCorridor;
    double corridor = 0;
    double goalDistance = 0;
    /// The span of a column with one (most have one), which `spans` then points to: read with
    /// the rest of the record, without a second place in memory. The record is 64 bytes.
    TerrainRecords::ColumnSpan_t single;

    std::span<const TerrainRecords::ColumnSpan_t> Spans() const { return {spans, spanCount}; }
    std::span<const RegionEntry_t> Entries() const { return {entries, entryCount}; }
};
static_assert(sizeof(RegionColumn_t) == 64, "a kept column fills one cache line");

/// InLevelRange for a list of any length.
template <class T>
std::span<const T> InLevelRangeSearched(std::span<const T> list, uint32_t lo, uint32_t hi) {
    if (hi < lo)
        return {};
    size_t first = 0, count = list.size();
    while (count > 0) { // the first whose high reaches lo
        const size_t half = count / 2;
        if (list[first + half].high < lo) {
            first += half + 1;
            count -= half + 1;
        } else {
            count = half;
        }
    }
    size_t end = first;
    while (end < list.size() && list[end].low <= hi)
        ++end;
    return list.subspan(first, end - first);
}

/// The elements of a sorted, disjoint list of level ranges (spans or entries) that overlap
/// [lo, hi]: a part of the list, empty when hi < lo.
template <class T>
[[gnu::always_inline]] inline std::span<const T> InLevelRange(std::span<const T> list, uint32_t lo, uint32_t hi) {
    // Most kept columns hold one span: its answer needs no call and no search, and the expansion
    // asks for it for every neighbour.
    if (list.size() == 1)
        return lo <= hi && list[0].high >= lo && list[0].low <= hi ? list : std::span<const T>();
    return InLevelRangeSearched(list, lo, hi);
}

/// The region of one search at a time. Used only on the thread that opened it; while open it
/// owns the shared stripe holds, released by Close. Between searches it keeps its storage (the
/// column pages and the copies' blocks), so that a thread's next search allocates nothing.
class SearchRegion {
public:
    SearchRegion() = default;
    SearchRegion(const SearchRegion&) = delete;
    SearchRegion& operator=(const SearchRegion&) = delete;
    ~SearchRegion();

    /// Opens the region over the chunks whose keys run from the chunk of cell column (loX, loZ)
    /// to that of (hiX, hiZ) (unwrapped cells; each key wrapped before use). Takes the block
    /// stripes of every key shared, all together in one multi-lock (waiting without limit), then
    /// looks each chunk up without loading it: a chunk that is missing or not complete, or has no
    /// phase copy, counts as absent. The region must be closed; the terrain and `phases` outlive
    /// the opening.
    void Open(Terrain& terrain, int64_t loX, int64_t loZ, int64_t hiX, int64_t hiZ,
              const TerrainRecords::PhaseSet_t& phases, uint64_t instanceId);
    /// Releases the stripes and forgets every column read, keeping the storage for the next
    /// opening (up to a bound). Closing a closed region does nothing.
    void Close();

    /// The phase copy of the chunk that holds cell column (x, z) (wrapped first); null when the
    /// column lies outside the region or its chunk is absent. Valid until the next Pause.
    const TerrainRecords::PhaseChunkContainer_t* Find(int64_t x, int64_t z) const;

    /// The kept copy of cell column (x, z) (unwrapped), read from its chunk the first time; null
    /// when the column lies outside the region or its chunk was absent then. Valid until Close.
    [[gnu::always_inline]] RegionColumn_t* Column(int64_t x, int64_t z) {
        // The usual case, a column read before, without a call: the search asks several times a
        // node, and the compiler left to itself makes this a call in the larger callers.
        const uint64_t rx = uint64_t(x - originX_), rz = uint64_t(z - originZ_);
        if (rx < windowX_ && rz < windowZ_)
            if (Page_t* page = pages_[(rx >> kPageShift) * pagesZ_ + (rz >> kPageShift)]) {
                RegionColumn_t& column = (*page)[size_t((rx & (kPageSide - 1)) * kPageSide + (rz & (kPageSide - 1)))];
                if (column.chunk != RegionColumn_t::kUnread)
                    return column.chunk >= 0 ? &column : nullptr;
            }
        return ColumnSlow(x, z);
    }

    /// Asks the memory for the kept copy of column (x, z) when it has a page, without reading it.
    void PrefetchColumn(int64_t x, int64_t z) const {
        const uint64_t rx = uint64_t(x - originX_), rz = uint64_t(z - originZ_);
        if (rx < windowX_ && rz < windowZ_)
            if (const Page_t* page = pages_[(rx >> kPageShift) * pagesZ_ + (rz >> kPageShift)])
                __builtin_prefetch(&(*page)[size_t((rx & (kPageSide - 1)) * kPageSide + (rz & (kPageSide - 1)))]);
    }

    /// The phase copy of the chunk of a column returned by Column, or null when it is absent now.
    /// Valid until the next Pause.
    const TerrainRecords::PhaseChunkContainer_t* PhaseOf(const RegionColumn_t& column) const {
        return column.chunk >= 0 ? table_[size_t(column.chunk)] : nullptr;
    }

    /// Once the stripes have been held for kHoldBudget since they were taken, releases them,
    /// takes them again (a waiting writer goes first) and looks the chunks up again. The caller
    /// holds no phase copy or chunk data across this call. Returns whether it paused.
    bool Pause();
    /// Each pause wakes the writer that waits and costs the search a few microseconds; a
    /// millisecond keeps a writer's wait far below what a tick allows.
    static constexpr std::chrono::microseconds kHoldBudget{1000};

    /// The first and the last chunk key of the region (unwrapped).
    const TerrainRecords::ChunkKey_t& First() const { return first_; }
    const TerrainRecords::ChunkKey_t& Last() const { return last_; }

private:
    static constexpr int kPageShift = 3; // pages of 8 x 8 columns
    static constexpr int64_t kPageSide = int64_t(1) << kPageShift;
    using Page_t = std::array<RegionColumn_t, size_t(kPageSide * kPageSide)>;
    /// Pages kept for later openings at most (512 KiB): a usual search takes a few dozen.
    static constexpr size_t kKeptPages = 128;
    static constexpr size_t kPoolBlock = 4096;

    /// Storage for kept copies: blocks that never move while the region is open, each list
    /// contiguous in one block. Clear keeps a few blocks for the next opening.
    template <class T>
    class Pool {
    public:
        T* Take(size_t count);
        void Clear();

    private:
        static constexpr size_t kKeptBlocks = 4;
        std::vector<std::unique_ptr<T[]>> blocks_; // each of kPoolBlock
        std::vector<std::unique_ptr<T[]>> large_;  // lists longer than a block, one each
        size_t block_ = 0;                         // the block taken from, once capacity_ is set
        size_t used_ = 0, capacity_ = 0;
    };

    RegionColumn_t* ColumnSlow(int64_t x, int64_t z);
    void LookUpChunks();
    /// Index of the chunk of cell column (x, z) in the table, or RegionColumn_t::kAbsent outside.
    int32_t ChunkIndex(int64_t x, int64_t z) const;
    /// The same for a column already wrapped (WrapCell2D): its chunk key is that of the cell.
    int32_t ChunkIndexOfWrapped(const VECTOR2<int64_t>& wrapped) const;
    void Read(RegionColumn_t& column, int64_t x, int64_t z);
    /// Asks the memory for the chunk table rows of the page whose first column is (x0, z0).
    void Prefetch(int64_t x0, int64_t z0) const;

    Terrain* terrain_ = nullptr;
    const TerrainRecords::PhaseSet_t* phases_ = nullptr;
    uint64_t instanceId_ = 0;
    TerrainRecords::ChunkKey_t first_;
    TerrainRecords::ChunkKey_t last_;
    uint64_t nx_ = 0;
    uint64_t nz_ = 0;
    std::vector<TerrainRecords::ChunkKey_t> keys_;                      // wrapped, index ix x nz + iz
    std::vector<const TerrainRecords::PhaseChunkContainer_t*> table_; // same index
    std::vector<SharedMutex*> stripes_;
    // The chunk key ChunkIndexOfWrapped saw last and its index (none yet: kNoIndex).
    static constexpr int32_t kNoIndex = INT32_MIN;
    mutable TerrainRecords::ChunkKey_t lastKey_;
    mutable int32_t lastIndex_ = kNoIndex;
    std::optional<SHAREDMULTILOCK> lock_;
    std::chrono::steady_clock::time_point heldSince_;

    // The kept columns: pages over the unwrapped cells of the region's keys, taken on first use;
    // columns outside that window (a wrapped terrain narrower than the region) in a list.
    int64_t originX_ = 0, originZ_ = 0; // first cell of the window
    uint64_t pagesX_ = 0, pagesZ_ = 0;
    uint64_t windowX_ = 0, windowZ_ = 0; // in cells
    std::vector<Page_t*> pages_;         // null where no page is taken; all null while closed
    std::vector<uint32_t> taken_;        // the places in pages_ given a page, in order
    std::vector<std::unique_ptr<Page_t>> pageStore_; // pageStore_[i] serves taken_[i]
    std::vector<std::pair<TerrainRecords::Cell_t, std::unique_ptr<RegionColumn_t>>> outside_;
    Pool<TerrainRecords::ColumnSpan_t> spans_;
    Pool<RegionEntry_t> entries_;
    Pool<uint32_t> flags_;
};

} // namespace Pathfinding
