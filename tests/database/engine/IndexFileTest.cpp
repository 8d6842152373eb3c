/*
 * Builds index files in memory and checks what ReadIndexFile takes from them. A file opens with
 * two 64-bit counts, followed by pairs of row id and offset, then by directory entries that map a
 * name to a root. Damaged files give back the entries read before the damage instead of an error.
 */
#include "database/engine/IndexFile.h"

#include <gtest/gtest.h>

#include "database/engine/ByteWriter.h"

namespace {

// The length is passed apart from the name so that a test can state a wrong one. The name is
// appended without Write, which would add a zero byte, so position has to be moved by hand.
void AddDirectoryEntry(ByteWriter_t& file, uint64_t root, const std::string& name, uint32_t length) {
    file.Write(root, length, uint32_t{0});
    file.data.insert(file.data.end(), name.begin(), name.end());
    file.position = file.data.size();
}

TEST(IndexFile, ReadsOffsetsAndDirectoryFirstEntryWins) {
    ByteWriter_t file;
    file.Write(uint64_t{3}, uint64_t{3});
    // The pair with id 0 is left out of the result.
    file.Write(uint64_t{4}, uint64_t{100}, uint64_t{0}, uint64_t{200}, uint64_t{5}, uint64_t{300});
    AddDirectoryEntry(file, 40, "0_1", 3);
    // The name ends at its zero byte, so it is filed as "25".
    AddDirectoryEntry(file, 80, std::string("25\0xx", 5), 5);
    AddDirectoryEntry(file, 120, "0_1", 3);

    Database::IndexFileContents_t contents = Database::ReadIndexFile(file.data);
    EXPECT_EQ(contents.recordOffsets, (std::vector<std::pair<uint64_t, uint64_t>>{{4, 100}, {5, 300}}));
    EXPECT_EQ(contents.directory, (std::map<std::string, uint64_t>{{"0_1", 40}, {"25", 80}}));
}

TEST(IndexFile, DamagedFilesKeepWhatWasReadBefore) {
    // One byte short of the two counts.
    EXPECT_TRUE(Database::ReadIndexFile(std::vector<uint8_t>(15, 0)).directory.empty());

    // Counts far beyond the data: reading stops at the first entry cut short.
    ByteWriter_t huge;
    // The final 8 is an id without an offset and is dropped.
    huge.Write(~uint64_t{0}, ~uint64_t{0}, uint64_t{7}, uint64_t{70}, uint64_t{8});
    Database::IndexFileContents_t contents = Database::ReadIndexFile(huge.data);
    EXPECT_EQ(contents.recordOffsets, (std::vector<std::pair<uint64_t, uint64_t>>{{7, 70}}));
    EXPECT_TRUE(contents.directory.empty());

    // A name length of 4096 ends the directory; the entries before it count.
    ByteWriter_t file;
    file.Write(uint64_t{0}, uint64_t{3});
    AddDirectoryEntry(file, 16, "0", 1);
    AddDirectoryEntry(file, 32, std::string(4096, '1'), 4096);
    AddDirectoryEntry(file, 48, "1", 1);
    contents = Database::ReadIndexFile(file.data);
    EXPECT_EQ(contents.directory, (std::map<std::string, uint64_t>{{"0", 16}}));

    // A name longer than the bytes that remain ends it too.
    ByteWriter_t cut;
    cut.Write(uint64_t{0}, uint64_t{1});
    AddDirectoryEntry(cut, 16, "0_", 3);
    EXPECT_TRUE(Database::ReadIndexFile(cut.data).directory.empty());
}

}  // namespace
