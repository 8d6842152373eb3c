#include "database/schema/Instances.h"

#include <limits>

#include "database/engine/DatabaseTransaction.h"
#include "database/tables/WorldTables.h"

namespace Database {

namespace {

constexpr uint64_t kReleasedCharacter = ~uint64_t{0};

/// a + b held at the ends of the int64 range (the sweep's bounds around any stored second).
int64_t InstanceSecondsAdd(int64_t a, int64_t b) {
    int64_t sum = 0;
    if (__builtin_add_overflow(a, b, &sum))
        return b > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
    return sum;
}

/// Calls `keep` with the columns of each row, in order, whose expiry lies after `second` (a
/// record expiring this very second is over).
template <typename Rows, typename Keep>
void KeepActiveInstanceRows(const Rows& rows, int64_t second, Keep&& keep) {
    for (const auto* row : rows)
        if (second < std::get<Columns::Instances::Expiry>(row->columns))
            keep(row->columns);
}

}  // namespace

std::vector<ActiveInstance_t> GetActiveInstances(WorldTables_t& tables, DatabaseTransaction& transaction,
                                                 uint64_t characterId, const InstancePlace_t& place,
                                                 InstanceClock_t now) {
    std::vector<ActiveInstance_t> active;
    if (!tables.instances)
        return active;
    KeepActiveInstanceRows(tables.instances->FindRows<1, 2, 3, 4, 5>(transaction, characterId, place.sector,
                                                                     place.objectIndex, place.entrance, place.name),
                           now(), [&](const InstancesTable_t::Columns_t& c) {
                               active.emplace_back(std::get<Columns::Instances::Flag>(c),
                                                   std::get<Columns::Instances::Expiry>(c),
                                                   std::get<Columns::Instances::InstanceId>(c));
                           });
    return active;
}

std::vector<ActiveInstanceId_t> GetActiveInstanceIDs(WorldTables_t& tables, DatabaseTransaction& transaction,
                                                     uint64_t characterId, const InstancePlace_t& place,
                                                     InstanceClock_t now) {
    std::vector<ActiveInstanceId_t> active;
    if (!tables.instances)
        return active;
    KeepActiveInstanceRows(tables.instances->FindRows<1, 2, 3, 4, 5, 7>(transaction, characterId, place.sector,
                                                                        place.objectIndex, place.entrance,
                                                                        place.name, uint8_t{0}),
                           now(), [&](const InstancesTable_t::Columns_t& c) {
                               active.emplace_back(std::get<Columns::Instances::InstanceId>(c),
                                                   std::get<Columns::Instances::Expiry>(c));
                           });
    return active;
}

void SetInstanceExpiry(WorldTables_t& tables, DatabaseWriteTransaction& transaction, uint64_t instanceId,
                       uint64_t characterId, int64_t expiry) {
    if (!tables.instances)
        return;
    for (auto* row : tables.instances->FindRows<0, 1>(transaction, instanceId, characterId))
        row->SetColumns<Columns::Instances::Expiry>(expiry);
}

void ExpireInstance(WorldTables_t& tables, DatabaseWriteTransaction& transaction, uint64_t instanceId,
                    uint64_t characterId, InstanceClock_t now) {
    if (!tables.instances)
        return;
    for (auto* row : tables.instances->FindRows<0, 1>(transaction, instanceId, characterId))
        row->SetColumns<Columns::Instances::CharacterId, Columns::Instances::Expiry>(kReleasedCharacter, now());
}

bool DeleteInstanceRows(WorldTables_t& tables, uint64_t instanceId) {
    InstancesTable_t* table = tables.instances.get();
    if (!table)
        return true;
    DatabaseWriteTransaction transaction;
    table->EraseRows<Columns::Instances::InstanceId>(transaction, instanceId);
    return transaction.Commit();
}

std::set<uint64_t> GetExpiredInstanceIDs(WorldTables_t& tables, int64_t t) {
    std::set<uint64_t> expired;
    InstancesTable_t* table = tables.instances.get();
    if (!table)
        return expired;
    DatabaseTransaction transaction;
    for (const auto* row : table->FindRowsInRange<Columns::Instances::Expiry>(
             transaction, InstanceSecondsAdd(t, -kInstanceSweepWindow), t))
        expired.insert(std::get<Columns::Instances::InstanceId>(row->columns));
    if (t != std::numeric_limits<int64_t>::max()) {
        for (const auto* row : table->FindRowsInRange<Columns::Instances::Expiry>(
                 transaction, t + 1, InstanceSecondsAdd(t, kInstanceSweepWindow)))
            expired.erase(std::get<Columns::Instances::InstanceId>(row->columns));
    }
    return expired;
}

}  // namespace Database
