#include "platform/FileSystem.h"

#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>

namespace fs = std::filesystem;
using namespace platform;

namespace {

class FileSystemTest : public ::testing::Test {
protected:
    std::string Path(const std::string& name) const { return tmp_.Path(name); }
    void Put(const std::string& name, const std::string& text) const { tmp_.Put(name, text); }
    std::string Get(const std::string& name) const { return tmp_.Get(name); }

    TempFolder tmp_{"tessaroth-fs-"};
    const fs::path& dir_ = tmp_.Dir();
};

FileOpenOptions Options(bool write, FileCreation creation, FileLock lock) {
    FileOpenOptions o;
    o.read = true;
    o.write = write;
    o.creation = creation;
    o.lock = lock;
    return o;
}

} // namespace

TEST_F(FileSystemTest, ErrorCodesOfMissingAndExistingNames) {
    Put("file", "x");
    fs::create_directory(dir_ / "full");
    Put("full/inner", "y");
    FileHandle h;
    struct Case { const char* what; uint32_t got, want; };
    for (const Case& c : std::initializer_list<Case>{
             {"open missing file", h.Open(Path("nope"), Options(false, FileCreation::OpenExisting, FileLock::None)), SystemError::FileNotFound},
             {"open in missing folder", h.Open(Path("no/file"), Options(false, FileCreation::OpenAlways, FileLock::None)), SystemError::PathNotFound},
             {"open through a file", h.Open(Path("file/x"), Options(false, FileCreation::OpenExisting, FileLock::None)), SystemError::PathNotFound},
             {"create new over existing", h.Open(Path("file"), Options(true, FileCreation::CreateNew, FileLock::None)), SystemError::FileExists},
             {"open a folder", h.Open(Path("full"), Options(false, FileCreation::OpenExisting, FileLock::None)), SystemError::AccessDenied},
             {"remove missing", RemoveFile(Path("nope")), SystemError::FileNotFound},
             {"remove in missing folder", RemoveFile(Path("no/file")), SystemError::PathNotFound},
             {"remove a folder as file", RemoveFile(Path("full")), SystemError::AccessDenied},
             {"mkdir existing", CreateDirectory(Path("full")), SystemError::AlreadyExists},
             {"mkdir without parent", CreateDirectory(Path("no/sub")), SystemError::PathNotFound},
             {"rmdir non-empty", RemoveEmptyDirectory(Path("full")), SystemError::DirectoryNotEmpty},
             {"rmdir a file", RemoveEmptyDirectory(Path("file")), SystemError::DirectoryNameInvalid},
             {"rmdir missing", RemoveEmptyDirectory(Path("nope")), SystemError::FileNotFound},
             {"rename missing source", RenameFile(Path("nope"), Path("other"), true), SystemError::FileNotFound},
             {"rename into missing folder", RenameFile(Path("file"), Path("no/file"), true), SystemError::PathNotFound},
             {"rename onto existing", RenameFile(Path("file"), Path("full/inner"), false), SystemError::AlreadyExists},
             {"sync missing folder", SyncDirectory(Path("nope")), SystemError::FileNotFound},
             {"exchange with a missing file", ExchangeFiles(Path("file"), Path("nope")), SystemError::FileNotFound},
             {"exchange a missing file", ExchangeFiles(Path("nope"), Path("file")), SystemError::FileNotFound},
         })
        EXPECT_EQ(c.got, c.want) << c.what;
    EXPECT_FALSE(h.IsOpen());
    EXPECT_EQ(Get("file"), "x");
    EXPECT_EQ(Get("full/inner"), "y"); // the refused rename kept both
}

TEST_F(FileSystemTest, LocksConflictAsReadersAndWriters) {
    Put("f", "keep me");
    struct Case { FileLock first, second; bool secondOpens; };
    for (const Case& c : std::initializer_list<Case>{
             {FileLock::Exclusive, FileLock::Exclusive, false},
             {FileLock::Exclusive, FileLock::Shared, false},
             {FileLock::Shared, FileLock::Exclusive, false},
             {FileLock::Shared, FileLock::Shared, true},
             {FileLock::Exclusive, FileLock::None, true},
         })
    {
        FileHandle a, b;
        ASSERT_EQ(a.Open(Path("f"), Options(true, FileCreation::OpenExisting, c.first)), SystemError::Success);
        // A refused open must not truncate the holder's file.
        uint32_t got = b.Open(Path("f"), Options(true, c.secondOpens ? FileCreation::OpenExisting : FileCreation::CreateAlways, c.second));
        EXPECT_EQ(got, c.secondOpens ? SystemError::Success : SystemError::SharingViolation) << int(c.first) << int(c.second);
        EXPECT_EQ(Get("f"), "keep me");
    }
    FileHandle a, b;
    ASSERT_EQ(a.Open(Path("f"), Options(true, FileCreation::OpenExisting, FileLock::Exclusive)), SystemError::Success);
    a.Close();
    EXPECT_EQ(b.Open(Path("f"), Options(true, FileCreation::OpenExisting, FileLock::Exclusive)), SystemError::Success);
}

