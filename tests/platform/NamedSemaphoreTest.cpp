#include "platform/NamedSemaphore.h"
#include "platform/Process.h"

#include <gtest/gtest.h>

namespace {
std::string UniqueName(const char* what) {
    return std::string("/TessarothTest") + what + std::to_string(platform::GetCurrentProcessId());
}
} // namespace

TEST(NamedSemaphore, PostIsSeenByAnotherHandleOnceAndUnlinkRemovesTheName) {
    const std::string name = UniqueName("Sem");
    platform::NamedSemaphore::Unlink(name);
    platform::NamedSemaphore owner;
    ASSERT_TRUE(owner.Create(name));
    EXPECT_FALSE(owner.TryWait()) << "a new semaphore starts unsignalled";

    platform::NamedSemaphore other;
    ASSERT_TRUE(other.Open(name));
    EXPECT_TRUE(other.Post());
    EXPECT_TRUE(owner.TryWait());
    EXPECT_FALSE(owner.TryWait()) << "one post is consumed by one wait";

    EXPECT_TRUE(platform::NamedSemaphore::Unlink(name));
    platform::NamedSemaphore gone;
    EXPECT_FALSE(gone.Open(name));
    EXPECT_FALSE(gone.Post());
    EXPECT_FALSE(platform::NamedSemaphore::Unlink(name));
}
