// The limits on password logins: the back-off that wrong passwords earn an account and an
// address, and the budget of new accounts per address.
#include "handlers/LoginThrottle.h"

#include <gtest/gtest.h>

#include <initializer_list>

namespace {

constexpr int64_t kThrottleSecond = 1000;
constexpr int64_t kThrottleMinute = 60 * kThrottleSecond;

// Five failures in a row are free; then the back-off starts at 1 s and doubles up to 60 s. A
// login during it is not tested and adds nothing; the next failure after it grows it.
TEST(LoginThrottle, BackOffThresholdGrowthAndCap) {
    LoginThrottle throttle({});
    int64_t now = 1000 * kThrottleMinute;
    struct Step { uint32_t failures; int64_t backOffMs; };
    for (const Step& want : std::initializer_list<Step>{{1, 0},
                                                        {2, 0},
                                                        {3, 0},
                                                        {4, 0},
                                                        {5, 1 * kThrottleSecond},
                                                        {6, 2 * kThrottleSecond},
                                                        {7, 4 * kThrottleSecond},
                                                        {8, 8 * kThrottleSecond},
                                                        {9, 16 * kThrottleSecond},
                                                        {10, 32 * kThrottleSecond},
                                                        {11, 60 * kThrottleSecond},
                                                        {12, 60 * kThrottleSecond}}) {
        EXPECT_FALSE(throttle.InBackOff("Ann", "127.0.0.2", now)) << want.failures;
        const LoginThrottle::Failure_t failure = throttle.RecordFailure("Ann", "127.0.0.2", now);
        EXPECT_EQ(failure.accountFailures, want.failures);
        EXPECT_EQ(failure.accountBackOffMs, want.backOffMs);
        EXPECT_EQ(failure.networkFailures, want.failures);
        EXPECT_EQ(failure.networkBackOffMs, want.backOffMs);
        if (want.backOffMs > 0) {
            EXPECT_TRUE(throttle.InBackOff("Ann", "127.0.0.2", now + want.backOffMs - 1)) << want.failures;
            EXPECT_TRUE(throttle.InBackOff("Bob", "127.0.0.2", now)) << "the address waits for every account";
            EXPECT_TRUE(throttle.InBackOff("Ann", "127.0.0.3", now)) << "the account waits from every address";
        }
        EXPECT_FALSE(throttle.InBackOff("Bob", "127.0.0.3", now)) << "others are not slowed";
        now += want.backOffMs;
    }
}

// A success ends the account's count but not the address's; a quarter of an hour without a
// failure ends both.
TEST(LoginThrottle, CountsEnd) {
    LoginThrottle throttle({});
    int64_t now = 1000 * kThrottleMinute;
    for (int i = 0; i < 4; ++i)
        throttle.RecordFailure("Ann", "127.0.0.2", now);
    throttle.RecordSuccess("Ann");
    LoginThrottle::Failure_t failure = throttle.RecordFailure("Ann", "127.0.0.2", now);
    EXPECT_EQ(failure.accountFailures, 1u);
    EXPECT_EQ(failure.networkFailures, 5u);
    EXPECT_TRUE(throttle.InBackOff("Zed", "127.0.0.2", now));

    now += 15 * kThrottleMinute;
    failure = throttle.RecordFailure("Ann", "127.0.0.2", now);
    EXPECT_EQ(failure.accountFailures, 1u);
    EXPECT_EQ(failure.networkFailures, 1u);

    // A login without an address (a relayed player) is limited per account only.
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(throttle.RecordFailure("Cy", "", now).networkFailures, 0u);
    EXPECT_TRUE(throttle.InBackOff("Cy", "", now));
    EXPECT_FALSE(throttle.InBackOff("Dee", "", now));
}

// Each address may make the hourly number of accounts at once and gets them back at that rate;
// what was taken for a login that made none is given back.
TEST(LoginThrottle, NewAccountBudgetPerAddress) {
    LoginThrottle::Rules_t rules;
    rules.newAccountsPerHour = 3;
    LoginThrottle throttle(rules);
    int64_t now = 1000 * kThrottleMinute;
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(throttle.TakeNewAccount("127.0.0.2", now)) << i;
    EXPECT_FALSE(throttle.TakeNewAccount("127.0.0.2", now));
    EXPECT_TRUE(throttle.TakeNewAccount("127.0.0.3", now)) << "another address has its own";
    throttle.ReturnNewAccount("127.0.0.2");
    EXPECT_TRUE(throttle.TakeNewAccount("127.0.0.2", now));
    EXPECT_FALSE(throttle.TakeNewAccount("127.0.0.2", now + 19 * kThrottleMinute));
    EXPECT_TRUE(throttle.TakeNewAccount("127.0.0.2", now + 20 * kThrottleMinute)) << "one back after a third of an hour";
    EXPECT_FALSE(throttle.TakeNewAccount("127.0.0.2", now + 20 * kThrottleMinute));

    rules.newAccountsPerHour = 0;
    LoginThrottle none(rules);
    EXPECT_FALSE(none.TakeNewAccount("127.0.0.2", now));
    EXPECT_FALSE(none.TakeNewAccount("", now));
}

// The tables stay within their size: finished entries go first, then the oldest, and an
// address whose entry went starts over.
TEST(LoginThrottle, TablesStayWithinTheirSize) {
    LoginThrottle::Rules_t rules;
    rules.maxEntries = 2;
    rules.freeFailures = 1;
    LoginThrottle throttle(rules);
    const int64_t now = 1000 * kThrottleMinute;
    throttle.RecordFailure("A", "127.0.0.2", now);
    throttle.RecordFailure("B", "127.0.0.3", now + 1);
    throttle.RecordFailure("C", "127.0.0.4", now + 2); // the oldest, A and 127.0.0.2, go
    EXPECT_FALSE(throttle.InBackOff("A", "127.0.0.2", now + 2));
    EXPECT_TRUE(throttle.InBackOff("B", "", now + 2));
    EXPECT_TRUE(throttle.InBackOff("C", "127.0.0.4", now + 2));

    rules.newAccountsPerHour = 1;
    LoginThrottle budgets(rules);
    EXPECT_TRUE(budgets.TakeNewAccount("127.0.0.2", now));
    EXPECT_TRUE(budgets.TakeNewAccount("127.0.0.3", now + 1));
    EXPECT_TRUE(budgets.TakeNewAccount("127.0.0.4", now + 2));
    EXPECT_FALSE(budgets.TakeNewAccount("127.0.0.4", now + 2));
    EXPECT_FALSE(budgets.TakeNewAccount("127.0.0.3", now + 2));
}

} // namespace
