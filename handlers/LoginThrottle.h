#pragma once
// Limits on password logins, per account and per network the client speaks from
// (PlayerNetworkData_t::peerNetwork: an IPv4 address or an IPv6 /64):
// - Back-off after wrong passwords: the failures in a row before the `freeFailures`-th cost
//   nothing; that one starts a back-off of `firstBackOffMs` (5 and 1 s: the fifth wrong
//   password waits a second), and each further one doubles it up to `maxBackOffMs` (60 s). During a back-off of the account or of the network, a login of that account
//   or from that network is not tested at all (the caller answers it as a wrong password), and
//   such refused logins neither count nor extend the back-off. A count ends after
//   `forgetAfterMs` without a failure; an account's count also ends with its successful login
//   (a network's does not: a guesser could mix in logins of his own account).
// - New accounts: each network may create `newAccountsPerHour` accounts at once, and gets them
//   back at that rate (a token bucket); 0 lets password logins create none.
// A login without a network (a relayed player) is limited per account only. Each table keeps
// at most `maxEntries` entries: finished ones go first, then the oldest.
// Safe for concurrent use; takes its own lock only, never while calling out.
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "core/Mutex.h"
#include "core/TokenBucket.h"

class LoginThrottle {
public:
    struct Rules_t {
        uint32_t newAccountsPerHour = 10;
        uint32_t freeFailures = 5;
        int64_t firstBackOffMs = 1000;
        int64_t maxBackOffMs = 60000;
        int64_t forgetAfterMs = 15 * 60 * 1000;
        size_t maxEntries = 65536;
    };

    /// What a failure did to the two counts: the failures in a row, and the back-off it began
    /// (0 while the count is below the threshold).
    struct Failure_t {
        uint32_t accountFailures = 0;
        int64_t accountBackOffMs = 0;
        uint32_t networkFailures = 0;
        int64_t networkBackOffMs = 0;
    };

    explicit LoginThrottle(Rules_t rules) : rules_(rules) {}

    const Rules_t& Rules() const { return rules_; }

    /// Whether a login of `account` from `network` must wait: true during a back-off of either.
    bool InBackOff(std::string_view account, std::string_view network, int64_t nowMs);
    /// A login of `account` from `network` was tested and its password was wrong.
    Failure_t RecordFailure(std::string_view account, std::string_view network, int64_t nowMs);
    /// A login of `account` succeeded: its failures are forgotten.
    void RecordSuccess(std::string_view account);

    /// Takes one new account of `network`'s budget: false when none is left.
    bool TakeNewAccount(std::string_view network, int64_t nowMs);
    /// Gives back what TakeNewAccount took, when no account was made after all.
    void ReturnNewAccount(std::string_view network);

private:
    struct Failures_t {
        uint32_t count = 0;
        int64_t lastFailureMs = 0;
        int64_t blockedUntilMs = 0;
    };
    static constexpr int64_t kHourMs = 3600 * 1000;
    using FailureTable_t = std::map<std::string, Failures_t, std::less<>>;
    using BudgetTable_t = std::map<std::string, TokenBucket, std::less<>>;

    bool Blocked(FailureTable_t& table, std::string_view key, int64_t nowMs) REQUIRES(lock_);
    std::pair<uint32_t, int64_t> Fail(FailureTable_t& table, std::string_view key, int64_t nowMs) REQUIRES(lock_);
    void MakeRoom(FailureTable_t& table, int64_t nowMs) REQUIRES(lock_);
    void MakeRoom(BudgetTable_t& table, int64_t nowMs) REQUIRES(lock_);

    const Rules_t rules_;
    MUTEX lock_;
    FailureTable_t accounts_ GUARDED_BY(lock_);
    FailureTable_t networks_ GUARDED_BY(lock_);
    BudgetTable_t budgets_ GUARDED_BY(lock_);
};
