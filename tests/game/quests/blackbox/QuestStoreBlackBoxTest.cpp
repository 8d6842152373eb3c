// The quest start-up of the real server: a fresh world starts with the sample quest file and no
// error; a "quests.dat" written here is read at the next start and left byte for byte as it was
// by the world's saves; a file cut short is kept as a copy, reported at start-up, and goes on
// from its whole records.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/Eventually.h"
#include "tests/support/RunningServerTest.h"
#include "tests/support/WireBytes.h"

namespace {

// One entity as the store lays it out: the fixed part (flags before data), then the optional
// pairs their flags announce.
void PutEntity(Wire& w, uint64_t flags) {
    w.U64(1).I64(-2).I64(0).I64(3).U64(4).U64(0x55);  // objective, sector, space object, value
    w.I64(-10).I64(20).I64(4096).U32(8).U32(2).U32(8); // position, size
    w.U64(flags).U64(0x66);                            // flags, data
    if (flags & 0x80000)
        w.U64(7).U64(8);
    if (flags & 0x40000)
        w.U64(9).U64(10).U64(11);
}

// The file the test's own writer makes: a v4 record with one entity of each size, object ids
// and links; a v3 and a v2 record; a record of the first format.
std::vector<uint8_t> StoreFile() {
    auto record = [](Wire& file, uint32_t version, const Wire& body) {
        file.U32(version).U64(body.bytes.size());
        file.bytes.insert(file.bytes.end(), body.bytes.begin(), body.bytes.end());
    };
    Wire file;
    file.U64(4);
    Wire v4;
    v4.U64(0).U64(500).U64(3).U64(4).U64(0).U64(2);
    for (uint64_t flags : {0x1ull, 0x80001ull, 0x40004ull, 0xC0005ull})
        PutEntity(v4, flags);
    v4.U64(0).U64(1).U64(1).U64(1).U16(2).U8(3);
    record(file, 4, v4);
    Wire v3;
    v3.U64(1).U64(501).U64(0).U64(0).U64(1).U64(1).U64(0).U64(1024);
    record(file, 3, v3);
    Wire v2;
    v2.U64(2).U64(502).U64(0).U64(1).U64(0);
    PutEntity(v2, 0x4);
    record(file, 2, v2);
    Wire v1;
    v1.U64(3).U64(503);
    v1.bytes.resize(16 + 92, 0x33);
    record(file, 1, v1);
    return file.bytes;
}

class QuestStoreBlackBox : public RunningServerTest {
protected:
    // The store's own records only: the sample quests' unique quest would add one of its own.
    QuestStoreBlackBox() : RunningServerTest("quest-store-") {
        std::ofstream(dir / "data" / "quests.xml") << "<quests/>";
    }
    fs::path World() const { return dir / "saves" / "default"; }
    std::vector<uint8_t> StoreBytes() const {
        const std::string text = ReadText(World() / "quests.dat");
        return {text.begin(), text.end()};
    }
    void PutStore(const std::vector<uint8_t>& bytes) const {
        std::ofstream(World() / "quests.dat", std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }
};

TEST_F(QuestStoreBlackBox, StoredQuestsAreReadAndTheWorldSavesLeaveTheFileAsItWas) {
    Start();
    Stop();
    EXPECT_EQ(ReadText(dir / "startup-log.txt").find("[ERROR]"), std::string::npos) << ReadText(dir / "startup-log.txt");
    EXPECT_EQ(StoreBytes(), Wire().U64(0).bytes) << "a new world's first save writes count 0";

    const std::vector<uint8_t> stored = StoreFile();
    PutStore(stored);
    Start(); // the start-up save runs here
    Stop();  // and the shutdown save here
    const std::string startup = ReadText(dir / "startup-log.txt");
    EXPECT_EQ(startup.find("[ERROR]"), std::string::npos) << startup;
    const std::string initialization = ReadText(World() / "initialization-log.txt");
    EXPECT_NE(initialization.find("quests.dat: record 3 is of format 1, whose entities are skipped."), std::string::npos)
        << "the records were read up to the last: " << initialization;
    EXPECT_EQ(initialization.find("is damaged"), std::string::npos) << initialization;
    EXPECT_EQ(StoreBytes(), stored) << "every stored quest was counted: nothing is appended or cut";
}

TEST_F(QuestStoreBlackBox, AFileCutShortIsKeptAndGoesOnFromItsWholeRecords) {
    Start();
    Stop();
    const std::vector<uint8_t> whole = StoreFile();
    std::vector<uint8_t> cut = whole;
    cut.resize(cut.size() - 100);
    PutStore(cut);
    Start();
    // The log reaches its file within a second or so.
    const std::string cause = "saves/default/quests.dat is damaged (record 3 of 4: its body of 108 bytes runs past "
                              "the end): it is kept as saves/default/quests.dat.corrupt, the store goes on with the "
                              "3 whole record(s) before the damage, and the quests of data/quests.xml are loaded.";
    EXPECT_TRUE(Eventually([&] { return ReadText(dir / "startup-log.txt").find(cause) != std::string::npos; }))
        << ReadText(dir / "startup-log.txt");
    EXPECT_EQ(ReadText(dir / "startup-log.txt").find("Could not initialize quests."), std::string::npos);
    Stop();
    EXPECT_EQ(ReadText(World() / "quests.dat.corrupt"), std::string(cut.begin(), cut.end()));
    // The first three records, counted again; the quest file has no quest to generate and append.
    std::vector<uint8_t> kept(whole.begin(), whole.end() - (12 + 108));
    kept[7] = 3;
    EXPECT_EQ(StoreBytes(), kept);
}

} // namespace
