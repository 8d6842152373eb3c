#pragma once
// What the vehicle registry asks of the store: the vehicle table's rows, read and written. The
// composition root installs the implementation over the open tables (server/Wiring.cpp).
#include <cstdint>
#include <set>

#include "database/schema/Vehicles.h"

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
};
