#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <random>
#include <set>
#include <vector>

#include "terrain/planet/NoiseCaches.h"
#include "tests/support/TempFolder.h"

namespace {

TEST(NoiseCaches, RowSplitAmongBuildThreads) {
    using Ranges = std::vector<std::pair<uint32_t, uint32_t>>;
    EXPECT_EQ(SplitNoiseRows(128, 3), (Ranges{{0, 42}, {42, 84}, {84, 128}}));
    EXPECT_EQ(SplitNoiseRows(256, 3), (Ranges{{0, 85}, {85, 170}, {170, 256}}));
    // No reported processor still builds on one thread; more than rows use one row each.
    EXPECT_EQ(SplitNoiseRows(256, 0), (Ranges{{0, 256}}));
    const Ranges many = SplitNoiseRows(128, 1000);
    ASSERT_EQ(many.size(), 128u);
    EXPECT_EQ(many.back(), (std::pair<uint32_t, uint32_t>{127, 128}));
}

TEST(NoiseCaches, DistanceAndRiverValuesAreClampedAndRounded) {
    struct Case { double s; uint16_t distance; uint8_t river; };
    for (const Case& c : std::initializer_list<Case>{{-2.0, 0, 0},
                                                      {-0.625, 0, 0},
                                                      {0.0, 320, 10},
                                                      {-0.6240234375, 1, 0},   // 0.5 rounds away from zero
                                                      {1.375, 1024, 32},
                                                      {5.0, 1024, 32}}) {
        EXPECT_EQ(DistanceNoiseValue(c.s), c.distance) << c.s;
        EXPECT_EQ(RiverNoiseValue(c.s), c.river) << c.s;
    }
}

std::vector<uint8_t> FileBytes(const TempFolder& folder, const std::string& name) {
    const std::string text = folder.Get(name);
    return {text.begin(), text.end()};
}

// The distance and river tables: golden cells, the file layout (big-endian version,
// little-endian entries), and a damaged file rebuilt equal to a first build.
TEST(NoiseCaches, DistanceAndRiverFilesBuildLoadAndRebuild) {
    TempFolder folder;
    const std::string dir = folder.Dir().string() + "/";
    ASSERT_FALSE(NoiseCaches::LoadOrBuildDistanceNoise(dir));
    ASSERT_FALSE(NoiseCaches::LoadOrBuildRiverNoise(dir));
    struct Cell { int row, column; uint16_t distance; uint8_t river; };
    for (const Cell& c : std::initializer_list<Cell>{{0, 0, 416, 10}, {100, 37, 405, 14}, {255, 255, 373, 9}, {17, 200, 117, 14}}) {
        EXPECT_EQ(NoiseCaches::DistanceNoise[c.row * 256 + c.column], c.distance) << c.row << "," << c.column;
        EXPECT_EQ(NoiseCaches::RiverNoise[c.row * 256 + c.column], c.river) << c.row << "," << c.column;
    }
    EXPECT_LE(*std::max_element(std::begin(NoiseCaches::DistanceNoise), std::end(NoiseCaches::DistanceNoise)), 1024);
    EXPECT_LE(*std::max_element(std::begin(NoiseCaches::RiverNoise), std::end(NoiseCaches::RiverNoise)), 32);

    const std::vector<uint8_t> distance = FileBytes(folder, "distance_noise");
    const std::vector<uint8_t> river = FileBytes(folder, "river_noise");
    ASSERT_EQ(distance.size(), 4u + 131072u);
    ASSERT_EQ(river.size(), 4u + 65536u);
    EXPECT_EQ(std::vector<uint8_t>(distance.begin(), distance.begin() + 4), std::vector<uint8_t>(4, 0));
    // Cell (0, 0) is 416 = 0x01A0, stored low byte first.
    EXPECT_EQ(distance[4], 0xA0);
    EXPECT_EQ(distance[5], 0x01);
    EXPECT_EQ(river[4], 10);

    const std::vector<uint16_t> firstDistance(std::begin(NoiseCaches::DistanceNoise), std::end(NoiseCaches::DistanceNoise));
    const std::vector<uint8_t> firstRiver(std::begin(NoiseCaches::RiverNoise), std::end(NoiseCaches::RiverNoise));
    EXPECT_TRUE(NoiseCaches::LoadOrBuildDistanceNoise(dir));
    EXPECT_TRUE(NoiseCaches::LoadOrBuildRiverNoise(dir));

    // Version 1, or one byte short: rebuilt and rewritten to the first build's bytes.
    std::string wrongVersion(distance.begin(), distance.end());
    wrongVersion[3] = 1;
    folder.Put("distance_noise", wrongVersion);
    folder.Put("river_noise", std::string(river.begin(), river.end() - 1));
    // A rebuilt file replaces the old one as a whole (a new file renamed over it), so a crash
    // mid-write never leaves a torn table: a second name of the old file keeps the old bytes.
    std::filesystem::create_hard_link(folder.Dir() / "distance_noise", folder.Dir() / "old_distance");
    std::memset(NoiseCaches::DistanceNoise, 0, sizeof(NoiseCaches::DistanceNoise));
    std::memset(NoiseCaches::RiverNoise, 0, sizeof(NoiseCaches::RiverNoise));
    EXPECT_FALSE(NoiseCaches::LoadOrBuildDistanceNoise(dir));
    EXPECT_FALSE(NoiseCaches::LoadOrBuildRiverNoise(dir));
    EXPECT_TRUE(std::equal(firstDistance.begin(), firstDistance.end(), NoiseCaches::DistanceNoise));
    EXPECT_TRUE(std::equal(firstRiver.begin(), firstRiver.end(), NoiseCaches::RiverNoise));
    EXPECT_EQ(FileBytes(folder, "distance_noise"), distance);
    EXPECT_EQ(FileBytes(folder, "river_noise"), river);
    EXPECT_EQ(folder.Get("old_distance"), wrongVersion);
    EXPECT_FALSE(std::filesystem::exists(folder.Dir() / "distance_noise.tmp"));
}

// The cave table is built once for the program (its 6D build is slow under the sanitizers).
class CaveNoiseCache : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        folder_ = new TempFolder();
        builtFromScratch_ = !NoiseCaches::LoadOrBuildCaveNoise(folder_->Dir().string() + "/");
        const std::string bytes = folder_->Get("cave_noise");
        file_ = new std::vector<uint8_t>(bytes.begin(), bytes.end());
    }
    static void TearDownTestSuite() {
        delete folder_;
        delete file_;
    }
    static inline TempFolder* folder_ = nullptr;
    static inline bool builtFromScratch_ = false;
    static inline std::vector<uint8_t>* file_ = nullptr;
};

