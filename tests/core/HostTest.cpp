#include "core/Host.h"
#include "core/HostSet.h"

#include <gtest/gtest.h>

namespace {

struct Greeter {
    virtual ~Greeter() = default;
    virtual int Answer() = 0;
};
struct Fixed : Greeter {
    explicit Fixed(int value) : value(value) {}
    int Answer() override { return value; }
    int value;
};

TEST(Host, ScopedHostsNestAndRestore) {
    Fixed outer(1), inner(2);
    EXPECT_FALSE(Host<Greeter>::IsInstalled());
    {
        ScopedHost<Greeter> a(outer);
        EXPECT_EQ(Host<Greeter>::Get().Answer(), 1);
        {
            ScopedHost<Greeter> b(inner);
            EXPECT_EQ(Host<Greeter>::Get().Answer(), 2);
        }
        EXPECT_EQ(Host<Greeter>::Get().Answer(), 1);
    }
    EXPECT_FALSE(Host<Greeter>::IsInstalled());
}

struct Other {
    virtual ~Other() = default;
};
struct Both : Greeter, Other {
    int Answer() override { return 3; }
};

TEST(Host, AHostSetKeepsWhatItInstallsAndPutsBackWhatItReplaced) {
    Fixed outer(1);
    ScopedHost<Greeter> a(outer);
    std::weak_ptr<Both> kept;
    {
        HostSet hosts;
        kept = hosts.Install<Greeter, Other>(std::make_shared<Both>());
        hosts.Install<Greeter>(std::make_shared<Fixed>(4));
        EXPECT_EQ(Host<Greeter>::Get().Answer(), 4) << "the newest install answers";
        EXPECT_EQ(&Host<Other>::Get(), static_cast<Other*>(kept.lock().get()));
        EXPECT_FALSE(kept.expired()) << "the set owns what it installed";
    }
    EXPECT_TRUE(kept.expired());
    EXPECT_EQ(Host<Greeter>::Get().Answer(), 1) << "replaced hosts come back, newest first";
    EXPECT_FALSE(Host<Other>::IsInstalled());
}

TEST(HostDeathTest, ReadingAHostNobodyInstalledStopsTheProcessNamingIt) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(Host<Greeter>::Get(), "No implementation of \\(anonymous namespace\\)::Greeter is installed");
}

} // namespace
