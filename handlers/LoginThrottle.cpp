/*
 * Slows down password guessing and caps account creation with two maps of failure counts and one
 * of token buckets, all behind a single lock. A login asks InBackOff first and, once its password
 * was tested, reports to RecordFailure or RecordSuccess; account creation goes through
 * TakeNewAccount, which ReturnNewAccount undoes. The public methods here take the lock before they
 * touch a map, and the private helpers expect it held. Nothing runs on a timer: callers pass the
 * time in, and stale entries are noticed only when their key fails again or a full table needs
 * room.
 */
#include "handlers/LoginThrottle.h"

#include <algorithm>
#include <tuple>

bool LoginThrottle::Blocked(FailureTable_t& table, std::string_view key, int64_t nowMs) {
    const auto it = table.find(key);
    return it != table.end() && nowMs < it->second.blockedUntilMs;
}

std::pair<uint32_t, int64_t> LoginThrottle::Fail(FailureTable_t& table, std::string_view key, int64_t nowMs) {
    auto it = table.find(key);
    if (it == table.end()) {
        // Room is made before the insert: a fresh entry has lastFailureMs 0, so it would itself
        // count as the oldest and `it` would dangle.
        MakeRoom(table, nowMs);
        it = table.emplace(std::string(key), Failures_t{}).first;
    }
    Failures_t& failures = it->second;
    if (nowMs - failures.lastFailureMs >= rules_.forgetAfterMs)
        failures.count = 0;
    // The cap at 2^30 keeps the + 1 from ever wrapping the count to 0, which would end the
    // back-off.
    failures.count = std::min<uint32_t>(failures.count + 1, 1u << 30);
    failures.lastFailureMs = nowMs;
    if (failures.count < rules_.freeFailures)
        return {failures.count, 0};
    const uint32_t doublings = std::min<uint32_t>(failures.count - rules_.freeFailures, 40);
    int64_t backOff = rules_.firstBackOffMs;
    // With the default rules the 7th failure gives 2 doublings, so 4000 ms; the 11th gives 6, so
    // 64000 ms, cut to 60000 below. Stopping at the maximum keeps the product under twice that
    // maximum.
    for (uint32_t i = 0; i < doublings && backOff < rules_.maxBackOffMs; ++i)
        backOff *= 2;
    backOff = std::min(backOff, rules_.maxBackOffMs);
    failures.blockedUntilMs = nowMs + backOff;
    return {failures.count, backOff};
}

bool LoginThrottle::InBackOff(std::string_view account, std::string_view network, int64_t nowMs) {
    LOCK guard(lock_);
    return Blocked(accounts_, account, nowMs) || (!network.empty() && Blocked(networks_, network, nowMs));
}

LoginThrottle::Failure_t LoginThrottle::RecordFailure(std::string_view account, std::string_view network, int64_t nowMs) {
    LOCK guard(lock_);
    Failure_t failure;
    std::tie(failure.accountFailures, failure.accountBackOffMs) = Fail(accounts_, account, nowMs);
    if (!network.empty())
        std::tie(failure.networkFailures, failure.networkBackOffMs) = Fail(networks_, network, nowMs);
    return failure;
}

void LoginThrottle::RecordSuccess(std::string_view account) {
    LOCK guard(lock_);
    const auto it = accounts_.find(account);
    if (it != accounts_.end())
        accounts_.erase(it);
}

bool LoginThrottle::TakeNewAccount(std::string_view network, int64_t nowMs) {
    if (rules_.newAccountsPerHour == 0)
        return false;
    if (network.empty())
        return true;
    LOCK guard(lock_);
    auto it = budgets_.find(network);
    if (it == budgets_.end()) {
        MakeRoom(budgets_, nowMs);
        it = budgets_.emplace(std::string(network), TokenBucket()).first;
    }
    return it->second.Take(nowMs, kHourMs, rules_.newAccountsPerHour);
}

void LoginThrottle::ReturnNewAccount(std::string_view network) {
    if (network.empty())
        return;
    LOCK guard(lock_);
    const auto it = budgets_.find(network);
    // The bucket may have been evicted since the take; then there is nothing to give back to.
    if (it != budgets_.end())
        it->second.GiveBack(kHourMs, rules_.newAccountsPerHour);
}

// Before a new entry: at the cap, the finished entries go (count forgotten, back-off over), and
// when none is finished, the one that failed longest ago.
void LoginThrottle::MakeRoom(FailureTable_t& table, int64_t nowMs) {
    if (table.size() < rules_.maxEntries)
        return;
    std::erase_if(table, [&](const auto& entry) {
        return nowMs >= entry.second.blockedUntilMs && nowMs - entry.second.lastFailureMs >= rules_.forgetAfterMs;
    });
    // With maxEntries 0 the table can be empty here, and min_element would return end(), which
    // must not be erased.
    if (table.empty() || table.size() < rules_.maxEntries)
        return;
    table.erase(std::min_element(table.begin(), table.end(), [](const auto& a, const auto& b) {
        return a.second.lastFailureMs < b.second.lastFailureMs;
    }));
}

// At the cap, the budgets that have refilled go (a new entry starts full anyway), and when none
// has, the one refilled longest ago.
void LoginThrottle::MakeRoom(BudgetTable_t& table, int64_t nowMs) {
    if (table.size() < rules_.maxEntries)
        return;
    std::erase_if(table, [&](const auto& entry) { return entry.second.IsFull(nowMs, kHourMs, rules_.newAccountsPerHour); });
    if (table.empty() || table.size() < rules_.maxEntries)
        return;
    table.erase(std::min_element(table.begin(), table.end(), [](const auto& a, const auto& b) {
        return a.second.LastTake() < b.second.LastTake();
    }));
}
