#pragma once
// The value types of the terrain path search: node keys, height ranges, the closed sides of a
// footprint, the small lists a node keeps, the walker's size, and the two height rules that the
// search, its node expansion and its route smoothing share.
//
// Units: a world unit is two cells on x and z; heights are counts of sixteenths of a cell, 32 to
// a world unit. Plain values: nothing here locks, and every function may run on any thread.
#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <memory>
#include <new>
#include <type_traits>
#include <vector>

#include "core/Vector.h"

namespace Pathfinding {

/// A node of the search graph: the footprint's minimum corner cell (x, z) and its floor height
/// in sixteenths (y). Keys order by x, then floor, then z.
using NodeKey_t = VECTOR3<int64_t>;

/// Hash of a node key for the search's node table.
struct NodeKeyHash {
    size_t operator()(const NodeKey_t& k) const noexcept {
        uint64_t h = uint64_t(k.x) * 0x9E3779B97F4A7C15ull;
        h ^= uint64_t(k.y) + 0x632BE59BD9B4E019ull + (h << 6) + (h >> 2);
        h ^= uint64_t(k.z) * 0xC2B2AE3D27D4EB4Full + (h << 6) + (h >> 2);
        return size_t(h ^ (h >> 31));
    }
};

/// A height range in sixteenths, both ends inclusive.
struct HeightRange_t {
    uint32_t from = 0;
    uint32_t to = 0;
    friend constexpr bool operator==(const HeightRange_t&, const HeightRange_t&) = default;
    friend constexpr auto operator<=>(const HeightRange_t&, const HeightRange_t&) = default;
};

/// Bits of SideBlock_t::sides that the search and the smoothing consult: the footprint's side
/// closed in the block's range.
enum ESide : uint8_t { SideLowX = 1, SideHighX = 2, SideLowZ = 4, SideHighZ = 8 };

/// A height range in which sides of a walker's footprint are closed. Bits 0x10 to 0x80 (the
/// models' second collision state) are carried along but not consulted.
struct SideBlock_t {
    uint32_t from = 0;
    uint32_t to = 0;
    uint8_t sides = 0;
    friend constexpr bool operator==(const SideBlock_t&, const SideBlock_t&) = default;
};

/// A list that keeps its first N elements in the object and the rest on the heap, so that the
/// usual node needs no heap block. Copies and moves touch only the elements in use: a search
/// moves many nodes whose lists are short or empty. The rest hangs from one pointer, which keeps
/// the object small: a search holds thousands of them.
template <class T, size_t N>
class InlineList {
    static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>);

public:
    InlineList() = default;
    InlineList(const InlineList& o) : count_(o.count_), spill_(Copied(o.spill_)) { CopyInline(o); }
    InlineList(InlineList&& o) noexcept : count_(o.count_), spill_(std::move(o.spill_)) { CopyInline(o); }
    InlineList& operator=(const InlineList& o) {
        if (this != &o) {
            count_ = o.count_;
            spill_ = Copied(o.spill_);
            CopyInline(o);
        }
        return *this;
    }
    InlineList& operator=(InlineList&& o) noexcept {
        if (this != &o) {
            count_ = o.count_;
            spill_ = std::move(o.spill_);
            CopyInline(o);
        }
        return *this;
    }

    size_t size() const { return count_ + (spill_ ? spill_->size() : 0); }
    bool empty() const { return size() == 0; }
    const T& operator[](size_t i) const { return i < N ? Inline()[i] : (*spill_)[i - N]; }
    T& operator[](size_t i) { return i < N ? Inline()[i] : (*spill_)[i - N]; }
    void push_back(const T& value) {
        if (count_ < N) {
            std::memcpy(static_cast<void*>(Inline() + count_), &value, sizeof(T));
            ++count_;
        } else {
            if (!spill_) {
                spill_ = std::make_unique<std::vector<T>>();
                spill_->reserve(N);
            }
            spill_->push_back(value);
        }
    }
    /// Inserts at position `i` (0 to size()), moving the later elements one place on.
    void insert(size_t i, const T& value) {
        push_back(value);
        for (size_t j = size() - 1; j > i; --j)
            std::swap((*this)[j], (*this)[j - 1]);
    }
    bool spilled() const { return spill_ && !spill_->empty(); }