TEST_F(FileSystemTest, PositionedTransfersLeaveThePositionAlone) {
    FileHandle h;
    ASSERT_EQ(h.Open(Path("f"), Options(true, FileCreation::CreateNew, FileLock::Exclusive)), SystemError::Success);
    size_t done = 0;
    ASSERT_EQ(h.Write("abcdef", 6, done), SystemError::Success);
    EXPECT_EQ(done, 6u);
    ASSERT_EQ(h.WriteAt(10, "XY", 2, done), SystemError::Success); // beyond the end: a hole of zeros
    char buf[16] = {};
    ASSERT_EQ(h.ReadAt(4, buf, 16, done), SystemError::Success);
    EXPECT_EQ(done, 8u); // ends at the end of the file
    EXPECT_EQ(std::string(buf, 8), std::string("ef\0\0\0\0XY", 8));
    uint64_t pos = 0;
    ASSERT_EQ(h.Seek(0, 1, pos), SystemError::Success);
    EXPECT_EQ(pos, 6u);
    EXPECT_EQ(h.Seek(-7, 1, pos), SystemError::NegativeSeek);
    EXPECT_EQ(h.Seek(0, 7, pos), SystemError::InvalidParameter);
    ASSERT_EQ(h.Truncate(3), SystemError::Success);
    FileStatus st;
    ASSERT_EQ(h.GetStatus(st), SystemError::Success);
    EXPECT_EQ(st.size, 3u);
    EXPECT_EQ(h.DataSync(), SystemError::Success);
    EXPECT_EQ(h.Sync(), SystemError::Success);
    EXPECT_EQ(SyncDirectory(dir_.string()), SystemError::Success);
    h.Close();
    EXPECT_EQ(h.Read(buf, 1, done), SystemError::InvalidHandle);
    EXPECT_EQ(h.Sync(), SystemError::InvalidHandle);
}

TEST_F(FileSystemTest, ListingDescribesEntriesAndLinks) {
    Put("five", "12345");
    fs::create_directory(dir_ / "sub");
    fs::create_symlink(dir_ / "gone", dir_ / "broken");
    fs::create_directory_symlink(dir_ / "sub", dir_ / "linkdir");
    std::vector<DirectoryEntry> entries;
    ASSERT_EQ(ListDirectory(dir_.string(), entries), SystemError::Success);
    ASSERT_EQ(entries.size(), 6u);
    for (const DirectoryEntry& e : entries) {
        if (e.name == "five")
            EXPECT_TRUE(!e.isDirectory && e.size == 5);
        else if (e.name == "broken")
            EXPECT_TRUE(!e.isDirectory && e.size == 0);
        else
            EXPECT_TRUE(e.isDirectory && e.size == 0) << e.name;
    }
    FileStatus st;
    ASSERT_EQ(GetFileStatus(Path("linkdir"), st), SystemError::Success);
    EXPECT_TRUE(st.isSymbolicLink && st.isDirectory);
    ASSERT_EQ(GetFileStatus(Path("five"), st), SystemError::Success);
    EXPECT_TRUE(!st.isSymbolicLink && !st.isDirectory && st.size == 5);
    entries.clear();
    EXPECT_EQ(ListDirectory(Path("missing"), entries), SystemError::PathNotFound);
    EXPECT_EQ(ListDirectory(Path("five"), entries), SystemError::PathNotFound);
    EXPECT_TRUE(entries.empty());
}

TEST_F(FileSystemTest, ExchangeSwapsTwoNamesAndStatusCountsNames) {
    Put("a", "first");
    Put("b", "second");
    ASSERT_EQ(ExchangeFiles(Path("a"), Path("b")), SystemError::Success);
    EXPECT_EQ(Get("a"), "second");
    EXPECT_EQ(Get("b"), "first");
    fs::create_hard_link(dir_ / "a", dir_ / "c");
    FileStatus st;
    ASSERT_EQ(GetFileStatus(Path("c"), st), SystemError::Success);
    EXPECT_EQ(st.links, 2u);
    FileStatus other;
    ASSERT_EQ(GetFileStatus(Path("a"), other), SystemError::Success);
    EXPECT_EQ(other.id, st.id) << "two names of one file";
    ASSERT_EQ(GetFileStatus(Path("b"), other), SystemError::Success);
    EXPECT_NE(other.id, st.id);
    FileHandle h;
    ASSERT_EQ(h.Open(Path("b"), Options(false, FileCreation::OpenExisting, FileLock::None)), SystemError::Success);
    ASSERT_EQ(h.GetStatus(st), SystemError::Success);
    EXPECT_EQ(st.links, 1u);
}
