#pragma once
#include <memory>
#include <vector>

#include "core/Mutex.h"

/// Several scoped locks held as one, in list order. The members are taken when they are built;
/// the combined lock holds when every member does. Not shared between threads.
class CombinedLock final : public Lockable {
public:
    explicit CombinedLock(std::vector<std::unique_ptr<Lockable>> members);
    /// Destroys the members in list order; each releases what it still holds.
    ~CombinedLock() override;
    /// Unlocks every member, in list order.
    void Unlock() override;
    /// Relocks the members in list order; at the first that fails every member is unlocked and
    /// the answer is false.
    bool Relock(uint32_t timeoutMs = kLockInfinite) override;

private:
    std::vector<std::unique_ptr<Lockable>> members_;
};
