#include "terrain/planet/NoiseCaches.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cassert>
#include <chrono>
#include <cmath>
#include <cstring>
#include <memory>
#include <numbers>
#include <thread>

#include "core/AtomicFile.h"
#include "core/Compression.h"
#include "core/File.h"
#include "core/NetworkBuffer.h"
#include "terrain/BlockData.h"
#include "terrain/planet/Perlin.h"
#include "terrain/planet/PerlinNoise.h"

uint16_t NoiseCaches::DistanceNoise[kDistanceEntries];
uint8_t NoiseCaches::RiverNoise[kDistanceEntries];
uint16_t NoiseCaches::BlockNoise[kBlockNoiseEntries];
uint16_t NoiseCaches::BlockNoise2D[kBlockNoise2DEntries];
uint8_t NoiseCaches::CaveNoise[kCaveNoiseEntries];

namespace {

std::atomic<uint64_t> g_generatedQuestCounter{0};

constexpr const char* kCacheFolder = "data/cache/";
constexpr const char* kDistanceFile = "distance_noise";
constexpr const char* kRiverFile = "river_noise";
constexpr const char* kBlockFile = "block_noise";
constexpr const char* kCaveFile = "cave_noise";
constexpr uint32_t kCacheVersion = 0;
// Each octave's circle is turned by ten degrees against the one before.
constexpr double kOctaveTurn = 0.17453292519943295;
constexpr size_t kLzmaHeaderSize = 13;
constexpr size_t kLzmaSizeOffset = 5;

uint32_t ReportedNoiseThreads() { return std::thread::hardware_concurrency(); }

// One table's build as its observer sees it: announced, polled for a stop by every build
// thread, and reported with its time once the file is written. A stop seen once stays seen, so
// the build threads and the writer agree on it.
class TableBuild {
public:
    TableBuild(NoiseBuildObserver* observer, const char* name)
        : observer_(observer), name_(name), start_(std::chrono::steady_clock::now()) {
        if (observer_ != nullptr) observer_->Building(name_);
    }
    bool Stopped() const {
        if (stopped_.load()) return true;
        if (observer_ == nullptr || !observer_->StopRequested()) return false;
        stopped_.store(true);
        return true;
    }
    std::function<bool()> StopCheck() const {
        return [this] { return Stopped(); };
    }
    void Done() const {
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start_;
        if (observer_ != nullptr) observer_->Built(name_, took.count());
    }

private:
    NoiseBuildObserver* observer_;
    const char* name_;
    std::chrono::steady_clock::time_point start_;
    mutable std::atomic<bool> stopped_{false};
};

platform::FileOpenOptions NoiseReadOptions(platform::FileLock lock) {
    platform::FileOpenOptions options;
    options.lock = lock;
    return options;
}

// Opens `path`, checks the version word and reads exactly `size` table bytes after it into
// `table`.
bool ReadRawNoiseFile(const std::string& path, void* table, uint32_t size) {
    File_t file;
    if (file.Open(path, NoiseReadOptions(platform::FileLock::Exclusive)) != 0) return false;
    std::array<uint8_t, 4> version{};
    if (file.ReadExactly(version) != 0) return false;
    uint32_t value = 0;
    Network::ReadU32(Network::CBuffer_t(version.data(), version.size()), value);
    if (value != kCacheVersion) return false;
    // A short file leaves the table as it was.
    std::vector<uint8_t> bytes(size);
    if (file.ReadExactly(bytes.data(), size) != 0) return false;
    std::memcpy(table, bytes.data(), size);
    return true;
}

// Replaces the file with the version and `size` bytes, as a whole: a crash mid-write must not
// leave a file of the right size with a torn table, which the next start would accept. A
// failure is not reported: the table is built again at the next start.
void WriteRawNoiseFile(const std::string& path, const void* table, uint32_t size) {
    std::vector<uint8_t> bytes(4 + size_t(size), 0);
    std::memcpy(bytes.data() + 4, table, size);
    WriteFileAtomically(path, bytes);
}

// Fills rows [first, last) of the distance or river table from the periodic 4D sum.
template <class Value, class Convert>
void BuildPeriodicNoiseRows(Value* table, const PerlinNoise4D& noise, uint32_t first, uint32_t last, Convert convert,
                            const TableBuild& build) {
    constexpr double kTwoPi = 2.0 * std::numbers::pi;
    for (uint32_t r = first; r < last && !build.Stopped(); ++r) {
        const double v = (static_cast<double>(r) + 0.5) / 256.0 * kTwoPi;
        for (uint32_t c = 0; c < 256; ++c) {
            const double u = (static_cast<double>(c) + 0.5) / 256.0 * kTwoPi;
            table[r * 256 + c] = convert(noise.GetPeriodic(u, kOctaveTurn, v, kOctaveTurn));
        }
    }
}

// Runs `body(first, last)` on one thread per row range and waits for all of them.
template <class Body>
void RunNoiseRowThreads(uint32_t rows, Body body) {
    std::vector<std::thread> threads;
    for (const auto& [first, last] : SplitNoiseRows(rows, ReportedNoiseThreads()))
        threads.emplace_back([&body, first = first, last = last] { body(first, last); });
    for (std::thread& thread : threads) thread.join();
}

template <class Value, class Convert>
void BuildPeriodicNoiseTable(Value* table, int32_t octaves, double frequency, Convert convert, const TableBuild& build) {
    std::mt19937 engine(7);
    const auto perlin = std::make_unique<Perlin4D>(engine);
    const PerlinNoise4D noise(perlin.get(), octaves, frequency, 1.0);
    RunNoiseRowThreads(256, [&](uint32_t first, uint32_t last) {
        BuildPeriodicNoiseRows(table, noise, first, last, convert, build);
    });
}

// Fills the cave table for x in [first, last), row by row until `build` is stopped.
void BuildCaveNoiseRowsUntilStopped(uint64_t first, uint64_t last, const PerlinNoise6D& noise, const TableBuild& build) {
    for (uint64_t x = first; x < last && !build.Stopped(); ++x) NoiseCaches::BuildCaveNoiseRows(x, x + 1, noise);
}

std::string NoiseCachePath(const std::string& folder, const char* name) { return folder + name; }

} // namespace

