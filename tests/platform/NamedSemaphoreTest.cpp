#include "platform/NamedSemaphore.h"
#include "platform/FileSystem.h"
#include "platform/Process.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <semaphore.h>
#include <sys/stat.h>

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

TEST(NamedSemaphore, ExistingNamesAreTakenOnlyWhenTheyAreThisUsersAlone) {
    const std::string name = UniqueName("Owned");
    platform::NamedSemaphore::Unlink(name);
    platform::NamedSemaphore first;
    ASSERT_EQ(first.CreateExclusive(name), 0u);
    platform::NamedSemaphore second;
    EXPECT_EQ(second.CreateExclusive(name), platform::SystemError::AlreadyExists);
    EXPECT_TRUE(second.Create(name)) << "this user's own, mode 0600";
    first.Close();
    second.Close();
    ASSERT_TRUE(platform::NamedSemaphore::Unlink(name));

    // One another local user made open to everyone is refused.
    const mode_t mask = ::umask(0);
    sem_t* wide = ::sem_open(name.c_str(), O_CREAT | O_EXCL, 0666, 0);
    ::umask(mask);
    ASSERT_NE(wide, SEM_FAILED);
    ::sem_close(wide);
    platform::NamedSemaphore refused;
    EXPECT_FALSE(refused.Create(name));
    EXPECT_FALSE(refused.IsOpen());
    EXPECT_TRUE(platform::NamedSemaphore::Unlink(name));
}
