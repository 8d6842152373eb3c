/*
 * Checks in a fresh temporary directory that a second write replaces the first and that impossible
 * paths are reported as failures.
 */
#include "core/AtomicFile.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <vector>

TEST(AtomicFile, ReplacesTheWholeFileAndLeavesNoTemporary) {
    auto dir = std::filesystem::temp_directory_path() / "tessaroth-atomic-file";
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    const std::string path = (dir / "server.info").string();

    // The second content is shorter on purpose: overwriting in place would leave 97 old bytes
    // behind it.
    const std::vector<uint8_t> longer(100, 0xAB), shorter{1, 2, 3};
    ASSERT_TRUE(WriteFileAtomically(path, longer));
    ASSERT_TRUE(WriteFileAtomically(path, shorter));
    std::vector<uint8_t> got;
    ASSERT_TRUE(ReadWholeFile(path, got));
    EXPECT_EQ(got, shorter);
    EXPECT_FALSE(std::filesystem::exists(path + ".tmp"));

    EXPECT_FALSE(WriteFileAtomically((dir / "no" / "file").string(), shorter));
    EXPECT_FALSE(ReadWholeFile((dir / "missing").string(), got));
    std::filesystem::remove_all(dir);
}
