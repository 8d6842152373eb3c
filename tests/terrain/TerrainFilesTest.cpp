// The write rule of the terrain's files, from each state a save may find on the disk: the one
// a save leaves, the ones a save cut short leaves (a spare written in part, a backup of the
// earlier rule), and the ones a power loss or a broken folder may leave.
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/FileSystem.h"
#include "terrain/TerrainFiles.h"
#include "tests/support/TempFolder.h"

namespace {

namespace fs = std::filesystem;

std::span<const uint8_t> AsBytes(const std::string& text) {
    return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

std::string Read(const std::string& path) {
    std::vector<uint8_t> bytes;
    if (!TerrainFiles::ReadWithBackup(path, bytes, 4096))
        return "<none>";
    return std::string(bytes.begin(), bytes.end());
}

TEST(TerrainFiles, ASaveReplacesTheFileWholeFromEveryStateItMayFind) {
    const std::string kNew = "new chunk bytes";
    struct Case {
        const char* what;
        void (*prepare)(TempFolder& folder);
        const char* spareAfter; // nullptr: no spare
    };
    const Case cases[] = {
        {"no file yet", [](TempFolder&) {}, nullptr},
        {"a file without a spare", [](TempFolder& f) { f.Put("f", "old chunk"); }, "old chunk"},
        // A save cut short while writing its spare: longer than the new bytes, never read.
        {"a spare written in part",
         [](TempFolder& f) {
             f.Put("f", "old chunk");
             f.Put("f.spare", std::string(64, 'x'));
         },
         "old chunk"},
        // A power loss that tore the folder may leave both names on one file: writing the spare
        // where it lies would write into the file itself.
        {"a spare that is the file under another name",
         [](TempFolder& f) {
             f.Put("f", "old chunk");
             fs::create_hard_link(f.Path("f"), f.Path("f.spare"));
         },
         "old chunk"},
        // A save of the earlier rule cut short: the file in part, the last whole one its backup,
        // which a later read would move over this save.
        {"a backup left by an interrupted save",
         [](TempFolder& f) {
             f.Put("f", "old ch");
             f.Put("f.backup", "old chunk");
         },
         "old chunk"},
    };
    for (const Case& c : cases) {
        TempFolder folder;
        c.prepare(folder);
        const std::string path = folder.Path("f");
        EXPECT_EQ(TerrainFiles::WriteWithBackup(path, AsBytes(kNew)), 0u) << c.what;
        EXPECT_EQ(Read(path), kNew) << c.what;
        EXPECT_FALSE(fs::exists(path + ".backup")) << c.what;
        if (c.spareAfter)
            EXPECT_EQ(folder.Get("f.spare"), c.spareAfter) << c.what << ": the previous file waits as the spare";
        else
            EXPECT_FALSE(fs::exists(path + ".spare")) << c.what;
        platform::FileStatus status;
        ASSERT_EQ(platform::GetFileStatus(path, status), 0u);
        EXPECT_EQ(status.links, 1u) << c.what;
        // The next save writes into the spare, and the file again holds exactly its bytes.
        EXPECT_EQ(TerrainFiles::WriteWithBackup(path, AsBytes("2")), 0u) << c.what;
        EXPECT_EQ(Read(path), "2") << c.what;
        EXPECT_EQ(folder.Get("f.spare"), kNew) << c.what;
    }
}

// A save killed before its spare took the file's place: the reader takes the file, never the
// spare; a spare that cannot be written fails its file alone, which stays as it was.
TEST(TerrainFiles, AFileStaysAsItWasUntilItsSpareIsWhole) {
    TempFolder folder;
    folder.Put("a", "a before");
    folder.Put("a.spare", "a aft"); // the write was cut here
    EXPECT_EQ(Read(folder.Path("a")), "a before");

    folder.Put("b", "b before");
    fs::create_directory(folder.Path("b.spare"));
    TerrainFiles::BackupWriteBatch batch;
    const std::string a = "a after", b = "b after";
    const size_t atA = batch.Write(folder.Path("a"), AsBytes(a));
    const size_t atB = batch.Write(folder.Path("b"), AsBytes(b));
    const std::vector<uint32_t> errors = batch.Finish();
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_EQ(errors[atA], 0u);
    EXPECT_NE(errors[atB], 0u);
    EXPECT_EQ(Read(folder.Path("a")), a);
    EXPECT_EQ(Read(folder.Path("b")), "b before");
}

} // namespace
