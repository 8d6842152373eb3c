/*
 * Checks the version packing, the server.info format, its recovery from a backup and the server
 * pool identity file. Encoding and decoding are tested on plain byte arrays; the tests that read
 * and write files work in a TempWorld, which deletes its folder when it goes out of scope. The
 * main rule for reading is that only a missing file without a backup makes a new world, and that a
 * good backup stands in for a missing or undecodable file but never for a complete one.
 */
#include "core/ServerInfo.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Owns its folder for as long as it lives. Every instance within one test gets the same path, so
// two must not live at once: the second constructor would delete the first one's files.
struct TempWorld {
    fs::path dir;
    TempWorld() : dir(fs::temp_directory_path() / ("tessaroth-info-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
                                                   ::testing::UnitTest::GetInstance()->current_test_info()->name())) {
        // A run that was killed leaves its folder behind, and an old server.info in it would make
        // a new world look like an existing one.
        fs::remove_all(dir);
        fs::create_directories(dir / "private");
    }
    ~TempWorld() { fs::remove_all(dir); }
    // The trailing slash is needed: the failure text checked below is this string followed
    // directly by "server.info".
    std::string folder() const { return dir.string() + "/"; }
};

std::vector<uint8_t> ReadAll(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Opening the stream empties an existing file first, so a shorter content leaves no old bytes at
// the end.
void WriteAll(const fs::path& p, const std::vector<uint8_t>& b) {
    std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), long(b.size()));
}

} // namespace

TEST(VersionCode, PacksFiveNumbersIntoThirtyTwoBits) {
    struct Case { uint32_t a, b, c, d, e, want; };
    // The slots are 2, 6, 6, 7 and 11 bits wide from the top, so the shifts are 30, 24, 18, 11 and
    // 0. For {0, 0, 6, 2, 19} that is 6 * 2^18 + 2 * 2^11 + 19 = 1572864 + 4096 + 19 = 1576979.
    // The last two rows show that the parts are joined with OR: 2048 | 2048 stays 2048, where a
    // sum would give 4096.
    for (const Case& c : std::initializer_list<Case>{{0, 0, 6, 2, 19, 1576979},
                                                     {0, 0, 6, 2, 11, 1576971},
                                                     {0, 0, 2, 0, 27, 524315},
                                                     {3, 63, 63, 127, 2047, 0xFFFFFFFFu},
                                                     {1, 0, 0, 0, 0, 0x40000000u},
                                                     // a component wider than its slot overlaps the next one's bits
                                                     {0, 0, 0, 1, 2048, 2048},
                                                     {1, 64, 0, 0, 0, 1u << 30}})
        EXPECT_EQ((VersionNumber_t{c.a, c.b, c.c, c.d, c.e}.ToUInt32()), c.want);
    // This is 1576979, the first row's 0.0.6.2.19, in hexadecimal. A new server version has to be
    // entered here and in the encoded bytes of the next test.
    EXPECT_EQ(kServerVersionCode, 0x181013u);
    // Packed codes sort in version order as long as each part fits its slot, so a plain < finds
    // the older version.
    EXPECT_LT((VersionNumber_t{0, 0, 6, 2, 10}.ToUInt32()), kNpcFileLayoutVersion);
}