    class const_iterator {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = T;
        using difference_type = std::ptrdiff_t;
        using pointer = const T*;
        using reference = const T&;
        const_iterator() = default;
        const_iterator(const InlineList* list, size_t i) : list_(list), i_(i) {}
        const T& operator*() const { return (*list_)[i_]; }
        const T* operator->() const { return &(*list_)[i_]; }
        const_iterator& operator++() {
            ++i_;
            return *this;
        }
        bool operator==(const const_iterator& o) const { return i_ == o.i_; }

    private:
        const InlineList* list_ = nullptr;
        size_t i_ = 0;
    };
    const_iterator begin() const { return {this, 0}; }
    const_iterator end() const { return {this, size()}; }

private:
    T* Inline() { return std::launder(reinterpret_cast<T*>(inline_)); }
    const T* Inline() const { return std::launder(reinterpret_cast<const T*>(inline_)); }
    void CopyInline(const InlineList& o) {
        if (count_ > 0)
            std::memcpy(inline_, o.inline_, count_ * sizeof(T));
    }
    static std::unique_ptr<std::vector<T>> Copied(const std::unique_ptr<std::vector<T>>& spill) {
        return spill ? std::make_unique<std::vector<T>>(*spill) : nullptr;
    }

    alignas(T) unsigned char inline_[N * sizeof(T)]; // the first count_ elements
    uint32_t count_ = 0;
    std::unique_ptr<std::vector<T>> spill_; // the rest, none until the first

};

/// The keys of a node's neighbours in key order, the four smallest kept inline; inserting a key
/// that is present changes nothing.
class NeighbourSet {
public:
    void Insert(const NodeKey_t& key) {
        const size_t n = keys_.size();
        size_t at = 0;
        while (at < n && keys_[at] < key)
            ++at;
        if (at < n && keys_[at] == key)
            return;
        keys_.insert(at, key);
    }
    bool Contains(const NodeKey_t& key) const {
        for (const NodeKey_t& k : keys_)
            if (k == key)
                return true;
        return false;
    }
    size_t size() const { return keys_.size(); }
    auto begin() const { return keys_.begin(); }
    auto end() const { return keys_.end(); }

private:
    InlineList<NodeKey_t, 4> keys_;
};

/// The open list of a search: the entry of smallest (priority, sequence) first. Each entry's
/// sequence is its own, so the order is total and the same whatever the heap's shape; four
/// children a parent keep the heap shallow, which saves most of the moves of a binary heap when
/// thousands of entries wait. Priorities compare as numbers (-0 equals 0); a NaN, which no
/// step cost should give, comes after every number.
class OpenList {
public:
    struct Entry_t {
        double priority;
        uint32_t sequence;
        uint32_t slot;
    };
    /// An entry as kept: its priority as an unsigned number of the same order. Read as one
    /// 128-bit number (little-endian), the fields rank it: the order, then the sequence (the
    /// slot below them never decides, the sequences differing).
    struct Kept_t {
        uint32_t slot;
        uint32_t sequence;
        uint64_t order;
    };
    static_assert(sizeof(Kept_t) == 16 && std::endian::native == std::endian::little);

