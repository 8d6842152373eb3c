#pragma once
// The instances' InstanceExpiryStore (terrain/instances/InstanceExpiryStore.h) and the dungeon
// portals' InstanceMembershipStore (terrain/instances/InstanceMembershipStore.h) on the world's
// instance table.
#include <memory>

#include "database/tables/AttachedTables.h"
#include "terrain/instances/InstanceExpiryStore.h"
#include "terrain/instances/InstanceMembershipStore.h"

namespace Database {

/// InstanceExpiryStore and InstanceMembershipStore on the attached tables; without them nothing
/// is written. Safe for concurrent use.
class TableInstanceExpiryStore final : public InstanceExpiryStore,
                                       public InstanceMembershipStore,
                                       public AttachedTables {
public:
    using AttachedTables::AttachedTables;

    void SetInstanceExpiry(uint64_t instanceId, std::span<const uint64_t> playerIds, int64_t expiry) override;
    bool DeleteInstance(uint64_t instanceId) override;
    std::set<uint64_t> GetExpiredInstances(int64_t t) override;

    std::unique_ptr<InstanceMembershipStore::Transaction_t> BeginWrite() override;
};

} // namespace Database