// One test, not one per concern: GoogleTest's shards split a suite's tests over processes, and
// each process would build the table again.
TEST_F(CaveNoiseCache, GoldenCellsAndFileLayoutAndWhichFilesAreRead) {
    EXPECT_TRUE(builtFromScratch_);
    struct Cell { int x, y, z; uint8_t value; };
    for (const Cell& c : std::initializer_list<Cell>{{0, 0, 0, 223}, {5, 77, 120, 217}, {127, 1, 64, 214}, {64, 64, 64, 198}})
        EXPECT_EQ(NoiseCaches::CaveNoise[c.x * 16384 + c.y * 128 + c.z], c.value) << c.x << "," << c.y << "," << c.z;
    ASSERT_EQ(file_->size(), 2097156u);
    EXPECT_EQ(std::vector<uint8_t>(file_->begin(), file_->begin() + 4), std::vector<uint8_t>(4, 0));
    EXPECT_TRUE(std::equal(file_->begin() + 4, file_->end(), NoiseCaches::CaveNoise));

    // Extra bytes are accepted; short files and files of another version are refused.
    const std::string good(file_->begin(), file_->end());
    TempFolder other;
    other.Put("cave_noise", good + "extra");
    EXPECT_TRUE(NoiseCaches::ReadCaveNoiseFile(other.Path("cave_noise")));
    std::string version = good;
    version[3] = 1;
    for (const std::string& bad : {good.substr(0, good.size() - 1), version, good.substr(0, 3)}) {
        other.Put("cave_noise", bad);
        EXPECT_FALSE(NoiseCaches::ReadCaveNoiseFile(other.Path("cave_noise"))) << bad.size();
    }
    EXPECT_TRUE(std::equal(file_->begin() + 4, file_->end(), NoiseCaches::CaveNoise));
}

TEST(NoiseRegions, EveryCellIsAssignedAndBuildsRepeat) {
    for (int dims : {2, 3}) {
        std::mt19937 engine(0);
        const std::vector<int32_t> map = GrowNoiseRegions(engine, dims, 32);
        EXPECT_TRUE(std::all_of(map.begin(), map.end(), [](int32_t v) { return v >= 0 && v <= 0xFFFF; })) << dims;
        std::mt19937 again(0);
        EXPECT_EQ(GrowNoiseRegions(again, dims, 32), map) << dims;
        // Regions are contiguous patches, far fewer values than cells, more than one.
        const std::set<int32_t> values(map.begin(), map.end());
        EXPECT_GT(values.size(), 1u);
        EXPECT_LE(values.size(), 256u);
    }
}