TEST(ServerInfo, Format8BytesRoundTrip) {
    ServerInfo_t info;
    info.npcIdCounter = 0x0102030405060708;
    info.universeTimeMs = 5;
    info.worldSeed = 42;
    info.generatedQuestCounter = 7;
    info.droppedItemIdCounter = 9;
    info.instanceIdCounter = 10;
    info.registrationKey.fill(0xAA);
    info.transferIdCounter = 0xFFFFFFFFFFFFFFFF;
    const auto b = EncodeServerInfo(info);
    // Literal bytes are checked besides the round trip, because an encoder and a decoder that
    // swapped the same two fields would still agree with each other. Numbers are big-endian: the
    // seed's low byte is at offset 27, the key starts at 56 and the transfer counter ends at 127.
    EXPECT_EQ(std::vector<uint8_t>(b.begin(), b.begin() + 12),
              (std::vector<uint8_t>{0, 0, 0, 8, 1, 2, 3, 4, 5, 6, 7, 8}));
    // No versionCode was set on info, yet the encoded one is the running server's 0x181013.
    EXPECT_EQ(std::vector<uint8_t>(b.begin() + 36, b.begin() + 40), (std::vector<uint8_t>{0, 0x18, 0x10, 0x13}));
    EXPECT_EQ(b[27], 42);
    EXPECT_EQ(b[56], 0xAA);
    EXPECT_EQ(b[127], 0xFF);

    ServerInfo_t back;
    ASSERT_EQ(DecodeServerInfo(b, back), EServerInfoRead::Read);
    EXPECT_EQ(back.npcIdCounter, info.npcIdCounter);
    EXPECT_EQ(back.worldSeed, 42u);
    EXPECT_EQ(back.versionCode, kServerVersionCode);
    EXPECT_EQ(back.registrationKey, info.registrationKey);
    EXPECT_EQ(back.transferIdCounter, info.transferIdCounter);
}

TEST(ServerInfo, OlderFormatsDamagedAndNewerFiles) {
    // Builds 4 + fieldBytes bytes: the format number, of which only the low byte is written, then
    // the same filler for all fields.
    auto file = [](uint32_t format, size_t fieldBytes, uint8_t fill) {
        std::vector<uint8_t> b{0, 0, 0, uint8_t(format)};
        b.resize(4 + fieldBytes, fill);
        return b;
    };
    ServerInfo_t info;
    ASSERT_EQ(DecodeServerInfo(file(3, 32, 1), info), EServerInfoRead::Read);
    EXPECT_EQ(info.versionCode, 0u) << "formats without a version code count as version 0";
    EXPECT_EQ(info.generatedQuestCounter, 0x0101010101010101u);

    // Fields that a format lacks are left alone, so values from the decode before could pass for
    // results of the next one.
    info = {};
    // Format 4 has four field bytes more than format 3, and they start at 4 + 32 = 36. The bytes
    // 00 18 10 0B are 0.0.6.2.11.
    auto four = file(4, 36, 0);
    four[37] = 0x18; // version code 1576971 at offset 36
    four[38] = 0x10;
    four[39] = 0x0B;
    ASSERT_EQ(DecodeServerInfo(four, info), EServerInfoRead::Read);
    EXPECT_EQ(info.versionCode, 1576971u);
    EXPECT_EQ(info.droppedItemIdCounter, 0u) << "fields the format lacks keep their defaults";

    info = {};
    // Format 0 has no fields, so the four bytes of the format number are a complete file.
    EXPECT_EQ(DecodeServerInfo(file(0, 0, 0), info), EServerInfoRead::Read);
    EXPECT_EQ(info.versionCode, 0u);

    // A format is exactly as long as its fields: 128 zero bytes are no format-0 file.
    for (auto damaged : {std::vector<uint8_t>{0, 0}, file(8, 123, 0), file(2, 10, 0), file(0, 124, 0), file(3, 33, 1),
                         file(8, 125, 0)})
        EXPECT_EQ(DecodeServerInfo(damaged, info), EServerInfoRead::Damaged);
    // Format 8 has exactly 124 field bytes, hence 123 and 125 both fail above. A format number
    // past 8 is reported as newer, whatever its length.
    EXPECT_EQ(DecodeServerInfo(file(9, 200, 0), info), EServerInfoRead::NewerFormat);
}

