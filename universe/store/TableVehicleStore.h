#pragma once
// The vehicle registry's VehicleStoreHost (universe/VehicleStore.h) on the world's vehicle table.
#include "database/tables/AttachedTables.h"
#include "universe/VehicleStore.h"

namespace Database {

/// VehicleStoreHost on the attached tables; without them nothing is read or written.
/// Safe for concurrent use.
class TableVehicleStore final : public VehicleStoreHost, public AttachedTables {
public:
    using AttachedTables::AttachedTables;

    void LoadVehiclesOfPlayer(uint64_t ownerId, const std::set<uint64_t>& loadedIds) override;
    bool SaveVehicle(const VehicleRecord_t& vehicle) override;
    std::set<uint64_t> ReadOwnedVehicleTypes(DatabaseWriteTransaction& transaction, uint64_t ownerId) override;
    std::vector<uint64_t> InsertVehicles(DatabaseWriteTransaction& transaction,
                                         const std::vector<VehicleRecord_t>& records) override;
};

} // namespace Database