std::vector<std::pair<uint32_t, uint32_t>> SplitNoiseRows(uint32_t rows, uint32_t reportedThreads) {
    // A system that reports no processors still gets one build thread.
    const uint32_t n = std::clamp<uint32_t>(reportedThreads, 1, rows);
    const uint32_t step = rows / n;
    std::vector<std::pair<uint32_t, uint32_t>> ranges;
    for (uint32_t j = 0; j < n; ++j) ranges.emplace_back(j * step, j + 1 == n ? rows : (j + 1) * step);
    return ranges;
}

uint16_t DistanceNoiseValue(double s) {
    double x = (s + 0.625) * 512.0;
    if (!(x > 0.0)) x = 0.0;
    return static_cast<uint16_t>(std::round(std::min(x, 1024.0)));
}

uint8_t RiverNoiseValue(double s) {
    double x = (s + 0.625) * 16.0;
    if (!(x > 0.0)) x = 0.0;
    return static_cast<uint8_t>(std::round(std::min(x, 32.0)));
}


bool NoiseCaches::LoadOrBuildDistanceNoise(const std::string& folder, NoiseBuildObserver* observer) {
    const std::string path = NoiseCachePath(folder, kDistanceFile);
    // Unlike the block noise, the distance entries are stored little-endian.
    std::vector<uint8_t> bytes(sizeof(DistanceNoise));
    if (ReadRawNoiseFile(path, bytes.data(), static_cast<uint32_t>(bytes.size()))) {
        for (size_t i = 0; i < kDistanceEntries; ++i) DistanceNoise[i] = static_cast<uint16_t>(bytes[2 * i] | bytes[2 * i + 1] << 8);
        return true;
    }
    const TableBuild build(observer, kDistanceFile);
    BuildPeriodicNoiseTable(DistanceNoise, 6, 1.0, DistanceNoiseValue, build);
    if (build.Stopped()) return false;
    for (size_t i = 0; i < kDistanceEntries; ++i) {
        bytes[2 * i] = static_cast<uint8_t>(DistanceNoise[i]);
        bytes[2 * i + 1] = static_cast<uint8_t>(DistanceNoise[i] >> 8);
    }
    WriteRawNoiseFile(path, bytes.data(), static_cast<uint32_t>(bytes.size()));
    build.Done();
    return false;
}

