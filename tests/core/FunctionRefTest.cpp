#include <gtest/gtest.h>

#include "core/FunctionRef.h"

namespace {

int Twice(int x) { return 2 * x; }

int CallWith(FunctionRef<int(int)> f, int x) { return f(x); }

} // namespace

// The callable is borrowed, not copied: state the callback changes is the caller's own.
TEST(FunctionRef, CallsTheBorrowedCallable) {
    int calls = 0;
    auto counting = [&calls](int x) { return x + ++calls; };
    EXPECT_EQ(CallWith(counting, 10), 11);
    EXPECT_EQ(CallWith(counting, 10), 12);
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(CallWith(Twice, 21), 42);
    EXPECT_EQ(CallWith(&Twice, 4), 8);
    const auto constant = [](int) { return 7; };
    EXPECT_EQ(CallWith(constant, 0), 7);
}