TEST(ServerInfo, NewWorldSeedAndWrite) {
    TempWorld w;
    ServerInfo_t info;
    uint32_t error = 0;
    std::string failure;
    ASSERT_EQ(ReadServerInfo(w.folder(), 42, info, error), EServerInfoRead::NewWorld);
    EXPECT_EQ(info.worldSeed, 42u);
    EXPECT_EQ(info.versionCode, kServerVersionCode);

    ASSERT_TRUE(WriteServerInfo(w.folder(), info, failure));
    // The seed file is the bare 8-byte big-endian number, with no format number before it.
    EXPECT_EQ(ReadAll(w.dir / "universeseed.info"), (std::vector<uint8_t>{0, 0, 0, 0, 0, 0, 0, 42}));
    EXPECT_EQ(ReadAll(w.dir / "server.info").size(), 128u);

    // The seed file is written once and never updated.
    info.worldSeed = 43;
    ASSERT_TRUE(WriteServerInfo(w.folder(), info, failure));
    EXPECT_EQ(ReadAll(w.dir / "universeseed.info").back(), 42);
    // Whether the file exists decides, not what it holds: once it is gone, the same info writes
    // 43.
    fs::remove(w.dir / "universeseed.info");
    ASSERT_TRUE(WriteServerInfo(w.folder(), info, failure));
    EXPECT_EQ(ReadAll(w.dir / "universeseed.info").back(), 43);

    // A write that fails says which file and why, and replaces nothing.
    const auto before = ReadAll(w.dir / "server.info");
    // A folder under the temporary name makes the write fail before server.info is replaced.
    fs::create_directory(w.dir / "server.info.tmp");
    info.worldSeed = 44;
    EXPECT_FALSE(WriteServerInfo(w.folder(), info, failure));
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    // What follows the bracket is the reason, which is left open.
    EXPECT_EQ(failure.rfind("Could not write " + w.folder() + "server.info (", 0), 0u) << failure;
    EXPECT_EQ(ReadAll(w.dir / "server.info"), before);
}