    void reserve(size_t n) { heap_.reserve(n); }
    /// Empties the list, keeping the storage of a usual search.
    void clear() {
        heap_.clear();
        if (heap_.capacity() > kKeptCapacity)
            heap_ = {};
    }
    bool empty() const { return heap_.empty(); }
    size_t size() const { return heap_.size(); }
    const Kept_t& top() const { return heap_.front(); }
    void push(const Entry_t& entry) {
        const Kept_t kept{entry.slot, entry.sequence, Order(entry.priority)};
        size_t at = heap_.size();
        heap_.push_back(kept);
        SiftUp(at, kept);
    }
    void pop() {
        const Kept_t last = heap_.back();
        heap_.pop_back();
        const size_t n = heap_.size();
        if (n == 0)
            return;
        // The hole goes down to a leaf along the smaller children, then the last entry rises
        // from there: mostly it stays, and no step down waits for a comparison with it.
        size_t at = 0;
        for (;;) {
            const size_t first = at * kArity + 1;
            if (first >= n)
                break;
            size_t best = first;
            if (first + kArity <= n) {
                // All four children: the smaller of each pair, then of the two, with selects
                // instead of branches, whose outcome no predictor can know.
                const size_t low = first + size_t(Before(heap_[first + 1], heap_[first]));
                const size_t high = first + 2 + size_t(Before(heap_[first + 3], heap_[first + 2]));
                best = low + (high - low) * size_t(Before(heap_[high], heap_[low]));
            } else {
                for (size_t c = first + 1; c < n; ++c)
                    best = Before(heap_[c], heap_[best]) ? c : best;
            }
            heap_[at] = heap_[best];
            at = best;
        }
        SiftUp(at, last);
    }

private:
    static constexpr size_t kArity = 4; // pop picks among four children as written
    static constexpr size_t kKeptCapacity = 1 << 14;
    static uint64_t Order(double priority) {
        const double value = priority == 0 ? 0.0 : priority; // -0 as 0
        uint64_t bits;
        std::memcpy(&bits, &value, sizeof bits);
        return bits >> 63 ? ~bits : bits | (uint64_t(1) << 63);
    }
    static unsigned __int128 Rank(const Kept_t& kept) {
        unsigned __int128 rank;
        std::memcpy(&rank, &kept, sizeof rank);
        return rank;
    }
    // One wide comparison: two dependent ones per child slowed the walk down the heap.
    static bool Before(const Kept_t& a, const Kept_t& b) { return Rank(a) < Rank(b); }
    void SiftUp(size_t at, const Kept_t& kept) {
        while (at > 0) {
            const size_t parent = (at - 1) / kArity;
            if (!Before(kept, heap_[parent]))
                break;
            heap_[at] = heap_[parent];
            at = parent;
        }
        heap_[at] = kept;
    }
    std::vector<Kept_t> heap_;
};

/// The walker's box in the search's units.
struct WalkerSize_t {
    uint8_t width = 0;   ///< footprint side in cells: ceil(4 max(extents.x, extents.z))
    uint32_t height = 0; ///< box height in sixteenths: ceil(64 extents.y)
    /// (width, ceil(4 extents.y)): the box in whole cells, handed to the callbacks.
    VECTOR2<uint8_t> cells;
};

/// The walker's size from its half-extents (world units). Sizes beyond the fields' ranges are
/// clamped (255 cells of width, 2^32 - 1 sixteenths), negative ones count as 0.
WalkerSize_t GetWalkerSize(const VECTOR3<double>& extents);

/// The height at which the walker's feet stand in the free range [from, to] (sixteenths): with
/// no altitude (NaN), min(from + hover, to - height + 1); otherwise min(max(from, A), to - height
/// + 1) with A = 32 altitude rounded half away from zero. A negative altitude counts as 0; a
/// range shorter than the walker gives `from`.
uint32_t StandHeight(uint32_t from, uint32_t to, uint32_t height, uint32_t hover, double altitude);

/// Removes the levels a to b (inclusive) from disjoint ranges kept in descending order (highest
/// first); the list stays descending and disjoint.
void SubtractSpan(std::vector<HeightRange_t>& ranges, uint32_t a, uint32_t b);

/// Whether a floor change from `fromFloor` to `toFloor` is a step the walker may take: none, a
/// rise of at most `maxUp` or a drop of at most `maxDown` sixteenths.
inline bool IsStepAllowed(int64_t fromFloor, int64_t toFloor, uint16_t maxUp, uint16_t maxDown) {
    return toFloor == fromFloor || (toFloor > fromFloor && toFloor - fromFloor <= maxUp) ||
           (toFloor < fromFloor && fromFloor - toFloor <= maxDown);
}

/// World position of a footprint at cell (x, y, z): its centre on x and z, y at the cell's floor.
inline VECTOR3<double> FootprintPosition(const VECTOR3<int64_t>& cell, uint8_t width) {
    return {double(cell.x) * 0.5 + double(width) * 0.25, double(cell.y) * 0.5,
            double(cell.z) * 0.5 + double(width) * 0.25};
}

} // namespace Pathfinding