TEST(NoiseRegions, FirstSeedIsAlwaysAcceptedAndSeedsKeepTheirDistanceAcrossTheWrap) {
    // The first seed draws its coordinates and then its value: the cell it drew holds that value.
    std::mt19937 engine(0);
    const uint32_t a = engine() % 256, b = engine() % 256, value = engine() & 0xFFFF;
    std::mt19937 build(0);
    const std::vector<int32_t> map = GrowNoiseRegions(build, 2, 256);
    EXPECT_EQ(map[a * 256 + b], static_cast<int32_t>(value));

    // On a torus of 8, every second attempt lands within 4 of an earlier seed on both axes;
    // only seeds at least 5 apart on an axis (taken around the wrap) may stand, so there are at
    // most a handful of regions; every cell still ends assigned.
    std::mt19937 small(3);
    const std::vector<int32_t> tiny = GrowNoiseRegions(small, 2, 8);
    const std::set<int32_t> values(tiny.begin(), tiny.end());
    EXPECT_LE(values.size(), 4u);
    EXPECT_TRUE(std::all_of(tiny.begin(), tiny.end(), [](int32_t v) { return v >= 0; }));
}

// The full-size block-noise build is slow: one build for the whole program, shared by the tests.
class BlockNoiseCache : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        folder_ = new TempFolder();
        builtFromScratch_ = !NoiseCaches::LoadOrBuildBlockNoise(folder_->Dir().string() + "/");
        const std::string bytes = folder_->Get("block_noise");
        file_ = new std::vector<uint8_t>(bytes.begin(), bytes.end());
        solid_ = new std::vector<uint16_t>(std::begin(NoiseCaches::BlockNoise), std::end(NoiseCaches::BlockNoise));
        flat_ = new std::vector<uint16_t>(std::begin(NoiseCaches::BlockNoise2D), std::end(NoiseCaches::BlockNoise2D));
    }
    static void TearDownTestSuite() {
        delete folder_;
        delete file_;
        delete solid_;
        delete flat_;
    }
    static bool TablesEqualTheBuild() {
        return std::equal(solid_->begin(), solid_->end(), NoiseCaches::BlockNoise) &&
               std::equal(flat_->begin(), flat_->end(), NoiseCaches::BlockNoise2D);
    }

    static inline TempFolder* folder_ = nullptr;
    static inline bool builtFromScratch_ = false;
    static inline std::vector<uint8_t>* file_ = nullptr;
    static inline std::vector<uint16_t>* solid_ = nullptr;
    static inline std::vector<uint16_t>* flat_ = nullptr;
};

// One test, not one per concern: GoogleTest's shards split a suite's tests over processes, and
// each process would build the tables again.
TEST_F(BlockNoiseCache, FirstStartBuildsTheFileLaterStartsReadItDamagedFilesAreRefused) {
    EXPECT_TRUE(builtFromScratch_);
    ASSERT_GT(file_->size(), 4u + 13u);
    EXPECT_EQ(std::vector<uint8_t>(file_->begin(), file_->begin() + 4), std::vector<uint8_t>(4, 0));
    uint64_t declared = 0;
    for (int k = 7; k >= 0; --k) declared = declared << 8 | (*file_)[4 + 5 + static_cast<size_t>(k)];
    EXPECT_EQ(declared, NoiseCaches::kBlockNoiseBytes);

    std::memset(NoiseCaches::BlockNoise, 0, sizeof(NoiseCaches::BlockNoise));
    std::memset(NoiseCaches::BlockNoise2D, 0, sizeof(NoiseCaches::BlockNoise2D));
    EXPECT_TRUE(NoiseCaches::ReadBlockNoiseFile(folder_->Path("block_noise")));
    EXPECT_TRUE(TablesEqualTheBuild());
    // The 2D round ran first on the same engine: its table is no prefix of the 3D one.
    EXPECT_FALSE(std::equal(flat_->begin(), flat_->end(), solid_->begin()));

    // Damaged files are refused and leave the tables as they are.
    TempFolder damaged;
    std::vector<std::string> files;
    std::string wrongVersion(file_->begin(), file_->end());
    wrongVersion[3] = 1;
    files.push_back(wrongVersion);
    std::string hugeSize(file_->begin(), file_->end());
    hugeSize[4 + 5 + 7] = 0x7F; // declares far more than the tables: refused before decoding
    files.push_back(hugeSize);
    std::string smallerSize(file_->begin(), file_->end());
    smallerSize[4 + 5] = static_cast<char>(smallerSize[4 + 5] - 2);
    files.push_back(smallerSize);
    files.push_back(std::string(file_->begin(), file_->begin() + static_cast<std::ptrdiff_t>(file_->size() / 2)));
    files.push_back(std::string(file_->begin(), file_->begin() + 10));
    for (size_t i = 0; i < files.size(); ++i) {
        damaged.Put("block_noise", files[i]);
        EXPECT_FALSE(NoiseCaches::ReadBlockNoiseFile(damaged.Path("block_noise"))) << i;
        EXPECT_TRUE(TablesEqualTheBuild()) << i;
    }
    EXPECT_FALSE(NoiseCaches::ReadBlockNoiseFile(damaged.Path("missing")));
}

} // namespace
