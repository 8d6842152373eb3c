#pragma once
// What the vehicle registry asks of the store: the vehicle table's rows, read and written. The
// composition root installs the implementation over the open tables (server/Wiring.cpp).
#include <cstdint>
#include <set>
#include <vector>

#include "records/Vehicles.h"

class DatabaseWriteTransaction;

/// Safe for concurrent use. Loading hands the rows read to the VehicleBuilderHost (the vehicle
/// code's StoredVehicleBuilder) once the read transaction has ended.
class VehicleStoreHost {
public:
    virtual ~VehicleStoreHost() = default;
    /// Reads the owner's rows except those of `loadedIds` and hands them to the builder. The
    /// caller holds the vehicle registry lock (before the database lock).
    virtual void LoadVehiclesOfPlayer(uint64_t ownerId, const std::set<uint64_t>& loadedIds) = 0;
    /// Writes `vehicle` into its existing row; false when the row or the table is missing. The
    /// caller holds the vehicle's stripe lock (before the database lock).
    virtual bool SaveVehicle(const Database::VehicleRecord_t& vehicle) = 0;
    /// The vehicle types of the rows `ownerId` owns, read inside the caller's write transaction.
    virtual std::set<uint64_t> ReadOwnedVehicleTypes(DatabaseWriteTransaction& transaction, uint64_t ownerId) = 0;
    /// Writes a new row per record inside the caller's write transaction and returns their ids
    /// in order; all or nothing (empty when the table is missing or a row could not be stored).
    virtual std::vector<uint64_t> InsertVehicles(DatabaseWriteTransaction& transaction,
                                                 const std::vector<Database::VehicleRecord_t>& records) = 0;
};