bool NoiseCaches::LoadOrBuildRiverNoise(const std::string& folder, NoiseBuildObserver* observer) {
    const std::string path = NoiseCachePath(folder, kRiverFile);
    if (ReadRawNoiseFile(path, RiverNoise, sizeof(RiverNoise))) return true;
    const TableBuild build(observer, kRiverFile);
    BuildPeriodicNoiseTable(RiverNoise, 8, 2.0, RiverNoiseValue, build);
    if (build.Stopped()) return false;
    WriteRawNoiseFile(path, RiverNoise, sizeof(RiverNoise));
    build.Done();
    return false;
}

bool NoiseCaches::ReadBlockNoiseFile(const std::string& path) {
    std::vector<uint8_t> content;
    {
        File_t file;
        if (file.Open(path, NoiseReadOptions(platform::FileLock::Shared)) != 0) return false;
        MemoryFile_t memory(file);
        content = memory.GetData();
    }
    Network::CBuffer_t span(content.data(), content.size());
    uint32_t version = 1;
    span = Network::ReadU32(span, version);
    if (version != kCacheVersion || content.size() < 4 + kLzmaHeaderSize) return false;
    // The declared size is checked before the decoder is given the block.
    uint64_t declared = 0;
    for (int k = 7; k >= 0; --k) declared = declared << 8 | content[4 + kLzmaSizeOffset + static_cast<size_t>(k)];
    if (declared != kBlockNoiseBytes) return false;
    std::vector<uint8_t> tables;
    if (!DecompressLZMA(std::span<const uint8_t>(content).subspan(4), tables)) return false;
    if (tables.size() != kBlockNoiseBytes) return false;
    const uint8_t* p = tables.data();
    for (uint16_t& v : BlockNoise) {
        v = static_cast<uint16_t>(p[0] << 8 | p[1]);
        p += 2;
    }
    for (uint16_t& v : BlockNoise2D) {
        v = static_cast<uint16_t>(p[0] << 8 | p[1]);
        p += 2;
    }
    return true;
}

namespace {

void WriteBlockNoiseFile(const std::string& path) {
    std::vector<uint8_t> tables;
    tables.reserve(NoiseCaches::kBlockNoiseBytes);
    for (uint16_t v : NoiseCaches::BlockNoise) {
        tables.push_back(static_cast<uint8_t>(v >> 8));
        tables.push_back(static_cast<uint8_t>(v));
    }
    for (uint16_t v : NoiseCaches::BlockNoise2D) {
        tables.push_back(static_cast<uint8_t>(v >> 8));
        tables.push_back(static_cast<uint8_t>(v));
    }
    std::vector<uint8_t> file{0, 0, 0, 0};  // the version
    std::vector<uint8_t> block;
    if (!CompressLZMA(tables, block)) return;
    file.insert(file.end(), block.begin(), block.end());
    WriteFileAtomically(path, file);
}

} // namespace

bool NoiseCaches::LoadOrBuildBlockNoise(const std::string& folder, NoiseBuildObserver* observer) {
    const std::string path = NoiseCachePath(folder, kBlockFile);
    if (ReadBlockNoiseFile(path)) return true;
    const TableBuild build(observer, kBlockFile);
    std::mt19937 engine(0);
    const std::vector<int32_t> flat = GrowNoiseRegions(engine, 2, 256, build.StopCheck());
    if (build.Stopped()) return false;
    for (size_t i = 0; i < kBlockNoise2DEntries; ++i) BlockNoise2D[i] = static_cast<uint16_t>(flat[i]);
    const std::vector<int32_t> solid = GrowNoiseRegions(engine, 3, 256, build.StopCheck());
    if (build.Stopped()) return false;
    for (size_t i = 0; i < kBlockNoiseEntries; ++i) BlockNoise[i] = static_cast<uint16_t>(solid[i]);
    WriteBlockNoiseFile(path);
    build.Done();
    return false;
}

