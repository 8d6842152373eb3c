/*
 * Holds the terrain chunks of one path search under shared stripe locks and hands out private
 * copies of their columns. Open computes the chunk keys, locks their stripes and fills the table
 * of phase copies; a column lookup then goes from cell to page to column record, and Read fills
 * that record from the table on first use. Records name their chunk by table index, not by
 * pointer, so Pause can replace the table's pointers while the copies stay valid. Close releases
 * the stripes and resets the bookkeeping for the next Open.
 */
#include "world/npcs/pathfinding/SearchRegion.h"

#include <algorithm>

#include "terrain/TerrainColumnIndex.h"
#include "terrain/TerrainHandle.h"
#include "terrain/TerrainChunk.h"
#include "terrain/TerrainChunkAccess.h"
#include "terrain/TerrainGeometry.h"
#include "terrain/TerrainRecords.h"

namespace Pathfinding {

// Hands out count contiguous elements with unspecified contents, so the caller must write each
// one. A list is never split: with 4090 of 4096 used, a request for 10 moves to the next block and
// the last 6 stay unused.
template <class T>
T* SearchRegion::Pool<T>::Take(size_t count) {
    if (count > kPoolBlock) {
        large_.push_back(std::make_unique_for_overwrite<T[]>(count));
        return large_.back().get();
    }
    if (count > capacity_ - used_) {
        // Zero capacity means nothing was taken since Clear, so block 0 itself is next and the
        // index must not advance.
        if (capacity_ != 0)
            ++block_;
        if (block_ == blocks_.size())
            blocks_.push_back(std::make_unique_for_overwrite<T[]>(kPoolBlock));
        capacity_ = kPoolBlock;
        used_ = 0;
    }
    T* out = blocks_[block_].get() + used_;
    used_ += count;
    return out;
}

// Pointers from Take must not be used after this. Zero capacity makes the next Take start again at
// block 0, overwriting the kept blocks.
template <class T>
void SearchRegion::Pool<T>::Clear() {
    if (blocks_.size() > kKeptBlocks)
        blocks_.resize(kKeptBlocks);
    large_.clear();
    block_ = 0;
    used_ = capacity_ = 0;
}

SearchRegion::~SearchRegion() { Close(); }

void SearchRegion::Open(Terrain& terrain, int64_t loX, int64_t loZ, int64_t hiX, int64_t hiZ,
                        const TerrainRecords::PhaseSet_t& phases, uint64_t instanceId) {
    terrain_ = &terrain;
    phases_ = &phases;
    instanceId_ = instanceId;
    // A key step of 64 spans 128 cells, and the shift rounds down for negative cells too: cell 300
    // gives key 128, cell -1 gives key -64.
    first_ = {(loX >> 7) * 64, (loZ >> 7) * 64};
    last_ = {(hiX >> 7) * 64, (hiZ >> 7) * 64};
    // Both ends are included, so keys -64 to 128 make 4 chunks; a reversed range makes none.
    nx_ = last_.x >= first_.x ? uint64_t(last_.x - first_.x) / 64 + 1 : 0;
    nz_ = last_.y >= first_.y ? uint64_t(last_.y - first_.y) / 64 + 1 : 0;
    keys_.clear();
    stripes_.clear();
    // z runs innermost, which puts each key at ix * nz_ + iz, the index that ChunkIndexOfWrapped
    // computes.
    for (uint64_t ix = 0; ix < nx_; ++ix)
        for (uint64_t iz = 0; iz < nz_; ++iz) {
            const TerrainRecords::ChunkKey_t key =
                TerrainGeometry::WrapChunkKey(terrain, {first_.x + int64_t(ix) * 64, first_.y + int64_t(iz) * 64});
            keys_.push_back(key);
            stripes_.push_back(&TerrainChunkAccess::BlockStripeOf(terrain, key));
        }
    // Sorting brings equal pointers together for unique, so the multi-lock gets each mutex once
    // even when several keys share a stripe.
    std::sort(stripes_.begin(), stripes_.end());
    stripes_.erase(std::unique(stripes_.begin(), stripes_.end()), stripes_.end());
    lock_.emplace(std::span<SharedMutex* const>(stripes_));
    heldSince_ = std::chrono::steady_clock::now();
    LookUpChunks();
    // The remembered index was relative to the previous region's first key and size, so it must
    // not answer for this one.
    lastIndex_ = kNoIndex;

    originX_ = first_.x * 2;
    originZ_ = first_.y * 2;
    pagesX_ = nx_ * (128 / kPageSide);
    pagesZ_ = nz_ * (128 / kPageSide);
    windowX_ = pagesX_ * kPageSide;
    windowZ_ = pagesZ_ * kPageSide;
    // Every place is null while closed: only the places beyond the last opening's are made.
    if (pages_.size() < pagesX_ * pagesZ_)
        pages_.resize(pagesX_ * pagesZ_, nullptr);
}

// The optional lock doubles as the open flag. Only the places listed in taken_ are nulled, so the
// cost follows the pages used, not the region's area.
void SearchRegion::Close() {
    if (!lock_)
        return;
    lock_.reset();
    for (const uint32_t place : taken_)
        pages_[place] = nullptr;
    taken_.clear();
    if (pageStore_.size() > kKeptPages)
        pageStore_.resize(kKeptPages);
    outside_.clear();
    spans_.Clear();
    entries_.Clear();
    flags_.Clear();
    windowX_ = windowZ_ = 0;
}

// Needs the stripes held. The table is rebuilt in the order of keys_, so an index stored in a
// column names the same chunk key after a pause, though its pointer may have changed or become
// null.
void SearchRegion::LookUpChunks() {
    table_.clear();
    table_.reserve(keys_.size());
    for (const TerrainRecords::ChunkKey_t& key : keys_) {
        TerrainRecords::ChunkContainer_t* chunk = TerrainChunkAccess::GetChunk(
            *terrain_, key, {.load = false, .requireComplete = true, .instanceId = instanceId_});
        table_.push_back(chunk ? chunk->GetPhaseCopy(*phases_) : nullptr);
    }
}

bool SearchRegion::Pause() {
    const auto now = std::chrono::steady_clock::now();
    if (now - heldSince_ < kHoldBudget)
        return false;
    // Through the guard's interface: a multi-lock over a list names no mutex to the analysis.
    Lockable& stripes = *lock_;
    stripes.Unlock();
    stripes.Relock();
    // Restarted after the relock, so time spent waiting for the stripes does not count against the
    // next hold.
    heldSince_ = std::chrono::steady_clock::now();
    LookUpChunks();
    return true;
}

int32_t SearchRegion::ChunkIndex(int64_t x, int64_t z) const {
    return ChunkIndexOfWrapped(TerrainGeometry::WrapCell2D(*terrain_, x, z));
}

int32_t SearchRegion::ChunkIndexOfWrapped(const VECTOR2<int64_t>& wrapped) const {
    const TerrainRecords::ChunkKey_t key = TerrainRecords::ChunkKeyOfWrappedColumn(wrapped.x, wrapped.y);
    // Columns read one after another mostly share their chunk: its index is kept.
    if (key == lastKey_ && lastIndex_ != kNoIndex)
        return lastIndex_;
    const VECTOR2<int64_t> d =
        TerrainGeometry::CellDifference2D(*terrain_, {first_.x * 2, first_.y * 2}, {key.x * 2, key.y * 2});
    // A chunk before the region gives a negative quotient, which turns into a huge unsigned value,
    // so the single test against nx_ and nz_ rejects both sides. With nz_ = 5, ix = 2 and iz = 1
    // give index 11.
    const uint64_t ix = uint64_t(d.x / 128);
    const uint64_t iz = uint64_t(d.y / 128);
    lastKey_ = key;
    lastIndex_ = ix >= nx_ || iz >= nz_ ? RegionColumn_t::kAbsent : int32_t(ix * nz_ + iz);
    return lastIndex_;
}

const TerrainRecords::PhaseChunkContainer_t* SearchRegion::Find(int64_t x, int64_t z) const {
    const int32_t index = ChunkIndex(x, z);
    return index >= 0 ? table_[size_t(index)] : nullptr;
}

// Finds or creates the record of a column and reads it if it is still unread. Pages and outside
// records are separate heap objects, so growing the vectors that own them leaves earlier column
// pointers valid.
RegionColumn_t* SearchRegion::ColumnSlow(int64_t x, int64_t z) {
    const uint64_t rx = uint64_t(x - originX_), rz = uint64_t(z - originZ_);
    RegionColumn_t* column;
    if (rx < windowX_ && rz < windowZ_) {
        // With pagesZ_ = 32, offsets rx = 21 and rz = 10 fall in place 2 * 32 + 1 = 65, at column
        // 5 * 8 + 2 = 42 of that page.
        const size_t place = (rx >> kPageShift) * pagesZ_ + (rz >> kPageShift);
        Page_t*& page = pages_[place];
        if (!page) {
            // A kept page of an earlier opening is made new; each page serves one place.
            if (taken_.size() < pageStore_.size())
                *pageStore_[taken_.size()] = Page_t{};
            else
                pageStore_.push_back(std::make_unique<Page_t>());
            // The size of taken_ is the new page's index in the store, so it must be used before
            // the place is appended.
            page = pageStore_[taken_.size()].get();
            taken_.push_back(uint32_t(place));
            Prefetch(x - int64_t(rx & (kPageSide - 1)), z - int64_t(rz & (kPageSide - 1)));
        }
        column = &(*page)[size_t((rx & (kPageSide - 1)) * kPageSide + (rz & (kPageSide - 1)))];
    } else {
        // Compared by unwrapped coordinates, so two positions that wrap to one cell keep separate
        // records.
        const auto found = std::find_if(outside_.begin(), outside_.end(),
                                        [&](const auto& kept) { return kept.first.x == x && kept.first.z == z; });
        if (found != outside_.end()) {
            column = found->second.get();
        } else {
            outside_.emplace_back(TerrainRecords::Cell_t{x, 0, z}, std::make_unique<RegionColumn_t>());
            column = outside_.back().second.get();
        }
    }
    if (column->chunk == RegionColumn_t::kUnread)
        Read(*column, x, z);
    return column->chunk >= 0 ? column : nullptr;
}

void SearchRegion::Prefetch(int64_t x0, int64_t z0) const {
    // A search that reads a column mostly reads its neighbours soon after, and reading a column
    // waits mostly for the chunk's tables: the rows of a new page are asked for ahead, all at
    // once. Only the memory is touched; each column is still read when it is first needed.
    for (int64_t i = 0; i < kPageSide; ++i) {
        const VECTOR2<int64_t> wrapped = TerrainGeometry::WrapCell2D(*terrain_, x0 + i, z0);
        const int32_t index = ChunkIndexOfWrapped(wrapped);
        const TerrainRecords::PhaseChunkContainer_t* phase = index >= 0 ? table_[size_t(index)] : nullptr;
        if (!phase)
            continue;
        const size_t at = size_t(wrapped.x & 127) * 128 + size_t(wrapped.y & 127);
        // The eight columns are consecutive in z; a start too near the table's end, such as 16380,
        // would index past its 16384 columns.
        if (at + size_t(kPageSide) > 128 * 128)
            continue;
        const std::span<const TerrainRecords::ColumnSpan_t> first = phase->walkableSpans[at];
        const std::span<const TerrainRecords::ColumnSpan_t> last = phase->walkableSpans[at + size_t(kPageSide) - 1];
        __builtin_prefetch(first.data());
        __builtin_prefetch(last.data());
        __builtin_prefetch(phase->liquidSpans[at].data());
    }
}

// Copies what the search needs out of the chunk, so it must run with the stripes held. An absent
// chunk is recorded as such and not tried again until the region is reopened.
void SearchRegion::Read(RegionColumn_t& column, int64_t x, int64_t z) {
    const VECTOR2<int64_t> wrapped = TerrainGeometry::WrapCell2D(*terrain_, x, z);
    const int32_t index = ChunkIndexOfWrapped(wrapped);
    const TerrainRecords::PhaseChunkContainer_t* phase = index >= 0 ? table_[size_t(index)] : nullptr;
    if (!phase) {
        column.chunk = RegionColumn_t::kAbsent;
        return;
    }
    column.chunk = index;
    // Columns lie row by row in x: wrapped cell (130, 5) is local (2, 5), at 2 * 128 + 5 = 261.
    const size_t at = size_t(wrapped.x & 127) * 128 + size_t(wrapped.y & 127);
    const std::span<const TerrainRecords::ColumnSpan_t> spans = phase->walkableSpans[at];
    column.spanCount = uint32_t(spans.size());
    if (spans.size() == 1) {
        column.single = spans[0];
        // This points into the record itself, so a filled record must stay where it is; a copy
        // would still refer to the original's span.
        column.spans = &column.single;
    } else if (!spans.empty()) {
        TerrainRecords::ColumnSpan_t* kept = spans_.Take(spans.size());
        for (size_t i = 0; i < spans.size(); ++i) // two, mostly: no call for a copy
            kept[i] = spans[i];
        column.spans = kept;
    }
    const std::span<const TerrainRecords::ColumnEntry_t> entries = phase->liquidSpans[at];
    column.entryCount = uint32_t(entries.size());
    if (!entries.empty()) {
        RegionEntry_t* kept = entries_.Take(entries.size());
        for (size_t i = 0; i < entries.size(); ++i) {
            const TerrainRecords::ColumnEntry_t& entry = entries[i];
            // Only the flag word of each record is copied, into pool storage that lasts until
            // Close; an entry without records keeps a null pointer and a count of 0.
            uint32_t* flags = entry.records.empty() ? nullptr : flags_.Take(entry.records.size());
            for (size_t r = 0; r < entry.records.size(); ++r)
                flags[r] = entry.records[r].flags;
            kept[i] = {entry.low, entry.high, entry.liquidMarker, uint32_t(entry.records.size()), flags};
        }
        column.entries = kept;
    }
}

} // namespace Pathfinding
