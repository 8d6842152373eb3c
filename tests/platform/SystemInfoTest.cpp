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

TEST(SystemInfo, ReportsProcessorsAndAcceptsAffinityToAllOfThem) {
    const uint32_t n = platform::ProcessorCount();
    EXPECT_GE(n, 1u);
    EXPECT_FALSE(platform::SetProcessAffinity(0));
    const uint64_t all = n >= 64 ? ~uint64_t(0) : (uint64_t(1) << n) - 1;
    EXPECT_TRUE(platform::SetProcessAffinity(all));
}
