#include "platform/SharedMemory.h"
#include "platform/Process.h"
#include "platform/SystemInfo.h"

#include <cstring>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

// glibc keeps POSIX shared-memory objects as files under /dev/shm.
TEST(SharedMemory, ReadsTheFirstEightBytesAndRefusesShortOrMissingObjects) {
    const std::string name = "/TessarothTestShm" + std::to_string(platform::GetCurrentProcessId());
    const std::string file = "/dev/shm" + name;
    uint64_t value = 0;
    EXPECT_FALSE(platform::ReadSharedMemoryU64(name, value));

    {
        std::ofstream out(file, std::ios::binary);
        out.write("abc", 3);
    }
    EXPECT_FALSE(platform::ReadSharedMemoryU64(name, value)) << "shorter than 8 bytes";

    const uint64_t six = 6;
    {
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(&six), 8);
        out.write("padding", 7);
    }
    ASSERT_TRUE(platform::ReadSharedMemoryU64(name, value));
    EXPECT_EQ(value, 6u);
    std::filesystem::remove(file);
}

// The processors the test was given (under taskset, a few) are read back and given back: it
// never widens them to all of the machine's.
TEST(SystemInfo, ReportsProcessorsAndReadsBackTheAffinityItSets) {
    const uint32_t n = platform::ProcessorCount();
    EXPECT_GE(n, 1u);
    EXPECT_FALSE(platform::SetProcessAffinity(0));
    const uint64_t given = platform::ProcessAffinity();
    ASSERT_NE(given, 0u);
    const uint64_t lowest = given & (~given + 1);
    EXPECT_TRUE(platform::SetProcessAffinity(lowest));
    EXPECT_EQ(platform::ProcessAffinity(), lowest);
    EXPECT_TRUE(platform::SetProcessAffinity(given));
    EXPECT_EQ(platform::ProcessAffinity(), given);
}
