#include "world/players/store/TableInstanceExpiryStore.h"

#include "database/engine/DatabaseTransaction.h"
#include "database/schema/Instances.h"
#include "database/tables/WorldTables.h"

namespace Database {

void TableInstanceExpiryStore::SetInstanceExpiry(uint64_t instanceId, std::span<const uint64_t> playerIds,
                                                 int64_t expiry) {
    WorldTables_t* open = Tables();
    if (open == nullptr)
        return;
    DatabaseWriteTransaction transaction;
    for (const uint64_t playerId : playerIds)
        Database::SetInstanceExpiry(*open, transaction, instanceId, playerId, expiry);
    transaction.Commit();
}

bool TableInstanceExpiryStore::DeleteInstance(uint64_t instanceId) {
    WorldTables_t* open = Tables();
    return open != nullptr && Database::DeleteInstanceRows(*open, instanceId);
}

std::set<uint64_t> TableInstanceExpiryStore::GetExpiredInstances(int64_t t) {
    WorldTables_t* open = Tables();
    return open == nullptr ? std::set<uint64_t>{} : Database::GetExpiredInstanceIDs(*open, t);
}

} // namespace Database
