#include "core/File.h"

#include "core/Time.h"

#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>

namespace fs = std::filesystem;
namespace SystemError = platform::SystemError;
using platform::FileCreation;
using platform::FileLock;

namespace {

class FileTest : public ::testing::Test {
protected:
    std::string Path(const std::string& name) const { return tmp_.Path(name); }
    void Put(const std::string& name, const std::string& text) const { tmp_.Put(name, text); }
    std::string Get(const std::string& name) const { return tmp_.Get(name); }

    TempFolder tmp_{"tessaroth-file-"};
    const fs::path& dir_ = tmp_.Dir();
};

std::vector<uint8_t> Bytes(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

// A writer whose device takes at most `capacity` bytes in one write, or fails outright.
class ShortWriter_t : public MemoryFile_t {
public:
    uint32_t capacity = 0;
    uint32_t failure = 0;
    uint32_t Write(const void* source, uint32_t count, uint32_t& bytesWritten) override {
        if (failure) {
            bytesWritten = 0;
            return failure;
        }
        return MemoryFile_t::Write(source, std::min(count, capacity), bytesWritten);
    }
};

} // namespace

TEST(MemoryFile, SeekStaysWithinTheBytes) {
    struct Case { uint64_t start; int64_t distance; ESeekOrigin origin; uint32_t result; uint64_t after; };
    for (const Case& c : std::initializer_list<Case>{
             {0, 10, ESeekOrigin::Begin, 0, 10},        // exactly the size
             {0, 11, ESeekOrigin::Begin, 160, 0},       // one beyond
             {0, -1, ESeekOrigin::Current, 160, 0},     // before the start
             {4, -4, ESeekOrigin::Current, 0, 0},
             {4, 6, ESeekOrigin::Current, 0, 10},
             {4, 7, ESeekOrigin::Current, 160, 4},
             {4, -10, ESeekOrigin::End, 0, 0},
             {4, -11, ESeekOrigin::End, 160, 4},
             {4, 1, ESeekOrigin::End, 160, 4},
             {4, INT64_MIN, ESeekOrigin::End, 160, 4},
             {4, INT64_MAX, ESeekOrigin::Current, 160, 4},
             {4, 0, ESeekOrigin(3), 160, 4},    // no such origin
         })
    {
        MemoryFile_t f(std::vector<uint8_t>(10, 7));
        ASSERT_EQ(f.Seek(int64_t(c.start), ESeekOrigin::Begin), 0u);
        EXPECT_EQ(f.Seek(c.distance, c.origin), c.result) << c.start << " " << c.distance << " " << uint32_t(c.origin);
        EXPECT_EQ(f.Tell(), c.after) << c.start << " " << c.distance << " " << uint32_t(c.origin);
    }
}

TEST(MemoryFile, ReadClampsAndWriteGrows) {
    MemoryFile_t f(Bytes("hello"));
    char buf[8] = {};
    uint32_t n = 99;
    ASSERT_EQ(f.Seek(3, ESeekOrigin::Begin), 0u);
    EXPECT_EQ(f.Read(buf, 8, n), 0u);
    EXPECT_EQ(n, 2u);
    EXPECT_EQ(std::string(buf, 2), "lo");
    EXPECT_EQ(f.Read(buf, 8, n), 0u);
    EXPECT_EQ(n, 0u);

    EXPECT_EQ(f.Write(nullptr, 0, n), 0u); // nothing at all
    EXPECT_EQ(f.GetSize(), 5u);
    EXPECT_EQ(f.Tell(), 5u);
    ASSERT_EQ(f.Seek(-2, ESeekOrigin::End), 0u);
    EXPECT_EQ(f.Write("LOWORLD", 7, n), 0u); // overwrites the tail and grows
    EXPECT_EQ(n, 7u);
    EXPECT_EQ(f.GetData(), Bytes("helLOWORLD"));
    EXPECT_EQ(f.Tell(), 10u);
}

TEST(MemoryFile, ReadExactlyAndFixedStrings) {
    MemoryFile_t f(Bytes("12345"));
    std::array<uint8_t, 8> eight{};
    EXPECT_EQ(f.ReadExactly(eight), SystemError::ReadFault); // 5 bytes left
    ASSERT_EQ(f.Seek(0, ESeekOrigin::Begin), 0u);
    std::array<uint8_t, 4> four{};
    EXPECT_EQ(f.ReadExactly(four), 0u);
    EXPECT_EQ(four, (std::array<uint8_t, 4>{'1', '2', '3', '4'}));

    struct Case { std::string bytes; uint32_t count; bool ok; std::string text; };
    for (const Case& c : std::initializer_list<Case>{
             {std::string("abc") + std::string(13, '\0'), 16, true, "abc"},
             {"abcdefgh", 8, true, "abcdefgh"},        // no zero byte: all of them
             {std::string("a\0c", 3), 3, true, "a"},
             {"abc", 4, false, ""},                    // too short
             {"abc", 0x40000000, false, ""},           // a damaged length asks for 1 GiB
             {"", 0, true, ""},
         })
    {
        MemoryFile_t m(Bytes(c.bytes));
        std::string text = "stale";
        EXPECT_EQ(m.ReadFixedString(c.count, text), c.ok) << c.bytes;
        EXPECT_EQ(text, c.text) << c.bytes;
    }
}

TEST(MemoryFile, WriteExactlyReportsShortAndFailedWrites) {
    ShortWriter_t w;
    w.capacity = 3;
    EXPECT_EQ(w.WriteExactly("abc", 3), 0u);
    EXPECT_EQ(w.WriteExactly("defg", 4), SystemError::WriteFault);
    EXPECT_EQ(w.GetData(), Bytes("abcdef")); // never retried
    w.failure = SystemError::DiskFull;
    EXPECT_EQ(w.WriteExactly("x", 1), SystemError::DiskFull);
}

TEST_F(FileTest, ReadWriteSeekOnDisk) {
    File_t f;
    EXPECT_EQ(f.Tell(), ~uint64_t(0)); // closed
    EXPECT_EQ(f.GetSize(), 0u);
    ASSERT_EQ(f.Open(Path("a.bin"), {.write = true, .creation = FileCreation::CreateNew, .lock = FileLock::Exclusive}), 0u);
    EXPECT_EQ(f.WriteExactly("0123456789", 10), 0u);
    EXPECT_EQ(f.GetSize(), 10u);
    EXPECT_EQ(f.Tell(), 10u);
    ASSERT_EQ(f.Seek(-4, ESeekOrigin::End), 0u);
    EXPECT_EQ(f.Tell(), 6u);
    std::array<uint8_t, 4> four{};
    EXPECT_EQ(f.ReadExactly(four), 0u);
    EXPECT_EQ(four, (std::array<uint8_t, 4>{'6', '7', '8', '9'}));
    EXPECT_EQ(f.ReadExactly(four), SystemError::ReadFault); // at the end
    EXPECT_EQ(f.Seek(-11, ESeekOrigin::End), SystemError::NegativeSeek);
    ASSERT_EQ(f.Seek(2, ESeekOrigin::Begin), 0u);

    // A memory copy takes the rest of the file from its position.
    MemoryFile_t m(f);
    EXPECT_EQ(m.GetData(), Bytes("23456789"));
    EXPECT_EQ(m.Tell(), 0u);
    f.Close();
    EXPECT_EQ(Get("a.bin"), "0123456789");

    ASSERT_EQ(f.Open(Path("a.bin"), {.read = false, .write = true, .creation = FileCreation::CreateAlways}), 0u);
    EXPECT_EQ(f.GetSize(), 0u); // truncated
    MemoryFile_t empty(f);
    EXPECT_TRUE(empty.GetData().empty());
}

TEST_F(FileTest, OpenErrorsAndExclusiveOpens) {
    Put("lock", "held");
    File_t f;
    EXPECT_EQ(f.Open(Path("missing"), {.creation = FileCreation::OpenExisting}), SystemError::FileNotFound);
    EXPECT_EQ(f.Open(Path("no/such"), {.creation = FileCreation::OpenExisting}), SystemError::PathNotFound);
    EXPECT_EQ(f.Open(Path("lock"), {.read = false, .write = true, .creation = FileCreation::CreateNew, .lock = FileLock::Exclusive}), SystemError::FileExists);
    EXPECT_EQ(f.Open(dir_.string(), {.creation = FileCreation::OpenExisting}), SystemError::AccessDenied);
    EXPECT_EQ(f.Open(Path("lock"), {.creation = FileCreation::TruncateExisting}), SystemError::InvalidParameter);

    File_t holder, other;
    ASSERT_EQ(holder.Open(Path("lock"), {.write = true, .creation = FileCreation::OpenAlways, .lock = FileLock::Exclusive}), 0u);
    EXPECT_EQ(other.Open(Path("lock"), {.write = true, .creation = FileCreation::CreateAlways, .lock = FileLock::Exclusive}), SystemError::SharingViolation);
    EXPECT_EQ(other.Open(Path("lock"), {.creation = FileCreation::OpenExisting}), SystemError::SharingViolation);
    EXPECT_EQ(GetFileModificationTime(Path("lock")), 0); // cannot be opened for reading
    EXPECT_EQ(Get("lock"), "held");
    // Opening another file through the same object lets go of the first.
    ASSERT_EQ(holder.Open(Path("other"), {.read = false, .write = true, .creation = FileCreation::CreateNew, .lock = FileLock::Exclusive}), 0u);
    EXPECT_EQ(other.Open(Path("lock"), {.creation = FileCreation::OpenExisting, .lock = FileLock::Exclusive}), 0u);
}

TEST_F(FileTest, ListingIsSortedFoldersFirst) {
    Put("b.txt", "bb");
    fs::create_directory(dir_ / "A");
    Put("a.txt", "a");
    FileList_t list(dir_.string());
    EXPECT_EQ(list.error, 0u);
    std::vector<std::tuple<std::string, uint64_t, bool>> got;
    for (const FileList_t::FileDesc_t& d : list.files)
        got.emplace_back(d.name, d.size, d.isDirectory);
    EXPECT_EQ(got, (std::vector<std::tuple<std::string, uint64_t, bool>>{
                       {".", 0, true}, {"..", 0, true}, {"A", 0, true}, {"a.txt", 1, false}, {"b.txt", 2, false}}));

    FileList_t missing(Path("missing"));
    EXPECT_EQ(missing.error, SystemError::PathNotFound);
    EXPECT_TRUE(missing.files.empty());
    FileList_t roots("");
    ASSERT_EQ(roots.files.size(), 1u);
    EXPECT_TRUE(roots.files[0].isDirectory);
}

TEST_F(FileTest, RecursiveRemovalDeletesTheTreeButNotLinkTargets) {
    fs::create_directories(dir_ / "tree/x/y");
    Put("tree/x/y/deep", "1");
    Put("tree/top", "2");
    fs::create_directory(dir_ / "outside");
    Put("outside/precious", "3");
    fs::create_directory_symlink(dir_ / "outside", dir_ / "tree/x/link");
    EXPECT_EQ(RemoveDirectoryRecursive(Path("tree")), 0u);
    EXPECT_FALSE(fs::exists(dir_ / "tree"));
    EXPECT_EQ(Get("outside/precious"), "3");
    EXPECT_EQ(RemoveDirectoryRecursive(Path("tree")), SystemError::FileNotFound);
    EXPECT_EQ(RemoveDirectoryRecursive(""), SystemError::PathNotFound);
}

TEST_F(FileTest, WholeFileOperations) {
    Put("a", "alpha");
    Put("b", "beta");
    EXPECT_FALSE(MoveFile(Path("a"), Path("b"), EExistingTarget::Keep));
    EXPECT_EQ(Get("a"), "alpha");
    EXPECT_EQ(Get("b"), "beta");
    EXPECT_TRUE(MoveFile(Path("a"), Path("b"), EExistingTarget::Replace));
    EXPECT_FALSE(fs::exists(dir_ / "a"));
    EXPECT_EQ(Get("b"), "alpha");
    EXPECT_FALSE(MoveFile(Path("a"), Path("c"), EExistingTarget::Replace)); // source gone

    fs::last_write_time(dir_ / "b", fs::file_time_type::clock::now() - std::chrono::hours(5));
    EXPECT_FALSE(CopyFile(Path("b"), Path("b"), EExistingTarget::Replace)); // onto itself: refused, nothing lost
    EXPECT_EQ(Get("b"), "alpha");
    EXPECT_TRUE(CopyFile(Path("b"), Path("c"), EExistingTarget::Keep));
    EXPECT_EQ(Get("c"), "alpha");
    // The time is kept to the 100 ns that file times carry.
    EXPECT_LT(std::chrono::abs(fs::last_write_time(dir_ / "c") - fs::last_write_time(dir_ / "b")), std::chrono::microseconds(1));
    Put("d", "old contents");
    EXPECT_FALSE(CopyFile(Path("b"), Path("d"), EExistingTarget::Keep));
    EXPECT_EQ(Get("d"), "old contents");
    EXPECT_TRUE(CopyFile(Path("b"), Path("d"), EExistingTarget::Replace));
    EXPECT_EQ(Get("d"), "alpha");
    EXPECT_FALSE(CopyFile(Path("missing"), Path("e"), EExistingTarget::Replace));
    EXPECT_FALSE(fs::exists(dir_ / "e"));

    EXPECT_TRUE(DeleteFile(Path("d")));
    EXPECT_FALSE(DeleteFile(Path("d")));
    EXPECT_EQ(MakeDirectory(Path("new")), 0u);
    EXPECT_EQ(MakeDirectory(Path("new")), SystemError::AlreadyExists);
    EXPECT_EQ(MakeDirectory(Path("none/new")), SystemError::PathNotFound);
}

TEST_F(FileTest, ModificationTimeInUnixSeconds) {
    Put("past", "x");
    Put("future", "x");
    auto now = fs::file_time_type::clock::now();
    fs::last_write_time(dir_ / "past", now - std::chrono::seconds(10));
    fs::last_write_time(dir_ / "future", now + std::chrono::hours(1));
    int64_t wall = WallClockSeconds();
    // Generous bounds: the clock moves on between the lines above and below.
    EXPECT_NEAR(double(GetFileModificationTime(Path("past"))), double(wall - 10), 2.0);
    EXPECT_NEAR(double(GetFileModificationTime(Path("future"))), double(wall), 2.0);
    EXPECT_EQ(GetFileModificationTime(Path("missing")), 0);
}
