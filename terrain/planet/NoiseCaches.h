#pragma once
// The process-wide noise tables that every planet shares: distance, river, block noise (2D and
// 3D) and cave noise. They come from fixed seeds, so every installation computes the same
// tables; they are cached under "data/cache" and built only when a file is missing or invalid.
// Written only during start-up on the main thread (the builders' worker threads write disjoint
// rows while it waits); read without locks by every thread afterwards.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <utility>
#include <vector>

class PerlinNoise4D;
class PerlinNoise6D;

/// What a build of the noise caches tells its caller as it goes, and how the caller ends it
/// early. `Building` and `Built` are called on the thread that asked for the caches;
/// `StopRequested` also from the build threads, so it must be safe from any thread.
class NoiseBuildObserver {
public:
    virtual ~NoiseBuildObserver() = default;
    /// The file `name` is missing or invalid: its table is built now.
    virtual void Building(const char* name) = 0;
    /// The table of `name` was built, and its file written, in `seconds`.
    virtual void Built(const char* name, double seconds) = 0;
    /// Polled while a table is built; true ends the build at once, the table incomplete and
    /// its file not written.
    virtual bool StopRequested() = 0;
};

class NoiseCaches {
public:
    static constexpr size_t kDistanceEntries = 256 * 256;
    static constexpr size_t kBlockNoiseEntries = 256 * 256 * 256;
    static constexpr size_t kBlockNoise2DEntries = 256 * 256;
    static constexpr size_t kCaveNoiseEntries = 128 * 128 * 128;
    /// The uncompressed content of the block-noise file: both tables as big-endian u16.
    static constexpr size_t kBlockNoiseBytes = (kBlockNoiseEntries + kBlockNoise2DEntries) * 2;

    /// 256 × 256, index row × 256 + column, values 0..1024.
    static uint16_t DistanceNoise[kDistanceEntries];
    /// 256 × 256, index row × 256 + column, values 0..32.
    static uint8_t RiverNoise[kDistanceEntries];
    /// 256³ random regions, index a × 65536 + b × 256 + c.
    static uint16_t BlockNoise[kBlockNoiseEntries];
    /// 256² random regions, index a × 256 + b; stored with the 3D table, read by nobody else.
    static uint16_t BlockNoise2D[kBlockNoise2DEntries];
    /// 128³, periodic in every axis, index (x & 127)·16384 + (y & 127)·128 + (z & 127).
    static uint8_t CaveNoise[kCaveNoiseEntries];

    /// Takes over the generated-quest counter (atomic exchange) and loads or builds
    /// "data/cache/cave_noise". The default block values it would set (air 0, solid 0x20000000)
    /// are the terrain core's constants (terrain/BlockData.h). True, unless `observer` asked
    /// for a stop while the table was built: the table is then incomplete.
    static bool InitializeCaveNoise(uint64_t generatedQuestCounter, NoiseBuildObserver* observer = nullptr);
    /// The counter's part of InitializeCaveNoise: the counter becomes `value` (atomic exchange).
    static void TakeOverGeneratedQuestCounter(uint64_t value);
    /// Loads or builds the distance, river and block noise caches under "data/cache/", in that
    /// order. A missing or invalid file is rebuilt and rewritten (a failed write leaves the
    /// built table for this run). False when `observer` asks for a stop (polled during each
    /// build and after each table): a table being built is then incomplete, later ones unloaded.
    static bool Initialize(NoiseBuildObserver* observer = nullptr);
    /// The generated-quest counter's current value, as "server.info" stores it.
    static uint64_t GetGeneratedQuestCounter();
    /// The next quest-hub id: the counter's value, raised by one (atomically, from any thread);
    /// never 0, which names no hub.
    static uint64_t TakeQuestHubId();

    /// The loaders behind the two start-up calls, on a cache folder ending in '/'. Each returns
    /// true when the table came from its file, false when it was built (and the file written)
    /// or when `observer` stopped the build (no file written).
    static bool LoadOrBuildDistanceNoise(const std::string& folder, NoiseBuildObserver* observer = nullptr);
    static bool LoadOrBuildRiverNoise(const std::string& folder, NoiseBuildObserver* observer = nullptr);
    static bool LoadOrBuildBlockNoise(const std::string& folder, NoiseBuildObserver* observer = nullptr);
    static bool LoadOrBuildCaveNoise(const std::string& folder, NoiseBuildObserver* observer = nullptr);
    /// Reads both block-noise tables from the file at `path`; false, with the tables unchanged,
    /// when it is missing, of another version, declares another uncompressed size (checked
    /// before anything is decoded) or does not decode to exactly kBlockNoiseBytes.
    static bool ReadBlockNoiseFile(const std::string& path);
    /// Reads the cave table from the file at `path` (bytes after the table are ignored); false
    /// when it is missing, of another version or short.
    static bool ReadCaveNoiseFile(const std::string& path);

    /// Fills the cave table for x in [first, last); the body of each build thread.
    static void BuildCaveNoiseRows(uint64_t first, uint64_t last, const PerlinNoise6D& noise);
};

/// The row ranges [first, last) of `rows` rows among the build threads: n = `reportedThreads`
/// clamped to 1..rows; each gets rows / n in order and the last one the rest.
std::vector<std::pair<uint32_t, uint32_t>> SplitNoiseRows(uint32_t rows, uint32_t reportedThreads);

/// The distance and the river value of a cell from its periodic 4D sum `s`: (s + 0.625) × 512
/// clamped to 0..1024, or × 16 clamped to 0..32, rounded half away from zero.
uint16_t DistanceNoiseValue(double s);
uint8_t RiverNoiseValue(double s);

/// Grows random regions on a torus of `side` cells per axis in `dims` (2 or 3) dimensions from
/// `engine`, which continues from where it stands; the cells hold each region's 16-bit value.
/// The shared builder of both block-noise tables (side 256); smaller sides serve the tests.
/// Empty when `stop` (polled now and then, when set) returned true before the map was full.
std::vector<int32_t> GrowNoiseRegions(std::mt19937& engine, int dims, int side,
                                      const std::function<bool()>& stop = {});
