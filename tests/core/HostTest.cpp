#include "core/Host.h"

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

TEST(HostDeathTest, ReadingAHostNobodyInstalledStopsTheProcessNamingIt) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(Host<Greeter>::Get(), "No implementation of \\(anonymous namespace\\)::Greeter is installed");
}

} // namespace
