/*
 * Keeps the membership rows that tie characters to dungeon instances and their expiry times. The
 * store's own calls each do their work at once, while BeginWrite hands out a transaction object
 * through which a caller looks up, changes and inserts rows as one unit. Nothing done through that
 * object is committed until its Commit is called. Each store method fetches the tables pointer
 * once and tests that copy for null before use.
 */
#include "world/players/store/TableInstanceExpiryStore.h"

#include "database/engine/DatabaseTransaction.h"
#include "database/schema/Instances.h"
#include "database/tables/WorldTables.h"

namespace Database {

namespace {

InstancePlace_t PlaceOf(const DungeonPlace_t& place) {
    return {place.location.x, place.location.y, place.origin, place.name};
}

// The clock of one lookup: the caller's second, passed through a thread-local slot because the
// table's lookups take a plain function.
thread_local int64_t t_lookupSecond = 0;
int64_t LookupSecond() { return t_lookupSecond; }

// Binds one write transaction to the tables for a sequence of membership calls. It holds the
// tables by reference, so it must be gone before they are closed. The lookups run inside the same
// transaction as the writes.
class TableMembershipTransaction final : public InstanceMembershipStore::Transaction_t {
public:
    explicit TableMembershipTransaction(WorldTables_t& tables) : tables_(tables) {}

    std::vector<std::pair<uint64_t, int64_t>> GetActiveInstanceIDs(uint64_t playerId, const DungeonPlace_t& place,
                                                                  int64_t now) override {
        // Must be set before the lookup, which reads it back through LookupSecond. With `now` 1000
        // the whole lookup compares against 1000, even if the real clock moves to 1001 meanwhile.
        // Being thread-local, the slot is not disturbed by lookups on other threads.
        t_lookupSecond = now;
        return Database::GetActiveInstanceIDs(tables_, transaction_, playerId, PlaceOf(place), &LookupSecond);
    }
    std::vector<std::tuple<uint8_t, int64_t, uint64_t>> GetActiveInstances(uint64_t playerId,
                                                                          const DungeonPlace_t& place,
                                                                          int64_t now) override {
        t_lookupSecond = now;
        return Database::GetActiveInstances(tables_, transaction_, playerId, PlaceOf(place), &LookupSecond);
    }
    void SetInstanceExpiry(uint64_t instanceId, uint64_t playerId, int64_t expiry) override {
        // The qualifier is needed: unqualified, the name would find this member function, which
        // hides the free one.
        Database::SetInstanceExpiry(tables_, transaction_, instanceId, playerId, expiry);
    }
    bool Insert(const InstanceMembership_t& r) override {
        if (!tables_.instances)
            return false;
        // The insert yields a row id, where 0 means that no row was made. The values follow the
        // column order of the table.
        return tables_.instances->Insert(transaction_, {r.instanceId, r.playerId, r.place.location.x,
                                                        r.place.location.y, r.place.origin, r.place.name, r.expiry,
                                                        r.flag}) != 0;
    }
    bool Commit() override { return transaction_.Commit(); }

private:
    WorldTables_t& tables_;
    DatabaseWriteTransaction transaction_;
};

} // namespace

void TableInstanceExpiryStore::SetInstanceExpiry(uint64_t instanceId, std::span<const uint64_t> playerIds,
                                                 int64_t expiry) {
    WorldTables_t* open = Tables();
    if (open == nullptr)
        return;
    // All players of the instance get the new expiry in one commit, rather than one commit each.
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

// Null without tables, so the caller has to test the result before using it.
std::unique_ptr<InstanceMembershipStore::Transaction_t> TableInstanceExpiryStore::BeginWrite() {
    WorldTables_t* open = Tables();
    if (open == nullptr)
        return nullptr;
    return std::make_unique<TableMembershipTransaction>(*open);
}

} // namespace Database
