/*
 * Passes vehicle loading and saving on to the schema functions, asking Tables() anew in each call.
 * Two methods work inside the caller's transaction and neither begin nor commit one here.
 */
#include "universe/store/TableVehicleStore.h"

#include "database/schema/Vehicles.h"

namespace Database {

void TableVehicleStore::LoadVehiclesOfPlayer(uint64_t ownerId, const std::set<uint64_t>& loadedIds) {
    if (WorldTables_t* open = Tables())
        LoadVehicles(*open, ownerId, loadedIds);
}

bool TableVehicleStore::SaveVehicle(const VehicleRecord_t& vehicle) {
    WorldTables_t* open = Tables();
    return open && Database::SaveVehicle(*open, vehicle);
}

std::set<uint64_t> TableVehicleStore::ReadOwnedVehicleTypes(DatabaseWriteTransaction& transaction, uint64_t ownerId) {
    WorldTables_t* open = Tables();
    return open ? Database::ReadOwnedVehicleTypes(*open, transaction, ownerId) : std::set<uint64_t>{};
}

std::vector<uint64_t> TableVehicleStore::InsertVehicles(DatabaseWriteTransaction& transaction,
                                                        const std::vector<VehicleRecord_t>& records) {
    WorldTables_t* open = Tables();
    // Without tables no ids come back even when `records` has entries, so the result can be
    // shorter than the input.
    return open ? Database::InsertVehicles(*open, transaction, records) : std::vector<uint64_t>{};
}

} // namespace Database
