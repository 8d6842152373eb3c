#include "platform/AtomicFile.h"
#include "platform/SystemInfo.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <vector>

TEST(AtomicFile, ReplacesTheWholeFileAndLeavesNoTemporary) {
    auto dir = std::filesystem::temp_directory_path() /
               ("tessaroth-atomic-" + std::to_string(platform::CurrentProcessId()));
    std::filesystem::create_directories(dir);
    const std::string path = (dir / "server.info").string();

    const std::vector<uint8_t> longer(100, 0xAB), shorter{1, 2, 3};
    ASSERT_TRUE(platform::WriteFileAtomically(path, longer));
    ASSERT_TRUE(platform::WriteFileAtomically(path, shorter));
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> got{std::istreambuf_iterator<char>(in), {}};
    EXPECT_EQ(got, shorter);
    EXPECT_FALSE(std::filesystem::exists(path + ".tmp"));

    EXPECT_FALSE(platform::WriteFileAtomically((dir / "no" / "file").string(), shorter));
    std::filesystem::remove_all(dir);
}
