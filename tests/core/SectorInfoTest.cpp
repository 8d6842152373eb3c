/*
 * Runs the planet-type start-up against real files and checks what lands on disk. The fixture
 * makes a temporary folder the process's current directory, so the relative paths "w/" and "data/"
 * resolve inside it, and it goes back to the old directory before deleting the folder. The tests
 * start with a new world, an older one, a damaged list and an unreadable list; in the last two the
 * list must stay untouched.
 */
#include "core/SectorInfo.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <vector>

namespace fs = std::filesystem;

namespace {

// A file that cannot be opened gives an empty vector, because the stream iterator then equals the
// end iterator at once.
std::vector<uint8_t> ReadAll(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// A working folder with its own "data/" and an empty world folder "w/".
class PlanetTypeFiles : public ::testing::Test {
protected:
    uint32_t error = 0;
    // Taken when the fixture is constructed, before SetUp changes the directory, so TearDown can
    // return to it.
    fs::path old = fs::current_path();
    fs::path dir = fs::temp_directory_path() /
                   ("tessaroth-sectors-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    void SetUp() override {
        fs::remove_all(dir);
        fs::create_directories(dir / "data");
        fs::create_directories(dir / "w");
        // The temporary stream closes at the end of the statement, so the file is complete before
        // it is read. The two rev values tell which source was copied.
        std::ofstream(dir / "data" / "planettypes.xml") << "<PlanetTypes rev=\"6\"/>";
        std::ofstream(dir / "data" / "planettypes0.xml") << "<PlanetTypes rev=\"0\"/>";
        fs::current_path(dir);
    }
    void TearDown() override {
        fs::current_path(old);
        fs::remove_all(dir);
    }
    // The last byte is enough for the indexes 0 and 1 used here. After a wrong size, 99 makes the
    // caller's comparison fail too.
    uint64_t SectorIndex(const char* sector) {
        auto b = ReadAll(dir / "w" / sector / "info.dat");
        EXPECT_EQ(b.size(), 12u);
        return b.size() == 12 ? b[11] : 99;
    }
};

// Big-endian: a 4-byte 1, an 8-byte count of one set, a 4-byte count of one entry, then the
// entry's numbers 0 and 6, as in 0_6.xml.
const std::vector<uint8_t> kNewWorldFile{0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 6};

} // namespace

TEST_F(PlanetTypeFiles, NewWorldGetsOneSetAndStartingTwiceChangesNothing) {
    PlanetTypeSets sets;
    ASSERT_EQ(InitializePlanetTypeSets("w/", kServerVersionCode, sets, error), EPlanetTypeSets::Ok);
    EXPECT_EQ(sets, PlanetTypeSets{CurrentPlanetTypeSet()});
    EXPECT_EQ(ReadAll("w/planettypes.dat"), kNewWorldFile);
    EXPECT_EQ(ReadAll("w/planettypes/0_6.xml"), ReadAll("data/planettypes.xml"));
    EXPECT_FALSE(fs::exists("w/planettypes/0_0.xml"));

    std::ofstream("data/planettypes.xml") << "<PlanetTypes rev=\"6b\"/>";
    PlanetTypeSets again;
    ASSERT_EQ(InitializePlanetTypeSets("w/", kServerVersionCode, again, error), EPlanetTypeSets::Ok);
    EXPECT_EQ(again.size(), 1u);
    EXPECT_EQ(ReadAll("w/planettypes.dat"), kNewWorldFile);
    EXPECT_EQ(ReadAll("w/planettypes/0_6.xml"), ReadAll("data/planettypes.xml")) << "rewritten at every start";
}

TEST_F(PlanetTypeFiles, OldWorldGetsRevisionZeroForItsExistingSectors) {
    fs::create_directories("w/Sector_0_0_0");
    fs::create_directories("w/Sector_");
    PlanetTypeSets sets;
    // This version packs to 2 * 2^18 + 26 = 524314, below the current code.
    ASSERT_EQ(InitializePlanetTypeSets("w/", (VersionNumber_t{0, 0, 2, 0, 26}.ToUInt32()), sets, error), EPlanetTypeSets::Ok);
    ASSERT_EQ(sets.size(), 2u);
    EXPECT_EQ(sets[0], (PlanetTypeSet{{0, 0}}));
    EXPECT_EQ(sets[1], CurrentPlanetTypeSet());
    EXPECT_EQ(ReadAll("w/planettypes.dat"), EncodePlanetTypeSets(sets));
    EXPECT_EQ(ReadAll("w/planettypes/0_0.xml"), ReadAll("data/planettypes0.xml"));
    EXPECT_EQ(SectorIndex("Sector_0_0_0"), 0u);
    EXPECT_FALSE(fs::exists("w/Sector_/info.dat")) << "a folder named exactly Sector_ is no sector";
    EXPECT_EQ(PlanetTypeSetCount(), 2u);

    // Sectors made later get the newest set, and an existing info.dat is never changed.
    fs::create_directories("w/Sector_1_0_0");
    WriteMissingSectorInfo("w/", PlanetTypeSetCount() - 1);
    EXPECT_EQ(SectorIndex("Sector_1_0_0"), 1u);
    EXPECT_EQ(SectorIndex("Sector_0_0_0"), 0u);
}

TEST_F(PlanetTypeFiles, DamagedListIsRefusedAndLeftAsItIs) {
    // The last count is 2^64 - 1: multiplying it by a record size or reserving room for it would
    // overflow.
    const std::vector<std::vector<uint8_t>> damaged{
        {0, 0, 0, 1, 0, 0},                                     // header cut short
        {0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 6}, // one record of two
        {0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0},       // a set without entries
        {0, 0, 0, 1, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, // absurd count
    };
    for (const auto& bytes : damaged) {
        std::ofstream("w/planettypes.dat", std::ios::binary | std::ios::trunc)
            .write(reinterpret_cast<const char*>(bytes.data()), long(bytes.size()));
        PlanetTypeSets sets;
        EXPECT_EQ(InitializePlanetTypeSets("w/", kServerVersionCode, sets, error), EPlanetTypeSets::Damaged);
        EXPECT_TRUE(sets.empty());
        EXPECT_EQ(ReadAll("w/planettypes.dat"), bytes);
    }
}

TEST_F(PlanetTypeFiles, UnreadableListStopsEvenAnOlderWorldAndIsLeftAsItIs) {
    // A folder under the list's name exists but cannot be read as a file, whatever rights the test
    // runs with.
    fs::create_directory("w/planettypes.dat");
    for (uint32_t version : {kServerVersionCode, VersionNumber_t{0, 0, 2, 0, 26}.ToUInt32()}) {
        PlanetTypeSets sets;
        EXPECT_EQ(InitializePlanetTypeSets("w/", version, sets, error), EPlanetTypeSets::Unreadable) << version;
        EXPECT_NE(error, 0u);
        EXPECT_TRUE(fs::is_directory("w/planettypes.dat"));
    }
}