void NoiseCaches::BuildCaveNoiseRows(uint64_t first, uint64_t last, const PerlinNoise6D& noise) {
    constexpr double kTwoPi = 2.0 * std::numbers::pi;
    for (uint64_t x = first; x < last; ++x) {
        const double thetaX = (static_cast<double>(x) + 0.5) / 128.0 * kTwoPi;
        for (uint64_t y = 0; y < 128; ++y) {
            const double thetaY = (static_cast<double>(y) + 0.5) / 128.0 * kTwoPi;
            for (uint64_t z = 0; z < 128; ++z) {
                const double thetaZ = (static_cast<double>(z) + 0.5) / 128.0 * kTwoPi;
                double value = (noise.GetPeriodic(thetaZ, thetaY, thetaX, kOctaveTurn) + 0.5) * 382.5;
                if (!(value > 0.0)) value = 0.0;
                CaveNoise[x * 16384 + y * 128 + z] = static_cast<uint8_t>(std::round(std::min(value, 255.0)));
            }
        }
    }
}

bool NoiseCaches::ReadCaveNoiseFile(const std::string& path) {
    return ReadRawNoiseFile(path, CaveNoise, sizeof(CaveNoise));
}

bool NoiseCaches::LoadOrBuildCaveNoise(const std::string& folder, NoiseBuildObserver* observer) {
    const std::string path = NoiseCachePath(folder, kCaveFile);
    if (ReadCaveNoiseFile(path)) return true;
    const TableBuild build(observer, kCaveFile);
    std::mt19937 engine(7);
    const auto perlin = std::make_unique<Perlin6D>(engine);
    const PerlinNoise6D noise(perlin.get(), 8, 6.0, 1.0);
    RunNoiseRowThreads(128, [&](uint32_t first, uint32_t last) { BuildCaveNoiseRowsUntilStopped(first, last, noise, build); });
    if (build.Stopped()) return false;
    WriteRawNoiseFile(path, CaveNoise, sizeof(CaveNoise));
    build.Done();
    return false;
}

void NoiseCaches::TakeOverGeneratedQuestCounter(uint64_t value) { g_generatedQuestCounter.exchange(value); }

bool NoiseCaches::InitializeCaveNoise(uint64_t generatedQuestCounter, NoiseBuildObserver* observer) {
    TakeOverGeneratedQuestCounter(generatedQuestCounter);
    // The terrain's default block values (open cells and the solid floor) are constants of the
    // terrain core, fixed before any terrain exists; the carving and the cave records rely on
    // exactly these two, so a change there must be a change here too.
    static_assert(TerrainBlock::kAir == 0 && TerrainBlock::kSolidFloor == 0x20000000,
                  "cave carving expects air 0 and solid block 0 as the default block values");
    LoadOrBuildCaveNoise(kCacheFolder, observer);
    return observer == nullptr || !observer->StopRequested();
}

bool NoiseCaches::Initialize(NoiseBuildObserver* observer) {
    const auto stopped = [observer] { return observer != nullptr && observer->StopRequested(); };
    LoadOrBuildDistanceNoise(kCacheFolder, observer);
    if (stopped()) return false;
    LoadOrBuildRiverNoise(kCacheFolder, observer);
    if (stopped()) return false;
    LoadOrBuildBlockNoise(kCacheFolder, observer);
    return !stopped();
}

uint64_t NoiseCaches::GetGeneratedQuestCounter() { return g_generatedQuestCounter.load(); }

uint64_t NoiseCaches::TakeQuestHubId() {
    // 0 names no hub (an entity whose hub is not made yet), so it is never handed out: a new
    // world's counter starts there.
    uint64_t id = 0;
    while (id == 0)
        id = g_generatedQuestCounter.fetch_add(1);
    return id;
}