TEST(ServerInfo, OnlyAMissingFileIsANewWorldAndABackupOnlyStandsInForAnUnreadableFile) {
    // Zeros and Newer have the full 128 bytes, so their length does not give them away. Zeros
    // claims format 0, which may be only 4 bytes long; Newer claims format 0xA5A5A5A5, far past 8.
    enum class File { Missing, Complete, Short, Folder, DanglingLink, Zeros, Newer };
    enum class Backup { None, Good, Garbage };
    struct Case {
        const char* name;
        File file;
        Backup backup;
        EServerInfoRead want;
        uint64_t wantSeed; // 42 new world, 9 the file, 7 the backup
        bool backupLeft;
        bool keptAside = false; // the bad file is left as "server.info.damaged"
    };
    ServerInfo_t fromFile, fromBackup;
    fromFile.worldSeed = 9;
    fromBackup.worldSeed = 7;
    const auto fileBytes = EncodeServerInfo(fromFile);
    const auto backupBytes = EncodeServerInfo(fromBackup);
    // A good backup is gone afterwards, whether it was used or a complete file made it stale; a
    // garbage one stays. The bad file is set aside only when a good backup takes its place. A
    // missing file with a garbage backup is Damaged and not NewWorld, since the backup proves that
    // a world existed.
    for (const Case& c : std::initializer_list<Case>{
             {"missing", File::Missing, Backup::None, EServerInfoRead::NewWorld, 42, false},
             {"a folder", File::Folder, Backup::None, EServerInfoRead::Unreadable, 0, false},
             {"a dangling link", File::DanglingLink, Backup::None, EServerInfoRead::Unreadable, 0, false},
             {"complete, with a stale backup", File::Complete, Backup::Good, EServerInfoRead::Read, 9, false},
             {"cut short, with a backup", File::Short, Backup::Good, EServerInfoRead::Read, 7, false, true},
             {"missing, with a backup", File::Missing, Backup::Good, EServerInfoRead::Read, 7, false},
             {"128 zero bytes, with a backup", File::Zeros, Backup::Good, EServerInfoRead::Read, 7, false, true},
             {"a newer format, with a backup", File::Newer, Backup::Good, EServerInfoRead::Read, 7, false, true},
             {"128 zero bytes, no backup", File::Zeros, Backup::None, EServerInfoRead::Damaged, 0, false},
             {"garbage with a garbage backup", File::Newer, Backup::Garbage, EServerInfoRead::NewerFormat, 0, true},
             {"missing, with a garbage backup", File::Missing, Backup::Garbage, EServerInfoRead::Damaged, 0, true},
         }) {
        TempWorld w;
        const fs::path path = w.dir / "server.info";
        switch (c.file) {
        case File::Missing: break;
        case File::Complete: WriteAll(path, std::vector<uint8_t>(fileBytes.begin(), fileBytes.end())); break;
        case File::Short: WriteAll(path, {0, 0, 0, 8, 1}); break;
        case File::Folder: fs::create_directory(path); break;
        // fs::exists follows links and reports false here, so a reader relying on it would take
        // this for a missing file and start a new world.
        case File::DanglingLink: fs::create_symlink(w.dir / "nowhere", path); break;
        case File::Zeros: WriteAll(path, std::vector<uint8_t>(kServerInfoSize, 0)); break;
        case File::Newer: WriteAll(path, std::vector<uint8_t>(kServerInfoSize, 0xA5)); break;
        }
        if (c.backup == Backup::Good)
            WriteAll(w.dir / "server.info.backup", std::vector<uint8_t>(backupBytes.begin(), backupBytes.end()));
        if (c.backup == Backup::Garbage) WriteAll(w.dir / "server.info.backup", std::vector<uint8_t>(kServerInfoSize, 0));
        ServerInfo_t read;
        uint32_t error = 0;
        EXPECT_EQ(ReadServerInfo(w.folder(), 42, read, error), c.want) << c.name;
        if (c.want == EServerInfoRead::Unreadable) {
            EXPECT_NE(error, 0u) << c.name;
            EXPECT_TRUE(fs::is_symlink(path) || fs::is_directory(path)) << c.name << ": left as it was";
        } else if (c.want == EServerInfoRead::Read || c.want == EServerInfoRead::NewWorld) {
            EXPECT_EQ(read.worldSeed, c.wantSeed) << c.name;
        }
        EXPECT_EQ(fs::exists(w.dir / "server.info.backup"), c.backupLeft) << c.name;
        EXPECT_EQ(fs::exists(w.dir / "server.info.damaged"), c.keptAside) << c.name;
    }
}

TEST(ServerInfo, ServerPoolIsCreatedOnceAndReadBack) {
    TempWorld w;
    ServerPoolIdentity made, read;
    ASSERT_EQ(ReadOrCreateServerPool(w.folder(), made), EServerPool::Ok);
    const auto bytes = ReadAll(w.dir / "private" / "serverpool.dat");
    ASSERT_EQ(bytes.size(), 80u);
    EXPECT_TRUE(std::equal(made.id.begin(), made.id.end(), bytes.begin()));
    EXPECT_NE(made.key, decltype(made.key){}) << "a key of zeros means the random source was not used";
    ASSERT_EQ(ReadOrCreateServerPool(w.folder(), read), EServerPool::Ok);
    EXPECT_EQ(read.id, made.id);
    EXPECT_EQ(read.key, made.key);

    // One byte short of 80 must be an error: making a new identity instead would silently replace
    // the old one.
    WriteAll(w.dir / "private" / "serverpool.dat", std::vector<uint8_t>(79, 1));
    EXPECT_EQ(ReadOrCreateServerPool(w.folder(), read), EServerPool::ReadFailed);
    // With the folder gone there is nothing to read, so the call tries to create the file; it does
    // not make "private" itself.
    fs::remove_all(w.dir / "private");
    EXPECT_EQ(ReadOrCreateServerPool(w.folder(), read), EServerPool::CreateFailed);
}
