#pragma once
// Where a running instance keeps its expiry: the instance records of its players in the store,
// and the clean-up of instances nobody can return to.
#include <cstdint>
#include <set>
#include <span>

/// Writes instance expiries to the store. Installed by the composition root; safe for concurrent
/// use.
class InstanceExpiryStore {
public:
    virtual ~InstanceExpiryStore() = default;
    /// Sets `expiry` (seconds since 1970-01-01 UTC) on the record of instance `instanceId` of each
    /// of `playerIds`, in that order, in one write transaction committed before it returns.
    /// Nothing when the store is not open; a failed commit is logged by the store.
    virtual void SetInstanceExpiry(uint64_t instanceId, std::span<const uint64_t> playerIds, int64_t expiry) = 0;
    /// Erases every record of instance `instanceId` in a write transaction of its own. False
    /// when the commit failed (logged by the store) or the store is not open.
    virtual bool DeleteInstance(uint64_t instanceId) = 0;
    /// The instances all of whose records expired at or before `t` (seconds since 1970-01-01
    /// UTC, within the store's sweep window); empty when the store is not open.
    virtual std::set<uint64_t> GetExpiredInstances(int64_t t) = 0;
};
