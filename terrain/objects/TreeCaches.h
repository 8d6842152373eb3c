#pragma once
// What giant trees are built into once and shared: the sub-chunk map a whole tree is written
// into, the block and box cache entries and the process-wide cache that holds them by
// (template, size, seed) until the world tick purges them after 121 s unused.
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <tuple>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "core/Mutex.h"
#include "core/SharedPointer.h"
#include "core/Vector.h"
#include "terrain/objects/TerrainObject.h"

/// FNV-1a 64 of the bytes (least significant first) of z + (x << 16) + (y << 8).
uint64_t HashBlockPosition(const VECTOR3<int64_t>& p);

/// 16 x 16 x 16 cells, cell (x, y, z) at x * 256 + y * 16 + z: its value index and whether it
/// is present; and the count of present cells.
struct TreeSubChunk_t {
    struct Cell_t {
        uint8_t value = 0;
        uint8_t present = 0;
    };
    std::array<Cell_t, 4096> cells{};
    uint64_t count = 0;
};

/// A whole tree's cells by sub-chunk origin (multiples of 16). One writer at a time.
class TreeSubChunkMap {
public:
    struct Hash {
        size_t operator()(const VECTOR3<int64_t>& p) const noexcept { return size_t(HashBlockPosition(p)); }
    };
    /// Stores value index `value` at `cell`, creating its sub-chunk when needed.
    void Set(const VECTOR3<int64_t>& cell, uint8_t value);
    /// The cell's entry, or null when it is not present.
    const TreeSubChunk_t::Cell_t* Find(const VECTOR3<int64_t>& cell) const;
    /// The cell's entry, created (not present) when missing; for writers that look first.
    TreeSubChunk_t::Cell_t& At(const VECTOR3<int64_t>& cell, uint64_t*& count);

    std::unordered_map<VECTOR3<int64_t>, TreeSubChunk_t, Hash> subChunks;
};

/// One cell of a cached giant tree inside its sub-chunk.
struct TreeCellRecord_t {
    uint16_t xy = 0; ///< x in the low byte, y in the high byte
    uint8_t z = 0;
    uint8_t value = 0;
};

/// The cache entries. `mutex` is held by the builder while it fills the entry; `built` says the
/// fill finished (an entry whose build failed is dropped from the cache and stays unbuilt).
struct TreeCacheEntryBase_t {
    MUTEX mutex;
    std::atomic<int64_t> stamp{0}; ///< TIME ticks of the last hand-out
    bool built = false;
};
struct TreeBlockCacheEntry_t : TreeCacheEntryBase_t {
    std::map<VECTOR3<int64_t>, std::vector<TreeCellRecord_t>> cells;
};
struct TreeBoxCacheEntry_t : TreeCacheEntryBase_t {
    std::vector<TerrainObject::AABB_t> boxes;
};

/// The key of a cached tree: template id, placement size, seed.
struct TreeCacheKey_t {
    uint64_t objectId = 0;
    VECTOR3<int64_t> size{0, 0, 0};
    uint64_t seed = 0;
    friend bool operator<(const TreeCacheKey_t& a, const TreeCacheKey_t& b) {
        return std::tie(a.objectId, a.size.x, a.size.y, a.size.z, a.seed) <
               std::tie(b.objectId, b.size.x, b.size.y, b.size.z, b.seed);
    }
};

/// The two giant-tree caches of the process under one lock (held only for lookups and
/// insertions). Safe for concurrent use.
class TreeCaches {
public:
    /// Ticks (100 ns) an entry stays after its last hand-out: 121 s.
    static constexpr int64_t kIdleTicks = 1210000000;
    /// Fills a new entry; false (or an exception) when it could not be built.
    template <class Entry>
    using Build_t = std::function<bool(Entry&)>;

    /// The entry of `key`, built by `build` by the first caller while later callers wait for it.
    /// A build that fails or throws removes the entry (ERROR naming the template and seed) and
    /// answers empty; the next call builds again. An entry whose build answered true stays, even
    /// when it is empty.
    SharedPointer<TreeBlockCacheEntry_t> GetBlocks(const TreeCacheKey_t& key, const Build_t<TreeBlockCacheEntry_t>& build,
                                                   int64_t now);
    SharedPointer<TreeBoxCacheEntry_t> GetBoxes(const TreeCacheKey_t& key, const Build_t<TreeBoxCacheEntry_t>& build,
                                                int64_t now);
    /// Drops the entries of both caches handed out last kIdleTicks or more before `now`; holders
    /// keep theirs alive. False, nothing done, when the lock is busy.
    bool Purge(int64_t now);
    /// Entries listed in the block and in the box cache.
    std::pair<size_t, size_t> Count();
    /// Holds the cache lock (what a concurrent lookup does for a moment); for tests.
    MUTEX& Lock() { return lock_; }

    /// The one cache of the process.
    static TreeCaches& Process();

private:
    template <class Entry>
    SharedPointer<Entry> Get(const TreeCacheKey_t& key, const Build_t<Entry>& build, int64_t now, const char* what);
    /// The cache of an entry type.
    template <class Entry>
    std::map<TreeCacheKey_t, SharedPointer<Entry>>& MapOf() REQUIRES(lock_) {
        if constexpr (std::is_same_v<Entry, TreeBlockCacheEntry_t>)
            return blocks_;
        else
            return boxes_;
    }

    MUTEX lock_;
    std::map<TreeCacheKey_t, SharedPointer<TreeBlockCacheEntry_t>> blocks_ GUARDED_BY(lock_);
    std::map<TreeCacheKey_t, SharedPointer<TreeBoxCacheEntry_t>> boxes_ GUARDED_BY(lock_);
};
