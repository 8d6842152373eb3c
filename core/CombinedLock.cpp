#include "core/CombinedLock.h"

#include <algorithm>

CombinedLock::CombinedLock(std::vector<std::unique_ptr<Lockable>> members) : members_(std::move(members)) {
    held_ = std::all_of(members_.begin(), members_.end(), [](const auto& m) { return m && m->IsHeld(); });
}

CombinedLock::~CombinedLock() {
    for (auto& member : members_)
        member.reset();
}

void CombinedLock::Unlock() {
    for (auto& member : members_)
        if (member)
            member->Unlock();
    held_ = false;
}

bool CombinedLock::Relock(uint32_t timeoutMs) {
    for (auto& member : members_) {
        if (!member || !member->Relock(timeoutMs)) {
            Unlock();
            return false;
        }
    }
    held_ = true;
    return true;
}
