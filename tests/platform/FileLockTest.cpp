#include "platform/FileLock.h"
#include "platform/SystemInfo.h"

#include <filesystem>
#include <gtest/gtest.h>

TEST(FileLock, SecondHolderIsRefusedUntilTheFirstReleases) {
    auto dir = std::filesystem::temp_directory_path() /
               ("tessaroth-lock-" + std::to_string(platform::CurrentProcessId()));
    std::filesystem::create_directories(dir);
    const std::string path = (dir / "lock").string();

    platform::FileLock first, second;
    ASSERT_TRUE(first.Acquire(path));
    EXPECT_TRUE(std::filesystem::exists(path)) << "a missing lock file is created";
    EXPECT_FALSE(second.Acquire(path));
    EXPECT_FALSE(second.IsHeld());
    first.Release();
    EXPECT_TRUE(second.Acquire(path));

    platform::FileLock noFolder;
    EXPECT_FALSE(noFolder.Acquire((dir / "missing" / "lock").string()));
    std::filesystem::remove_all(dir);
}
