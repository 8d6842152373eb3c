#pragma once
// The shape of an underground landscape, built once per (template, seed) and shared: per column
// of its N x N square a floor height, a biome and a density, and the process-wide registry that
// hands every caller the same built shape and forgets it after two idle minutes.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

class BiomeIdentifierSingle;
class TerrainObjectUndergroundLandscape;

/// Sides above this many cells are refused at load: the shape holds several N x N arrays.
inline constexpr uint64_t kMaxLandscapeSide = 2048;
/// A height of the shape that marks a column outside the landscape.
inline constexpr uint16_t kNoLandscapeColumn = 0x8000;

/// One landscape's shape. Immutable once published (but `lastUse`); read without locks.
struct LandscapeCache_t {
    /// N x N, index z * N + x: the floor above the lowest layer bottom, or kNoLandscapeColumn.
    std::vector<uint16_t> heights;
    /// N x N: the column's biome (null where the landscape has none).
    std::vector<const BiomeIdentifierSingle*> biomes;
    /// N x N: 0 outside the landscape, (0, 1] inside: how high the cavity above the floor is.
    std::vector<double> density;
    uint32_t size = 0;
    /// The performance counter in 100-ns ticks at the last hand-out.
    mutable std::atomic<int64_t> lastUse{0};
    uint32_t thicknessScale = 0;
    int32_t maxTop = 0;
    int32_t baseOffset = 0;

    /// The open cells above the floor of column `at` (plus one): density^0.33 x thicknessScale.
    int64_t Cavity(size_t at) const;
};

/// The shape of `landscape` for `seed` into `cache` (whose size and thicknessScale are set).
/// False when a biome's height formula cannot be evaluated; the cache is then unusable.
bool BuildLandscapeShape(const TerrainObjectUndergroundLandscape& landscape, uint64_t seed, LandscapeCache_t& cache);

/// Built shapes by (template id, seed). Safe for concurrent use: a shape is built once, by the
/// first caller, without the registry's lock; later callers wait for it (woken when it is
/// published or its build failed). Lock order: the registry's lock is a leaf.
class LandscapeCacheRegistry_t {
public:
    using Key_t = std::pair<uint64_t, uint64_t>;
    /// Builds a shape; null (or an exception) when the build failed.
    using Build_t = std::function<std::shared_ptr<LandscapeCache_t>()>;
    /// Ticks (100 ns) a shape stays listed after its last hand-out: 121 s.
    static constexpr int64_t kIdleTicks = 1210000000;

    /// The shape of `key`, built by `build` when nobody has it. Stamps its last use with `now`.
    /// Empty when the build failed (logged once per key as an ERROR); the failed entry is
    /// removed, so a later call builds again.
    std::shared_ptr<const LandscapeCache_t> Get(const Key_t& key, const Build_t& build, int64_t now);
    /// Forgets every built shape idle for kIdleTicks or more at `now`; shapes being built stay.
    /// Holders keep their shape alive. False, nothing done, when the lock is held by someone else.
    bool Sweep(int64_t now);
    /// How many keys are listed (built or being built).
    size_t Count();
    /// Holds the registry's lock for the guard's life (what a concurrent Get does for a moment).
    std::unique_lock<std::mutex> Hold() { return std::unique_lock<std::mutex>(lock_); }

    /// The one registry of the process.
    static LandscapeCacheRegistry_t& Process();

private:
    struct Slot_t {
        std::shared_ptr<const LandscapeCache_t> cache;
        bool done = false;
    };
    std::mutex lock_;
    std::condition_variable done_;
    std::map<Key_t, std::shared_ptr<Slot_t>> entries_;
    std::set<Key_t> reported_;
};
