// Replay of the undo journal: order, names it refuses, damaged records and I/O errors.
#include "database/engine/DatabaseJournal.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/MemoryDatabaseFileSystem.h"

namespace {

const std::string kFolder = "world/";

std::vector<uint8_t> Text(const std::string& text) { return {text.begin(), text.end()}; }

std::vector<uint8_t> Record(const std::string& name, uint64_t offset, const std::string& old) {
    std::vector<uint8_t> journal;
    Database::EncodeUndoRecord(journal, name, offset, Text(old));
    return journal;
}

std::vector<uint8_t> Join(std::initializer_list<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> all;
    for (const auto& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

TEST(DatabaseJournal, RecordLayout) {
    std::vector<uint8_t> record = Record("w/players.db", 0x0102030405060708, "xyz");
    std::vector<uint8_t> expected = {0, 0, 0, 12, 0, 0, 0, 3, 1, 2, 3, 4, 5, 6, 7, 8};
    expected.insert(expected.end(), {'w', '/', 'p', 'l', 'a', 'y', 'e', 'r', 's', '.', 'd', 'b', 'x', 'y', 'z'});
    EXPECT_EQ(record, expected);
}

TEST(DatabaseJournal, ReplaysNewestFirstThenDeletes) {
    test::MemoryDatabaseFileSystem disk;
    test::ScopedDatabaseFileSystem use(disk);
    disk.Put(kFolder + "players.db", Text("ABCDEFGH"));
    // The same range journalled twice in one commit: the older bytes must win.
    disk.Put(kFolder + "db.commit", Join({Record("saves/default/players.db", 2, "12"),
                                          Record("saves/default/players.db", 2, "xy"),
                                          Record("players.db", 6, "9")}));
    Database::JournalReplay_t replay = Database::ReplayJournal(kFolder);
    EXPECT_TRUE(replay.ok && replay.found);
    EXPECT_EQ(replay.applied, 3u);
    EXPECT_EQ(disk.Get(kFolder + "players.db"), Text("AB12EF9H"));
    EXPECT_FALSE(disk.Exists(kFolder + "db.commit"));
    EXPECT_FALSE(Database::ReplayJournal(kFolder).found);
}

/// A commit leaves its journal in place with the empty mark over its first record head: whole
/// records of earlier commits behind the mark are never applied. A later commit's sealed
/// journal, padded to the end of the file over those older bytes, replays its own records only.
TEST(DatabaseJournal, EmptyMarkAndPaddedJournal) {
    test::MemoryDatabaseFileSystem disk;
    test::ScopedDatabaseFileSystem use(disk);
    disk.Put(kFolder + "players.db", Text("ABCDEFGH"));
    std::vector<uint8_t> stale = Join({Record("players.db", 0, "zzzz"), Record("players.db", 4, "yyyy")});
    std::copy(std::begin(Database::kJournalEmptyMark), std::end(Database::kJournalEmptyMark), stale.begin());
    stale = Join({stale, Record("players.db", 0, "xxxxxxxx")});
    ASSERT_TRUE(Database::IsJournalMarkedEmpty(stale));
    disk.Put(kFolder + "db.commit", stale);
    Database::JournalReplay_t replay = Database::ReplayJournal(kFolder);
    EXPECT_TRUE(replay.ok && replay.found && !replay.unfinished);
    EXPECT_EQ(replay.applied, 0u);
    EXPECT_EQ(disk.Get(kFolder + "players.db"), Text("ABCDEFGH"));
    EXPECT_FALSE(disk.Exists(kFolder + "db.commit"));

    // Shorter and longer than the file it overwrites: the pad reaches the end either way.
    for (size_t extra : {size_t(40), stale.size(), stale.size() + 200}) {
        std::vector<uint8_t> file = stale;
        file.resize(extra, 0xAB);
        std::vector<uint8_t> journal;
        Database::BeginJournal(journal);
        Database::EncodeUndoRecord(journal, "players.db", 2, Text("12"));
        const size_t written = Database::PadJournal(journal, file);
        Database::SealJournal(journal);
        ASSERT_EQ(journal.size(), std::max(file.size(), written)) << extra;
        file.resize(journal.size());
        std::copy(journal.begin(), journal.begin() + ptrdiff_t(written), file.begin());
        ASSERT_EQ(file, journal) << extra;
        disk.Put(kFolder + "players.db", Text("ABCDEFGH"));
        disk.Put(kFolder + "db.commit", file);
        replay = Database::ReplayJournal(kFolder);
        EXPECT_TRUE(replay.ok && !replay.unfinished) << extra;
        EXPECT_EQ(replay.applied, 1u) << extra;
        EXPECT_EQ(disk.Get(kFolder + "players.db"), Text("AB12EFGH")) << extra;
    }
}

TEST(DatabaseJournal, RefusesEverythingButDataFilesOfTheFolder) {
    test::MemoryDatabaseFileSystem disk;
    test::ScopedDatabaseFileSystem use(disk);
    for (const char* path : {"x", "world/x", "/abs/outside.db", "world/friends.db.index", "world/ok.db"})
        disk.Put(path, Text("untouched"));
    disk.Put(kFolder + "db.commit",
             Join({Record("../x", 0, "XX"), Record("/abs/outside.db", 0, "XX"), Record("world/friends.db.index", 0, "XX"),
                   Record("..", 0, "XX"), Record("", 0, "XX"), Record("c:\\saves\\ok.db", 0, "OK")}));
    Database::JournalReplay_t replay = Database::ReplayJournal(kFolder);
    EXPECT_TRUE(replay.ok);
    EXPECT_EQ(replay.refused, 4u);  // "x", "friends.db.index", "..", ""
    EXPECT_EQ(replay.missing, 1u);  // "outside.db" is no file of this folder
    EXPECT_EQ(replay.applied, 1u);
    for (const char* path : {"x", "world/x", "/abs/outside.db", "world/friends.db.index"})
        EXPECT_EQ(disk.Get(path), Text("untouched")) << path;
    EXPECT_FALSE(disk.Exists("world/outside.db"));
    EXPECT_EQ(disk.Get("world/ok.db"), Text("OKtouched"));
}

TEST(DatabaseJournal, DamagedTailIsIgnored) {
    std::vector<uint8_t> whole = Record("a.db", 0, "1");
    std::vector<uint8_t> absurd = Record("a.db", 1, "2");
    absurd[4] = 0x7f; // data length far beyond the cap and the file
    for (const std::vector<uint8_t>& tail : {std::vector<uint8_t>(whole.begin(), whole.end() - 1), absurd}) {
        test::MemoryDatabaseFileSystem disk;
        test::ScopedDatabaseFileSystem use(disk);
        disk.Put(kFolder + "a.db", Text("ab"));
        disk.Put(kFolder + "db.commit", Join({whole, tail}));
        Database::JournalReplay_t replay = Database::ReplayJournal(kFolder);
        EXPECT_TRUE(replay.ok);
        EXPECT_EQ(replay.applied, 1u);
        EXPECT_EQ(disk.Get(kFolder + "a.db"), Text("1b"));
        EXPECT_FALSE(disk.Exists(kFolder + "db.commit"));
    }
}

TEST(DatabaseJournal, InputOutputErrorKeepsTheJournal) {
    using EOp = test::FaultDatabaseFileSystem::EOp;
    for (EOp kind : {EOp::Read, EOp::Write, EOp::Sync, EOp::Remove}) {
        test::MemoryDatabaseFileSystem disk;
        test::FaultDatabaseFileSystem faulty(disk);
        test::ScopedDatabaseFileSystem use(faulty);
        disk.Put(kFolder + "a.db", Text("ab"));
        disk.Put(kFolder + "db.commit", Record("a.db", 0, "1"));
        faulty.FailAt(kind, 1, platform::SystemError::IoDeviceError);
        Database::JournalReplay_t replay = Database::ReplayJournal(kFolder);
        EXPECT_FALSE(replay.ok) << int(kind);
        EXPECT_FALSE(replay.error.empty());
        EXPECT_TRUE(disk.Exists(kFolder + "db.commit")) << int(kind);
    }
}

// A journal of this build opens with a seal over the records behind it: torn anywhere (a cut,
// a lost sector reading as zeros, older bytes) it is dropped unapplied, since its commit had
// not written a data byte; whole, it replays. A journal whose first bytes are zero lost its
// start and is dropped too.
TEST(DatabaseJournal, SealedJournalReplaysOnlyWhole) {
    std::vector<uint8_t> sealed;
    Database::BeginJournal(sealed);
    Database::EncodeUndoRecord(sealed, "a.db", 0, Text("12"));
    Database::EncodeUndoRecord(sealed, "a.db", 4, Text(std::string(40, 'x')));
    Database::SealJournal(sealed);
    ASSERT_EQ(sealed.size(), Database::kJournalSealSize + 16 + 4 + 2 + 16 + 4 + 40);
    auto zeroed = [](std::vector<uint8_t> bytes, size_t from, size_t count) {
        std::fill_n(bytes.begin() + ptrdiff_t(from), count, uint8_t{0});
        return bytes;
    };
    std::vector<uint8_t> older = sealed;
    older.back() = 'y';
    struct Case {
        const char* what;
        std::vector<uint8_t> journal;
        bool applied;
    };
    const std::string untouched = "ABCD" + std::string(40, '-');
    for (const Case& c : std::initializer_list<Case>{
             {"whole", sealed, true},
             {"cut", std::vector<uint8_t>(sealed.begin(), sealed.end() - 1), false},
             {"zeros in the old bytes", zeroed(sealed, sealed.size() - 20, 8), false},
             {"older bytes", older, false},
             {"zeros where the seal was", zeroed(sealed, 0, 16), false},
             {"an unsealed journal whose first head is zero", Join({std::vector<uint8_t>(16), Record("a.db", 0, "12")}),
              false},
         }) {
        test::MemoryDatabaseFileSystem disk;
        test::ScopedDatabaseFileSystem use(disk);
        disk.Put(kFolder + "a.db", Text(untouched));
        disk.Put(kFolder + "db.commit", c.journal);
        Database::JournalReplay_t replay = Database::ReplayJournal(kFolder);
        EXPECT_TRUE(replay.ok && replay.found) << c.what;
        EXPECT_EQ(replay.unfinished, !c.applied) << c.what;
        EXPECT_EQ(disk.Get(kFolder + "a.db"), Text(c.applied ? "12CD" + std::string(40, 'x') : untouched)) << c.what;
        EXPECT_FALSE(disk.Exists(kFolder + "db.commit")) << c.what;
    }
}

// A commit's undo ranges of one file close to each other become one record, the bytes between
// them taken from the file's image; where they overlap the first one recorded wins (as in a
// replay, newest first); a gap that reaches past the image is not bridged. The record names the
// file by its last component. Writes join the same way, in file order.
TEST(DatabaseJournal, UndoRangesAndWritesJoin) {
    const std::vector<uint8_t> image = Text("0123456789");
    std::vector<uint8_t> journal;
    Database::TableCommit_t commit;
    commit.path = "world/t.db";
    commit.journal = &journal;
    ASSERT_TRUE(commit.AddUndoRecord(Text("45"), 4));
    ASSERT_TRUE(commit.AddUndoRecord(Text("12"), 1));
    ASSERT_TRUE(commit.AddUndoRecord(Text("5X"), 5));
    ASSERT_TRUE(commit.AddUndoRecord(Text("EE"), 12)); // past the image: an end marker's place
    ASSERT_TRUE(commit.EncodeUndo(image));
    EXPECT_EQ(journal, Join({Record("t.db", 1, "12345X"), Record("t.db", 12, "EE")}));
    ASSERT_EQ(commit.undo.size(), 2u);
    EXPECT_EQ(commit.undo[1].fileOffset, 12u);
    EXPECT_EQ(std::vector<uint8_t>(journal.begin() + ptrdiff_t(commit.undo[1].start), journal.end()), Text("EE"));

    const uint8_t two[2] = {1, 2};
    for (uint64_t offset : {uint64_t(9000), uint64_t(100), uint64_t(0), uint64_t(4198), uint64_t(20000)})
        commit.AddWrite(offset, two);
    commit.JoinWrites();
    std::vector<std::pair<uint64_t, size_t>> runs;
    for (const Database::FileRange_t& run : commit.runs)
        runs.emplace_back(run.fileOffset, run.size);
    EXPECT_EQ(runs, (std::vector<std::pair<uint64_t, size_t>>{{0, 4200}, {9000, 2}, {20000, 2}}));
}

TEST(DatabaseJournal, DataFileNames) {
    for (const char* name : {"players.db", "spaceships_old.db", "players.db.temp", "a-b.db"})
        EXPECT_TRUE(Database::IsTableDataFileName(name)) << name;
    for (const char* name : {"", ".db", "..", "db.commit", "players.db.index", "a b.db", "../a.db", "x"})
        EXPECT_FALSE(Database::IsTableDataFileName(name)) << name;
}

} // namespace
