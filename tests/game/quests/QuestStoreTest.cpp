// "quests.dat": the save appends what the file does not count yet and cuts off what a failed
// write left; the load reads every record into the table and stops, naming the record, where
// the file is shorter than it promises.
#include <gtest/gtest.h>

#include <string>

#include "tests/game/quests/QuestTestSupport.h"
#include "tests/support/TestLogs.h"

namespace {

// Checks how generated quests travel between the registry's table and the bytes of a save file. A
// test fills the table with Register or a load, runs AppendGeneratedQuests on a MemoryQuestStore
// whose bytes and write budget it controls, and compares the result with bytes laid out by Wire.
// Registry tables are shared by all of these steps, so a load that should start from nothing needs
// ResetForTests first. The damage tests also repair the bytes and save again, which shows that the
// table and the file still agree afterwards.
class QuestStore : public QuestRegistryTest {
protected:
    // Registers `n` quests of definition 70 with one entity each (one of each entity size).
    static void Register(int n) {
        // The batch stays open until the function returns. A save writes nothing during an open
        // batch, so callers append only after Register is done.
        AddQuestTransaction batch({});
        std::map<uint64_t, uint64_t> ids;
        for (int i = 0; i < n; ++i) {
            GeneratedQuest q;
            q.questId = 70;
            q.level = uint64_t(i);
            GeneratedQuest::QuestObjective_t e;
            // Four values of i cover both bits: 0 gives no flag, 1 gives 0x80000, 2 gives 0x40000
            // and 3 gives both.
            e.flags = (i % 4 == 1 ? 0x80000 : 0) | (i % 4 >= 2 ? 0x40000 : 0) | uint64_t(i % 4 == 3 ? 0x80000 : 0);
            e.extension = {e.flags & 0x80000 ? 1u : 0u, 0};
            if (e.flags & 0x40000)
                e.anchor = {uint64_t(i), 2, 3};
            q.entities.push_back(e);
            // In an empty registry the ids start at 0, so quest i names itself as its pre-quest;
            // the follower check after a load relies on that.
            q.preQuests = {uint64_t(i)};
            q.links.push_back({1, 2, uint64_t(i)});
            ASSERT_NE(Quest::AddQuest(batch, std::move(q), {uint64_t(i)}, ids), nullptr);
        }
    }
    // The file the test's own writer makes of the registered quests.
    static std::vector<uint8_t> Expected() {
        QuestRegistry::Tables_t& t = QuestRegistry::Tables();
        SHAREDLOCK lock(t.generatedLock);
        Wire w;
        w.U64(t.generated.size());
        for (const auto& [id, q] : t.generated) {
            // The size must be asked with the same arguments as Serialize gets, or the body would
            // not fit its buffer.
            std::vector<uint8_t> body(q.GetSerializedSize(0xFFFF, true));
            q.Serialize(Network::Buffer_t(body), 0xFFFF, true);
            PutRecord(w, 4, body);
        }
        return w.bytes;
    }
    static bool Load(const std::vector<uint8_t>& bytes, std::string& failure) {
        MemoryFile_t file(bytes);
        return LoadGeneratedQuests(file, failure);
    }
};

TEST_F(QuestStore, FirstSaveCreatesTheFileAndALoadReadsItBack) {
    MemoryQuestStore store;
    AppendGeneratedQuests(store);
    EXPECT_EQ(store.bytes, Wire().U64(0).bytes) << "a world without generated quests: count 0";

    // The file already holds a count of 0, so this save has to raise the count as well as append
    // five records.
    Register(5);
    AppendGeneratedQuests(store);
    const std::vector<uint8_t> saved = Expected();
    ASSERT_EQ(store.bytes, saved);

    std::vector<GeneratedQuest> before;
    // Copies, not pointers, because the reset below empties the table they would point into.
    for (uint64_t g = 0; g < 5; ++g)
        before.push_back(*Quest::GetGeneratedQuest(g));
    QuestRegistry::ResetForTests();
    std::string failure;
    ASSERT_TRUE(Load(saved, failure)) << failure;
    for (uint64_t g = 0; g < 5; ++g) {
        const GeneratedQuest* read = Quest::GetGeneratedQuest(g);
        ASSERT_NE(read, nullptr);
        EXPECT_EQ(read->entities, before[g].entities);
        EXPECT_EQ(read->objectIds, before[g].objectIds);
        EXPECT_EQ(read->links, before[g].links);
        EXPECT_EQ(read->preQuests, before[g].preQuests);
    }
    EXPECT_EQ(Quest::GetGeneratedQuest(5), nullptr);
    {
        QuestRegistry::Tables_t& t = QuestRegistry::Tables();
        SHAREDLOCK lock(t.linkLock);
        ASSERT_EQ(t.links[3].followers.size(), 1u) << "quest 3 lists pre-quest 3";
        EXPECT_EQ(t.links[3].linkers.size(), 1u);
    }
    // A save of what was read writes nothing new.
    store.bytes = saved;
    AppendGeneratedQuests(store);
    EXPECT_EQ(store.bytes, saved);
}

TEST_F(QuestStore, AShortOrOverPromisingFileStopsTheLoadAtItsRecord) {
    Wire two;
    two.U64(2);
    PutRecord(two, 4, EmptyBody(0, 1));
    PutRecord(two, 4, EmptyBody(1, 2));
    const std::vector<uint8_t>& whole = two.bytes;
    // Offset of the second record: 8 bytes of count, 12 of record head (version 4, length 8) and a
    // body of seven 8-byte numbers, 76 in all.
    const size_t second = 8 + 12 + 56;
    struct Case {
        std::vector<uint8_t> bytes;
        // Only a part of the message, looked for with find.
        const char* failure;
        // Whole records in front of the damage; they must be in the table although the load fails.
        size_t kept;
    };
    auto cut = [&](size_t n) { return std::vector<uint8_t>(whole.begin(), whole.begin() + n); };
    // Overwrites one 8-byte number. At second + 4 that is the body length behind the version: 2^64
    // - 6 added to the body's offset 88 would wrap to 82, inside the 144 bytes. At 0 it is the
    // count: 2^62 records times 12 head bytes would wrap to 0, and 13 heads need 156 bytes where
    // 136 follow.
    auto with = [&](size_t at, uint64_t value) {
        std::vector<uint8_t> b = whole;
        Network::WriteU64(Network::Buffer_t(b.data() + at, 8), value);
        return b;
    };
    // A count the bytes cannot hold is damage too, but the whole records behind it are read.
    for (const Case& c : {Case{cut(5), "the record count is cut short", 0},
                          Case{cut(8 + 7), "it counts 2 records but holds 7 bytes after the count", 0},
                          Case{cut(8 + 12 + 55), "record 0 of 2: its body of 56 bytes runs past the end", 0},
                          Case{cut(second + 7), "record 1 of 2: the record head is cut short", 1},
                          Case{cut(second + 12 + 10), "record 1 of 2: its body of 56 bytes runs past the end", 1},
                          Case{with(second + 4, ~uint64_t(0) - 5), "record 1 of 2: its body of", 1},
                          Case{with(0, uint64_t(1) << 62), "it counts 4611686018427387904 records", 2},
                          Case{with(0, 13), "it counts 13 records but holds 136 bytes", 2}}) {
        QuestRegistry::ResetForTests();
        std::string failure;
        EXPECT_FALSE(Load(c.bytes, failure)) << c.failure;
        EXPECT_NE(failure.find(c.failure), std::string::npos) << failure;
        EXPECT_EQ(GeneratedCount(), c.kept) << c.failure;

        // Cut back to what was read, the file is whole again and a save appends behind it.
        MemoryQuestStore store;
        store.bytes = c.bytes;
        // Starts at a value no case expects, so a result that was not written shows up.
        uint64_t kept = ~uint64_t(0);
        ASSERT_TRUE(CutBackToWholeRecords(store, kept)) << c.failure;
        EXPECT_EQ(kept, c.kept);
        const std::vector<uint8_t> mended = store.bytes;
        // Nothing kept leaves the bare count 0. One kept record leaves the first 76 bytes, with
        // the last byte of the big-endian count lowered from 2 to 1.
        EXPECT_EQ(mended, c.kept == 0 ? Wire().U64(0).bytes : c.kept == 1 ? [&] {
            std::vector<uint8_t> one = cut(second);
            one[7] = 1;
            return one;
        }() : whole) << c.failure;
        // The table still holds the kept records, so the new quest takes the next id and is the
        // only one the save has to append.
        Register(1);
        AppendGeneratedQuests(store);
        QuestRegistry::ResetForTests();
        EXPECT_TRUE(Load(store.bytes, failure)) << c.failure << ": " << failure;
        EXPECT_EQ(GeneratedCount(), c.kept + 1) << c.failure;
    }
    // The undamaged bytes load, so the failures above come from the changes made to them.
    QuestRegistry::ResetForTests();
    std::string failure;
    EXPECT_TRUE(Load(whole, failure)) << failure;
    EXPECT_EQ(GeneratedCount(), 2u);
}

TEST_F(QuestStore, AFailedWriteIsCutOffBeforeTheNextSaveAppends) {
    Register(3);
    const std::vector<uint8_t> clean = Expected();
    uint64_t record[2];
    {
        QuestRegistry::Tables_t& t = QuestRegistry::Tables();
        SHAREDLOCK lock(t.generatedLock);
        // Entities of quest 0 and 1 differ in size, so each record is measured: 12 bytes of head
        // plus the body.
        for (uint64_t g : {0, 1})
            record[g] = 12 + t.generated.at(g).GetSerializedSize(0xFFFF, true);
    }
    struct Case {
        const char* what;
        // The budgets follow the order of writes: zero count, record, count, record, count. The
        // second case stops 20 bytes into the second record, 12 of head and 8 of body.
        uint64_t budget; // bytes that land before writes fall short
    };
    for (const Case& c : {Case{"the zero count of a new file falls short", 3},
                          Case{"the second record falls short", 8 + record[0] + 8 + 20},
                          Case{"the count after the second record falls short", 8 + record[0] + 8 + record[1]}}) {
        MemoryQuestStore store;
        store.writeBudget = c.budget;
        AppendGeneratedQuests(store);
        EXPECT_NE(store.bytes, clean) << c.what;
        store.writeBudget = ~uint64_t(0);
        AppendGeneratedQuests(store);
        EXPECT_EQ(store.bytes, clean) << c.what << ": what the failed write left is never read as a record";
    }
    // The same through a file the save did not write itself: the record heads are walked.
    MemoryQuestStore foreign;
    // Holds the count and record 0 only; the copied count says 3 and is set to 1 to match.
    foreign.bytes = std::vector<uint8_t>(clean.begin(), clean.begin() + 8 + record[0]);
    foreign.bytes[7] = 1;
    // The start of a record head: version 4 and one byte of its length.
    foreign.bytes.insert(foreign.bytes.end(), {0, 0, 0, 4, 0xFF});
    QuestRegistry::Tables_t& t = QuestRegistry::Tables();
    {
        LOCK save(t.saveLock);
        // Forgets the end remembered from the stores above, so the save has to find it in the
        // bytes of this file.
        t.storeEnd = {};
    }
    AppendGeneratedQuests(foreign);
    EXPECT_EQ(foreign.bytes, clean);
}

TEST_F(QuestStore, NothingIsWrittenWhileABatchIsOpen) {
    Register(2);
    MemoryQuestStore store;
    {
        AddQuestTransaction open({});
        AppendGeneratedQuests(store);
        EXPECT_EQ(store.opens, 0) << "the file is not even opened";
        EXPECT_TRUE(store.bytes.empty());
    }
    AppendGeneratedQuests(store);
    EXPECT_EQ(store.bytes, Expected()) << "the next save after the batch closes writes what it missed";

    MemoryQuestStore locked;
    locked.openable = false;
    AppendGeneratedQuests(locked);
    EXPECT_TRUE(locked.bytes.empty());

    // A file shorter than its count starts over at count 0.
    MemoryQuestStore stub;
    stub.bytes = {0, 0, 1};
    AppendGeneratedQuests(stub);
    EXPECT_EQ(stub.bytes, Expected());
}

TEST_F(QuestStore, FirstFormatEntitiesAndDamagedBodiesAreLoggedAndSkipped) {
    (void)TestLogFolder();
    // Watching starts before the load, so the lines it logs are caught.
    LogWatch log(LOGFILE_INITIALIZATION);
    Wire w;
    w.U64(3);
    Wire old;
    old.U64(0).U64(61);
    // Keeps the 16 bytes of the two ids and fills the other 184 with 0x44.
    old.bytes.resize(16 + 92 * 2, 0x44);
    PutRecord(w, 1, old.bytes);
    std::vector<uint8_t> damaged = EmptyBody(1, 62);
    // The entity count is the fourth number of the body, at byte 24, and its lowest byte is the
    // last. The six leading numbers end at byte 48, where only 8 bytes are left for nine entities.
    damaged[24 + 7] = 9; // nine entities in a body without any
    PutRecord(w, 4, damaged);
    PutRecord(w, 4, EmptyBody(2, 63, {0, 1}));
    std::string failure;
    // Damage inside a body does not fail the load, since the record's length still tells where the
    // next one starts.
    ASSERT_TRUE(Load(w.bytes, failure)) << failure;
    ASSERT_EQ(GeneratedCount(), 3u);
    EXPECT_EQ(Quest::GetGeneratedQuest(0)->questId, 61u);
    EXPECT_TRUE(Quest::GetGeneratedQuest(0)->entities.empty());
    EXPECT_EQ(Quest::GetGeneratedQuest(1)->questId, 62u) << "what came before the damage is kept";
    EXPECT_TRUE(Quest::GetGeneratedQuest(1)->entities.empty());
    EXPECT_EQ(Quest::GetGeneratedQuest(2)->preQuests, (std::vector<uint64_t>{0, 1}));
    FlushLogFiles();
    const std::string lines = log.Lines();
    EXPECT_NE(lines.find("quests.dat: record 0 is of format 1, whose entities are skipped."), std::string::npos)
        << lines;
    EXPECT_NE(lines.find("quests.dat: record 1 is damaged at byte 48"), std::string::npos) << lines;
}

} // namespace
